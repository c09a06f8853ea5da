// The lockdownprofile command: the console's view of the lockdown profiles.
//
//   --list     names of the profiles the regions use, or of one profile,
//              with their switches, restrictions and preferences
//   --export   one profile written out as a profile file
//   --import   a profile file installed into the registry
//   --remove   a profile deleted from the registry
//
// Listings are narrow text in the ANSI code page, each text cut to 1023
// bytes; exported files are UTF-8 and hold every text whole.

#include "lockdown/lockdown_command.h"

#include <cstring>

#include "config/configuration_load.h"
#include "config/install.h"
#include "core/dictionary.h"
#include "core/file_problem.h"
#include "core/ini_parser.h"
#include "core/listing_output.h"
#include "core/setting_value.h"
#include "core/text_file.h"
#include "core/utf8_output.h"
#include "core/value_constraint.h"
#include "core/registry_helpers.h"
#include "errors/command_outcome.h"
#include "lockdown/lockdown_profile.h"
#include "regions/region_model.h"

namespace {

// ---- Usage texts -------------------------------------------------------------

constexpr char kShortUsage[] =
    "Usage:  zelconf lockdownprofile [--list|--import|--export] <lockdownprofile> [--help]\n";

constexpr const char* kFullUsage[] = {
    kShortUsage,
    "list    -- Display the lockdown profiles installed on the ZEL client\n",
    "import  -- Import a lockdown profile.\n",
    "export  -- Export Lockdown profiles.\n",
};

constexpr const char* kListUsage[] = {
    ("Usage:  zelconf lockdownprofile --list [user|admin|grouppolicy_machine|grouppolicy_user] [--all] "
     "[--toplevel] [--lockdown] [--preferences] <Lockdown Profile>\n"),
    "all         -- Display all information.\n",
    "toplevel    -- Display top level details for each lockdown profile listed.\n",
    "lockdown    -- Display restrictions enforced by the lockdown profile.\n",
    "preferences -- Display preferences set by the lockdown profile.\n",
};

constexpr const char* kExportUsage[] = {
    ("Usage:  zelconf lockdownprofile --export <admin|user|grouppolicy_machine|grouppolicy_user> "
     "[lockdownprofilename]\n"),
    "This option exports lockdown profile information from the ZEL client in ",
    "a cross-platform format. \n",
};

constexpr char kImportUsage[] =
    "Usage: zelconf lockdownprofile --import <admin|user> <destLockdownprofileName> [--replace] "
    "<sourceFilename>|--from-builtin\n";

constexpr char kRemoveUsage[] = "Usage: zelconf lockdownprofile --remove [admin|user] <lockdownprofile>";

constexpr char kProfileNotFound[] = "Error: Lockdown profile not found.\n";

// What a secret-bearing preference shows in a listing.
constexpr char kMaskedValue[] = "********";

template <size_t N>
void PrintLines(const char* const (&lines)[N]) {
    for (const char* line : lines) {
        Console_printf("%s", line);
    }
}

// ---- Command-line names ------------------------------------------------------

// Bytes of a profile name that --list and --export take, and of the names
// --import takes.
constexpr size_t kListNameBytes = 258;
constexpr size_t kImportNameBytes = 260;

// A command-line text taken to its first maxBytes bytes and widened from the
// ANSI code page, so that a name reaches the registry as the installer
// wrote it from its file. Bytes that are not valid there are widened one
// code unit each.
template <size_t MaxBytes>
struct ArgumentText {
    WCHAR text[MaxBytes + 1];

    explicit ArgumentText(const char* argument) {
        char bytes[MaxBytes + 1];
        size_t length = strnlen(argument, MaxBytes);
        memcpy(bytes, argument, length);
        bytes[length] = 0;
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, -1, text, MaxBytes + 1) <= 0) {
            for (size_t i = 0; i <= length; ++i) {
                text[i] = static_cast<unsigned char>(bytes[i]);
            }
        }
    }
};

// The whole of a command-line name widened by the rule of ArgumentText, on
// the heap; none when memory runs out. The caller frees it with Memory_free.
WCHAR* WidenWholeArgument(const char* argument) {
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, argument, -1, nullptr, 0) > 0) {
        return Text_toWide(argument, CP_ACP);
    }
    size_t length = strlen(argument);
    auto* wide = static_cast<WCHAR*>(Memory_allocateZeroed(length + 1, sizeof(WCHAR)));
    if (wide != nullptr) {
        for (size_t i = 0; i < length; ++i) {
            wide[i] = static_cast<unsigned char>(argument[i]);
        }
    }
    return wide;
}

