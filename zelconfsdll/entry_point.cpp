// The library's exported entry point: checks the caller's command line,
// relaunches the console tool elevated for "--RunAsAdmin", makes sure that
// the argument vector begins with the console tool's path, splits the line
// and hands it to the dispatcher; and the finding of the console tool.
//
// The caller's text is read only after it has been checked for none and
// measured with a bounded scan. Code compiled by GCC has no structured
// exception handling, so a pointer to unreadable memory cannot be caught
// here in either build: such a line is the caller's fault and faults the
// caller's process.

#include "zelconfsdll/entry_point.h"

#include <cctype>
#include <cstring>

#include "errors/command_outcome.h"
#include "zelconfsdll/command_line.h"
#include "zelconfsdll/dispatcher.h"
#include "zelconfsdll/relaunch.h"

namespace {

// A command line must be shorter than this.
constexpr size_t kCommandLineLimit = 780;
// The largest limit the bounded measuring accepts.
constexpr size_t kMeasureLimitMaximum = 65535;

constexpr char kRunAsAdminSwitch[] = "--RunAsAdmin";
constexpr size_t kRunAsAdminLength = sizeof kRunAsAdminSwitch - 1;

constexpr size_t kConsoleToolNameLength = sizeof PLATFORM_CONSOLE_TOOL_NAME - 1;

// Capacity of the process's executable path in the host test.
constexpr DWORD kHostPathCapacity = 519;

// Measures text without reading past limit characters. Returns false for
// none, for a limit of 0 or above kMeasureLimitMaximum, and when text has
// limit characters or more before its terminator.
bool measureBounded(const char* text, size_t limit, size_t* length) {
    if (text == nullptr || limit == 0 || limit > kMeasureLimitMaximum) return false;
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    if (n == limit) return false;
    *length = n;
    return true;
}

// Blanks the first "--RunAsAdmin" of line (and the character after it, when
// the line has one) and cuts the trailing white space. Returns false, and
// leaves line unchanged, when the line holds no switch.
bool removeRunAsAdminSwitch(char* line, size_t length) {
    char* found = std::strstr(line, kRunAsAdminSwitch);
    if (found == nullptr) return false;
    size_t start = static_cast<size_t>(found - line);
    size_t end = start + kRunAsAdminLength + 1;
    if (end > length) end = length;
    std::memset(found, ' ', end - start);
    for (size_t i = length; i > 0 && std::isspace(static_cast<unsigned char>(line[i - 1])); --i) {
        line[i - 1] = '\0';
    }
    return true;
}

// The console tool beside the module that holds this code, or its bare
// name where the system cannot say which module that is.
int32_t locateBesideLibrary(char* buffer, DWORD capacity, DWORD* size) {
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (kernel == nullptr) return ERROR_FUNCTION_FAILED;
    using GetModuleHandleExWFunction = BOOL(WINAPI*)(DWORD, LPCWSTR, HMODULE*);
    // Through void(*)(void), the type that converts to any function type.
    auto getModuleHandleEx = reinterpret_cast<GetModuleHandleExWFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "GetModuleHandleExW")));

    if (getModuleHandleEx == nullptr) {
        if (kConsoleToolNameLength >= capacity) return ERROR_FUNCTION_FAILED;
        std::memcpy(buffer, PLATFORM_CONSOLE_TOOL_NAME, kConsoleToolNameLength + 1);
        *size = static_cast<DWORD>(kConsoleToolNameLength);
        return 0;
    }

    HMODULE library = nullptr;
    if (!getModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LocateConsoleTool),
                           &library)) {
        return ERROR_FUNCTION_FAILED;
    }
    DWORD length = GetModuleFileNameA(library, buffer, capacity);
    if (length >= capacity) return ERROR_BUFFER_OVERFLOW;
    size_t directoryLength = 0;
    for (size_t i = length; i > 0; --i) {
        if (buffer[i - 1] == PLATFORM_PATH_SEPARATOR) {
            directoryLength = i;
            break;
        }
    }
    if (directoryLength == 0) return ERROR_FUNCTION_FAILED;
    if (directoryLength + kConsoleToolNameLength >= capacity) return ERROR_FUNCTION_FAILED;
    std::memcpy(buffer + directoryLength, PLATFORM_CONSOLE_TOOL_NAME, kConsoleToolNameLength + 1);
    *size = static_cast<DWORD>(directoryLength + kConsoleToolNameLength);
    return 0;
}

// Owns a block of Memory_allocate for one scope.
class MemoryGuard {
public:
    explicit MemoryGuard(void* block) : block_(block) {}
    ~MemoryGuard() { Memory_free(block_); }
    MemoryGuard(const MemoryGuard&) = delete;
    MemoryGuard& operator=(const MemoryGuard&) = delete;

private:
    void* block_;
};

