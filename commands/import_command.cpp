// The import command: replaces the registry configuration with the one held
// in a directory of INI files, or removes the client's registry
// configuration altogether.
//
// Replacing deletes the keys that hold the configuration and then loads the
// Configuration from the directory, which installs the files afresh because
// the registry no longer holds a configuration. The whole directory is
// checked before anything is deleted (config/config_check.h), so that a
// directory that cannot be installed never leaves the client without a
// configuration. "--check" runs that check alone and changes nothing.

#include "commands/import_command.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/config_check.h"
#include "config/configuration.h"
#include "config/configuration_load.h"
#include "core/file_problem.h"
#include "core/registry_key.h"
#include "core/text_file.h"
#include "errors/command_outcome.h"
#include "errors/error_report.h"
#include "platform/zel_platform.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf import [--replace] <directory> [--help]\n";
constexpr char kHelpLine[] = "replace       -- Remove existing configuration and replace.\n";
constexpr const char* kReplaceUsage[] = {
    "Usage: zelconf import --replace [-f] [-all] [-user] <directory>\n",
    "-f: force (no confirm)\n",
    "-user: User registry only\n",
    "-all: replace module.ini and canonicalization too\n",
    "<directory>: read config from files in given directory\n",
};

constexpr WCHAR kEnginePath[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine");
constexpr WCHAR kMakerKey[] = WSTR("Software\\Tarvon");
constexpr WCHAR kEngineKey[] = WSTR("ZEL Client\\Engine");
constexpr WCHAR kClientKey[] = WSTR("ZEL Client");
constexpr WCHAR kProfilesKey[] = WSTR("ZEL Client\\Engine\\Lockdown Profiles");
constexpr WCHAR kRegionsKey[] = WSTR("ZEL Client\\Engine\\Configuration\\Region Identification");

// Every key of this command is opened with full access.
constexpr REGSAM kFullAccess = 0xF003F;

// The converted directory: 260 characters with the separator and the
// terminator.
constexpr int kDirectoryCharacters = 260;


// asked: the usage was asked for with --help, else the line was not
// understood.
int32_t PrintReplaceUsage(bool asked) {
    for (const char* line : kReplaceUsage) {
        Console_printf("%s", line);
    }
    if (!asked) {
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    }
    return -1;
}

void PrintInstallError(int32_t status) {
    char message[ERROR_REPORT_MESSAGE_SIZE];
    ErrorReport_formatThreadMessage(status, message, sizeof message);
    Console_printf("Error installing configuration. %d - %s\n", status, message);
    CommandOutcome_fail(status);
}

// A key that could not be deleted or opened leaves part of the old
// configuration in place: the replace or removal failed.
void DeletionFailed(LONG status) {
    CommandOutcome_fail(static_cast<int32_t>(status));
}

// Keeps the first problem the check reports.
struct FirstProblem {
    bool found = false;
    FileProblem problem;
};

void KeepFirstProblem(const FileProblem* problem, void* context) {
    auto* first = static_cast<FirstProblem*>(context);
    if (!first->found) {
        first->found = true;
        first->problem = *problem;
    }
}

// The refusal of a directory that does not install: the command's message
// with the error and the problem (file, line, message), and the problem's
// line on standard error as every command that reads a file prints it.
void PrintCheckFailure(const FileProblem& problem) {
    char formatted[sizeof problem.file + sizeof problem.message + 16];
    Console_printf("Error installing configuration. %d - %s\n", problem.errorNumber,
                   FileProblem_format(&problem, formatted, sizeof formatted));
    fflush(stdout);
    FileProblem_print(&problem, stderr);
    CommandOutcome_record(COMMAND_FAILED);
}

void PrintProblem(const FileProblem* problem, void* context) {
    (void)context;
    FileProblem_print(problem, stderr);
}

// Converts the directory argument and appends the directory separator (also
// when it already ends in one). Returns the converted directory, or none
// with a line on standard error saying why it cannot be used.
const WCHAR* ConvertDirectory(const char* argument, WCHAR (&directory)[kDirectoryCharacters]) {
    int converted = MultiByteToWideChar(CP_ACP, 0, argument, -1, directory, kDirectoryCharacters);
    // converted counts the terminator; the separator needs one more place.
    if (converted > 0 && converted <= kDirectoryCharacters - 1) {
        directory[converted - 1] = static_cast<WCHAR>(PLATFORM_PATH_SEPARATOR);
        directory[converted] = 0;
        return directory;
    }
    if (converted > 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        fprintf(stderr, "zelconf import: the directory name is longer than %d characters; nothing was changed.\n",
                kDirectoryCharacters - 2);
    } else {
        fprintf(stderr, "zelconf import: the directory name is not valid text; nothing was changed.\n");
    }
    return nullptr;
}

void DeleteMachineWide(bool all) {
    Console_printf("Deleting settings in HKLM\n");
    RegistryKey maker;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMakerKey, 0, kFullAccess, maker.out());
    if (status == ERROR_SUCCESS) {
        if (all) {
            status = SHDeleteKeyW(maker.get(), kEngineKey);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                Console_printf("Could not delete (HKLM) %S (error %d)\n", kEnginePath, status);
                DeletionFailed(status);
            }
        } else {
            status = SHDeleteKeyW(maker.get(), kProfilesKey);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                Console_printf("Could not delete (HKLM) %S\\Lockdown Profiles (error %d)\n", kEnginePath, status);
                DeletionFailed(status);
            }
            status = SHDeleteKeyW(maker.get(), kRegionsKey);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                Console_printf("Could not delete (HKLM) %S\\Configuration\\Region Identification (error %d)\n",
                               kEnginePath, status);
                DeletionFailed(status);
            }
        }
    } else if (status == ERROR_ACCESS_DENIED) {
        Console_printf("Warning: Access denied trying to delete HKLM subkeys. Processing HKCU settings.\n");
        // The machine-wide configuration stays as it was: not what was asked.
        DeletionFailed(status);
    } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
        Console_printf("Could not open (HKLM) %S (error %d)\n", kEnginePath, status);
        DeletionFailed(status);
    }
}