// ---- Listing -----------------------------------------------------------------

const char* TrueFalse(uint32_t flag) { return flag != 0 ? "true" : "false"; }

// One line of the top level: the label, then true or false.
void PrintSwitch(ListingOutput& out, const char* label, uint32_t flag) {
    out.put(label);
    out.put(TrueFalse(flag));
    out.write("\n", 1);
}

struct ListFlags {
    bool topLevel = false;
    bool lockdown = false;
    bool preferences = false;

    bool any() const { return topLevel || lockdown || preferences; }
};

// The profiles one listing of a kind has opened, by name as the regions
// spell it (code unit for code unit), so that a profile that many regions
// use is read from the registry once. A listing reads nothing back that
// it changes (raising a stamp changes none of what it shows), so a kept
// profile shows what opening it again would. Only profiles that opened
// are kept: one that failed is opened again each time, and fails as it
// did. When memory for the table runs out, profiles are simply not kept.
class OpenedProfiles {
public:
    OpenedProfiles() = default;
    ~OpenedProfiles() {
        for (size_t i = 0; i < capacity_; ++i) {
            LockdownProfile_close(&slots_[i].profile);
        }
        Memory_free(slots_);
    }
    OpenedProfiles(const OpenedProfiles&) = delete;
    OpenedProfiles& operator=(const OpenedProfiles&) = delete;

    // The kept profile of that name, or none.
    LockdownProfile* find(const WCHAR* name) const {
        if (count_ == 0) {
            return nullptr;
        }
        for (size_t i = Hash(name) & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            const Slot& slot = slots_[i];
            if (slot.profile == nullptr) {
                return nullptr;
            }
            if (wcscmp(slot.name, name) == 0) {
                return slot.profile;
            }
        }
    }

    // Keeps an opened profile under name, which must outlive the table.
    // False when it could not be kept: the caller still owns the profile.
    bool keep(const WCHAR* name, LockdownProfile* profile) {
        if ((count_ + 1) * 2 > capacity_ && !grow()) {
            return false;
        }
        place(slots_, capacity_, Slot{name, profile});
        ++count_;
        return true;
    }

private:
    struct Slot {
        const WCHAR* name;
        LockdownProfile* profile;  // none in a free slot
    };

    static size_t Hash(const WCHAR* name) {
        uint32_t hash = 2166136261u;
        for (; *name != 0; ++name) {
            hash = (hash ^ static_cast<uint32_t>(*name)) * 16777619u;
        }
        return hash;
    }

    static void place(Slot* slots, size_t capacity, Slot slot) {
        size_t i = Hash(slot.name) & (capacity - 1);
        while (slots[i].profile != nullptr) {
            i = (i + 1) & (capacity - 1);
        }
        slots[i] = slot;
    }

    bool grow() {
        const size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        auto* slots = static_cast<Slot*>(Memory_allocateZeroed(capacity, sizeof(Slot)));
        if (slots == nullptr) {
            return false;
        }
        for (size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].profile != nullptr) {
                place(slots, capacity, slots_[i]);
            }
        }
        Memory_free(slots_);
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    size_t count_ = 0;
};

// A profile for one listing: a kept one, or one opened now (and kept when
// kept is given and has room). *owned tells whether the caller must close
// it. None when it cannot be opened.
LockdownProfile* OpenForListing(Configuration* configuration, const WCHAR* profileName, int32_t kind,
                                OpenedProfiles* kept, bool* owned) {
    *owned = false;
    if (kept != nullptr) {
        if (LockdownProfile* profile = kept->find(profileName)) {
            return profile;
        }
    }
    LockdownProfile* profile = LockdownProfile_open(configuration, profileName, kind);
    *owned = profile != nullptr && (kept == nullptr || !kept->keep(profileName, profile));
    return profile;
}

