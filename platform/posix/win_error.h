// Translation of errno values into Windows error numbers. The POSIX backend
// translates once, at its edge, through this one table, so that every
// function of the layer reports failures with the numbers Windows uses.
#pragma once

#include "platform/api/types.h"

// Returns the Windows error number that stands for the errno value `error`:
// 0 for 0, ERROR_GEN_FAILURE (31) for a value without a Windows counterpart.
DWORD WinError_fromErrno(int error);