void DeletePerUser() {
    Console_printf("Deleting settings in HKCU\n");
    RegistryKey maker;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, kMakerKey, 0, kFullAccess, maker.out());
    if (status == ERROR_SUCCESS) {
        status = SHDeleteKeyW(maker.get(), kEngineKey);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            Console_printf("Could not delete (HKCU) %S (error %d)\n", kEnginePath, status);
            DeletionFailed(status);
        }
    } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
        Console_printf("Could not open (HKCU) %S (error %d)\n", kEnginePath, status);
        DeletionFailed(status);
    }
}

int32_t Replace(Configuration* configuration, int argc, char** argv) {
    bool force = false, all = false, userOnly = false;
    const char* directoryArgument = nullptr;
    for (int i = 3; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0) {
            return PrintReplaceUsage(true);
        }
        if (std::strcmp(argument, "-f") == 0) {
            force = true;
        } else if (std::strcmp(argument, "-all") == 0) {
            all = true;
        } else if (std::strcmp(argument, "-user") == 0) {
            userOnly = true;
        } else {
            directoryArgument = argument;
        }
    }
    // Flags count once however often they are given, so a repeated flag
    // leaves the count off and ends in the usage text.
    int flags = int{force} + int{all} + int{userOnly};
    if (argc != 4 + flags || directoryArgument == nullptr) {
        return PrintReplaceUsage(false);
    }

    WCHAR buffer[kDirectoryCharacters] = {};
    const WCHAR* directory = ConvertDirectory(directoryArgument, buffer);
    if (directory == nullptr) {
        CommandOutcome_record(COMMAND_FAILED);
        return 0;
    }

    // Refuse a directory that the installation could not install whole
    // before anything is deleted.
    FirstProblem first;
    if (ConfigCheck_run(directory, KeepFirstProblem, &first) != 0) {
        PrintCheckFailure(first.problem);
        return 0;
    }

    if (!force) {
        Console_printf("This will delete your current configuration.  Are you sure? (y/n)\n");
        fflush(stdout);
        if (getchar() != 'y') {
            Console_printf("Exiting.\n");
            CommandOutcome_record(COMMAND_FAILED);
            return 0;
        }
    }
    if (!userOnly) {
        DeleteMachineWide(all);
    }
    DeletePerUser();

    Console_printf("Importing from files\n");
    int32_t status = Configuration_load(configuration, directory, Configuration_defaultUserDirectory());
    if (status != 0) {
        PrintInstallError(status);
    }
    return 0;
}

