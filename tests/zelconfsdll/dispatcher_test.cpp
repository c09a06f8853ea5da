/*
 * Runs Dispatch on lists of words and checks what it prints, what it returns and which outcome it
 * records. The first word stands for the tool itself and the second selects the command. The
 * return value alone says little: it is 0 for unknown words and for a handler that fails, and -1
 * when the Configuration cannot be made. That is why several tests also read
 * CommandOutcome_current after the call.
 */
#include "zelconfsdll/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/command_outcome.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"
#include "zelconfsdll/zelconf_output.h"

namespace {

using zeltest::kFullUsage;
using zeltest::kUsageLine;
using zeltest::Outcome;

// Takes the words by value because argv points into their characters; the copies live until
// Dispatch has returned. An empty list is passed as a count of 0 with a null argv.
Outcome dispatch(std::vector<std::string> words, int32_t hostFlag = 1) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    return zeltest::CaptureOutcome(
        [&] { return Dispatch(static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data(), hostFlag); });
}

TEST(DispatchTest, WithoutACommandWordPrintsTheUsageLineAndMakesNoConfiguration) {
    for (const auto& words : {std::vector<std::string>{}, std::vector<std::string>{"zelconf"}}) {
        SCOPED_TRACE(words.size());
        // Compared after the call: an unchanged count shows that the usage line is printed before
        // anything is allocated for a Configuration.
        unsigned long before = MemorySeam_allocationCount();
        Outcome outcome = dispatch(words);
        EXPECT_EQ(MemorySeam_allocationCount(), before);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.out, kUsageLine);
        EXPECT_EQ(CommandOutcome_current(), COMMAND_NOT_UNDERSTOOD);
    }
}

TEST(DispatchTest, HelpPrintsTheFullUsageText) {
    // The outcome of the command before is forgotten.
    CommandOutcome_record(COMMAND_FAILED);
    unsigned long before = MemorySeam_allocationCount();
    // Words behind --help do not change the result.
    Outcome outcome = dispatch({"zelconf", "--help", "ignored"});
    EXPECT_GT(MemorySeam_allocationCount(), before);  // the Configuration
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.out, kFullUsage);
    EXPECT_EQ(CommandOutcome_current(), COMMAND_SUCCEEDED);
}

TEST(DispatchTest, VersionPrintsTheToolsNameAndTheBuildsVersion) {
    Outcome outcome = dispatch({"zelconf", "--version", "ignored"});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.out, std::string("zelconf ") + ZEL_PROJECT_VERSION + "\n");
}

TEST(DispatchTest, WordsTheTableDoesNotHoldPrintTheUsageLine) {
    // A word must match the table exactly: other case, a blank at either end, a missing dash or an
    // extra letter makes it unknown. The tool's own name and the empty word are unknown too.
    for (const char* word : {"REGION", "Region", "regions", "region ", " region", "lockdownprofiles", "--HELP", "help",
                             "-help", "Import", "", "zelconf", "--VERSION", "--version ", "-version", "version",
                             "-V"}) {
        SCOPED_TRACE(std::string("word: [") + word + "]");
        Outcome outcome = dispatch({"zelconf", word});
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.out, kUsageLine);
        EXPECT_EQ(CommandOutcome_current(), COMMAND_NOT_UNDERSTOOD);
    }
}

// Each command word alone reaches its handler, which prints its own usage
// line before it loads anything.
TEST(DispatchTest, EachCommandWordReachesItsHandler) {
    const struct {
        const char* word;
        const char* usage;
    } commands[] = {
        {"region", "Usage:  zelconf region [--list|--import|--export] <region> [--help]\n"},
        {"import", "Usage:  zelconf import [--replace] <directory> [--help]\n"},
        {"export", "Usage:  zelconf export <directory> [--help]\n"},
        {"lockdownprofile", "Usage:  zelconf lockdownprofile [--list|--import|--export] <lockdownprofile> [--help]\n"},
        {"defaults", "Usage:  zelconf defaults [--list|--import|--export] <section> <key> [--help]\n"},
    };
    // The usage lines differ, so each one shows which handler ran, and comparing the whole output
    // also catches anything printed besides it.
    for (const auto& command : commands) {
        SCOPED_TRACE(command.word);
        Outcome outcome = dispatch({"zelconf", command.word});
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.out, command.usage);
    }
}

TEST(DispatchTest, AFailingHandlerStillGivesZero) {
    zeltest::RegistrySandbox sandbox;
    // The replace form without a directory fails with its usage text.
    Outcome outcome = dispatch({"zelconf", "import", "--replace", "-f"});
    EXPECT_EQ(outcome.result, 0);
    // Searches for one line instead of comparing the whole output, so the handler may print more
    // around it. The failure shows in this text, not in the result of 0.
    EXPECT_NE(outcome.out.find("Usage: zelconf import --replace [-f] [-all] [-user] <directory>\n"), std::string::npos);
}

TEST(DispatchTest, WithoutMemoryForTheConfigurationEvenHelpFails) {
    // Makes the first allocation fail. Help needs the Configuration first, as the help test's
    // allocation count shows, so its text is never reached.
    MemorySeam_failAfter(0, false);
    Outcome outcome = dispatch({"zelconf", "--help"});
    // Switched off again before the checks, so that later tests can allocate.
    MemorySeam_failAfter(-1, false);
    // Unlike a failing handler, a missing Configuration does change the return value.
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, "Error loading Configuration 2302\n");
    EXPECT_EQ(CommandOutcome_current(), COMMAND_FAILED);
}

}  // namespace
