// The region command: "zelconf region --list | --export | --import |
// --remove". Listings go to standard output in the ANSI code page, cut to
// the console buffer; exports are regions.ini text in UTF-8, written whole.
#include "regions/region_command.h"

#include <charconv>
#include <cstring>

#include "config/configuration.h"
#include "config/configuration_load.h"
#include "config/install.h"
#include "core/dictionary.h"
#include "core/listing_output.h"
#include "core/registry_helpers.h"
#include "core/text_file.h"
#include "core/utf8_output.h"
#include "core/value_constraint.h"
#include "errors/command_outcome.h"
#include "platform/zel_platform.h"
#include "regions/region_model.h"

namespace {

// Longest file name that --import accepts, in bytes.
constexpr size_t IMPORT_FILE_NAME_LIMIT = 258;
// Code units of the buffer of the region name that --remove deletes; the
// name holds at most one less.
constexpr size_t REMOVE_NAME_CAPACITY = 2048;

// ---- Usage texts ---------------------------------------------------------

void printShortUsage() { Console_printf("Usage:  zelconf region [--list|--import|--export] <region> [--help]\n"); }

void printFullUsage() {
    printShortUsage();
    Console_printf("list    -- Display the Regions installed on the ZEL client\n");
    Console_printf("import  -- Import ZEL Client configuration from a set of files.\n");
    Console_printf("export  -- Export current ZEL Client configuration to a set of files.\n");
}

void printListUsage() {
    Console_printf("Usage:  zelconf region --list [--details] [--evidence] <Region>\n");
    Console_printf("details  -- Display full details for each region listed.\n");
    Console_printf("evidence -- Display evidence required for region membership.\n");
}

void printExportUsage() {
    Console_printf("Usage:  zelconf region --export <region>\n");
    Console_printf("This option exports region definition identification information from the ZEL client in ");
    Console_printf("a cross-platform format.  If a region is specified only information for that region ");
    Console_printf("will be exported, otherwise configuration for all installed regions will be exported.\n");
}

void printImportUsage() { Console_printf("Usage: zelconf region --import <filename>\n"); }

void printRemoveUsage() { Console_printf("Usage: zelconf region --remove <region>\n"); }

// ---- Text ------------------------------------------------------------------

// Widens a command-line argument into destination, which holds capacity
// code units, at least one more than text has bytes: through the ANSI code
// page, so that a name typed on this system's console matches its stored
// form, or byte by byte when the text is not valid in the code page.
void widenArgument(const char* text, WCHAR* destination, size_t capacity) {
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, destination, static_cast<int>(capacity)) > 0) {
        return;
    }
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < capacity; ++i) {
        destination[i] = static_cast<unsigned char>(text[i]);
    }
    destination[i] = 0;
}

// A region-name filter from the command line, widened into its own block
// (freed with the object). get() is none when no filter was given;
// failed() tells that memory for one ran out.
class NameFilter {
public:
    explicit NameFilter(const char* text) {
        if (text == nullptr) {
            return;
        }
        size_t capacity = strlen(text) + 1;
        text_ = static_cast<WCHAR*>(Memory_allocate(capacity * sizeof(WCHAR)));
        failed_ = text_ == nullptr;
        if (text_ != nullptr) {
            widenArgument(text, text_, capacity);
        }
    }
    ~NameFilter() { Memory_free(text_); }
    NameFilter(const NameFilter&) = delete;
    NameFilter& operator=(const NameFilter&) = delete;
    const WCHAR* get() const { return text_; }
    bool failed() const { return failed_; }

private:
    WCHAR* text_ = nullptr;
    bool failed_ = false;
};

// The regions.ini writer: every name and value is written whole in UTF-8,
// so that an exported file imports back unchanged. Texts, rules' too, are
// gathered and reach the stream in large writes. status is the first
// failure (a text that does not convert, or an error of the stream), and
// nothing is written after it; finish() sends what was gathered up to it.
struct IniWriter {
    Utf8Buffer* out;
    int32_t status = 0;

