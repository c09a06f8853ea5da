// Helpers shared by the tests: temporary directories, a throw-away registry
// (hive files in a temporary directory), files, and running the built
// console tool as a child process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

// A fresh directory below $TMPDIR (or /tmp), removed with all it holds when
// the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Points the platform layer's hives at a temporary directory for the life
// of the object: ZEL_REGISTRY_DIR (machine.reg, users.reg) and
// XDG_CONFIG_HOME (zelclient/user.reg), and resets the loaded hives so
// that the next registry call reads the new files. Restores the previous
// environment afterwards.
class RegistrySandbox {
public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    const std::string& root() const { return dir_.path(); }
    std::string machineHive() const;  // .../registry/machine.reg
    std::string usersHive() const;    // .../registry/users.reg
    std::string userHive() const;     // .../config/zelclient/user.reg
    const std::string& registryDir() const { return registryDir_; }
    const std::string& configHome() const { return configHome_; }

private:
    TempDir dir_;
    std::string registryDir_;
    std::string configHome_;
    std::string savedRegistryDir_, savedConfigHome_;
    bool hadRegistryDir_, hadConfigHome_;
};

// The UTF-16LE bytes of text, as registry string data holds them, with two
// zero bytes for the terminator unless terminator is false.
std::vector<unsigned char> Utf16Bytes(std::u16string_view text, bool terminator = true);

std::string ReadFile(const std::string& path);      // empty when missing
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);  // creates parents
// Copies a directory tree (files and folders).
void CopyTree(const std::string& from, const std::string& to);

struct ToolResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct ToolOptions {
    std::string workingDir;  // empty: the current directory
    std::string input;       // standard input
    std::vector<std::string> extraEnv;  // "NAME=value" entries added to the environment
};

// Runs the built zelconf (ZELCONF_PATH) with args, in the environment of the
// process (so a RegistrySandbox applies to it too).
ToolResult RunZelconf(const std::vector<std::string>& args, const ToolOptions& options = {});
// Runs any program with args the same way; args[0] is the program.
ToolResult RunProgram(const std::vector<std::string>& args, const ToolOptions& options = {});

// The program RunAsNobody drops root's rights with.
inline constexpr char kSetprivPath[] = "/usr/bin/setpriv";
// Runs args like RunProgram, as the user and group nobody with no other
// groups: how a test running as root sees what a user without rights sees.
ToolResult RunAsNobody(const std::vector<std::string>& args, const ToolOptions& options = {});

}  // namespace zeltest
