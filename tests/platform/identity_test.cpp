// Identity and integrity as the system asks for them: membership of the
// Administrators group, elevation type, integrity level (through the
// identifier sub-authority functions, looked up at run time), the
// protected-mode query and the system version.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"

namespace {

// Checks who the process claims to be, by asking through the Windows security calls and comparing
// the answers with one administrator setting. PlatformSeam_setAdministrator forces that setting to
// no (0) or yes (1), while -1 leaves it to the effective user. The helpers each take a different
// route to it: group membership, the token's elevation type, and the integrity label. They must
// agree for each setting. The fixture puts the seam back to -1, so a forced answer cannot reach a
// later test. The other tests cover token access, buffer sizes, identifiers, an absent library and
// the version number.
class IdentityTest : public ::testing::Test {
protected:
    // Done in the destructor because it also runs when an ASSERT leaves the test body early.
    ~IdentityTest() override { PlatformSeam_setAdministrator(-1); }
};

// Builds the two-part identifier of the group and asks whether the caller's own token, meant by
// the null handle, holds it. A false result can also mean that a call failed; the failure is then
// recorded in the test.
bool IsAdministrator() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID group = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &group)) {
        ADD_FAILURE() << "AllocateAndInitializeSid: " << GetLastError();
        return false;
    }
    BOOL member = FALSE;
    BOOL ok = CheckTokenMembership(nullptr, group, &member);
    // The group is released before the result is judged, so the failing path frees it too.
    FreeSid(group);
    EXPECT_TRUE(ok);
    return ok && member;
}

DWORD ElevationType() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
    EXPECT_EQ(size, sizeof type);
    CloseHandle(token);
    return static_cast<DWORD>(type);
}

// The integrity level the way the system reads it: functions looked up in
// Advapi32, an empty first query for the size, the last sub-authority of
// the label's identifier.
DWORD IntegrityLevel() {
    // The reference taken here is given back by FreeLibrary, which must come after the last call
    // through the looked-up pointers.
    HMODULE advapi = LoadLibraryA("Advapi32.dll");
    EXPECT_NE(advapi, nullptr);
    // The step through void (*)(void) keeps GCC's function-type cast warning quiet, since that
    // type is accepted as a neutral one. The final type must match the real function exactly,
    // because the compiler can no longer check it.
    auto count = reinterpret_cast<BYTE* (*)(PSID)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(advapi, "GetSidSubAuthorityCount")));
    auto subAuthority = reinterpret_cast<DWORD* (*)(PSID, DWORD)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(advapi, "GetSidSubAuthority")));
    auto openToken = reinterpret_cast<BOOL (*)(HANDLE, DWORD, HANDLE*)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(advapi, "OpenProcessToken")));
    auto information = reinterpret_cast<BOOL (*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, LPDWORD)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(advapi, "GetTokenInformation")));
    if (count == nullptr || subAuthority == nullptr || openToken == nullptr || information == nullptr) {
        ADD_FAILURE() << "a security function is missing";
        return 0;
    }
    HANDLE token = nullptr;
    EXPECT_TRUE(openToken(GetCurrentProcess(), 0x18, &token));
    DWORD size = 0;
    // With no buffer the query has to fail, yet it still stores the needed size, which then sizes
    // the vector.
    EXPECT_FALSE(information(token, TokenIntegrityLevel, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(information(token, TokenIntegrityLevel, buffer.data(), size, &size));
    // The label is a view into buffer, so buffer must stay alive and unresized until the last read
    // through it.
    auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
    // Sub-authorities are numbered from 0, so the last one is at the count minus 1: with a count
    // of 1, index 0 is read.
    DWORD level = *subAuthority(label->Label.Sid, *count(label->Label.Sid) - 1u);
    EXPECT_EQ(label->Label.Attributes, static_cast<DWORD>(SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED));
    CloseHandle(token);
    FreeLibrary(advapi);
    return level;
}

TEST_F(IdentityTest, AnswersFollowTheAdministratorAnswer) {
    struct Case {
        int seam;
        bool administrator;
    };
    // The first row works out its expectation at run time, so the test passes for root and for an
    // ordinary user alike.
    const Case cases[] = {{-1, geteuid() == 0}, {0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seam);
        PlatformSeam_setAdministrator(c.seam);
        EXPECT_EQ(IsAdministrator(), c.administrator);
        EXPECT_EQ(ElevationType(),
                  static_cast<DWORD>(c.administrator ? TokenElevationTypeFull : TokenElevationTypeDefault));
        EXPECT_EQ(IntegrityLevel(),
                  static_cast<DWORD>(c.administrator ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID));
    }
}

TEST_F(IdentityTest, OtherGroupsAreNotHeld) {
    // Administrator is forced to yes, so a no for the other group shows that membership is decided
    // by identifier and not granted wholesale.
    PlatformSeam_setAdministrator(1);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x221, 0, 0, 0, 0, 0, 0, &users));
    // Starts as TRUE so that the call has to write FALSE itself.
    BOOL member = TRUE;
    EXPECT_TRUE(CheckTokenMembership(nullptr, users, &member));
    EXPECT_FALSE(member);
    FreeSid(users);
}

TEST_F(IdentityTest, TokenQueriesNeedQueryAccessAndRoom) {
    HANDLE token = nullptr;
    // Opening with no access rights succeeds; the refusal comes later, when the token is queried.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &token));
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);

    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Two bytes are too few for the type, so the call fails but still reports the full size.
    EXPECT_FALSE(GetTokenInformation(token, TokenElevationType, &type, 2, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, sizeof type);
    TOKEN_ELEVATION elevation{};
    // The seam changes after the token was opened, and the open token must still report elevation
    // 1.
    PlatformSeam_setAdministrator(1);
    EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    EXPECT_EQ(elevation.TokenIsElevated, 1u);
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(IdentityTest, SidSubAuthoritiesReadBack) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // Three parts are asked for, so the trailing zeros are unused: indexes 0 to 2 can be read and
    // index 3 gives null.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 3, 11, 22, 33, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), 3);
    EXPECT_EQ(*GetSidSubAuthority(sid, 0), 11u);
    EXPECT_EQ(*GetSidSubAuthority(sid, 2), 33u);
    EXPECT_EQ(GetSidSubAuthority(sid, 3), nullptr);
    EXPECT_EQ(FreeSid(sid), nullptr);
    // An identifier needs at least one sub-authority; a count of zero is refused.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 0, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(IdentityTest, ProtectedModeLibraryIsAbsent) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("ieframe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
}

TEST_F(IdentityTest, SystemVersionIsTen) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(version.dwMajorVersion, 10u);
    // A size that does not match the structure makes the call fail, so callers must set it
    // beforehand.
    version.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&version));
}

}  // namespace
