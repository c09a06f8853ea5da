// A stand-in for sudo, put first on PATH: it records the arguments it gets
// and exits with a chosen code, or runs the command it was given (from the
// console tool's path on) so that its output reaches the caller. Also the
// argument recording it is built on, for other programs the tests start.
#pragma once

#include <stdlib.h>  // setenv
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace zeltest {

// The start of a shell script that writes its arguments to record, each
// ended by a NUL, so that any byte an argument holds survives.
inline std::string RecordArgumentsScript(const std::string& record) {
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record + "'\n";
}

// The arguments RecordArgumentsScript wrote to record (none when it did not run).
inline std::vector<std::string> RecordedArguments(const std::string& record) {
    std::vector<std::string> result;
    std::string text = ReadFile(record);
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

class StandInSudo {
public:
    // exitCode >= 0: record and exit with it. exitCode < 0: record, then run
    // the command from its first argument equal to commandPath.
    explicit StandInSudo(int exitCode, const std::string& commandPath = "") {
        // Open to every user: the tool may run under another user id.
        chmod(dir_.path().c_str(), 0777);
        std::string script = RecordArgumentsScript(record());
        if (exitCode >= 0) {
            script += "exit " + std::to_string(exitCode) + "\n";
        } else {
            script += "while [ $# -gt 0 ] && [ \"$1\" != '" + commandPath + "' ]; do shift; done\nexec \"$@\"\n";
        }
        WriteFile(dir_.file("sudo"), script);
        chmod(dir_.file("sudo").c_str(), 0755);
    }

    const std::string& directory() const { return dir_.path(); }
    // "PATH=" with the stand-in's directory first.
    std::string pathEntry() const {
        const char* path = std::getenv("PATH");
        return "PATH=" + dir_.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }
    bool called() const { return FileExists(record()); }
    // The arguments of the last call.
    std::vector<std::string> arguments() const { return RecordedArguments(record()); }
    // The arguments behind the first one equal to program: what the
    // started program got.
    std::vector<std::string> argumentsOf(const std::string& program) const {
        std::vector<std::string> all = arguments();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == program) return std::vector<std::string>(all.begin() + static_cast<long>(i) + 1, all.end());
        }
        return {"<" + program + " not started>"};
    }

private:
    std::string record() const { return dir_.file("record"); }
    TempDir dir_;
};

// Puts the stand-in's directory first on PATH for the life of the object,
// for code that starts sudo from the test's own process.
class PathGuard {
public:
    explicit PathGuard(const StandInSudo& sudo) {
        const char* old = std::getenv("PATH");
        saved_ = old != nullptr ? old : "";
        setenv("PATH", sudo.pathEntry().substr(5).c_str(), 1);
    }
    ~PathGuard() { setenv("PATH", saved_.c_str(), 1); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    std::string saved_;
};

}  // namespace zeltest
