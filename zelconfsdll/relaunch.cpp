// Starting the console tool again with administrator rights.
//
// The program is started through ShellExecuteExA and never through a
// command interpreter: the parameter text reaches the program as its
// command line, split by the system's own rules, and the program shares
// the caller's console and standard streams.

#include "zelconfsdll/relaunch.h"

#include <cstring>

#include "zelconfsdll/entry_point.h"

namespace {

// The quoted program, a blank, the parameters and the terminator must fit
// into a path-sized command line.
constexpr size_t kMaximumCommandLine = MAX_PATH;

// Owns a process or token handle for one scope.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    ~HandleGuard() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

private:
    HANDLE handle_;
};

// The shell verb for starting the program: "runas" while the process does
// not yet hold its full administrator token, none when it already runs
// elevated or the system has no user account control.
const char* chooseVerb() {
    if (!IsVistaOrLater()) return nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    HandleGuard tokenGuard(token);
    TOKEN_ELEVATION_TYPE elevationType = TokenElevationTypeDefault;
    DWORD returned = 0;
    if (GetTokenInformation(token, TokenElevationType, &elevationType, sizeof elevationType, &returned) &&
        elevationType == TokenElevationTypeFull) {
        return nullptr;
    }
    return "runas";
}

}  // namespace

int32_t RunElevated(const char* parameters) {
    char toolPath[CONSOLE_TOOL_PATH_CAPACITY] = {};
    DWORD size = CONSOLE_TOOL_PATH_CAPACITY;
    int32_t status = LocateConsoleTool(toolPath, &size);
    if (status != 0) return status;
    return RunProgram(toolPath, parameters, CREATE_NO_WINDOW, nullptr, true, INFINITE);
}

int32_t RunProgram(const char* file, const char* parameters, DWORD creationFlags, const char* directory, bool wait,
                   DWORD timeout) {
    if (file == nullptr) file = "";
    if (parameters == nullptr) parameters = "";
    size_t fileLength = std::strlen(file);
    size_t parametersLength = std::strlen(parameters);
    if (fileLength == 0 && parametersLength == 0) return ERROR_INVALID_PARAMETER;
    if (fileLength + parametersLength + 4 > kMaximumCommandLine) return ERROR_BUFFER_OVERFLOW;

    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    // A console program started through the shell gets a console of its
    // own unless told to share the caller's: the relaunched tool's output
    // belongs on the caller's.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
    info.lpVerb = chooseVerb();
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = (creationFlags & CREATE_NO_WINDOW) != 0 ? SW_HIDE : SW_SHOWNORMAL;
    if (!ShellExecuteExA(&info)) return static_cast<int32_t>(GetLastError());

    HandleGuard processGuard(info.hProcess);
    if (!wait) return 0;
    if (WaitForSingleObject(info.hProcess, timeout) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(info.hProcess, &exitCode)) return static_cast<int32_t>(GetLastError());
    return static_cast<int32_t>(exitCode);
}

bool IsVistaOrLater(void) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    return version.dwMajorVersion >= 6;
}