    void literal(const char* text) {
        if (status == 0) {
            status = out->literal(text);
        }
    }

    void bytes(const char* bytes, size_t count) {
        if (status == 0) {
            status = out->bytes(bytes, count);
        }
    }

    void text(const WCHAR* text) {
        if (status == 0) {
            status = out->text(text);
        }
    }

    // Takes the pieces of a printed rule.
    static void take(const char* bytes, size_t length, void* context) {
        static_cast<IniWriter*>(context)->bytes(bytes, length);
    }

    void rule(const ValueConstraint* rule) {
        if (status == 0 && rule != nullptr) {
            ValueConstraint_printTo(rule, VALUE_CONSTRAINT_TEXT_EXPORT, take, this);
        }
    }

    int32_t finish() {
        int32_t flushed = out->flush();
        return status != 0 ? status : flushed;
    }
};

constexpr size_t kRegionSettingCount = sizeof REGION_SETTING_NAMES / sizeof REGION_SETTING_NAMES[0];

// What one region's block is written from: the texts of its settings in
// REGION_SETTING_NAMES order (none when absent) and its evidence (none when
// it has none).
struct RegionBlock {
    const WCHAR* settings[kRegionSettingCount];
    const Dictionary* evidence;
};

// REGION_SETTING_NAMES as every region's lookups and lines take them: the
// NameHash of each, and its line's start ("EnableRegion=") as the writer
// converts it, made once.
struct SettingNames {
    static constexpr size_t kLineBytes = 32;
    uint32_t hashes[kRegionSettingCount];
    char lines[kRegionSettingCount][kLineBytes];
    size_t lengths[kRegionSettingCount];
};

constexpr bool SettingLinesFit() {
    for (const WCHAR* name : REGION_SETTING_NAMES) {
        size_t length = 0;
        for (; name[length] != 0; ++length) {
            if (name[length] >= 0x80) {
                return false;
            }
        }
        if (length + 1 >= SettingNames::kLineBytes) {
            return false;
        }
    }
    return true;
}
static_assert(SettingLinesFit(), "the setting names are short ASCII names");

const SettingNames& TheSettingNames() {
    static const SettingNames names = [] {
        SettingNames made{};
        for (size_t i = 0; i < kRegionSettingCount; ++i) {
            made.hashes[i] = NameHash(REGION_SETTING_NAMES[i]);
            Utf8Buffer line;
            line.text(REGION_SETTING_NAMES[i]);
            line.literal("=");
            made.lengths[i] = line.size();
            std::memcpy(made.lines[i], line.data(), line.size());
        }
        return made;
    }();
    return names;
}

// A region's block from its settings (setting name -> text: the
// Configuration's table of them, so that an export needs no snapshot, or a
// snapshot's region) and its evidence.
RegionBlock BlockOf(const Dictionary* settings, const Dictionary* evidence) {
    RegionBlock block{};
    if (settings != nullptr) {
        const uint32_t* hashes = TheSettingNames().hashes;
        for (size_t i = 0; i < kRegionSettingCount; ++i) {
            const DictEntry* entry = Dictionary_find(settings, hashes[i], REGION_SETTING_NAMES[i]);
            block.settings[i] = entry != nullptr ? static_cast<const WCHAR*>(entry->value) : nullptr;
        }
    }
    block.evidence = evidence;
    return block;
}

void WriteBlock(const WCHAR* regionName, const RegionBlock& block, IniWriter* writer) {
    writer->literal("[");
    writer->text(regionName);
    writer->literal("]\n");
    const SettingNames& names = TheSettingNames();
    for (size_t i = 0; i < kRegionSettingCount; ++i) {
        writer->bytes(names.lines[i], names.lengths[i]);
        writer->text(block.settings[i]);
        writer->literal("\n");
    }
    writer->literal("\n");
    if (Region_isReservedName(regionName)) {
        writer->literal("\n");
        return;
    }
    writer->literal("[");
    writer->text(regionName);
    writer->literal("\\Evidence]\n");
    for (uint32_t i = 0; i < Dictionary_count(block.evidence); ++i) {
        const DictEntry* entry = Dictionary_at(block.evidence, i);
        writer->text(entry->name);
        writer->literal("=");
        writer->rule(static_cast<const ValueConstraint*>(entry->value));
        writer->literal("\n");
    }
    writer->literal("\n\n");
}