// Returns false when the profile does not exist. Without flags the listing
// shows the name alone; named is true when the user named the profile, and
// only then is its existence checked for the answer. kept, when given,
// holds the profiles opened before and takes the ones opened now.
bool ListProfile(ListingOutput& out, Configuration* configuration, const WCHAR* profileName, int32_t kind,
                 ListFlags flags, bool named, OpenedProfiles* kept) {
    out.putText(profileName);
    out.put("\n");
    if (!flags.any()) {
        if (!named) {
            return true;
        }
        LockdownProfile* profile = LockdownProfile_open(configuration, profileName, kind);
        bool found = profile != nullptr;
        LockdownProfile_close(&profile);
        return found;
    }
    out.underline(wcslen(profileName));
    out.put("\n");
    bool owned = false;
    LockdownProfile* profile = OpenForListing(configuration, profileName, kind, kept, &owned);
    if (profile == nullptr) {
        out.put(kProfileNotFound);
        return false;
    }
    if (flags.topLevel) {
        out.put("Top Level:\n");
        PrintSwitch(out, "   Allow connection:              ",
                    LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ALLOW_CONNECTION));
        PrintSwitch(out, "   Enable lockdown:               ",
                    LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ENABLE_LOCKDOWN));
        PrintSwitch(out, "   Allow unrecognised parameters: ",
                    LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ALLOW_UNRECOGNISED));
        PrintSwitch(out, "   Override invalid parameters:   ",
                    LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_OVERRIDE_INVALID));
        out.put("\n");
    }
    if (flags.lockdown) {
        out.put("Lockdown:\n");
        const Dictionary* restrictions = LockdownProfile_getRestrictions(profile);
        for (uint32_t i = 0; i < Dictionary_count(restrictions); ++i) {
            const DictEntry* entry = Dictionary_at(restrictions, i);
            out.put("   ");
            out.putText(entry->name);
            out.put("=");
            ValueConstraint_printTo(static_cast<const ValueConstraint*>(entry->value), VALUE_CONSTRAINT_TEXT_LISTING,
                                    ListingOutput::take, &out);
            out.put("\n");
        }
        out.put("\n");
    }
    if (flags.preferences) {
        out.put("Preferences:\n");
        const Dictionary* preferences = LockdownProfile_getPreferences(profile);
        for (uint32_t i = 0; i < Dictionary_count(preferences); ++i) {
            const DictEntry* entry = Dictionary_at(preferences, i);
            out.put("   ");
            out.putText(entry->name);
            out.put("=   ");
            // A password preset by the profile is never shown on the console.
            if (IsSecretSettingName(entry->name)) {
                out.put(kMaskedValue);
            } else {
                out.putText(static_cast<const WCHAR*>(entry->value));
            }
            out.put("\n");
        }
        out.put("\n");
    }
    if (owned) {
        LockdownProfile_close(&profile);
    }
    return true;
}

// Without a name: the profiles of "All Regions", "Unknown Region" and each
// enabled region, a profile used by several regions once for each. Their
// profiles were not named, so one that does not exist is shown as such and
// is no failure. Returns false when a named profile does not exist.
bool ListProfilesOfKind(Configuration* configuration, const WCHAR* profileName, int32_t kind, ListFlags flags) {
    ListingOutput out;
    if (profileName[0] != 0) {
        return ListProfile(out, configuration, profileName, kind, flags, true, nullptr);
    }
    OpenedProfiles kept;
    ListProfile(out, configuration, Region_getLockdownProfileName(configuration, REGION_NAME_ALL_REGIONS), kind, flags,
                false, &kept);
    ListProfile(out, configuration, Region_getLockdownProfileName(configuration, REGION_NAME_UNKNOWN_REGION), kind,
                flags, false, &kept);
    const WCHAR* enabled = Region_listEnabled(configuration);
    if (enabled == nullptr) {
        return true;
    }
    for (const WCHAR* region = enabled; region[0] != 0; region += wcslen(region) + 1) {
        ListProfile(out, configuration, Region_getLockdownProfileName(configuration, region), kind, flags, false, &kept);
    }
    return true;
}

// The kinds --list selects, in the order it lists them.
struct ListedKind {
    int32_t kind;
    uint32_t bit;  // in the kind mask of the arguments
    const char* heading;
};

constexpr ListedKind kListedKinds[] = {
    {PROFILE_KIND_ADMIN, 2, "[Administrator]\n"},
    {PROFILE_KIND_USER, 1, "\n[User]\n"},
    {PROFILE_KIND_POLICY_MACHINE, 4, "\n[Machine Group Policy]\n"},
    {PROFILE_KIND_POLICY_USER, 8, "\n[User Group Policy]\n"},
};

