// The system version that the Windows version query reports: Windows 10,
// the first system with user account control that the system supports in
// full.
#include <cstring>

#include "platform/zel_platform.h"

namespace {

constexpr DWORD kPlatformWin32Nt = 2;

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 0;
    info->dwPlatformId = kPlatformWin32Nt;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}
