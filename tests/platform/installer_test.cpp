// Installer queries answered from the machine hive: component paths,
// related products and their assignment type, with the installer's buffer
// sizes and error numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::RegistrySandbox;
using zeltest::WriteFile;

// Checks the installer queries against a small registry hive that the fixture writes to disk
// before each test. Components map to a file path, and upgrade codes map to product codes whose
// value is the assignment type. The same products therefore serve both the enumeration and the
// product-info test. Much of the checking concerns buffers: sizes going in count the terminator,
// while lengths coming out do not. The last two tests replace the hive with an empty and an
// unreadable one and reset the registry before asking again.
constexpr const char* kComponent = "{5E0B7A21-3C94-4D1F-8A62-B7C90D14E3F8}";
constexpr const char* kMissingFileComponent = "{00000000-0000-0000-0000-000000000001}";
constexpr const char* kUpgradeCode = "{A7C41D0E-92B3-4E6A-B15F-3D8E27C60A94}";
constexpr const char* kOtherUpgradeCode = "{B7C41D0E-92B3-4E6A-B15F-3D8E27C60A94}";
constexpr const char* kUserProduct = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kMachineProduct = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
constexpr const char* kOtherProduct = "{CCCCCCCC-7777-8888-9999-AAAAAAAAAAAA}";

// Gives each test its own sandbox, with one component whose file exists, one whose file is gone,
// and two upgrade codes. The parent keys are written out before their children.
class InstallerTest : public ::testing::Test {
protected:
    InstallerTest() {
        tool_ = sandbox_.root() + "/bin/zelconf";
        // An empty file is enough, because the component lookup is tested for the file's presence
        // and path, not its content.
        WriteFile(tool_, "");
        // The name that is no product code sits between the two real products on purpose:
        // enumeration has to step over it without using up an index.
        WriteFile(sandbox_.machineHive(),
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components\\" + std::string(kComponent) + "]\n"
                  "@=\"" + tool_ + "\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components\\" + kMissingFileComponent + "]\n"
                  "@=\"" + sandbox_.root() + "/gone\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer\\UpgradeCodes]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer\\UpgradeCodes\\" + kUpgradeCode + "]\n"
                  "\"" + kUserProduct + "\"=\"0\"\n"
                  "\"not a product\"=\"1\"\n"
                  "\"" + kMachineProduct + "\"=\"1\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Installer\\UpgradeCodes\\" + kOtherUpgradeCode + "]\n"
                  "\"" + kOtherProduct + "\"=\"12\"\n\n");
    }

    // Declared before tool_ and so destroyed after it; the constructor body takes the root and the
    // hive path from it.
    RegistrySandbox sandbox_;
    std::string tool_;
};

TEST_F(InstallerTest, LocatesAnInstalledComponent) {
    // The path length without its terminator, which is what the calls report back.
    DWORD length = static_cast<DWORD>(tool_.size());
    struct Case {
        const char* component;
        DWORD size;
        INSTALLSTATE state;
        DWORD sizeAfter;
        std::string text;
    };
    // A size of length + 1 just fits. A size of length leaves room for length - 1 characters and
    // the terminator, so the text is cut and MOREDATA is returned with the full length. A size of
    // 0 writes nothing. The lower-case code shows that case does not matter, while a code without
    // braces is an invalid argument. Unknown components leave both size and buffer as they were.
    const Case cases[] = {
        {kComponent, 261, INSTALLSTATE_LOCAL, length, tool_},
        {"{5e0b7a21-3c94-4d1f-8a62-b7c90d14e3f8}", 261, INSTALLSTATE_LOCAL, length, tool_},
        {kComponent, length + 1, INSTALLSTATE_LOCAL, length, tool_},
        {kComponent, length, INSTALLSTATE_MOREDATA, length, tool_.substr(0, length - 1)},
        {kComponent, 0, INSTALLSTATE_MOREDATA, length, "#"},
        {kMissingFileComponent, 261, INSTALLSTATE_UNKNOWN, 261, "#"},
        {"{99999999-0000-0000-0000-000000000000}", 261, INSTALLSTATE_UNKNOWN, 261, "#"},
        {"5E0B7A21-3C94-4D1F-8A62-B7C90D14E3F8", 261, INSTALLSTATE_INVALIDARG, 261, "#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.component << " size " << c.size);
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        // Ends the filler after one character, so a buffer the call never touched reads as "#".
        buffer[1] = 0;
        DWORD size = c.size;
        EXPECT_EQ(MsiLocateComponentA(c.component, buffer, &size), c.state);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(std::string(buffer), c.text);
    }
    DWORD size = 0;
    // Without a buffer this is a pure length query: it succeeds even though size starts at 0.
    // Leaving out the size as well still gives the state.
    EXPECT_EQ(MsiLocateComponentA(kComponent, nullptr, &size), INSTALLSTATE_LOCAL);
    EXPECT_EQ(size, length);
    EXPECT_EQ(MsiLocateComponentA(kComponent, nullptr, nullptr), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiLocateComponentA(nullptr, nullptr, nullptr), INSTALLSTATE_INVALIDARG);
}

TEST_F(InstallerTest, EnumeratesRelatedProductsInOrder) {
    // A product code has 38 characters with its braces, plus the terminator.
    char product[39];
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 0, 0, product), 0u);
    EXPECT_STREQ(product, kUserProduct);
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 0, 1, product), 0u);  // names that are no product are skipped
    EXPECT_STREQ(product, kMachineProduct);
    // The key has three values but two product codes, so index 2 is already past the end. An
    // unknown upgrade code ends the same way, at index 0.
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 0, 2, product), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(MsiEnumRelatedProductsA("{DDDDDDDD-92B3-4E6A-B15F-3D8E27C60A94}", 0, 0, product),
              static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    // The reserved argument must be 0, the output buffer must be given, and the upgrade code must
    // be a complete one; each breach is an invalid parameter and not an empty list.
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 1, 0, product), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 0, 0, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiEnumRelatedProductsA("{A7C41D0E}", 0, 0, product), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