int32_t ListCommand(Configuration* configuration, int argc, char** argv) {
    ListFlags flags;
    uint32_t mask = 0;
    const char* name = "";
    for (int i = 3; i < argc; ++i) {
        const char* argument = argv[i];
        if (strcmp(argument, "--all") == 0) {
            flags.topLevel = flags.lockdown = flags.preferences = true;
        } else if (strcmp(argument, "--toplevel") == 0) {
            flags.topLevel = true;
        } else if (strcmp(argument, "--lockdown") == 0) {
            flags.lockdown = true;
        } else if (strcmp(argument, "--preferences") == 0) {
            flags.preferences = true;
        } else if (strcmp(argument, "--help") == 0) {
            PrintLines(kListUsage);
            return 0;
        } else {
            bool isKindWord = false;
            for (const ListedKind& listed : kListedKinds) {
                if (strcmp(argument, LockdownProfileKind_word(listed.kind)) == 0) {
                    mask |= listed.bit;
                    isKindWord = true;
                }
            }
            if (!isKindWord) {
                name = argument;
            }
        }
    }
    if (mask == 0) {
        mask = 2;
    }
    const bool oneKind = (mask & (mask - 1)) == 0;
    ArgumentText<kListNameBytes> profileName(name);
    for (const ListedKind& listed : kListedKinds) {
        if ((mask & listed.bit) == 0) {
            continue;
        }
        if (!oneKind) {
            Console_printf("%s", listed.heading);
        }
        if (!ListProfilesOfKind(configuration, profileName.text, listed.kind, flags)) {
            CommandOutcome_record(COMMAND_FAILED);
        }
    }
    return 0;
}

// ---- Export ------------------------------------------------------------------

// The output of one profile export, gathered in memory and written once
// the profile has been read. A text that does not convert is
// remembered, and the export reports it; later writes still go out. Once
// memory has run out the text is not written at all: a piece that did not
// fit would be missing from the middle of the file, with smaller pieces
// after it, and an import of it would take the rest for the whole profile.
struct ProfileFileWriter {
    Utf8Buffer* out;
    bool failed;
    bool outOfMemory;

