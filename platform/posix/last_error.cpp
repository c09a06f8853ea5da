// The calling thread's last-error value, as GetLastError/SetLastError keep
// it on Windows: every function of the layer that fails stores its Windows
// error number here.
#include "platform/zel_platform.h"

namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError(void) { return tLastError; }

void SetLastError(DWORD error) { tLastError = error; }
