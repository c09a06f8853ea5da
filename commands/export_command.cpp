// The export command: writes the client's regions and lockdown profiles
// into a directory as INI files: regions.ini, one file per machine-wide
// (administrator) profile in the directory itself and one per per-user
// profile template in its subdirectory usertemplate. The layouts are the
// region and lockdown profile commands'; this command makes the
// directories, chooses the files and names them.

#include "commands/export_command.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands/ini_output.h"
#include "config/configuration.h"
#include "config/configuration_load.h"
#include "core/progress.h"
#include "core/utf8_output.h"
#include "core/text_file.h"
#include "errors/command_outcome.h"
#include "core/written_set.h"
#include "lockdown/lockdown_command.h"
#include "lockdown/lockdown_profile.h"
#include "platform/zel_platform.h"
#include "regions/region_command.h"
#include "regions/region_model.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf export <directory> [--help]\n";
constexpr char kUserTemplate[] = "/usertemplate";
constexpr char kRegionsFile[] = "/regions.ini";
constexpr char kProfileExtension[] = ".ini";

// Paths of the export, like the console tool's, stay below 260 characters.
constexpr size_t kMaxPath = 260;

// Creates a directory; one that exists already will do. Prints the
// command's message and returns false otherwise.
bool MakeDirectory(const char* path) {
    if (CreateDirectoryA(path, nullptr)) {
        return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        return true;
    }
    Console_printf("Error creating diretory %s (%d)\n", path, static_cast<int>(error));
    CommandOutcome_fail(static_cast<int32_t>(error));
    return false;
}

// Closes an exported file. A file that could not be written whole (a full
// disk shows only when the buffered text goes out) would otherwise pass for
// an export, and a later import from it would lose what is missing.
// Returns true when the file was written whole.
bool CloseExportFile(FILE* file, const char* path) {
    bool written = ferror(file) == 0;
    if (fclose(file) != 0 || !written) {
        Console_printf("Error saving file %s\n", path);
        CommandOutcome_record(COMMAND_FAILED);
        return false;
    }
    return true;
}

// True when name, as a file name, could step out of the export directory.
bool LeavesDirectory(const WCHAR* name) {
    return name[0] == 0 || wcschr(name, '/') != nullptr || wcschr(name, '\\') != nullptr ||
           wcsstr(name, WSTR("..")) != nullptr;
}

// The file name part of a profile's file: the profile name in the ANSI code
// page, as the installation converts it to find the file again, with every
// blank made "_". False when the name cannot be a file name of the export
// directory (empty, holding a path separator or "..", or not convertible).
// The conversion never makes a look-alike of a character the code page
// lacks, so the narrow name holds no separator or dot the wide one lacks.
bool ProfileFileName(const WCHAR* profileName, char* buffer, size_t size) {
    if (LeavesDirectory(profileName) || Text_toNarrow(profileName, buffer, static_cast<int32_t>(size)) == 0) {
        return false;
    }
    for (char* c = buffer; *c != '\0'; ++c) {
        if (*c == ' ') {
            *c = '_';
        }
    }
    return true;
}

// The place of a file in a WrittenSet: its path below the directory of the
// export, a byte a character. Every file of one export lies below the same
// directory, so two paths fold alike just when the parts below it do.
bool FilePlace(const char* path, WCHAR (&place)[kMaxPath]) {
    size_t length = 0;
    for (; path[length] != '\0'; ++length) {
        if (length + 1 == kMaxPath) {
            return false;
        }
        place[length] = static_cast<WCHAR>(static_cast<unsigned char>(path[length]));
    }
    place[length] = 0;
    return true;
}

// The folders of the export: the directory and its usertemplate, each
// reached once for all the files written into it.
struct ExportFolders {
    PrivateFolder administrator;
    PrivateFolder user;
};

// What the two files of one region's profile share: the profile's name,
// its file name and the line that announces each file ("Exporting NAME, "
// and the kind), made once for both.
struct ProfileFiles {
    const WCHAR* profileName;
    char fileName[kMaxPath];
    bool named;                // fileName is a file name of the export directory
    Utf8Buffer announcement;   // the line before the kind
};

void MakeProfileFiles(ProfileFiles* files, const WCHAR* profileName) {
    files->profileName = profileName;
    files->named = ProfileFileName(profileName, files->fileName, sizeof files->fileName);
    if (!files->named) {
        return;
    }
    // As IniOutput_write shows it in a listing: a name that does not
    // convert shows as nothing.
    files->announcement.literal("Exporting ");
    files->announcement.textCut(profileName);
    files->announcement.literal(", ");
}