// Whether name equals the command-line filter exactly (with case).
bool matchesFilter(const WCHAR* name, const WCHAR* filter) { return filter == nullptr || wcscmp(name, filter) == 0; }

// Whether name is a reserved name in any letters. Such a region key is the
// reserved region's own key (the registry ignores case), whose settings the
// reserved block already holds.
bool spellsReservedName(const WCHAR* name) {
    return _wcsicmp(name, REGION_NAME_ALL_REGIONS) == 0 || _wcsicmp(name, REGION_NAME_UNKNOWN_REGION) == 0;
}

// ---- Listing -----------------------------------------------------------------

// The line "label" text, the text shown as the console shows it.
void putLine(ListingOutput& out, const char* label, const WCHAR* text) {
    out.put(label);
    out.putText(text);
    out.write("\n", 1);
}

// Where the listing finds the regions' settings and evidence. The enabled
// regions come in the tables' order, in which a cursor finds each from
// where it found the region before; any other name it finds by a search.
struct RegionTables {
    RegionTableCursor settings;
    RegionTableCursor evidence;

    explicit RegionTables(const Configuration* configuration)
        : settings(RegionTableCursor_settings(configuration)), evidence(RegionTableCursor_evidence(configuration)) {}
};

// settings: the region's, found once for all its lines.
void printDetails(ListingOutput& out, const WCHAR* regionName, const Dictionary* settings) {
    putLine(out, "", RegionSettings_find(settings, WSTR("Description")));
    out.write("\n", 1);
    out.put(RegionSettings_isEnabled(settings) ? "Enabled:          true\n" : "Enabled:          false\n");
    putLine(out, "Lockdown Profile: ", RegionSettings_getLockdownProfileName(settings, regionName));
    const WCHAR* sandbox = RegionSettings_find(settings, WSTR("Sandbox"));
    if (sandbox != nullptr && sandbox[0] != 0) {
        putLine(out, "Sandbox:          ", sandbox);
    }
    putLine(out, "Transition to:    ", RegionSettings_find(settings, WSTR("TransitionTo")));
    // The priority shows as a signed number, as it was always shown.
    char number[16];
    const int32_t priority = static_cast<int32_t>(RegionSettings_getPriority(settings));
    const std::to_chars_result written = std::to_chars(number, number + sizeof number - 1, priority);
    out.put("Priority:         ");
    out.write(number, static_cast<size_t>(written.ptr - number));
    out.write("\n\n", 2);
}

void printEvidence(ListingOutput& out, const Dictionary* evidence) {
    out.put("Evidence:\n");
    for (uint32_t i = 0; i < Dictionary_count(evidence); ++i) {
        const DictEntry* entry = Dictionary_at(evidence, i);
        out.write("  ", 2);
        out.putText(entry->name);
        out.write("=", 1);
        ValueConstraint_printTo(static_cast<const ValueConstraint*>(entry->value), VALUE_CONSTRAINT_TEXT_LISTING,
                                ListingOutput::take, &out);
        out.write("\n", 1);
    }
    out.write("\n", 1);
}

// Returns whether the region was listed (it passed the filter).
bool listRegion(ListingOutput& out, const WCHAR* regionName, RegionTables& tables, bool details, bool evidence,
                const WCHAR* filter) {
    if (!matchesFilter(regionName, filter)) {
        return false;
    }
    putLine(out, "", regionName);
    if (!details && !evidence) {
        return true;
    }
    out.underline(wcslen(regionName));
    out.put("\n");
    if (details) {
        printDetails(out, regionName, RegionTableCursor_find(&tables.settings, regionName));
    }
    if (evidence && !Region_isReservedName(regionName)) {
        printEvidence(out, RegionTableCursor_find(&tables.evidence, regionName));
    }
    return true;
}

