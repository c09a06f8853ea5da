// The defaults command: lists the module defaults that the installation
// copied from module.ini into the registry (one subkey of
// Configuration\Advanced\Modules per section, one string value per key), or
// writes them all in the form of a module.ini file.

#include "commands/defaults_command.h"

#include <cstring>

#include "commands/ini_output.h"
#include "config/configuration.h"
#include "config/configuration_load.h"
#include "config/registry_source.h"
#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/registry_helpers.h"
#include "core/setting_value.h"
#include "core/string_pool.h"
#include "core/text_file.h"
#include "errors/command_outcome.h"
#include "platform/zel_platform.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf defaults [--list|--import|--export] <section> <key> [--help]\n";

constexpr const char* kListHelp[] = {
    "Usage zelconf defaults --list <section> <key> [--help]\n",
    "Displays the default values for the zel client.  These are arranged by sections and keys.\n",
};
constexpr const char* kExportHelp[] = {
    "Usage zelconf defaults --export [--help]\n",
    "This comand exports the entire default configuration.\n",
};

constexpr const char* kExportHeader[] = {
    ";**********************************************************************\n",
    ";**\n",
    ";** MODULE.INI - module information file and fixed UI list strings\n",
    ";**\n",
    ";** This file contains all the configuration information for the\n",
    ";** demand loadable client modules.  Some modules are not supplied with\n",
    ";** this release, but are planned for future releases\n",
    ";**\n",
    ";** Support is included for the following:\n",
    ";**\n",
    ";**  - Transport Drivers\n",
    ";**  - Protocol Drivers\n",
    ";**  - Winstation Drivers\n",
    ";**  - Virtual Drivers\n",
    ";**\n",
    ";** Also included in this file are sections defining the contents of\n",
    ";** various UI lists.\n",
    ";**\n",
    ";***********************************************************************\n",
    "\n",
};

// Arguments name sections and keys by at most this many bytes.
constexpr size_t kMaxNameBytes = 255;

// A section or key argument as the registry lookups take it: each byte one
// UTF-16 unit by sign extension, so bytes from 0x80 become 0xFF80-0xFFFF
// and never match a stored name.
struct WidenedName {
    WCHAR text[kMaxNameBytes + 1] = {};

    explicit WidenedName(const char* argument) {
        size_t length = strnlen(argument, kMaxNameBytes);
        for (size_t i = 0; i < length; ++i) {
            text[i] = static_cast<WCHAR>(static_cast<int16_t>(static_cast<signed char>(argument[i])));
        }
    }
};

// Prints a message whose "%s" is a widened name converted back to the ANSI
// code page.
void PrintWithName(const char* format, const WCHAR* name) {
    char narrow[1024];
    Text_toNarrow(name, narrow, sizeof narrow);
    Console_printf(format, narrow);
}

void PrintHelp(bool exporting) {
    for (const char* line : exporting ? kExportHelp : kListHelp) {
        Console_printf("%s", line);
    }
}

// One setting line. A listing cuts long texts and masks the values of
// secret-bearing keys; an export writes both whole.
void WriteKey(FILE* out, const DictEntry& key, bool exporting) {
    IniOutputMode mode = exporting ? INI_OUTPUT_EXPORT : INI_OUTPUT_LISTING;
    IniOutput_write(out, "%s=", key.name, mode);
    if (!exporting && IsSecretSettingName(key.name)) {
        fprintf(out, "%s\n", INI_OUTPUT_MASK);
    } else {
        IniOutput_write(out, "%s\n", static_cast<const WCHAR*>(key.value), mode);
    }
}

void WriteSection(FILE* out, const DictEntry& section, bool exporting) {
    IniOutputMode mode = exporting ? INI_OUTPUT_EXPORT : INI_OUTPUT_LISTING;
    IniOutput_write(out, "[%s]\n", section.name, mode);
    const Dictionary* keys = static_cast<const Dictionary*>(section.value);
    for (uint32_t i = 0; i < Dictionary_count(keys); ++i) {
        WriteKey(out, *Dictionary_at(keys, i), exporting);
    }
    fprintf(out, "\n");
}

const DictEntry* FindByName(const Dictionary* dictionary, const WCHAR* name) {
    return Dictionary_find(dictionary, NameHash(name), name);
}