// Runs one product query per row and checks the result, the size written back and the text. Unlike
// the component lookup, a null buffer and a buffer of size 0 give different results here.
TEST_F(InstallerTest, AssignmentTypeWithTheInstallersBufferRules) {
    struct Case {
        const char* product;
        const char* property;
        bool buffer;
        DWORD size;
        UINT result;
        DWORD sizeAfter;
        std::string text;
    };
    // For the value "1", size 0 writes nothing, size 1 has room for the terminator alone, and size
    // 2 holds the text; all three report length 1. The value "12" reports 2. With a null buffer
    // the length query succeeds instead of asking for more room. An unknown property, an unknown
    // product or a malformed code leaves the size at 8.
    const Case cases[] = {
        {kMachineProduct, "AssignmentType", true, 0, ERROR_MORE_DATA, 1, "#"},  // the size query the system makes
        {kMachineProduct, "AssignmentType", true, 1, ERROR_MORE_DATA, 1, ""},
        {kMachineProduct, "AssignmentType", true, 2, ERROR_SUCCESS, 1, "1"},
        {kUserProduct, "AssignmentType", true, 8, ERROR_SUCCESS, 1, "0"},
        {kOtherProduct, "AssignmentType", true, 8, ERROR_SUCCESS, 2, "12"},
        {kMachineProduct, "AssignmentType", false, 0, ERROR_SUCCESS, 1, "#"},
        {kMachineProduct, "ProductName", true, 8, ERROR_UNKNOWN_PROPERTY, 8, "#"},
        {"{EEEEEEEE-7777-8888-9999-AAAAAAAAAAAA}", "AssignmentType", true, 8, ERROR_UNKNOWN_PRODUCT, 8, "#"},
        {"not a code", "AssignmentType", true, 8, ERROR_INVALID_PARAMETER, 8, "#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " " << c.property << " size " << c.size);
        char buffer[16] = "#";
        DWORD size = c.size;
        EXPECT_EQ(MsiGetProductInfoA(c.product, c.property, c.buffer ? buffer : nullptr, &size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(std::string(buffer), c.text);
    }
}

TEST_F(InstallerTest, NoInstallerStateMeansNothingInstalled) {
    WriteFile(sandbox_.machineHive(), "Windows Registry Editor Version 5.00\n\n");
    // Follows the rewrite, so that state from the fixture's hive cannot answer the calls below.
    PlatformSeam_resetRegistry();
    char buffer[261];
    DWORD size = sizeof buffer;
    EXPECT_EQ(MsiLocateComponentA(kComponent, buffer, &size), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 0, 0, buffer), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    // Even with no room offered, the unknown product is reported rather than a request for more
    // data.
    size = 0;
    EXPECT_EQ(MsiGetProductInfoA(kMachineProduct, "AssignmentType", buffer, &size),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
}

// A component lookup returns a state and not an error number, so a broken hive looks the same
// there as a missing component. The other two calls do tell the two apart, with
// ERROR_BAD_CONFIGURATION.
TEST_F(InstallerTest, CorruptHiveIsABadConfiguration) {
    WriteFile(sandbox_.machineHive(), "this is no registry file\n");
    PlatformSeam_resetRegistry();
    char buffer[261];
    DWORD size = sizeof buffer;
    EXPECT_EQ(MsiLocateComponentA(kComponent, buffer, &size), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiEnumRelatedProductsA(kUpgradeCode, 0, 0, buffer), static_cast<UINT>(ERROR_BAD_CONFIGURATION));
    EXPECT_EQ(MsiGetProductInfoA(kMachineProduct, "AssignmentType", buffer, &size),
              static_cast<UINT>(ERROR_BAD_CONFIGURATION));
}

}  // namespace