void Announce(const ProfileFiles& files, int32_t kind) {
    files.announcement.writeTo(stdout);
    fputs(kind == PROFILE_KIND_USER ? "[User]\n" : "[Administrator]\n", stdout);
}

// Exports the lockdown profile of a region as an administrator profile
// (kind PROFILE_KIND_ADMIN, into the directory) or as a user profile
// template (PROFILE_KIND_USER, into usertemplate). A profile that written
// holds as the last one written to its file is not written again: nothing
// it is made from changes during the export.
void ExportProfile(Configuration* configuration, const char* directory, size_t directoryLength,
                   ExportFolders* folders, const ProfileFiles& files, int32_t kind, WrittenSet* written) {
    const WCHAR* profileName = files.profileName;
    if (!files.named) {
        IniOutput_write(stdout, "Error: lockdown profile \"%s\" cannot be exported: its name is not a file name.\n",
                        profileName, INI_OUTPUT_LISTING);
        CommandOutcome_record(COMMAND_FAILED);
        return;
    }
    const std::string_view folder = kind == PROFILE_KIND_USER ? "/usertemplate/" : "/";
    const std::string_view fileName = files.fileName;
    const std::string_view extension = kProfileExtension;
    // A path that would be too long is passed over without a message on
    // standard output; the export is then incomplete, which standard error
    // says.
    const size_t length = directoryLength + folder.size() + fileName.size() + extension.size();
    if (length + 1 > kMaxPath - 1) {
        Console_fprintf(stderr, "zelconf export: the file of profile %s would have a path of %lu characters or more; "
                        "it was not exported.\n", files.fileName, static_cast<unsigned long>(kMaxPath - 1));
        CommandOutcome_record(COMMAND_FAILED);
        return;
    }
    char path[kMaxPath];
    char* end = path;
    for (std::string_view piece : {std::string_view(directory, directoryLength), folder, fileName, extension}) {
        std::memcpy(end, piece.data(), piece.size());
        end += piece.size();
    }
    *end = '\0';

    WCHAR place[kMaxPath];
    const bool placed = FilePlace(path + directoryLength + 1, place);
    if (placed && WrittenSet_holds(written, place, profileName) == 1) {
        Announce(files, kind);
        return;
    }

    // No link below the directory is followed: in a directory that others
    // may write, one could send the file anywhere.
    FILE* file = PrivateFolder_openFile(kind == PROFILE_KIND_USER ? &folders->user : &folders->administrator,
                                        std::strrchr(path, '/') + 1, "w");
    if (file == nullptr) {
        Console_printf("Error saving file %s\n", path);
        CommandOutcome_record(COMMAND_FAILED);
        return;
    }
    // A profile's text, most far shorter, goes out in one write; and the
    // stream need not ask the file for a buffer size. The file is closed
    // below, before the buffer goes.
    char buffer[8192];
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    Progress_hide();
    Announce(files, kind);
    // A region's profile that does not exist was not named: its file stays
    // empty, the profile is reported on standard error, and that is no
    // failure of the export. A file not written whole is, as
    // CloseExportFile finds, and so is the empty file of a profile that
    // memory ran out for, which LockdownProfile_export reports itself.
    const bool exported = LockdownProfile_export(configuration, profileName, kind, file) == 0;
    const bool saved = CloseExportFile(file, path);
    if (!placed) {
        return;
    }
    // A short name ("~") may be another spelling of any file written so far.
    if (std::strchr(files.fileName, '~') != nullptr) {
        WrittenSet_forgetAll(written);
        return;
    }
    WrittenSet_note(written, place, profileName, exported && saved ? 1 : 0);
}

// Files of the export, counted off on a terminal.
uint32_t g_filesDone = 0;

// The stream buffer of regions.ini, for the one export that runs at a time.
char g_regionsBuffer[1 << 16];

// settings finds the region's settings, from where it found the region
// before. Every region names a profile, its own name when no other.
void ExportBothKinds(Configuration* configuration, const char* directory, size_t directoryLength,
                     ExportFolders* folders, const WCHAR* region, RegionTableCursor* settings,
                     WrittenSet* written) {
    ProfileFiles files;
    MakeProfileFiles(&files,
                     RegionSettings_getLockdownProfileName(RegionTableCursor_find(settings, region), region));
    ExportProfile(configuration, directory, directoryLength, folders, files, PROFILE_KIND_ADMIN, written);
    Progress_advance(++g_filesDone);
    ExportProfile(configuration, directory, directoryLength, folders, files, PROFILE_KIND_USER, written);
    Progress_advance(++g_filesDone);
}

