// libFuzzer target for whole commands: ApplyConfigurationA runs one or two
// fuzzed command lines over a fuzzed configuration directory, in a
// throw-away registry. Every hive file a command leaves must read back
// through the hive reader, write out again to the same bytes and keep its
// mode.
//
// The input is a control byte followed by parts separated by NUL bytes:
// the first command line, the second (run after the first, over the
// registry it left), module.ini, regions.ini, canonicalization.ini, a
// lockdown profile's name and its file (written in the directory and in
// usertemplate), and HARDCODEDALLREGIONS. A missing part is a missing file.
// Control bits: 1 the commands run as an administrator, 2 a confirmation
// is answered "y", 0xF0 all set: an allocation fails after a number of
// successes that the low bits and the next part choose.
//
// Nothing may leave the sandbox: the process works in a directory of its
// own below a temporary root that holds the hives too, PATH leads nowhere
// (nothing can be started, sudo least of all), a command line that asks
// for a relaunch or names a path that could step out of the directory (a
// '/' anywhere, ".." in an argument) is not run, and a command that starts
// a program all the same stops the run.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/quiet_debug_output.h"
#include "platform/platform_seams.h"
#include "platform/posix/reg_file.h"
#include "platform/zel_platform.h"
#include "tvnlogging/tvnlogging.h"
#include "zelconfsdll/command_line.h"
#include "zelconfsdll/entry_point.h"

