// A stand-in for sudo, put first on PATH: it records the arguments it gets
// and exits with a chosen code, or runs the command it was given (from the
// console tool's path on) so that its output reaches the caller.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace zeltest {

class StandInSudo {
public:
    // exitCode >= 0: record and exit with it. exitCode < 0: record, then run
    // the command from its first argument equal to commandPath.
    explicit StandInSudo(int exitCode, const std::string& commandPath = "") {
        // Open to every user: the tool may run under another user id.
        chmod(dir_.path().c_str(), 0777);
        std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record() + "'\n";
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
    std::vector<std::string> arguments() const {
        std::vector<std::string> result;
        std::string text = ReadFile(record());
        size_t start = 0;
        for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
            result.push_back(text.substr(start, end - start));
        }
        return result;
    }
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

}  // namespace zeltest