    void note(int32_t status) {
        if (status != 0) {
            failed = true;
            outOfMemory = outOfMemory || status == ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    void narrow(const char* text) { note(out->literal(text)); }

    // Writes text as UTF-8, whole.
    void wide(const WCHAR* text) { note(out->text(text)); }

    // name=value and a line feed.
    void line(const WCHAR* name, const WCHAR* value) {
        wide(name);
        narrow("=");
        wide(value);
        narrow("\n");
    }

    void flag(const char* name, uint32_t value) {
        narrow(name);
        narrow("=");
        narrow(TrueFalse(value));
        narrow("\n");
    }
};

// The restriction sections as the export writes them: each section that
// holds values under a heading of its path below "Lockdown", the nesting
// of its keys kept in the path, which has no length limit.
struct SectionWalk {
    ProfileFileWriter* writer;
    WCHAR* path;        // owned; terminated
    size_t length;      // code units in path
    size_t capacity;    // code units path can hold with its terminator
    bool headingWritten;
};

bool AppendToPath(SectionWalk* walk, const WCHAR* name) {
    size_t separator = walk->length > 0 ? 1 : 0;
    size_t needed = walk->length + separator + wcslen(name) + 1;
    if (needed > walk->capacity) {
        size_t capacity = walk->capacity * 2 > needed ? walk->capacity * 2 : needed;
        auto* grown = static_cast<WCHAR*>(Memory_reallocate(walk->path, capacity * sizeof(WCHAR)));
        if (grown == nullptr) {
            return false;
        }
        walk->path = grown;
        walk->capacity = capacity;
    }
    if (separator != 0) {
        walk->path[walk->length++] = WSTR('\\');
    }
    wcscpy(walk->path + walk->length, name);
    walk->length += wcslen(name);
    return true;
}

int32_t EnterSection(void* context, const WCHAR* name) {
    auto* walk = static_cast<SectionWalk*>(context);
    if (!AppendToPath(walk, name)) {
        walk->writer->note(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    walk->headingWritten = false;
    return 0;
}

int32_t WriteSectionValue(void* context, const WCHAR* name, const WCHAR* text) {
    auto* walk = static_cast<SectionWalk*>(context);
    if (!walk->headingWritten) {
        walk->writer->narrow("\n[");
        walk->writer->wide(walk->path);
        walk->writer->narrow("]\n");
        walk->headingWritten = true;
    }
    walk->writer->line(name, text);
    return 0;
}

// The path loses the name that entering the section added, and the
// separator before it when the section is nested.
void LeaveSection(void* context, const WCHAR* name) {
    auto* walk = static_cast<SectionWalk*>(context);
    size_t nameLength = wcslen(name);
    walk->length -= walk->length > nameLength ? nameLength + 1 : nameLength;
    walk->path[walk->length] = 0;
}

// The walk of a section writer over a profile's Lockdown key, below the
// Lockdown key itself, with an empty path.
class SectionWriter {
public:
    explicit SectionWriter(ProfileFileWriter* writer) : walk_{writer, nullptr, 0, 0, false} {
        ready_ = AppendToPath(&walk_, WSTR(""));
    }
    ~SectionWriter() { Memory_free(walk_.path); }
    SectionWriter(const SectionWriter&) = delete;
    SectionWriter& operator=(const SectionWriter&) = delete;

    bool ready() const { return ready_; }
    LockdownSectionVisitor* visitor() { return &visitor_; }

private:
    SectionWalk walk_;
    bool ready_ = false;
    LockdownSectionVisitor visitor_{EnterSection, WriteSectionValue, LeaveSection, &walk_};
};

int32_t WriteRestrictionValue(HKEY key, DWORD type, const WCHAR* name, const BYTE* data, void* context) {
    (void)key;
    (void)type;
    auto* visitor = static_cast<const LockdownSectionVisitor*>(context);
    // The data ends in at least two NUL characters.
    return visitor->value(visitor->context, name, reinterpret_cast<const WCHAR*>(data));
}

int32_t WriteRestrictionSection(HKEY section, const WCHAR* name, void* context) {
    auto* visitor = static_cast<const LockdownSectionVisitor*>(context);
    int32_t result = visitor->enter(visitor->context, name);
    if (result != 0) {
        return result;
    }
    result = Registry_forEachValue(section, WriteRestrictionValue, context);
    if (result == 0) {
        result = Registry_forEachSubkey(section, WriteRestrictionSection, context);
    }
    visitor->leave(visitor->context, name);
    return result;
}

// Writes the restriction sections straight from the registry, for a
// profile read from another source. Nothing is written when the profile has
// no such key. Returns the walk's result.
int32_t WriteRestrictionSections(const WCHAR* profileName, int32_t kind, ProfileFileWriter* writer) {
    HKEY profileKey = nullptr;
    if (LockdownProfile_openKey(profileName, kind, &profileKey) != 0) {
        return 0;
    }
    HKEY lockdown = nullptr;
    LSTATUS opened = RegOpenKeyExW(profileKey, PROFILE_LOCKDOWN_SUBKEY, 0, KEY_READ, &lockdown);
    RegCloseKey(profileKey);
    if (opened != ERROR_SUCCESS) {
        return 0;
    }
    SectionWriter sections(writer);
    int32_t result = sections.ready() ? Registry_forEachSubkey(lockdown, WriteRestrictionSection, sections.visitor())
                                      : ERROR_NOT_ENOUGH_MEMORY;
    RegCloseKey(lockdown);
    return result;
}

// Kinds the export subcommand takes with a profile name.
constexpr int32_t kNamedExportKinds[] = {PROFILE_KIND_ADMIN, PROFILE_KIND_USER, PROFILE_KIND_POLICY_MACHINE,
                                         PROFILE_KIND_POLICY_USER};

int32_t ExportCommand(Configuration* configuration, int argc, char** argv) {
    if ((argc != 4 && argc != 5) || strcmp(argv[3], "--help") == 0) {
        PrintLines(kExportUsage);
        if (argc != 4 && argc != 5) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return 0;
    }
    ArgumentText<kListNameBytes> profileName(argc == 5 ? argv[4] : "");
    const char* word = argv[3];
    // The profile was named (or is the built-in one): not finding it, or a
    // file that does not go out whole, is the command's failure.
    if (strcmp(word, LockdownProfileKind_word(PROFILE_KIND_BUILTIN)) == 0) {
        // The built-in file is the same whatever name is given.
        if (LockdownProfile_export(configuration, WSTR(""), PROFILE_KIND_BUILTIN, stdout) != 0) {
            CommandOutcome_record(COMMAND_FAILED);
        }
        return 0;
    }
    for (int32_t kind : kNamedExportKinds) {
        if (strcmp(word, LockdownProfileKind_word(kind)) == 0) {
            if (argc == 5) {
                if (LockdownProfile_export(configuration, profileName.text, kind, stdout) != 0) {
                    CommandOutcome_record(COMMAND_FAILED);
                }
            } else {
                PrintLines(kExportUsage);
                CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
            }
            return 0;
        }
    }
    Console_printf("Bad lockdown profile user type: %s.  Please specify admin, user, grouppolicy or builtin.\n",
                   word);
    CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    return -1;
}

// ---- Import and removal --------------------------------------------------------

// A profile that is not there was not found, which the message says; any
// other error is named on standard error.
void RecordRemovalFailure(LSTATUS status) {
    if (status == ERROR_FILE_NOT_FOUND) {
        CommandOutcome_record(COMMAND_FAILED);
    } else {
        CommandOutcome_fail(status);
    }
}

bool NamesProfilesKeyItself(const WCHAR* name) {
    for (; *name != 0; ++name) {
        if (*name != WSTR('\\')) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t LockdownProfile_export(Configuration* configuration, const WCHAR* profileName, int32_t kind, FILE* out) {
    // The file is gathered in two texts: the head, up to the top level, and
    // the body from the sections on. A registry profile's sections are
    // written into the body as its open reads them, before the head can be;
    // any other profile's are read from the registry after the open.
    Utf8Buffer head;
    Utf8Buffer body;
    ProfileFileWriter writer{&body, false, false};
    SectionWriter sections(&writer);
    const bool visiting = kind == PROFILE_KIND_ADMIN || kind == PROFILE_KIND_USER;
    LockdownProfile* profile = nullptr;
    if (!visiting) {
        profile = LockdownProfile_open(configuration, profileName, kind);
    } else if (sections.ready()) {
        profile = LockdownProfile_openVisiting(configuration, profileName, kind, sections.visitor());
    } else {
        writer.note(ERROR_NOT_ENOUGH_MEMORY);
    }
    // A profile that was there but could not be written for want of memory
    // is not reported as missing: the export of a directory would then take
    // its empty file for a profile that no region names.
    if (profile == nullptr && writer.outOfMemory) {
        CommandOutcome_fail(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (profile == nullptr) {
        Console_fprintf(stderr, "%s", kProfileNotFound);
        return -1;
    }
    writer.out = &head;
    writer.narrow("; ");
    writer.wide(profileName);
    writer.narrow(".ini\n;  \n;  \n");
    // Whatever the profile holds, the file is stamped as this system writes
    // profiles.
    writer.narrow("[Top Level]\nVersion Minimum=10000\nVersion Maximum=14006\n");
    writer.flag("EnableLockdown", LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ENABLE_LOCKDOWN));
    writer.flag("AllowConnection", LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ALLOW_CONNECTION));
    writer.flag("OverrideInvalidZELParameters", LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_OVERRIDE_INVALID));
    writer.flag("AllowUnrecognisedZELParameters",
                LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ALLOW_UNRECOGNISED));
    writer.narrow("\n\n");
    // The sections come from the registry whatever source the profile was
    // read from, and whether or not its lockdown is enabled.
    writer.out = &body;
    const int32_t walked = visiting ? 0 : WriteRestrictionSections(profileName, kind, &writer);
    writer.narrow("\n\n[Preferences]\n");
    const Dictionary* preferences = LockdownProfile_getPreferences(profile);
    for (uint32_t i = 0; i < Dictionary_count(preferences); ++i) {
        const DictEntry* entry = Dictionary_at(preferences, i);
        writer.line(entry->name, static_cast<const WCHAR*>(entry->value));
    }
    writer.narrow("\n");
    LockdownProfile_close(&profile);
    if (writer.outOfMemory || walked == ERROR_NOT_ENOUGH_MEMORY) {
        CommandOutcome_fail(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    writer.note(head.writeTo(out));
    writer.note(body.writeTo(out));
    return writer.failed ? -1 : 0;
}

int32_t LockdownCommand_import(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    if (argc == 7 && strcmp(argv[5], "--replace") != 0) {
        Console_printf("Unsupported mode %s\n", argv[5]);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return -1;
    }
    if (argc != 6 && argc != 7) {
        Console_printf("%s", kImportUsage);
        if (argc != 4 || strcmp(argv[3], "--help") != 0) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return -1;
    }
    ArgumentText<kImportNameBytes> destination(argv[4]);
    ArgumentText<kImportNameBytes> source(argv[argc - 1]);
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    // An empty directory: the file name is used as given.
    int32_t loaded = IniDocument_load(WSTR(""), source.text, &document, &text);
    if (loaded != 0) {
        FileProblem_reportLoad(WSTR(""), source.text, loaded, document);
        IniDocument_release(&document, &text);
        Console_printf("Error loading Lockdown Profile, err = %d\n", loaded);
        CommandOutcome_fail(loaded);
        return 1;
    }
    // "--replace" changes nothing: installing writes the file's keys and
    // values over what the registry holds and deletes nothing.
    HKEY hive = strcmp(argv[3], "admin") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const WCHAR* offender = nullptr;
    const int32_t checked = CheckLockdownProfile(destination.text, document, &offender);
    if (checked != 0) {
        FileProblem_reportUnwritable(WSTR(""), source.text, checked, document, text, offender);
    }
    int32_t written = WriteLockdownProfile(hive, destination.text, document);
    if (written != 0) {
        Console_printf("Error installing Lockdown Profile.\n");
        // A document the registry could not hold whole was refused before
        // anything was written, and its result is a check's, not a refusal
        // of the registry's worth naming; any other is the registry's.
        if (checked != 0) {
            CommandOutcome_record(COMMAND_FAILED);
        } else {
            CommandOutcome_fail(written);
        }
    }
    IniDocument_release(&document, &text);
    return 0;
}

int32_t LockdownCommand_remove(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    if (argc != 5 || strcmp(argv[3], "--help") == 0) {
        Console_printf("%s", kRemoveUsage);
        if (argc < 4 || strcmp(argv[3], "--help") != 0) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return -1;
    }
    const char* name = argv[4];
    HKEY hive = strcmp(argv[3], "admin") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY profiles = nullptr;
    LSTATUS opened = RegOpenKeyExW(hive, ENGINE_PROFILES_KEY_PATH, 0, KEY_READ, &profiles);
    if (opened == ERROR_PATH_NOT_FOUND) {
        // No profiles key: the named profile is not there.
        CommandOutcome_record(COMMAND_FAILED);
        return 0;
    }
    if (opened != ERROR_SUCCESS) {
        Console_printf("Could not remove lockdown profile %s\n", name);
        RecordRemovalFailure(opened);
        return 0;
    }
    // Widened as --import widened it, so the same name finds the same key.
    WCHAR* wideName = WidenWholeArgument(name);
    // An empty name, or one of backslashes only, names the profiles key
    // itself: deleting it would remove every profile.
    LSTATUS removed = wideName == nullptr                ? ERROR_NOT_ENOUGH_MEMORY
                      : NamesProfilesKeyItself(wideName) ? ERROR_FILE_NOT_FOUND
                                                         : SHDeleteKeyW(profiles, wideName);
    if (removed != ERROR_SUCCESS) {
        Console_printf("Could not remove lockdown profile %s\n", name);
        RecordRemovalFailure(removed);
    }
    Memory_free(wideName);
    RegCloseKey(profiles);
    return 0;
}

int32_t LockdownCommand_run(Configuration* configuration, int argc, char** argv) {
    if (argc <= 2) {
        Console_printf("%s", kShortUsage);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return 0;
    }
    if (Configuration_loadInstalled(configuration) != 0) {
        return -1;
    }
    const char* subcommand = argv[2];
    if (strcmp(subcommand, "--list") == 0) {
        return ListCommand(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--export") == 0) {
        return ExportCommand(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--import") == 0) {
        return LockdownCommand_import(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--remove") == 0) {
        return LockdownCommand_remove(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--help") == 0) {
        PrintLines(kFullUsage);
        return 0;
    }
    Console_printf("%s", kShortUsage);
    CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    return 0;
}
