// The configuration check. It reads the directory as the installation does
// and calls the installation's own rules (CheckLockdownProfile,
// Registry_checkDocument, RegionProfileName, LockdownProfileFileName), so
// that a directory it passes is one the installation writes whole.

#include "config/config_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/install.h"
#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/registry_helpers.h"
#include "core/string_pool.h"
#include "core/text_file.h"
#include "errors/error_numbers.h"

namespace {

constexpr WCHAR ALL_REGIONS[] = WSTR("All Regions");
constexpr WCHAR UNKNOWN_REGION[] = WSTR("Unknown Region");

// The error number of a profile name too long for a file name.
constexpr int32_t PROFILE_NAME_TOO_LONG = ERROR_BUFFER_OVERFLOW;

// A loaded file, released with its text when it goes.
struct LoadedFile {
    const WCHAR* name = nullptr;
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    LoadedFile() = default;
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;
    ~LoadedFile() { IniDocument_release(&document, &text); }
};

class Checker {
public:
    Checker(const WCHAR* directory, ConfigCheckVisitor visitor, void* context)
        : directory_(directory), visitor_(visitor), context_(context) {}

    uint32_t problems() const { return problems_; }

    void report(const WCHAR* fileName, uint32_t line, int32_t errorNumber, const char* message) {
        FileProblem problem;
        FileProblem_set(&problem, directory_, fileName, line, errorNumber, message);
        emit(problem);
    }

    // Loads fileName into file. A file that is not required and does not
    // exist is passed over, as the installation passes over it. Returns
    // whether the file was loaded.
    bool load(const WCHAR* fileName, bool required, LoadedFile& file) {
        file.name = fileName;
        if (!required && !exists(fileName)) {
            return false;
        }
        const int32_t status = IniDocument_load(directory_, fileName, &file.document, &file.text);
        if (status == 0) {
            return true;
        }
        FileProblem problem;
        FileProblem_describeLoad(&problem, directory_, fileName, status, file.document);
        emit(problem);
        IniDocument_release(&file.document, &file.text);
        return false;
    }

    // The line of file on which at (a name or value of its document) lies;
    // 0 for a text that is not the file's.
    uint32_t lineOf(const LoadedFile& file, const WCHAR* at) const {
        if (at == nullptr || file.text == nullptr || file.document == nullptr || at < file.text ||
            at > file.text + file.document->textLength) {
            return 0;
        }
        return TextFile_lineOf(directory_, file.name, static_cast<size_t>(at - file.text));
    }

    // Reports the result of a check of what the writes would store.
    void reportWrite(const LoadedFile& file, int32_t status, const WCHAR* offender) {
        if (status == 0) {
            return;
        }
        FileProblem problem;
        FileProblem_describeUnwritable(&problem, directory_, file.name, status, file.document, file.text, offender);
        emit(problem);
    }

private:
    void emit(const FileProblem& problem) {
        ++problems_;
        if (visitor_ != nullptr) {
            visitor_(&problem, context_);
        }
    }

    // False only when the file is known not to be there: one that exists
    // but cannot be opened is left to the load, which reports it.
    bool exists(const WCHAR* fileName) const {
        char path[TEXT_FILE_PATH_BUFFER_SIZE];
        if (!TextFile_joinPath(directory_, fileName, path, sizeof path)) {
            return true;
        }
        errno = 0;
        FILE* file = std::fopen(path, "r");
        if (file != nullptr) {
            std::fclose(file);
            return true;
        }
        return errno != ENOENT;
    }

    const WCHAR* directory_;
    ConfigCheckVisitor visitor_;
    void* context_;
    uint32_t problems_ = 0;
};

// Checks a file that the installation writes with Registry_writeDocument.
// Returns whether it would be written.
bool CheckIniFile(Checker& checker, const WCHAR* fileName, bool required, LoadedFile& file) {
    if (!checker.load(fileName, required, file)) {
        return false;
    }
    const WCHAR* offender = nullptr;
    const int32_t status = Registry_checkDocument(file.document, &offender);
    checker.reportWrite(file, status, offender);
    return status == 0;
}

// A list of names copied into a pool of its own, each with a line of the
// file that names it (kept in the entry's hash field: the list is searched
// by name, never by hash).
class NameList {
public:
    NameList() : pool_(StringPool_create()), names_(Dictionary_create()) {}
    ~NameList() {
        Dictionary_destroy(&names_);
        StringPool_destroy(&pool_);
    }
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // The entry named name, compared exactly or without regard to case.
    DictEntry* find(const WCHAR* name, bool ignoreCase) {
        for (uint32_t i = 0; i < Dictionary_count(names_); ++i) {
            DictEntry* entry = Dictionary_at(names_, i);
            if ((ignoreCase ? _wcsicmp(entry->name, name) : wcscmp(entry->name, name)) == 0) {
                return entry;
            }
        }
        return nullptr;
    }