int32_t listRegions(Configuration* configuration, int argc, const char* const* argv) {
    bool details = false;
    bool evidence = false;
    const char* filter = nullptr;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--details") == 0) {
            details = true;
        } else if (strcmp(argv[i], "--evidence") == 0) {
            evidence = true;
        } else if (strcmp(argv[i], "--help") == 0) {
            printListUsage();
            return 0;
        } else {
            filter = argv[i];
        }
    }
    NameFilter nameFilter(filter);
    if (nameFilter.failed()) {
        Console_printf("Could not allocate memory\n");
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    bool listed = false;
    {
        ListingOutput out;
        RegionTables tables(configuration);
        listed = listRegion(out, REGION_NAME_ALL_REGIONS, tables, details, evidence, nameFilter.get());
        listed |= listRegion(out, REGION_NAME_UNKNOWN_REGION, tables, details, evidence, nameFilter.get());
        const WCHAR* list = Region_listEnabled(configuration);
        for (const WCHAR* name = list; name != nullptr && *name != 0; name += wcslen(name) + 1) {
            listed |= listRegion(out, name, tables, details, evidence, nameFilter.get());
        }
    }
    // A named region that is not installed prints nothing, and is not found.
    if (!listed) {
        CommandOutcome_record(COMMAND_FAILED);
    }
    return 0;
}

// ---- Removal -----------------------------------------------------------------

// Deletes every subkey below the visited key, deepest first, then the
// visited key itself from its parent (the context). The first failure ends
// the walk; the region's own deletion then fails and is reported.
int32_t deleteSubtree(HKEY subkey, const WCHAR* name, void* context) {
    HKEY parent = *static_cast<HKEY*>(context);
    int32_t status = Registry_forEachSubkey(subkey, deleteSubtree, &subkey);
    if (status != 0) {
        return status;
    }
    return RegDeleteKeyW(parent, name);
}

// True when name addresses the Region Identification key itself: empty, or
// nothing but backslashes, which the registry ignores in a path.
bool namesNoRegion(const WCHAR* name) {
    for (; *name != 0; ++name) {
        if (*name != '\\') {
            return false;
        }
    }
    return true;
}

// Deletes the region's key below regionsKey with all its subkeys. Returns
// 0, or the error of opening the key or of its deletion.
LSTATUS removeRegionKey(HKEY regionsKey, const WCHAR* regionName) {
    HKEY regionKey = nullptr;
    LSTATUS status = RegOpenKeyExW(regionsKey, regionName, 0, KEY_READ, &regionKey);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    Registry_forEachSubkey(regionKey, deleteSubtree, &regionKey);
    RegCloseKey(regionKey);
    return RegDeleteKeyW(regionsKey, regionName);
}

}  // namespace

// ---- The command -----------------------------------------------------------------