// "--check DIR": every problem on standard error as FILE:LINE: message, and
// one line on standard output when there is none. Reads the directory only:
// no hive is opened, so it needs neither rights nor an installed
// configuration.
int32_t Check(int argc, char** argv) {
    if (argc != 4) {
        Console_printf("%s", kUsageLine);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return -1;
    }
    WCHAR buffer[kDirectoryCharacters] = {};
    const WCHAR* directory = ConvertDirectory(argv[3], buffer);
    if (directory == nullptr) {
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    fflush(stdout);
    if (ConfigCheck_run(directory, PrintProblem, nullptr) != 0) {
        CommandOutcome_record(COMMAND_FAILED);
        return -1;
    }
    Console_printf("%s: the configuration installs.\n", argv[3]);
    return 0;
}

struct RemovalRoot {
    HKEY root;
    const char* heading;
    const WCHAR* makerKey;
    const WCHAR* softwareKey;
    const char* failure;
};

const RemovalRoot kRemovalRoots[] = {
    {HKEY_USERS, "Deleting settings in HKU\n", WSTR(".DEFAULT\\Software\\Tarvon"), WSTR(".DEFAULT\\Software"),
     "Could not delete (HKU\\.DEFAULT) %S (error %d)\n"},
    {HKEY_LOCAL_MACHINE, "Deleting settings in HKLM\n", WSTR("Software\\Tarvon"), WSTR("Software"),
     "Could not delete (HKLM) %S (error %d)\n"},
    {HKEY_CURRENT_USER, "Deleting settings in HKCU\n", WSTR("Software\\Tarvon"), WSTR("Software"),
     "Could not delete (HKCU) %S (error %d)\n"},
};

// Deletes the client's tree under each root, and the maker key too where
// nothing else is below it. A root without the maker key had nothing to
// remove, which its message says; that is a failure only when no root had
// anything, as then nothing of what was named was found.
void Remove() {
    bool found = false;
    for (const RemovalRoot& root : kRemovalRoots) {
        Console_printf("%s", root.heading);
        RegistryKey maker;
        LONG status = RegOpenKeyExW(root.root, root.makerKey, 0, kFullAccess, maker.out());
        if (status != ERROR_SUCCESS) {
            Console_printf(root.failure, root.makerKey, status);
            if (status != ERROR_FILE_NOT_FOUND) {
                DeletionFailed(status);
            }
            continue;
        }
        found = true;
        LONG deleted = SHDeleteKeyW(maker.get(), kClientKey);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
            DeletionFailed(deleted);
        }
        DWORD subkeys = 0;
        if (RegQueryInfoKeyW(maker.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys == 0) {
            RegistryKey software;
            if (RegOpenKeyExW(root.root, root.softwareKey, 0, kFullAccess, software.out()) == ERROR_SUCCESS) {
                SHDeleteKeyW(software.get(), WSTR("Tarvon"));
            }
        }
    }
    if (!found) {
        CommandOutcome_record(COMMAND_FAILED);
    }
}

}  // namespace

int32_t ImportCommand_run(Configuration* configuration, int argc, char** argv) {
    if (argc < 3) {
        Console_printf("%s", kUsageLine);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return 0;
    }
    const char* option = argv[2];
    if (std::strcmp(option, "--merge") == 0 || std::strcmp(option, "--legacyupgrade") == 0) {
        return 0;
    }
    if (std::strcmp(option, "--replace") == 0) {
        return Replace(configuration, argc, argv);
    }
    if (std::strcmp(option, "--check") == 0) {
        return Check(argc, argv);
    }
    if (std::strcmp(option, "--help") == 0) {
        Console_printf("%s", kUsageLine);
        Console_printf("%s", kHelpLine);
        return 0;
    }
    if (std::strcmp(option, "--remove") == 0) {
        Remove();
        return 0;
    }
    Console_printf("%s", kUsageLine);
    CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    return 0;
}