    // Appends the first length characters of name. False when memory runs
    // out.
    bool append(const WCHAR* name, size_t length, uint32_t line) {
        if (pool_ == nullptr || names_ == nullptr) {
            return false;
        }
        auto* copy = static_cast<WCHAR*>(StringPool_alloc(pool_, (length + 1) * sizeof(WCHAR)));
        if (copy == nullptr) {
            return false;
        }
        std::memcpy(copy, name, length * sizeof(WCHAR));
        copy[length] = 0;
        return Dictionary_append(names_, DictEntry{line, copy, nullptr}) != 0;
    }

    // Puts the names in the order of their lines (a stable sort).
    void sortByLine() {
        for (uint32_t i = 1; i < Dictionary_count(names_); ++i) {
            for (uint32_t j = i; j > 0 && Dictionary_at(names_, j - 1)->hash > Dictionary_at(names_, j)->hash; --j) {
                const DictEntry swapped = *Dictionary_at(names_, j);
                *Dictionary_at(names_, j) = *Dictionary_at(names_, j - 1);
                *Dictionary_at(names_, j - 1) = swapped;
            }
        }
    }

    uint32_t count() const { return Dictionary_count(names_); }
    const WCHAR* name(uint32_t index) const { return Dictionary_at(names_, index)->name; }
    uint32_t line(uint32_t index) const { return Dictionary_at(names_, index)->hash; }

private:
    StringPool* pool_;
    Dictionary* names_;
};

// Adds to the regions whose profiles the installation installs the one
// named by the start of path (up to its first backslash), named on line of
// regions.ini: each region once whatever its letters' case, as the registry
// keeps it, with the first line that names it. False when memory runs out.
bool AddRegion(NameList& regions, const WCHAR* path, size_t length, uint32_t line) {
    WCHAR name[PROFILE_NAME_CAPACITY];
    if (length < PROFILE_NAME_CAPACITY) {
        std::memcpy(name, path, length * sizeof(WCHAR));
        name[length] = 0;
        if (DictEntry* known = regions.find(name, true)) {
            if (line < known->hash) {
                known->hash = line;
            }
            return true;
        }
    }
    return regions.append(path, length, line);
}

void Narrow(const WCHAR* text, char (&buffer)[TEXT_FILE_PATH_BUFFER_SIZE]) {
    // A name too long is shown cut; the buffer is always terminated.
    Text_toNarrow(text, buffer, TEXT_FILE_PATH_BUFFER_SIZE);
}

// Checks the profile of one region, from the directory and from its
// usertemplate folder, where the files exist. found counts the profile
// files of the directory itself that are there (loaded or reported).
void CheckRegionProfile(Checker& checker, const LoadedFile& regions, bool regionsWritten, const WCHAR* region,
                        uint32_t regionLine, NameList& checked, uint32_t& found) {
    const WCHAR* stored = nullptr;
    uint32_t line = regionLine;
    if (regionsWritten) {
        const DictEntry* section = Dictionary_find(regions.document, NameHash(region), region);
        if (section != nullptr) {
            const auto* settings = static_cast<const Dictionary*>(section->value);
            const DictEntry* value =
                Dictionary_find(settings, NameHash(REGION_LOCKDOWN_PROFILE_VALUE), REGION_LOCKDOWN_PROFILE_VALUE);
            if (value != nullptr) {
                stored = static_cast<const WCHAR*>(value->value);
                if (RegionProfileName(region, stored) == stored) {
                    line = checker.lineOf(regions, value->name);
                }
            }
        }
    }
    const WCHAR* profile = RegionProfileName(region, stored);

    for (int32_t userTemplates = 0; userTemplates <= 1; ++userTemplates) {
        WCHAR fileName[PROFILE_NAME_CAPACITY] = {};
        const int32_t named = LockdownProfileFileName(profile, userTemplates, fileName);
        if (named != 0) {
            char profileText[TEXT_FILE_PATH_BUFFER_SIZE];
            char regionText[TEXT_FILE_PATH_BUFFER_SIZE];
            Narrow(profile, profileText);
            Narrow(region, regionText);
            char message[ERROR_REPORT_MESSAGE_SIZE];
            if (named == ZEL_ERROR_PROFILE_NAME_OUTSIDE) {
                std::snprintf(message, sizeof message,
                              "The lockdown profile \"%s\" of region \"%s\" would be read from outside the "
                              "configuration directory.",
                              profileText, regionText);
                checker.report(REGIONS_INI_FILE, line, ZEL_ERROR_PROFILE_NAME_OUTSIDE, message);
            } else {
                std::snprintf(message, sizeof message,
                              "The lockdown profile name of region \"%s\" is too long for a file name.", regionText);
                checker.report(REGIONS_INI_FILE, line, PROFILE_NAME_TOO_LONG, message);
            }
            // The same name fails for the user template: once is enough.
            return;
        }
        // A profile that several regions share is checked and reported once.
        if (checked.find(fileName, false) != nullptr) {
            continue;
        }
        if (!checked.append(fileName, wcslen(fileName), 0)) {
            checker.report(fileName, 0, ZEL_ERROR_OUT_OF_MEMORY, "Not enough memory to check the file.");
            continue;
        }
        LoadedFile file;
        const uint32_t problems = checker.problems();
        const bool loaded = checker.load(fileName, false, file);
        if (userTemplates == 0 && (loaded || checker.problems() != problems)) {
            ++found;
        }
        if (loaded) {
            const WCHAR* offender = nullptr;
            const int32_t status = CheckLockdownProfile(profile, file.document, &offender);
            checker.reportWrite(file, status, offender);
        }
    }
}

}  // namespace

