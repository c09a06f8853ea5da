// Handle validation and CloseHandle for every kind of handle.
#include "platform/posix/handle.h"

namespace {

// Maps an opaque HANDLE back to its tagged record and ends its life: lookup demands a matching tag
// and kind, while closing checks the tag, then lets the kind decide what is released.
PosixHandle gCurrentProcess{kPosixHandleTag, PosixHandleKind::currentProcess};

}  // namespace

// Leaves the last error untouched on a mismatch, unlike CloseHandle.
PosixHandle* PosixHandle_get(HANDLE handle, PosixHandleKind kind) {
    auto* record = static_cast<PosixHandle*>(handle);
    if (record == nullptr || record->tag != kPosixHandleTag || record->kind != kind) {
        return nullptr;
    }
    return record;
}

HANDLE GetCurrentProcess(void) { return &gCurrentProcess; }

BOOL CloseHandle(HANDLE handle) {
    auto* record = static_cast<PosixHandle*>(handle);
    if (record == nullptr || record->tag != kPosixHandleTag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (record->kind) {
        case PosixHandleKind::currentProcess:
            // A pseudo handle: closing it does nothing, as on Windows.
            return TRUE;
        case PosixHandleKind::childProcess:
            // The cast holds because header is the first member, so both share one address.
            PosixChildProcess_release(reinterpret_cast<PosixChildProcess*>(record));
            return TRUE;
        case PosixHandleKind::token:
            record->tag = 0;
            Memory_free(record);
            return TRUE;
    }
    // Reached only when the tag matches but the kind is none of those above.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
