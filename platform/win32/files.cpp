// Files that only their owner may read, on Windows: the file gets a
// protected access list that grants the owner (and the system account)
// full access and no one else anything, also when it existed before. No
// file is written through a link: a reparse point (symbolic link,
// junction) at the file's name or at a folder below the given directory is
// refused.
#include "platform/zel_platform.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstring>
#include <string>

namespace {

// Owner rights and the local system; inheritance from the folder is cut.
constexpr const char* kOwnerOnly = "D:P(A;;FA;;;OW)(A;;FA;;;SY)";
constexpr DWORD kErrorCantResolveFilename = 1921;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether an existing name is a reparse point (a missing one is not: the
// open that follows reports it).
bool IsReparsePoint(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

FILE* OpenChecked(const char* path, const char* mode);

}  // namespace

FILE* Platform_openPrivateFileBelow(const char* directory, const char* relative, const char* mode) {
    if (directory == nullptr || relative == nullptr || mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path(directory);
    const char* rest = relative;
    while (*rest != '\0') {
        const char* end = rest;
        while (*end != '\0' && !IsSeparator(*end)) ++end;
        if (end != rest) {
            if (!path.empty() && !IsSeparator(path.back())) path.push_back('\\');
            path.append(rest, static_cast<size_t>(end - rest));
            if (IsReparsePoint(path)) {
                SetLastError(kErrorCantResolveFilename);
                return nullptr;
            }
        }
        rest = *end == '\0' ? end : end + 1;
    }
    return OpenChecked(path.c_str(), mode);
}

FILE* Platform_openPrivateFile(const char* path, const char* mode) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (IsSeparator(*c) || *c == ':') name = c + 1;
    }
    if (name == path) {
        return Platform_openPrivateFileBelow(".", path, mode);
    }
    std::string directory(path, static_cast<size_t>(name - path));
    return Platform_openPrivateFileBelow(directory.c_str(), name, mode);
}

DWORD PrivateFolder_open(PrivateFolder* folder, const char* directory, const char* relative) {
    if (folder == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *folder = PrivateFolder{};
    folder->descriptor = -1;
    if (directory == nullptr || relative == nullptr || std::strlen(directory) >= sizeof folder->directory ||
        std::strlen(relative) >= sizeof folder->relative) {
        folder->error = directory == nullptr || relative == nullptr ? ERROR_INVALID_PARAMETER
                                                                   : ERROR_FILENAME_EXCED_RANGE;
        return folder->error;
    }
    std::strcpy(folder->directory, directory);
    std::strcpy(folder->relative, relative);
    return ERROR_SUCCESS;
}

FILE* PrivateFolder_openFile(PrivateFolder* folder, const char* name, const char* mode) {
    if (folder == nullptr || name == nullptr || mode == nullptr || std::strpbrk(name, "\\/") != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (folder->error != ERROR_SUCCESS) {
        SetLastError(folder->error);
        return nullptr;
    }
    // The path is checked for reparse points again, for every file.
    std::string relative(folder->relative);
    if (!relative.empty()) relative.push_back('\\');
    relative.append(name);
    return Platform_openPrivateFileBelow(folder->directory, relative.c_str(), mode);
}

void PrivateFolder_close(PrivateFolder* folder) {
    if (folder != nullptr) {
        *folder = PrivateFolder{};
        folder->descriptor = -1;
        folder->error = ERROR_INVALID_HANDLE;
    }
}

namespace {

FILE* OpenChecked(const char* path, const char* mode) {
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
            // Emptied once it is known to be no reparse point.
            disposition = std::strchr(mode, 'x') != nullptr ? CREATE_NEW : OPEN_ALWAYS;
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
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) {
        // A link planted after the check above is opened as itself: refuse it.
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(file, &information)) {
            error = GetLastError();
        } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            error = kErrorCantResolveFilename;
        } else if (writes && mode[0] != 'a' && information.nNumberOfLinks > 1) {
            error = ERROR_ACCESS_DENIED;  // a hard link to a file elsewhere
        }
    }
    if (error == ERROR_SUCCESS && mode[0] == 'w' && !SetEndOfFile(file)) {
        error = GetLastError();
    }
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

}  // namespace