uint32_t ConfigCheck_run(const WCHAR* directory, ConfigCheckVisitor visitor, void* context) {
    if (directory == nullptr) {
        return 1;
    }
    Checker checker(directory, visitor, context);
    {
        LoadedFile modules;
        CheckIniFile(checker, MODULE_INI_FILE, true, modules);
    }
    {
        LoadedFile canonicalization;
        CheckIniFile(checker, CANONICALIZATION_INI_FILE, false, canonicalization);
    }
    // Regions that would not be written have no profiles installed: only
    // the two reserved regions' are.
    LoadedFile regions;
    const bool regionsWritten = CheckIniFile(checker, REGIONS_INI_FILE, true, regions);

    // The regions in the installation's order: "All Regions", "Unknown
    // Region", then every key regions.ini makes below Region Identification
    // (the first name of each section's key path), in the file's order.
    NameList list;
    bool listed = AddRegion(list, ALL_REGIONS, wcslen(ALL_REGIONS), 0) &&
                  AddRegion(list, UNKNOWN_REGION, wcslen(UNKNOWN_REGION), 0);
    for (uint32_t i = 0; listed && regionsWritten && i < Dictionary_count(regions.document); ++i) {
        const WCHAR* section = Dictionary_at(regions.document, i)->name;
        const WCHAR* separator = wcschr(section, WSTR('\\'));
        const size_t length = separator != nullptr ? static_cast<size_t>(separator - section) : wcslen(section);
        if (length > 0) {
            listed = AddRegion(list, section, length, checker.lineOf(regions, section));
        }
    }
    if (!listed) {
        checker.report(REGIONS_INI_FILE, 0, ZEL_ERROR_OUT_OF_MEMORY, "Not enough memory to check the regions.");
    }
    list.sortByLine();
    NameList checked;
    uint32_t found = 0;
    for (uint32_t i = 0; i < list.count(); ++i) {
        CheckRegionProfile(checker, regions, regionsWritten, list.name(i), list.line(i), checked, found);
    }
    // Without one profile written the installation finds no profiles key
    // and fails as a whole (2322), after a replace has deleted everything.
    // A profile file that is there but does not install is reported above;
    // after any other problem the count may be its consequence.
    if (found == 0 && checker.problems() == 0) {
        checker.report(REGIONS_INI_FILE, 0, ZEL_ERROR_NO_CONFIGURATION,
                       "No region has its lockdown profile file in the directory; the installation needs at least "
                       "one.");
    }
    return checker.problems();
}