// Writes what argv asks of the module defaults held in sections.
void ListSections(const Dictionary* sections, int argc, char** argv, FILE* out, bool exporting) {
    IniOutputMode mode = exporting ? INI_OUTPUT_EXPORT : INI_OUTPUT_LISTING;
    if (argc == 3) {
        if (exporting) {
            for (const char* line : kExportHeader) {
                fprintf(out, "%s", line);
            }
            for (uint32_t i = 0; i < Dictionary_count(sections); ++i) {
                WriteSection(out, *Dictionary_at(sections, i), true);
            }
        } else {
            for (uint32_t i = 0; i < Dictionary_count(sections); ++i) {
                IniOutput_write(out, "[%s]\n", Dictionary_at(sections, i)->name, mode);
            }
        }
        return;
    }
    if (std::strcmp(argv[3], "--help") == 0) {
        PrintHelp(exporting);
        return;
    }
    WidenedName sectionName(argv[3]);
    if (argc == 4) {
        const DictEntry* section = FindByName(sections, sectionName.text);
        if (section == nullptr) {
            PrintWithName("Section %s not found\n", sectionName.text);
            CommandOutcome_record(COMMAND_FAILED);
        } else {
            WriteSection(out, *section, exporting);
        }
        return;
    }
    if (std::strcmp(argv[4], "--help") == 0 || argc != 5) {
        PrintHelp(exporting);
        if (std::strcmp(argv[4], "--help") != 0) {
            CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        }
        return;
    }
    WidenedName keyName(argv[4]);
    const DictEntry* section = FindByName(sections, sectionName.text);
    if (section == nullptr) {
        PrintWithName("Section %s not found\n", sectionName.text);
        CommandOutcome_record(COMMAND_FAILED);
        return;
    }
    const DictEntry* key = FindByName(static_cast<const Dictionary*>(section->value), keyName.text);
    if (key == nullptr) {
        PrintWithName("Key [%s]", sectionName.text);
        PrintWithName("%s not found\n", keyName.text);
        fprintf(out, "\n");
        CommandOutcome_record(COMMAND_FAILED);
        return;
    }
    IniOutput_write(out, "[%s]", section->name, mode);
    WriteKey(out, *key, exporting);
    fprintf(out, "\n");
}

// The listing reads the registry directly: the loaded Configuration has
// only made sure that the module defaults exist. Returns 0, or -1 when the
// registry cannot be read (nothing is written to out then, and the
// command fails with the registry's error named on standard error).
int32_t ListDefaults(int argc, char** argv, FILE* out, bool exporting) {
    StringPool* pool = StringPool_create();
    if (pool == nullptr) {
        CommandOutcome_fail(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    HKEY modules = nullptr;
    int32_t status = OpenModulesKey(&modules);
    if (status != 0) {
        StringPool_destroy(&pool);
        CommandOutcome_fail(status);
        return -1;
    }
    Dictionary* sections = nullptr;
    status = Registry_readSubkeys(modules, WSTR(""), &sections, pool);
    RegCloseKey(modules);
    if (status != 0 || sections == nullptr) {
        StringPool_destroy(&pool);
        CommandOutcome_fail(status != 0 ? status : ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    ListSections(sections, argc, argv, out, exporting);
    IniDocument_destroy(&sections);
    StringPool_destroy(&pool);
    return 0;
}

}  // namespace

int32_t DefaultsCommand_run(Configuration* configuration, int argc, char** argv) {
    if (argc < 3) {
        Console_printf("%s", kUsageLine);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        return 0;
    }
    if (Configuration_loadInstalled(configuration) != 0) {
        return -1;
    }
    if (std::strcmp(argv[2], "--help") == 0) {
        Console_printf("%s\n", kUsageLine);
    } else if (std::strcmp(argv[2], "--list") == 0) {
        ListDefaults(argc, argv, stdout, false);
    } else if (std::strcmp(argv[2], "--export") == 0) {
        ListDefaults(argc, argv, stdout, true);
    } else {
        // An option the command does not have prints nothing on standard
        // output; people learn why on standard error.
        Console_fprintf(stderr, "zelconf defaults: unknown option %s\n", argv[2]);
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    }
    return 0;
}
