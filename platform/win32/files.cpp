// Files that only their owner may read, on Windows: the file gets a
// protected access list that grants the owner (and the system account)
// full access and no one else anything, also when it existed before.
#include "platform/zel_platform.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstring>

namespace {

// Owner rights and the local system; inheritance from the folder is cut.
constexpr const char* kOwnerOnly = "D:P(A;;FA;;;OW)(A;;FA;;;SY)";

}  // namespace

FILE* Platform_openPrivateFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool update = std::strchr(mode, '+') != nullptr;
    DWORD access = update ? GENERIC_READ | GENERIC_WRITE : 0;
    DWORD disposition;
    int flags = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    switch (mode[0]) {
        case 'w':
            access |= GENERIC_WRITE;
            disposition = std::strchr(mode, 'x') != nullptr ? CREATE_NEW : CREATE_ALWAYS;
            break;
        case 'a':
            access |= GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            flags |= _O_APPEND;
            break;
        case 'r':
            access |= GENERIC_READ;
            disposition = OPEN_EXISTING;
            if (!update) flags |= _O_RDONLY;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    bool writes = mode[0] != 'r' || update;

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (writes && !ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnerOnly, SDDL_REVISION_1, &descriptor,
                                                                        nullptr)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    HANDLE file = CreateFileA(path, access | (writes ? WRITE_DAC : 0), FILE_SHARE_READ, writes ? &security : nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS && writes) {
        // A file that existed keeps its old access list on open: replace it.
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
            error = GetLastError();
        } else {
            error = SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
        }
    }
    LocalFree(descriptor);
    if (error != ERROR_SUCCESS) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        SetLastError(error);
        return nullptr;
    }
    int descriptorNumber = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (descriptorNumber < 0) {
        CloseHandle(file);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptorNumber, mode);
    if (stream == nullptr) {
        _close(descriptorNumber);  // closes the handle too
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return stream;
}
