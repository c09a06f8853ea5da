/*
 * Runs ConfigCheck_run over whole directories and compares the problems it hands to its callback
 * with those planted. Collect gathers them in a vector passed as the context, and the returned
 * count must equal the vector's size. The memory case reads the sample directory in place, while
 * the others alter a temporary copy. All of them rely on the sample having no problems of its own.
 */
#include "config/config_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

const std::string kSample = std::string(ZEL_SAMPLE_DIR) + "/";

// Widens byte by byte, which is right for ASCII paths only.
std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void Collect(const FileProblem* problem, void* context) {
    static_cast<std::vector<FileProblem>*>(context)->push_back(*problem);
}

// Memory that runs out at any allocation is reported as such where it
// stops the check, and never passes for another problem of the directory.
TEST(ConfigCheckTest, MemoryRunningOutIsReportedAsSuch) {
    const std::u16string directory = U(kSample);
    const unsigned long before = MemorySeam_allocationCount();
    // An undisturbed run must find nothing; its allocation count then bounds the loop below, so
    // the failure point moves through the whole check.
    ASSERT_EQ(ConfigCheck_run(directory.c_str(), nullptr, nullptr), 0u);
    const long allocations = static_cast<long>(MemorySeam_allocationCount() - before);
    ASSERT_GT(allocations, 10);
    for (bool sticky : {false, true}) {
        for (long successes = 0; successes < allocations; ++successes) {
            SCOPED_TRACE(std::to_string(successes) + (sticky ? " sticky" : ""));
            std::vector<FileProblem> problems;
            // Reserved before failures are armed, so that Collect's first 64 push_backs need no
            // allocation.
            problems.reserve(64);
            MemorySeam_failAfter(successes, sticky);
            const uint32_t count = ConfigCheck_run(directory.c_str(), Collect, &problems);
            // Disarmed before the expectations, which build strings of their own.
            MemorySeam_failAfter(-1, false);
            EXPECT_EQ(count, problems.size());
            for (const FileProblem& problem : problems) {
                EXPECT_EQ(problem.errorNumber, 2302) << problem.file << ": " << problem.message;
                EXPECT_EQ(std::string(problem.message).find("not valid text"), std::string::npos) << problem.message;
            }
        }
    }
}

TEST(ConfigCheckTest, ReportsEachProblemWithItsFileLineAndNumber) {
    zeltest::TempDir dir;
    zeltest::CopyTree(std::string(ZEL_SAMPLE_DIR), dir.path());
    zeltest::WriteFile(dir.file("module.ini"), "[Network]\nk=1\n\n[Network]\n");
    zeltest::WriteFile(dir.file("usertemplate/Corporate.ini"), "[Top Level]\n[Preferences]\nP=" +
                                                                  std::string(3000, 'p') + "\n");
    const std::u16string directory = U(dir.path() + "/");
    std::vector<FileProblem> problems;
    problems.reserve(8);
    ASSERT_EQ(ConfigCheck_run(directory.c_str(), Collect, &problems), 2u);
    // Stops the test here on a wrong size, before the elements are indexed.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(std::string(problems[0].file), dir.path() + "/module.ini");
    EXPECT_EQ(problems[0].line, 4u);
    EXPECT_EQ(problems[0].errorNumber, 2313);
    EXPECT_EQ(std::string(problems[1].file), dir.path() + "/usertemplate/Corporate.ini");
    EXPECT_EQ(problems[1].line, 3u);
    EXPECT_EQ(problems[1].errorNumber, 234);
}

// A region that only deeper sections name is checked once, in the spelling
// and at the place where the file first names it, among the regions with
// sections of their own in file order.
TEST(ConfigCheckTest, ChecksEachRegionOnceInFileOrder) {
    zeltest::TempDir dir;
    zeltest::CopyTree(std::string(ZEL_SAMPLE_DIR), dir.path());
    // The three spellings of zeta differ only in case and count as one region, first named before
    // Alpha, so zeta.ini leads.
    zeltest::WriteFile(dir.file("regions.ini"), zeltest::ReadFile(dir.file("regions.ini")) +
                                                    "\n[zeta\\Evidence]\n[Alpha]\n[ZETA\\More]\n[beta\\x]\n"
                                                    "[Zeta\\Other]\n");
    for (const char* name : {"zeta", "ZETA", "Zeta", "Alpha", "beta"}) {
        zeltest::WriteFile(dir.file(std::string(name) + ".ini"), "[Top Level]\n[Top Level]\n");
    }
    const std::u16string directory = U(dir.path() + "/");
    std::vector<FileProblem> problems;
    problems.reserve(8);
    ASSERT_EQ(ConfigCheck_run(directory.c_str(), Collect, &problems), 3u);
    ASSERT_EQ(problems.size(), 3u);
    const char* expected[] = {"zeta.ini", "Alpha.ini", "beta.ini"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(problems[i].file), dir.path() + "/" + expected[i]);
        EXPECT_EQ(problems[i].line, 2u);
        EXPECT_EQ(problems[i].errorNumber, 2313);
    }
}

}  // namespace