// regions.ini and two files for each region whose profile is exported.
uint32_t CountExportFiles(const WCHAR* regions) {
    uint32_t files = 1 + 2 * 2;
    for (const WCHAR* region = regions; region != nullptr && *region != 0; region += wcslen(region) + 1) {
        if (!Region_isReservedName(region)) {
            files += 2;
        }
    }
    return files;
}

int32_t ExportInto(Configuration* configuration, const char* directory) {
    if (!MakeDirectory(directory)) {
        return -1;
    }
    size_t length = std::strlen(directory);
    if (length + std::strlen(kUserTemplate) + 1 >= kMaxPath) {
        Console_printf("Error:  Unable to create user template directory.\n");
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    char path[kMaxPath];
    std::snprintf(path, sizeof path, "%s%s", directory, kUserTemplate);
    if (!MakeDirectory(path)) {
        return -1;
    }

    // A folder that cannot be reached fails each file opened in it, in turn.
    struct FoldersGuard {
        ExportFolders folders;
        ~FoldersGuard() {
            PrivateFolder_close(&folders.administrator);
            PrivateFolder_close(&folders.user);
        }
    } foldersGuard;
    ExportFolders* folders = &foldersGuard.folders;
    PrivateFolder_open(&folders->administrator, directory, "");
    PrivateFolder_open(&folders->user, directory, kUserTemplate + 1);

    const WCHAR* regions = Region_listEnabled(configuration);
    struct ProgressGuard {
        ~ProgressGuard() { Progress_finish(); }
    } progressGuard;
    g_filesDone = 0;
    Progress_start("export", "files", CountExportFiles(regions));

    // A regions.ini that cannot be written is passed over without a message
    // on standard output; standard error says so, and the export failed.
    FILE* file = nullptr;
    if (length + std::strlen(kRegionsFile) + 1 < kMaxPath) {
        std::snprintf(path, sizeof path, "%s%s", directory, kRegionsFile);
        // Owner-only, as the profile files: an evidence rule may be named
        // like a password.
        file = PrivateFolder_openFile(&folders->administrator, kRegionsFile + 1, "w");
        if (file != nullptr) {
            // Written in large pieces: the file grows with the regions.
            setvbuf(file, g_regionsBuffer, _IOFBF, sizeof g_regionsBuffer);
            Progress_hide();
            Console_printf("Exporting regions.ini\n");
            const char* const regionArguments[] = {"zelconf", "region", "--export"};
            int32_t status = RegionCommand_export(configuration, 3, regionArguments, file);
            if (status != 0) {
                Console_printf("Error %d\n", status);
            }
            CloseExportFile(file, path);
        }
    }
    if (file == nullptr) {
        Console_fprintf(stderr, "zelconf export: regions.ini could not be written into %s\n", directory);
        CommandOutcome_record(COMMAND_FAILED);
    }
    Progress_advance(++g_filesDone);

    // Each profile file is written once however many regions share its
    // profile. No record, no passing over: every file is then written in
    // turn.
    WrittenSet* written = WrittenSet_create();
    RegionTableCursor settings = RegionTableCursor_settings(configuration);
    ExportBothKinds(configuration, directory, length, folders, REGION_NAME_ALL_REGIONS, &settings, written);
    ExportBothKinds(configuration, directory, length, folders, REGION_NAME_UNKNOWN_REGION, &settings, written);
    for (const WCHAR* region = regions; region != nullptr && *region != 0; region += wcslen(region) + 1) {
        if (!Region_isReservedName(region)) {
            ExportBothKinds(configuration, directory, length, folders, region, &settings, written);
        }
    }
    WrittenSet_destroy(&written);
    return 0;
}

}  // namespace

int32_t ExportCommand_run(Configuration* configuration, int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        Console_printf("%s", kUsageLine);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return 0;
    }
    if (Configuration_loadInstalled(configuration) != 0) {
        return -1;
    }
    if (std::strcmp(argv[2], "--help") == 0 || argc == 4) {
        Console_printf("%s\n", kUsageLine);
        if (std::strcmp(argv[2], "--help") != 0 && std::strcmp(argv[3], "--help") != 0) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return 0;
    }
    return ExportInto(configuration, argv[2]);
}
