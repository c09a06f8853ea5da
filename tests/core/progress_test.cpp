#include "core/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform_seams.h"

namespace {

struct ProgressCase {
    const char* name;
    int terminal;            // the seam's answer
    uint32_t delay;          // milliseconds before anything shows
    std::string expected;    // standard error
};

// One piece of three steps, finished.
std::string runPiece() {
    testing::internal::CaptureStderr();
    Progress_start("regions.ini", "sections", 3);
    for (uint32_t done = 1; done <= 3; ++done) Progress_advance(done);
    Progress_finish();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

TEST(ProgressTest, ShowsOnATerminalOnlyOnceTheCommandHasRunAWhile) {
    const ProgressCase cases[] = {
        // The line is drawn for the first step and the last one (the steps
        // between come faster than redraws), then erased.
        {"terminal", 1, 0,
         "\rregions.ini: 1 of 3 sections\rregions.ini: 3 of 3 sections\r                            \r"},
        {"not a terminal", 0, 0, ""},
        {"before the delay", 1, 60000, ""},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformSeam_setStandardErrorTerminal(c.terminal);
        ProgressSeam_restart(c.delay);
        EXPECT_EQ(runPiece(), c.expected);
    }
    PlatformSeam_setStandardErrorTerminal(-1);
    ProgressSeam_restart(1000);
}

TEST(ProgressTest, AShorterLineCoversTheLongerOneAndHidingErasesIt) {
    PlatformSeam_setStandardErrorTerminal(1);
    ProgressSeam_restart(0);
    testing::internal::CaptureStderr();
    Progress_start("a-long-file-name.ini", "sections", 1);
    Progress_advance(1);
    Progress_start("b.ini", "sections", 1);
    Progress_hide();
    Progress_advance(1);
    Progress_finish();
    // Advancing with no piece under way shows nothing.
    Progress_advance(1);
    fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\ra-long-file-name.ini: 1 of 1 sections"
              "\rb.ini: 0 of 1 sections" + std::string(37 - 22, ' ') +
                  "\r" + std::string(22, ' ') + "\r"
                  "\rb.ini: 1 of 1 sections\r" + std::string(22, ' ') + "\r");
    PlatformSeam_setStandardErrorTerminal(-1);
    ProgressSeam_restart(1000);
}

}  // namespace
