// What the entry point and the console tool print when no command runs, and
// a call whose standard output the test catches: shared by the tests that
// reach the commands through the dispatcher, the library's entry point and
// the built tool, so that all three hold the same texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zeltest {

inline constexpr char kUsageLine[] = "Usage:  zelconf <region|lockdownprofile|defaults|import|export> [--help]\n";
inline constexpr char kFullUsage[] =
    "Usage:  zelconf <region|lockdownprofile|defaults|import|export> [--help]\n"
    "\n"
    "region           -- Display and modify server region identification configuration\n"
    "lockdownprofile  -- Display and modify lockdownprofiles that can be applied to connections.\n"
    "defaults         -- Display and modify static configuration for the ZEL client.\n"
    "import           -- Import ZEL Client configuration from a set of files.\n"
    "export           -- Export current ZEL Client configuration to a set of files.\n";

struct Outcome {
    int32_t result;
    std::string out;
};

// Runs call (which returns the status) while standard output is caught.
template <typename Call>
Outcome CaptureOutcome(Call call) {
    testing::internal::CaptureStdout();
    int32_t result = call();
    return {result, testing::internal::GetCapturedStdout()};
}

}  // namespace zeltest