int32_t RegionCommand_run(Configuration* configuration, int argc, char** argv) {
    if (argc <= 2) {
        printShortUsage();
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return 0;
    }
    int32_t status = Configuration_load(configuration, Configuration_defaultDirectory(),
                                        Configuration_defaultUserDirectory());
    if (status != 0) {
        Console_printf("Error %d verifying Configuration - use zelconf import --replace <dir>\n", status);
        CommandOutcome_fail(status);
        return -1;
    }
    const char* subcommand = argv[2];
    if (strcmp(subcommand, "--list") == 0) {
        return listRegions(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--export") == 0) {
        return RegionCommand_export(configuration, argc, argv, stdout);
    }
    if (strcmp(subcommand, "--import") == 0) {
        return RegionCommand_import(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--remove") == 0) {
        return RegionCommand_remove(configuration, argc, argv);
    }
    if (strcmp(subcommand, "--help") == 0) {
        printFullUsage();
        return 0;
    }
    printShortUsage();
    CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    return 0;
}

void RegionCommand_listRegion(const WCHAR* regionName, const Configuration* configuration, bool details,
                              bool evidence, const WCHAR* nameFilter) {
    ListingOutput out;
    RegionTables tables(configuration);
    listRegion(out, regionName, tables, details, evidence, nameFilter);
}

int32_t RegionsIni_writeBlock(const WCHAR* regionName, const Configuration* configuration,
                              const RegionSnapshot* snapshot, FILE* stream) {
    (void)configuration;
    const Dictionary* region = RegionSnapshot_findRegion(snapshot, regionName);
    if (region == nullptr) {
        return 0;
    }
    const DictEntry* evidenceEntry = Dictionary_find(region, NameHash(REGION_EVIDENCE_NAME), REGION_EVIDENCE_NAME);
    const RegionBlock block =
        BlockOf(region, evidenceEntry != nullptr ? static_cast<const Dictionary*>(evidenceEntry->value) : nullptr);
    Utf8Buffer buffer(stream);
    IniWriter writer{&buffer};
    WriteBlock(regionName, block, &writer);
    return writer.finish();
}

int32_t RegionCommand_export(Configuration* configuration, int argc, const char* const* argv, FILE* stream) {
    if (argc >= 5 || (argc == 4 && strcmp(argv[3], "--help") == 0)) {
        printExportUsage();
        if (argc >= 5) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return 0;
    }
    NameFilter nameFilter(argc == 4 ? argv[3] : nullptr);
    if (nameFilter.failed()) {
        Console_printf("Could not allocate memory\n");
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    const WCHAR* filter = nameFilter.get();
    // Each block is written straight from the Configuration's tables, which
    // hold what a snapshot of them would.
    Utf8Buffer buffer(stream);
    IniWriter writer{&buffer};
    writer.literal("; Regions.ini\n;\n\n");
    bool written = false;
    RegionTables tables(configuration);
    auto writeRegion = [&](const WCHAR* name) {
        if (writer.status == 0 && matchesFilter(name, filter)) {
            written = true;
            WriteBlock(name,
                       BlockOf(RegionTableCursor_find(&tables.settings, name),
                               RegionTableCursor_find(&tables.evidence, name)),
                       &writer);
        }
    };
    writeRegion(REGION_NAME_ALL_REGIONS);
    writeRegion(REGION_NAME_UNKNOWN_REGION);
    // The enabled list is none when memory ran out: the export would then
    // silently lack regions, so it ends with 8.
    const WCHAR* list = Region_listEnabled(configuration);
    if (list == nullptr) {
        writer.status = ERROR_NOT_ENOUGH_MEMORY;
    }
    for (const WCHAR* name = list; name != nullptr && *name != 0; name += wcslen(name) + 1) {
        // Without a filter both reserved blocks are written: a second
        // section of the same name in other letters would make the file
        // fail to import.
        if (!Region_isReservedName(name) && (filter != nullptr || !spellsReservedName(name))) {
            writeRegion(name);
        }
    }
    int32_t status = writer.finish();
    if (status != 0) {
        Console_fprintf(stderr, "Error %d writing regions.ini: the export is incomplete\n", status);
        CommandOutcome_record(COMMAND_FAILED);
    } else if (!written) {
        // Only a named region can be missing: the reserved ones always are there.
        CommandOutcome_record(COMMAND_FAILED);
    }
    return status;
}

int32_t RegionCommand_import(Configuration* configuration, int argc, const char* const* argv) {
    if (argc != 4) {
        printImportUsage();
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return -1;
    }
    size_t length = strlen(argv[3]);
    if (length > IMPORT_FILE_NAME_LIMIT) {
        Console_fprintf(stderr, "The file name is too long (%lu bytes; at most %lu are accepted)\n",
                        static_cast<unsigned long>(length), static_cast<unsigned long>(IMPORT_FILE_NAME_LIMIT));
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    WCHAR fileName[IMPORT_FILE_NAME_LIMIT + 1];
    widenArgument(argv[3], fileName, IMPORT_FILE_NAME_LIMIT + 1);
    HKEY configurationKey = nullptr;
    LSTATUS opened = OpenInstalledConfigurationKey(&configurationKey);
    if (opened != ERROR_SUCCESS) {
        Console_printf("Could not find configuration Registry key\n");
        CommandOutcome_fail(opened);
        return -1;
    }
    int32_t status = InstallIniFile(configuration, fileName, configurationKey, CONFIGURATION_REGIONS_SUBKEY);
    RegCloseKey(configurationKey);
    if (status != 0) {
        Console_printf("Error importing Regions, error = %d\n", status);
        // 1: the file did not load; 234, 87 and 161: the check before the
        // write refused it. The installation has named either on standard
        // error with its line.
        if (status == 1 || status == ERROR_MORE_DATA || status == ERROR_INVALID_PARAMETER ||
            status == ERROR_BAD_PATHNAME) {
            CommandOutcome_record(COMMAND_FAILED);
        } else {
            CommandOutcome_fail(status);
        }
        return -1;
    }
    return 0;
}

int32_t RegionCommand_remove(Configuration* configuration, int argc, const char* const* argv) {
    (void)configuration;
    WCHAR* regionName = static_cast<WCHAR*>(Memory_allocate(REMOVE_NAME_CAPACITY * sizeof(WCHAR)));
    if (regionName == nullptr) {
        Console_printf("Could not allocate memory\n");
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    struct Guard {
        WCHAR* block;
        ~Guard() { Memory_free(block); }
    } guard{regionName};

    if (argc != 4 || strcmp(argv[3], "--help") == 0) {
        printRemoveUsage();
        if (argc != 4) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return -1;
    }
    const char* givenName = argv[3];
    size_t length = strlen(givenName);
    if (length > REMOVE_NAME_CAPACITY - 1) {
        Console_fprintf(stderr, "The region name is too long (%lu bytes; at most %lu are accepted)\n",
                        static_cast<unsigned long>(length), static_cast<unsigned long>(REMOVE_NAME_CAPACITY - 1));
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    widenArgument(givenName, regionName, REMOVE_NAME_CAPACITY);
    // An empty name, or one of backslashes only, would address the Region
    // Identification key itself and delete every region.
    if (namesNoRegion(regionName)) {
        Console_printf("Could not remove region \"%s\".", givenName);
        CommandOutcome_record(COMMAND_FAILED);
        return 0;
    }
    HKEY configurationKey = nullptr;
    LSTATUS opened = OpenInstalledConfigurationKey(&configurationKey);
    if (opened != ERROR_SUCCESS) {
        Console_printf("Could not find configuration Registry key\n");
        CommandOutcome_fail(opened);
        return -1;
    }
    HKEY regionsKey = nullptr;
    opened = RegOpenKeyExW(configurationKey, CONFIGURATION_REGIONS_SUBKEY, 0, KEY_ALL_ACCESS, &regionsKey);
    if (opened != ERROR_SUCCESS) {
        Console_printf("Could not find region identification Registry key\n");
        CommandOutcome_fail(opened);
        RegCloseKey(configurationKey);
        return 0;
    }
    LSTATUS removed = removeRegionKey(regionsKey, regionName);
    if (removed != ERROR_SUCCESS) {
        Console_printf("Could not remove region \"%s\".", givenName);
        // A region that is not there (or whose name no key can have) was
        // not found; the words of "not found" would add nothing to the line
        // above.
        if (removed == ERROR_FILE_NOT_FOUND || removed == ERROR_INVALID_PARAMETER) {
            CommandOutcome_record(COMMAND_FAILED);
        } else {
            CommandOutcome_fail(removed);
        }
    }
    RegCloseKey(regionsKey);
    RegCloseKey(configurationKey);
    return 0;
}
