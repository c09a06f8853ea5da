// The errno -> Windows error table of the POSIX backend.
#include "platform/posix/win_error.h"

#include <cerrno>

namespace {

// Windows error numbers that types.h does not name (it names only those the
// system itself meets).
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorInvalidDrive = 15;
constexpr DWORD kErrorNotSameDevice = 17;
// No row of the table yields 31, so a caller that gets it knows that the errno value had no row.
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorLockViolation = 33;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorBrokenPipe = 109;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorWaitNoChildren = 128;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorDirNotEmpty = 145;
constexpr DWORD kErrorBusy = 170;
constexpr DWORD kErrorBadExeFormat = 193;
constexpr DWORD kErrorFilenameExcedRange = 206;
constexpr DWORD kErrorFileTooLarge = 223;
constexpr DWORD kErrorIoDevice = 1117;
constexpr DWORD kErrorCantResolveFilename = 1921;

struct ErrnoMapping {
    // Written with the macros of <cerrno>, since the numbers behind them differ between POSIX
    // systems.
    int error;
    DWORD windowsError;
};

// Several errno values may share one Windows number: ENOSPC and EDQUOT both give 112. On some
// systems EAGAIN equals EWOULDBLOCK and ENOTSUP equals EOPNOTSUPP; such rows must keep the same
// Windows number, or the earlier one silently wins.
constexpr ErrnoMapping kTable[] = {
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ESRCH, ERROR_INVALID_HANDLE},
    {EINTR, ERROR_CANCELLED},
    {EIO, kErrorIoDevice},
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {E2BIG, kErrorFilenameExcedRange},
    {ENOEXEC, kErrorBadExeFormat},
    {EBADF, ERROR_INVALID_HANDLE},
    {ECHILD, kErrorWaitNoChildren},
    {EAGAIN, kErrorLockViolation},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EFAULT, ERROR_INVALID_PARAMETER},
    {EBUSY, kErrorBusy},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EXDEV, kErrorNotSameDevice},
    {ENODEV, kErrorInvalidDrive},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENFILE, kErrorTooManyOpenFiles},
    {EMFILE, kErrorTooManyOpenFiles},
    {ETXTBSY, kErrorSharingViolation},
    {EFBIG, kErrorFileTooLarge},
    {ENOSPC, kErrorDiskFull},
    {ESPIPE, kErrorNegativeSeek},
    {EROFS, ERROR_ACCESS_DENIED},
    {EPIPE, kErrorBrokenPipe},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ENOSYS, kErrorNotSupported},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ELOOP, kErrorCantResolveFilename},
    {EOPNOTSUPP, kErrorNotSupported},
    {EDQUOT, kErrorDiskFull},
    {ENOTSUP, kErrorNotSupported},
    {EWOULDBLOCK, kErrorLockViolation},
    {ENOTSOCK, ERROR_INVALID_HANDLE},
};

}  // namespace

// Works on its argument alone: it neither reads errno nor sets the last error, so the caller
// passes the value before another call can overwrite errno.
DWORD WinError_fromErrno(int error) {
    // Zero has no row in the table; without this test success would fall through to 31.
    if (error == 0) {
        return ERROR_SUCCESS;
    }
    // A scan in table order accepts rows with equal errno values, which as case labels of a switch
    // would not compile.
    for (const ErrnoMapping& mapping : kTable) {
        if (mapping.error == error) {
            return mapping.windowsError;
        }
    }
    return kErrorGenFailure;
}
