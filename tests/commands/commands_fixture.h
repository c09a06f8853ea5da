// The fixture of the whole-configuration command tests: a throw-away
// registry and a working copy of the test configuration directory, in
// which the built console tool runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace zeltest {

// Every file below directory, by its path relative to it, with its content,
// in path order.
inline std::vector<std::pair<std::string, std::string>> Files(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files.emplace_back(std::filesystem::relative(entry.path(), directory).string(),
                               ReadFile(entry.path().string()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CommandsTest : public ::testing::Test {
protected:
    CommandsTest() {
        CopyTree(std::string(ZEL_TEST_DATA_DIR) + "/commands/config", config_);
    }

    // Runs zelconf with args in the configuration directory.
    ToolResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
        ToolOptions options;
        options.workingDir = config_;
        options.input = input;
        return RunZelconf(args, options);
    }

    std::string configFile(const std::string& name) const { return config_ + "/" + name; }

    // Whether root\path exists now, as the hive files say after the child
    // processes that ran so far.
    static bool KeyExists(HKEY root, const WCHAR* path) {
        PlatformSeam_resetRegistry();
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // The three hive files as they are now.
    std::vector<std::string> Hives() const {
        return {ReadFile(registry_.machineHive()), ReadFile(registry_.usersHive()), ReadFile(registry_.userHive())};
    }

    RegistrySandbox registry_;
    TempDir work_;
    std::string config_ = work_.file("config");
};

}  // namespace zeltest
