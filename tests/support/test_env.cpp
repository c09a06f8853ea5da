/*
 * Gives tests a temporary directory, a registry of their own and a way to run child programs and
 * collect what they print. A RegistrySandbox works through the process's environment: it points
 * two variables at folders in its TempDir, and a child started while it lives inherits them, so
 * test and tool use the same hive files. RunZelconf and RunAsNobody only put words in front of the
 * arguments; RunProgram forks, feeds, reads and waits for both.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/platform_seams.h"

extern char** environ;

namespace zeltest {
namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so it needs a writable,
    // terminated buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zeltest-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // With an error_code a failed removal is not thrown; an exception leaving a destructor would
    // end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

namespace {

void SaveAndSet(const char* name, const std::string& value, std::string& saved, bool& had) {
    const char* old = std::getenv(name);
    had = old != nullptr;
    // Copied before setenv, which may invalidate getenv's pointer. had keeps a variable set to
    // nothing apart from one not set.
    saved = old ? old : "";
    setenv(name, value.c_str(), 1);
}

void Restore(const char* name, const std::string& saved, bool had) {
    if (had) {
        setenv(name, saved.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

RegistrySandbox::RegistrySandbox()
    : registryDir_(dir_.file("registry")), configHome_(dir_.file("config")) {
    fs::create_directories(registryDir_);
    fs::create_directories(configHome_);
    SaveAndSet("ZEL_REGISTRY_DIR", registryDir_, savedRegistryDir_, hadRegistryDir_);
    SaveAndSet("XDG_CONFIG_HOME", configHome_, savedConfigHome_, hadConfigHome_);
    // Comes after both variables are set, so that the next load finds the new paths.
    PlatformSeam_resetRegistry();
}

RegistrySandbox::~RegistrySandbox() {
    // Runs while the variables and the files are still there: dir_ deletes its tree only after
    // this body.
    PlatformSeam_resetRegistry();
    Restore("ZEL_REGISTRY_DIR", savedRegistryDir_, hadRegistryDir_);
    Restore("XDG_CONFIG_HOME", savedConfigHome_, hadConfigHome_);
}

std::string RegistrySandbox::machineHive() const { return registryDir_ + "/machine.reg"; }
std::string RegistrySandbox::usersHive() const { return registryDir_ + "/users.reg"; }
std::string RegistrySandbox::userHive() const { return configHome_ + "/zelclient/user.reg"; }

std::vector<unsigned char> Utf16Bytes(std::u16string_view text, bool terminator) {
    std::vector<unsigned char> bytes;
    for (char16_t unit : text) {
        // Low byte first: U+20AC becomes AC 20. A character beyond U+FFFF is two units and gives
        // four bytes.
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    if (terminator) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

void WriteFile(const std::string& path, const std::string& content) {
    fs::path target(path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void CopyTree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

ToolResult RunProgram(const std::vector<std::string>& args, const ToolOptions& options) {
    ToolResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The strings and pointer arrays are built before the fork, so the child only makes system
    // calls.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    for (const std::string& extra : options.extraEnv) {
        // The name keeps its '=': HOME=/x replaces HOME=/root but leaves HOMEPAGE=1 alone.
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        environment.push_back(extra);
    }
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        // As in a shell, 126 means the folder could not be entered and 127 that the program could
        // not be started. execve does not search PATH, so args[0] must be a path.
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never see end of
    // file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Standard input is small; a closed reader must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    close(inPipe[1]);

    // Both streams are read as they fill: reading one to its end first could leave the child
    // blocked on the other's full pipe.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                // End of file or an error retires the stream. poll skips a negative descriptor, so
                // only the other one is still waited for.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ToolResult RunAsNobody(const std::vector<std::string>& args, const ToolOptions& options) {
    // setpriv executes the program in its own place, so the status is the program's.
    std::vector<std::string> all{kSetprivPath, "--reuid=65534", "--regid=65534", "--clear-groups"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, options);
}

ToolResult RunZelconf(const std::vector<std::string>& args, const ToolOptions& options) {
#ifdef ZELCONF_PATH
    std::vector<std::string> all{ZELCONF_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, options);
#else
    (void)args;
    (void)options;
    throw std::runtime_error("this test program was built without the console tool");
#endif
}

}  // namespace zeltest