namespace {

namespace fs = std::filesystem;

// More allocations than a command makes on these inputs.
constexpr long kMostSuccesses = 100000;

std::string sandbox;        // the temporary root
std::string configuration;  // the working directory: the configuration files
std::string registryDirectory;
std::string userHiveDirectory;
int quietStandardError = -1;  // /dev/null
int realStandardError = -1;

void Require(bool condition, const char* what, const std::string& detail = std::string()) {
    if (!condition) {
        std::fprintf(stderr, "whole-command property broken: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    Require(file.good(), "a sandbox file is written", path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// True when line may run here: no relaunch, and no argument that could
// name a place outside the working directory. The line is split as the
// entry point splits it, so that quotes cannot hide a "..".
bool StaysInSandbox(const std::string& line) {
    if (line.find("--RunAsAdmin") != std::string::npos || line.find('/') != std::string::npos ||
        line.find("..") != std::string::npos) {
        return false;
    }
    char** arguments = nullptr;
    const int32_t count = SplitArguments(line.c_str(), COMMAND_LINE_SEPARATOR, &arguments);
    bool safe = true;
    for (int32_t i = 0; i < count; ++i) {
        if (std::strstr(arguments[i], "..") != nullptr) safe = false;
    }
    Memory_free(arguments);
    return safe;
}

bool SafeFileName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// Every hive file present reads back, writes out to the bytes it holds and
// has its mode.
void RequireSoundHive(const std::string& path, std::u16string_view root, mode_t mode) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return;
    Require(S_ISREG(status.st_mode), "a hive is a regular file", path);
    Require((status.st_mode & 07777) == mode, "a hive keeps its mode", path);
    const std::string bytes = ReadFile(path);
    auto tree = HiveKey_createRoot();
    RegFileError error;
    Require(RegFile_parse(bytes, root, *tree, &error), "a hive left by a command reads back",
            path + ":" + std::to_string(error.line) + ": " + error.reason);
    std::string again;
    RegFile_format(*tree, root, again);
    Require(again == bytes, "a hive read back writes out as it was", path);
}

void RequireSoundHives() {
    RequireSoundHive(registryDirectory + "/machine.reg", u"HKEY_LOCAL_MACHINE", 0644);
    RequireSoundHive(registryDirectory + "/users.reg", u"HKEY_USERS", 0644);
    RequireSoundHive(userHiveDirectory + "/user.reg", u"HKEY_CURRENT_USER", 0600);
}

// Empties the registry and the working directory.
void ResetSandbox() {
    PlatformSeam_resetRegistry();
    std::error_code ignored;
    fs::remove_all(registryDirectory, ignored);
    fs::remove_all(userHiveDirectory, ignored);
    fs::create_directories(registryDirectory);
    for (const auto& entry : fs::directory_iterator(configuration)) {
        fs::remove_all(entry.path(), ignored);
    }
}

void RemoveSandbox() {
    std::error_code ignored;
    fs::remove_all(sandbox, ignored);
}

// What the processes this one has waited for used: it changes when a
// command starts a program and waits for it.
std::string ChildUsage() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return std::to_string(usage.ru_utime.tv_sec) + "." + std::to_string(usage.ru_utime.tv_usec) + "/" +
           std::to_string(usage.ru_stime.tv_sec) + "." + std::to_string(usage.ru_stime.tv_usec) + "/" +
           std::to_string(usage.ru_nvcsw + usage.ru_nivcsw) + "/" + std::to_string(usage.ru_maxrss);
}

int32_t RunCommand(const std::string& line) {
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    const std::string childUsage = ChildUsage();
    // The system's error lines would drown the fuzzer's; its reports go to
    // the real standard error all the same.
    std::fflush(stderr);
    dup2(quietStandardError, STDERR_FILENO);
    const int32_t result = ApplyConfigurationA(nullptr, nullptr, buffer.data(), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(realStandardError, STDERR_FILENO);
    ZELClientError_clearThreadErrorMessage();
    Require(ChildUsage() == childUsage, "a command started no program", line);
    return result;
}

}  // namespace

extern "C" void __sanitizer_set_report_fd(void* fd);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* temp = std::getenv("TMPDIR");
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (temp != nullptr ? temp : "/tmp");
    std::string pattern = std::string(base) + "/apply_configuration_fuzz.XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "a sandbox is made");
    sandbox = pattern;
    std::atexit(RemoveSandbox);
    configuration = sandbox + "/configuration";
    registryDirectory = sandbox + "/registry";
    userHiveDirectory = sandbox + "/config/zelclient";
    fs::create_directories(configuration);
    fs::create_directories(sandbox + "/nothing");
    setenv("ZEL_REGISTRY_DIR", registryDirectory.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (sandbox + "/config").c_str(), 1);
    setenv("HOME", sandbox.c_str(), 1);
    setenv("PATH", (sandbox + "/nothing").c_str(), 1);
    WriteFile(sandbox + "/yes", "y\n");
    WriteFile(sandbox + "/no", "n\n");
    Require(chdir(configuration.c_str()) == 0, "the sandbox becomes the working directory");
    zelfuzz::DiscardDebugOutput();

    // Standard output is the commands' listings: nobody reads them here.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    Require(null >= 0, "/dev/null opens");
    dup2(null, STDOUT_FILENO);
    quietStandardError = null;
    realStandardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    Require(realStandardError >= 0, "standard error is kept");
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(realStandardError)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 64 * 1024) {
        return 0;
    }
    const uint8_t control = data[0];
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty() && parts.size() < 9) {
        const size_t end = rest.find('\0');
        parts.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    parts.resize(9, std::string_view());
    const std::string first(parts[0]), second(parts[1]);
    const bool hasProfile = !parts[5].empty();
    if (first.empty() || !StaysInSandbox(first) || (!second.empty() && !StaysInSandbox(second)) ||
        (hasProfile && !SafeFileName(parts[5]))) {
        return -1;  // not kept in the corpus
    }

    ResetSandbox();
    const char* const files[] = {"module.ini", "regions.ini", "canonicalization.ini"};
    for (size_t i = 0; i < 3; ++i) {
        if (parts[2 + i].data() != nullptr) WriteFile(files[i], parts[2 + i]);
    }
    if (hasProfile) {
        const std::string name(parts[5]);
        fs::create_directories("usertemplate");
        WriteFile(name + ".ini", parts[6]);
        WriteFile("usertemplate/" + name + ".ini", parts[6]);
    }
    if (parts[7].data() != nullptr) WriteFile("HARDCODEDALLREGIONS", parts[7]);
    Require(std::freopen((control & 2) != 0 ? "../yes" : "../no", "r", stdin) != nullptr, "an answer is ready");

    PlatformSeam_setAdministrator((control & 1) != 0 ? 1 : 0);
    const bool failAllocation = (control & 0xF0) == 0xF0;
    long successes = 0;
    if (failAllocation) {
        // The number of successes: the low bits of the control byte and the
        // bytes of the ninth part, so that the fuzzer can reach any step.
        successes = control & 0x0E;
        for (unsigned char c : parts[8]) successes = (successes * 7 + c) % kMostSuccesses;
    }

    for (const std::string* line : {&first, &second}) {
        if (line->empty()) continue;
        if (failAllocation) MemorySeam_failAfter(successes, false);
        RunCommand(*line);
        MemorySeam_failAfter(-1, false);
        RequireSoundHives();
        // The next command reads the hives as a new process would.
        PlatformSeam_resetRegistry();
    }
    PlatformSeam_setAdministrator(-1);
    return 0;
}