// Everything after the line has been measured: the relaunch, or the
// command in this process.
int32_t runCommandLine(char* line, size_t length, bool* dispatched) {
    if (removeRunAsAdminSwitch(line, length)) {
        // The console tool's line begins with its own path; the relaunched
        // tool puts its path in front itself, so the path is not passed on.
        const char* parameters = IsHostConsoleTool() ? CommandLine_skipFirstArgument(line, COMMAND_LINE_SEPARATOR) : line;
        return RunElevated(parameters);
    }

    char toolPath[CONSOLE_TOOL_PATH_CAPACITY] = {};
    DWORD toolPathLength = CONSOLE_TOOL_PATH_CAPACITY;
    int32_t status = LocateConsoleTool(toolPath, &toolPathLength);
    if (status != 0) return status;

    int32_t hostFlag = IsHostConsoleTool();
    char* commandLine = line;
    char* builtLine = nullptr;
    if (hostFlag == 0) {
        // Put the quoted tool path in front, so that the command word is
        // always the second argument.
        size_t builtSize = toolPathLength + length + 4;
        builtLine = static_cast<char*>(Memory_allocateZeroed(builtSize, 1));
        if (builtLine == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        char* out = builtLine;
        *out++ = '"';
        std::memcpy(out, toolPath, toolPathLength);
        out += toolPathLength;
        *out++ = '"';
        *out++ = ' ';
        std::memcpy(out, line, length);
        builtLine[builtSize - 1] = '\0';
        commandLine = builtLine;
    }
    MemoryGuard builtLineGuard(builtLine);

    char** arguments = nullptr;
    int32_t count = SplitArguments(commandLine, COMMAND_LINE_SEPARATOR, &arguments);
    MemoryGuard argumentsGuard(arguments);
    *dispatched = true;
    return Dispatch(count, arguments, hostFlag);
}

// What one call of the entry point came to: the result every host gets,
// and the exit status the console tool gives for it.
struct Applied {
    int32_t result;
    int32_t exitStatus;
};

// An exit status carries only 8 bits: a result that it cannot hold (a
// negative one, or 256 and above) becomes 1, never 0.
int32_t exitStatusOfResult(int32_t result) {
    if (result == 0) return 0;
    return result > 0 && result < 256 ? result : 1;
}

Applied applyConfiguration(LPSTR commandLine) {
    size_t length = 0;
    if (commandLine == nullptr || commandLine[0] == '\0' ||
        !measureBounded(commandLine, kCommandLineLimit, &length)) {
        Dispatcher_printUsageLine();
        return {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER};
    }

    // A result other than the dispatcher's is no command's outcome: the
    // relaunched tool's own status, or the error that kept the command
    // from running.
    CommandOutcome_reset();
    bool dispatched = false;
    int32_t result = runCommandLine(commandLine, length, &dispatched);
    int32_t exitStatus = exitStatusOfResult(result);
    if (dispatched && result == 0) exitStatus = CommandOutcome_current();
    // The command's registry changes reach the hive files together, now;
    // a command that reported success must not lose them silently.
    LONG committed = PlatformRegistry_commit();
    if (committed != ERROR_SUCCESS) {
        if (result == 0) result = committed;
        exitStatus = COMMAND_FAILED;
    }
    return {result, exitStatus};
}

}  // namespace

extern "C" int32_t CALLBACK ApplyConfigurationA(HWND window, HINSTANCE instance, LPSTR commandLine, int show) {
    (void)window;
    (void)instance;
    (void)show;
    return applyConfiguration(commandLine).result;
}

extern "C" int32_t CALLBACK ApplyConfigurationForConsoleA(HWND window, HINSTANCE instance, LPSTR commandLine,
                                                          int show) {
    (void)window;
    (void)instance;
    (void)show;
    return applyConfiguration(commandLine).exitStatus;
}

int32_t LocateConsoleTool(char* buffer, DWORD* size) {
    DWORD capacity = *size;
    if (MsiLocateComponentA(CONSOLE_TOOL_COMPONENT, buffer, size) == INSTALLSTATE_LOCAL) return 0;
    // The installer may have written a needed size; the capacity is ours.
    *size = capacity;
    return locateBesideLibrary(buffer, capacity, size);
}

int32_t IsHostConsoleTool(void) {
    char path[kHostPathCapacity + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, kHostPathCapacity);
    if (length == 0) return 0;
    char* name = std::strrchr(path, PLATFORM_PATH_SEPARATOR);
    name = name != nullptr ? name + 1 : path;
    for (char* c = name; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    }
    return std::strcmp(name, PLATFORM_CONSOLE_TOOL_NAME) == 0 ? 1 : 0;
}
