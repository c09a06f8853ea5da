// The Configuration object and the opening of the installation's
// configuration key, which asks the installer how the client was installed.
#include "config/configuration.h"

#include <cstdlib>

#include "config/install.h"
#include "core/registry_key.h"
#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/string_pool.h"
#include "core/text_file.h"
#include "core/value_constraint.h"
#include "errors/error_numbers.h"
#include "platform/zel_platform.h"

namespace {

// The upgrade code that every edition of the client is installed under.
constexpr char INSTALLER_UPGRADE_CODE[] = "{A7C41D0E-92B3-4E6A-B15F-3D8E27C60A94}";
constexpr char ASSIGNMENT_TYPE_PROPERTY[] = "AssignmentType";
// A product code in braces with its terminator.
constexpr size_t PRODUCT_CODE_CHARACTERS = 39;

// How the installer says the client is installed.
enum class Assignment {
    NoProduct,   // no related product: the installer does not know the client
    PerUser,     // related products, none of them per machine
    PerMachine,  // a related product whose AssignmentType reads as 1
};

// Asks the installer for the products related to the upgrade code and
// their "AssignmentType". Returns 0 with *assignment set, or the error of an
// installer query (234 when memory for an answer runs out).
UINT FindInstallationAssignment(Assignment* assignment) {
    *assignment = Assignment::NoProduct;
    char product[PRODUCT_CODE_CHARACTERS] = {};
    for (DWORD index = 0;; ++index) {
        UINT status = MsiEnumRelatedProductsA(INSTALLER_UPGRADE_CODE, 0, index, product);
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        *assignment = Assignment::PerUser;

        // An empty buffer asks for the size; any answer but "more data"
        // means this product tells nothing.
        char probe[1] = {};
        DWORD size = 0;
        if (MsiGetProductInfoA(product, ASSIGNMENT_TYPE_PROPERTY, probe, &size) != ERROR_MORE_DATA) {
            continue;
        }
        DWORD capacity = size + 1;
        auto* value = static_cast<char*>(Memory_allocateZeroed(capacity, 1));
        if (value == nullptr) {
            return ERROR_MORE_DATA;
        }
        size = capacity;
        status = MsiGetProductInfoA(product, ASSIGNMENT_TYPE_PROPERTY, value, &size);
        if (status != ERROR_SUCCESS) {
            Memory_free(value);
            return status;
        }
        value[capacity - 1] = '\0';
        bool perMachine = std::strtol(value, nullptr, 10) == 1;
        Memory_free(value);
        if (perMachine) {
            *assignment = Assignment::PerMachine;
            return ERROR_SUCCESS;
        }
    }
}

// Destroys every constraint of every region's evidence Dictionary, the
// Dictionaries and the table.
void DestroyEvidenceTable(Dictionary** table) {
    for (uint32_t i = 0; i < Dictionary_count(*table); ++i) {
        auto* evidence = static_cast<Dictionary*>(Dictionary_at(*table, i)->value);
        ValueConstraint_destroyDictionary(&evidence);
    }
    Dictionary_destroy(table);
}

}  // namespace

int32_t Configuration_create(Configuration** configuration) {
    auto* created = static_cast<Configuration*>(Memory_allocateZeroed(1, sizeof(Configuration)));
    *configuration = created;
    if (created == nullptr) {
        return ZEL_ERROR_OUT_OF_MEMORY;
    }
    created->sourceKind = CONFIGURATION_SOURCE_FILES;
    created->configurationScope = CONFIGURATION_SCOPE_MACHINE;
    created->regionScope = CONFIGURATION_SCOPE_MACHINE;
    created->profileKinds = PROFILE_KIND_ALL;
    return 0;
}

void Configuration_destroy(Configuration** configuration) {
    if (configuration == nullptr || *configuration == nullptr) {
        return;
    }
    Configuration* c = *configuration;
    Memory_free(c->enabledRegionList);
    if (c->evidenceTable != nullptr) {
        DestroyEvidenceTable(&c->evidenceTable);
    }
    if (c->regionsTable != nullptr) {
        IniDocument_destroy(&c->regionsTable);
    }
    if (c->stringPool != nullptr) {
        StringPool_destroy(&c->stringPool);
    }
    IniDocument_release(&c->moduleDocument, &c->moduleText);
    Memory_free(c);
    *configuration = nullptr;
}

LONG OpenInstalledConfigurationKey(HKEY* key) {
    RegistryKey opened;
    Assignment assignment = Assignment::NoProduct;
    LONG status;
    if (FindInstallationAssignment(&assignment) == ERROR_SUCCESS && assignment != Assignment::NoProduct) {
        HKEY hive = assignment == Assignment::PerMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        status = opened.open(hive, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ);
    } else {
        // The installer cannot tell (or has no record of the client, as on a
        // machine where it was copied in place): prefer the machine-wide
        // configuration when there is one.
        status = opened.open(HKEY_LOCAL_MACHINE, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ);
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
            status = opened.open(HKEY_CURRENT_USER, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ);
        }
    }
    if (status == ERROR_SUCCESS) {
        *key = opened.release();
    }
    return status;
}
