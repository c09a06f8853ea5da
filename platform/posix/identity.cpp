// Identity and integrity: who the process runs as, in the terms of the
// Windows security functions. An administrator is a process whose
// effective user id is 0 (or, in tests, whatever the seam says): it is a
// member of the Administrators group, its token is of the full elevation
// type (2, else the default type 1) and its integrity level is high
// (0x3000, else medium 0x2000).
//
// Security identifiers use the Windows layout (revision, count, 48-bit
// authority, 32-bit sub-authorities), so the sub-authority functions work
// on the identifiers that GetTokenInformation returns as on those that
// AllocateAndInitializeSid makes.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/platform_seams.h"
#include "platform/posix/handle.h"

namespace {

constexpr DWORD kErrorInvalidSid = 1337;
constexpr BYTE kSidRevision = 1;
constexpr BYTE kMaxSubAuthorities = 15;

// The fixed part of an identifier; subAuthorityCount 32-bit values follow.
struct Sid {
    BYTE revision;
    BYTE subAuthorityCount;
    BYTE authority[6];
};
static_assert(sizeof(Sid) == 8);

constexpr size_t SidSize(BYTE subAuthorityCount) { return sizeof(Sid) + sizeof(DWORD) * subAuthorityCount; }

DWORD* SubAuthorities(Sid* sid) { return reinterpret_cast<DWORD*>(sid + 1); }
const DWORD* SubAuthorities(const Sid* sid) { return reinterpret_cast<const DWORD*>(sid + 1); }

constexpr BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
constexpr BYTE kMandatoryLabelAuthority[6] = {0, 0, 0, 0, 0, 16};

std::atomic<int> gAdministratorAnswer{-1};

bool IsAdministrator() {
    int answer = gAdministratorAnswer.load(std::memory_order_relaxed);
    return answer >= 0 ? answer == 1 : geteuid() == 0;
}

bool IsValidSid(const Sid* sid) {
    return sid != nullptr && sid->revision == kSidRevision && sid->subAuthorityCount <= kMaxSubAuthorities;
}

bool IsAdministratorsGroup(const Sid* sid) {
    return sid->subAuthorityCount == 2 && std::memcmp(sid->authority, kNtAuthority, 6) == 0 &&
           SubAuthorities(sid)[0] == SECURITY_BUILTIN_DOMAIN_RID && SubAuthorities(sid)[1] == DOMAIN_ALIAS_RID_ADMINS;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Writes a fixed-size answer the Windows way: too small a buffer gives 122
// with the size needed.
BOOL Answer(const void* value, DWORD size, LPVOID info, DWORD infoLength, LPDWORD returnLength) {
    *returnLength = size;
    if (infoLength < size || info == nullptr) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(info, value, size);
    return TRUE;
}

BOOL AnswerIntegrityLevel(LPVOID info, DWORD infoLength, LPDWORD returnLength) {
    // The label is followed by the identifier it points at, in one block.
    constexpr size_t kSidOffset = (sizeof(TOKEN_MANDATORY_LABEL) + alignof(DWORD) - 1) / alignof(DWORD) * alignof(DWORD);
    constexpr DWORD kSize = static_cast<DWORD>(kSidOffset + SidSize(1));
    *returnLength = kSize;
    if (infoLength < kSize || info == nullptr) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* bytes = static_cast<BYTE*>(info);
    auto* sid = reinterpret_cast<Sid*>(bytes + kSidOffset);
    sid->revision = kSidRevision;
    sid->subAuthorityCount = 1;
    std::memcpy(sid->authority, kMandatoryLabelAuthority, 6);
    SubAuthorities(sid)[0] = IsAdministrator() ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
    TOKEN_MANDATORY_LABEL label;
    label.Label.Sid = sid;
    label.Label.Attributes = SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED;
    std::memcpy(bytes, &label, sizeof label);
    return TRUE;
}

}  // namespace

void PlatformSeam_setAdministrator(int answer) {
    gAdministratorAnswer.store(answer < 0 ? -1 : (answer != 0 ? 1 : 0), std::memory_order_relaxed);
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
    if (token == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *token = nullptr;
    // Only this process's own token is known here.
    if (PosixHandle_get(process, PosixHandleKind::currentProcess) == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    auto* record = static_cast<PosixToken*>(Memory_allocate(sizeof(PosixToken)));
    if (record == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    record->header = {kPosixHandleTag, PosixHandleKind::token};
    record->access = desiredAccess;
    *token = record;
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength) {
    auto* record = reinterpret_cast<PosixToken*>(PosixHandle_get(token, PosixHandleKind::token));
    if (record == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if ((record->access & TOKEN_QUERY) == 0) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (returnLength == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    switch (infoClass) {
        case TokenElevationType: {
            TOKEN_ELEVATION_TYPE type = IsAdministrator() ? TokenElevationTypeFull : TokenElevationTypeDefault;
            return Answer(&type, sizeof type, info, infoLength, returnLength);
        }
        case TokenElevation: {
            TOKEN_ELEVATION elevation{IsAdministrator() ? 1u : 0u};
            return Answer(&elevation, sizeof elevation, info, infoLength, returnLength);
        }
        case TokenIntegrityLevel:
            return AnswerIntegrityLevel(info, infoLength, returnLength);
    }
    return Fail(ERROR_INVALID_PARAMETER);
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
    if (authority == nullptr || sid == nullptr || subAuthorityCount == 0 || subAuthorityCount > 8) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* made = static_cast<Sid*>(Memory_allocate(SidSize(subAuthorityCount)));
    if (made == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    made->revision = kSidRevision;
    made->subAuthorityCount = subAuthorityCount;
    std::memcpy(made->authority, authority->Value, 6);
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    std::memcpy(SubAuthorities(made), subs, sizeof(DWORD) * subAuthorityCount);
    *sid = made;
    return TRUE;
}

PVOID FreeSid(PSID sid) {
    Memory_free(sid);
    return nullptr;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
    if (token != nullptr) {
        auto* record = reinterpret_cast<PosixToken*>(PosixHandle_get(token, PosixHandleKind::token));
        if (record == nullptr) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        if ((record->access & TOKEN_QUERY) == 0) {
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    if (sid == nullptr || isMember == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const auto* group = static_cast<const Sid*>(sid);
    if (!IsValidSid(group)) {
        return Fail(kErrorInvalidSid);
    }
    // The process belongs to no other group that the system asks about.
    *isMember = IsAdministratorsGroup(group) && IsAdministrator() ? TRUE : FALSE;
    return TRUE;
}

BYTE* GetSidSubAuthorityCount(PSID sid) {
    auto* value = static_cast<Sid*>(sid);
    if (!IsValidSid(value)) {
        SetLastError(kErrorInvalidSid);
        return nullptr;
    }
    return &value->subAuthorityCount;
}

DWORD* GetSidSubAuthority(PSID sid, DWORD index) {
    auto* value = static_cast<Sid*>(sid);
    if (!IsValidSid(value) || index >= value->subAuthorityCount) {
        SetLastError(kErrorInvalidSid);
        return nullptr;
    }
    return &SubAuthorities(value)[index];
}
