// Lockdown profiles: the kinds of profile, the LockdownSource reading
// interface with one implementation per place where profiles are kept
// (registry, group policy, the built-in file), and the LockdownProfile
// object through which the lockdownprofile command reads any of them.
//
// Nothing here writes a profile, except the raising of a registry
// profile's "Version Maximum" stamp.
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "platform/zel_platform.h"

struct Dictionary;

// Profile kinds, passed with every profile name. Kind 1, PROFILE_KIND_USER,
// is declared by config/configuration.h: the Configuration's bit for user
// profiles has the same name and the same value.
enum : int32_t {
    PROFILE_KIND_ADMIN = 0,
    PROFILE_KIND_BUILTIN = 2,
    PROFILE_KIND_POLICY_MACHINE = 3,
    PROFILE_KIND_POLICY_USER = 4,
};
static_assert(PROFILE_KIND_USER == 1, "the user profile kind is 1");

// The kind's word on the command line ("admin", "user", "builtin",
// "grouppolicy_machine", "grouppolicy_user"), or none for another number.
const char* LockdownProfileKind_word(int32_t kind);

// The top-level switches of a profile.
inline constexpr WCHAR LOCKDOWN_SWITCH_ENABLE_LOCKDOWN[] = WSTR("EnableLockdown");
inline constexpr WCHAR LOCKDOWN_SWITCH_ALLOW_CONNECTION[] = WSTR("AllowConnection");
inline constexpr WCHAR LOCKDOWN_SWITCH_OVERRIDE_INVALID[] = WSTR("OverrideInvalidZELParameters");
inline constexpr WCHAR LOCKDOWN_SWITCH_ALLOW_UNRECOGNISED[] = WSTR("AllowUnrecognisedZELParameters");

struct LockdownSource;

// A chosen source and the handle its open returned.
struct LockdownSourceInstance {
    const LockdownSource* source;
    void* handle;
};

// The reading interface of one kind of place where profiles are kept. The
// slots are in this order; the Dictionaries returned by getPreferences and
// getLockdown belong to the handle.
struct LockdownSource {
    // Reads the whole profile; none when it cannot be read.
    void* (*open)(Configuration* configuration, const WCHAR* profileName, int32_t kind);
    // Releases everything open acquired.
    void (*close)(void* handle);
    // Non-zero means true.
    uint32_t (*getTopLevelFlag)(const LockdownSourceInstance* instance, const WCHAR* switchName);
    // Setting name -> value text.
    Dictionary* (*getPreferences)(const LockdownSourceInstance* instance);
    // Setting name -> ValueConstraint.
    Dictionary* (*getLockdown)(const LockdownSourceInstance* instance);
};

struct LockdownProfile {
    LockdownSourceInstance* instance;  // owned
    const WCHAR* name;                 // the caller's text, not copied
    Dictionary* empty;                 // owned; returned when the profile restricts or presets nothing
};

// Opens the profile named profileName of the given kind and reads it
// whole: the built-in file for PROFILE_KIND_BUILTIN, the policies branch
// for the group-policy kinds, the registry profiles otherwise. Returns the
// profile, or none (with no message) when it cannot be read or memory runs
// out; a profile newer than this system leaves error 2321 as the thread's
// error message. profileName and the Configuration must outlive the
// profile. The caller closes it with LockdownProfile_close.
LockdownProfile* LockdownProfile_open(Configuration* configuration, const WCHAR* profileName, int32_t kind);

// The restrictions of a profile as an export writes them, handed over as
// they are read: each section key below "Lockdown" is entered, its values
// visited, its subkeys entered in turn, depth first, and it is left again.
// A text is the value's data up to its first NUL (empty when it has none).
// enter and value return 0 to go on; any other number ends the reading
// (a section whose enter failed is not left).
struct LockdownSectionVisitor {
    int32_t (*enter)(void* context, const WCHAR* sectionName);
    int32_t (*value)(void* context, const WCHAR* name, const WCHAR* text);
    void (*leave)(void* context, const WCHAR* sectionName);
    void* context;
};

// LockdownProfile_open of a registry profile (PROFILE_KIND_ADMIN or
// PROFILE_KIND_USER) for its export, which needs no rules: it reads and
// fails as LockdownProfile_open does, but hands each restriction to visitor
// instead of making it a rule, so its restrictions read as none. A result
// of the visitor other than 0 fails the open. None for the other kinds.
LockdownProfile* LockdownProfile_openVisiting(Configuration* configuration, const WCHAR* profileName, int32_t kind,
                                              const LockdownSectionVisitor* visitor);

// Closes the source, frees the profile and sets *profile to none. Accepts
// none.
void LockdownProfile_close(LockdownProfile** profile);

// The switch as the source reads it; non-zero means true.
uint32_t LockdownProfile_getFlag(const LockdownProfile* profile, const WCHAR* switchName);

// Setting name -> ValueConstraint when EnableLockdown reads true, else an
// empty Dictionary. Owned by the profile.
Dictionary* LockdownProfile_getRestrictions(const LockdownProfile* profile);

// Setting name -> value text when EnableLockdown reads true, else an empty
// Dictionary. Owned by the profile.
Dictionary* LockdownProfile_getPreferences(const LockdownProfile* profile);

// Opens the registry key of the profile named profileName of the given kind
// with read access into *key. Returns 0 (the caller closes *key), 3 when
// the base key cannot be opened, 2 when the profile key cannot be opened;
// *key is left untouched on failure.
int32_t LockdownProfile_openKey(const WCHAR* profileName, int32_t kind, HKEY* key);
