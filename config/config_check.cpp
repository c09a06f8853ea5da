// The configuration check. It reads the directory as the installation does
// and calls the installation's own rules (CheckLockdownProfile,
// Registry_checkDocument, RegionProfileName, LockdownProfileFileName), so
// that a directory it passes is one the installation writes whole.

#include "config/config_check.h"

#include <algorithm>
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

// A loaded file, released with its text when it goes. The starts of its
// lines are read once, when the first line is wanted.
struct LoadedFile {
    const WCHAR* name = nullptr;
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    size_t* lineStarts = nullptr;
    uint32_t lineCount = 0;
    bool linesRead = false;
    LoadedFile() = default;
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;
    ~LoadedFile() {
        IniDocument_release(&document, &text);
        Memory_free(lineStarts);
    }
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
    uint32_t lineOf(LoadedFile& file, const WCHAR* at) const {
        if (at == nullptr || file.text == nullptr || file.document == nullptr || at < file.text ||
            at > file.text + file.document->textLength) {
            return 0;
        }
        if (!file.linesRead) {
            file.linesRead = true;
            file.lineStarts = TextFile_lineStarts(directory_, file.name, &file.lineCount);
        }
        return Text_lineOfOffset(file.lineStarts, file.lineCount, static_cast<size_t>(at - file.text));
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

bool IsReservedRegion(const WCHAR* name) {
    return _wcsicmp(name, ALL_REGIONS) == 0 || _wcsicmp(name, UNKNOWN_REGION) == 0;
}

// A region whose profile the installation installs, and the section name
// that first names it in regions.ini (none for a reserved region the file
// does not name).
struct Region {
    const WCHAR* name;
    const WCHAR* at;
};

// The regions whose profiles the installation installs: "All Regions",
// "Unknown Region", then every key regions.ini makes below Region
// Identification (the first name of each section's key path), each once
// whatever its letters' case, as the registry keeps it, in the order the
// file first names them.
class RegionList {
public:
    RegionList() : pool_(StringPool_create()) {}
    ~RegionList() {
        Memory_free(regions_);
        StringPool_destroy(&pool_);
    }
    RegionList(const RegionList&) = delete;
    RegionList& operator=(const RegionList&) = delete;

    // document: the regions.ini to take regions from, or none. False when
    // memory runs out (the list then holds what it could take).
    bool build(const IniDocument* document) {
        const uint32_t sections = Dictionary_count(document);
        regions_ = static_cast<Region*>(Memory_allocate((static_cast<size_t>(sections) + 2) * sizeof(Region)));
        if (regions_ == nullptr || pool_ == nullptr) {
            return false;
        }
        for (const WCHAR* reserved : {ALL_REGIONS, UNKNOWN_REGION}) {
            const DictEntry* section = Dictionary_find(document, NameHash(reserved), reserved);
            regions_[count_++] = Region{reserved, section != nullptr ? section->name : nullptr};
        }
        // Regions with a section of their own fill the list from the front,
        // regions named only by deeper sections from the back.
        uint32_t derived = sections + 2;
        bool complete = true;
        for (uint32_t i = 0; i < sections; ++i) {
            const WCHAR* name = Dictionary_at(document, i)->name;
            const WCHAR* separator = wcschr(name, WSTR('\\'));
            if (separator == nullptr) {
                if (!IsReservedRegion(name)) {
                    regions_[count_++] = Region{name, name};
                }
                continue;
            }
            const size_t length = static_cast<size_t>(separator - name);
            auto* first = static_cast<WCHAR*>(StringPool_alloc(pool_, (length + 1) * sizeof(WCHAR)));
            if (first == nullptr) {
                complete = false;
                continue;
            }
            std::memcpy(first, name, length * sizeof(WCHAR));
            first[length] = 0;
            // A region that has a section of its own is taken from it.
            if (length > 0 && !IsReservedRegion(first) && Dictionary_find(document, NameHash(first), first) == nullptr) {
                regions_[--derived] = Region{first, name};
            }
        }
        // Section names are unique whatever their letters' case, so only a
        // region named by deeper sections alone can be named several times:
        // keep each once, where the file first names it, after the others.
        Region* end = regions_ + sections + 2;
        std::sort(regions_ + derived, end, [](const Region& left, const Region& right) {
            const int order = _wcsicmp(left.name, right.name);
            return order != 0 ? order < 0 : left.at < right.at;
        });
        end = std::unique(regions_ + derived, end, [](const Region& left, const Region& right) {
            return _wcsicmp(left.name, right.name) == 0;
        });
        const auto kept = static_cast<uint32_t>(end - (regions_ + derived));
        std::memmove(regions_ + count_, regions_ + derived, kept * sizeof(Region));
        count_ += kept;
        end = regions_ + count_;
        // Then all of them in file order.
        std::sort(regions_ + 2, end, [](const Region& left, const Region& right) { return left.at < right.at; });
        return complete;
    }

    uint32_t count() const { return count_; }
    const Region& at(uint32_t index) const { return regions_[index]; }

private:
    StringPool* pool_;
    Region* regions_ = nullptr;
    uint32_t count_ = 0;
};

// The profile files already checked, so that a profile that several regions
// share is checked and reported once: a set of file names (compared
// exactly) with room for every file the check can meet.
class FileNameSet {
public:
    explicit FileNameSet(uint32_t files) : pool_(StringPool_create()) {
        while (capacity_ < 2 * static_cast<size_t>(files) + 2) {
            capacity_ *= 2;
        }
        slots_ = static_cast<const WCHAR**>(Memory_allocateZeroed(capacity_, sizeof(const WCHAR*)));
    }
    ~FileNameSet() {
        Memory_free(slots_);
        StringPool_destroy(&pool_);
    }
    FileNameSet(const FileNameSet&) = delete;
    FileNameSet& operator=(const FileNameSet&) = delete;

    enum Insertion { ADDED, PRESENT, NO_MEMORY };

    Insertion insert(const WCHAR* name) {
        if (slots_ == nullptr || pool_ == nullptr || used_ + 1 >= capacity_) {
            return NO_MEMORY;
        }
        size_t slot = Hash(name) & (capacity_ - 1);
        while (slots_[slot] != nullptr) {
            if (wcscmp(slots_[slot], name) == 0) {
                return PRESENT;
            }
            slot = (slot + 1) & (capacity_ - 1);
        }
        const WCHAR* copy = StringPool_copyString(name, pool_);
        if (copy == nullptr) {
            return NO_MEMORY;
        }
        slots_[slot] = copy;
        ++used_;
        return ADDED;
    }

private:
    static size_t Hash(const WCHAR* name) {
        size_t hash = 2166136261u;
        for (; *name != 0; ++name) {
            hash = (hash ^ static_cast<size_t>(*name)) * 16777619u;
        }
        return hash;
    }

    StringPool* pool_;
    const WCHAR** slots_ = nullptr;
    size_t capacity_ = 16;
    size_t used_ = 0;
};

void Narrow(const WCHAR* text, char (&buffer)[TEXT_FILE_PATH_BUFFER_SIZE]) {
    // A name too long is shown cut; the buffer is always terminated.
    Text_toNarrow(text, buffer, TEXT_FILE_PATH_BUFFER_SIZE);
}

// Checks the profile of one region, from the directory and from its
// usertemplate folder, where the files exist. found counts the profile
// files of the directory itself that are there (loaded or reported).
void CheckRegionProfile(Checker& checker, LoadedFile& regions, bool regionsWritten, const Region& named,
                        FileNameSet& checked, uint32_t& found) {
    const WCHAR* region = named.name;
    const WCHAR* stored = nullptr;
    const WCHAR* at = named.at;
    if (regionsWritten) {
        const DictEntry* section = Dictionary_find(regions.document, NameHash(region), region);
        if (section != nullptr) {
            const auto* settings = static_cast<const Dictionary*>(section->value);
            const DictEntry* value =
                Dictionary_find(settings, NameHash(REGION_LOCKDOWN_PROFILE_VALUE), REGION_LOCKDOWN_PROFILE_VALUE);
            if (value != nullptr) {
                stored = static_cast<const WCHAR*>(value->value);
                if (RegionProfileName(region, stored) == stored) {
                    at = value->name;
                }
            }
        }
    }
    const WCHAR* profile = RegionProfileName(region, stored);

    for (int32_t userTemplates = 0; userTemplates <= 1; ++userTemplates) {
        WCHAR fileName[PROFILE_NAME_CAPACITY] = {};
        const int32_t naming = LockdownProfileFileName(profile, userTemplates, fileName);
        if (naming != 0) {
            const uint32_t line = checker.lineOf(regions, at);
            char profileText[TEXT_FILE_PATH_BUFFER_SIZE];
            char regionText[TEXT_FILE_PATH_BUFFER_SIZE];
            Narrow(profile, profileText);
            Narrow(region, regionText);
            char message[ERROR_REPORT_MESSAGE_SIZE];
            if (naming == ZEL_ERROR_PROFILE_NAME_OUTSIDE) {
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
        const FileNameSet::Insertion insertion = checked.insert(fileName);
        if (insertion == FileNameSet::PRESENT) {
            continue;
        }
        if (insertion == FileNameSet::NO_MEMORY) {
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

    RegionList list;
    if (!list.build(regionsWritten ? regions.document : nullptr)) {
        checker.report(REGIONS_INI_FILE, 0, ZEL_ERROR_OUT_OF_MEMORY, "Not enough memory to check the regions.");
    }
    FileNameSet checked(2 * list.count());
    uint32_t found = 0;
    for (uint32_t i = 0; i < list.count(); ++i) {
        CheckRegionProfile(checker, regions, regionsWritten, list.at(i), checked, found);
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
