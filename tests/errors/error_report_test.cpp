/*
 * Checks that an error recorded for the current thread comes back as the right text. The usual
 * path is to record a number with its arguments, read the message through ThreadMessage and
 * compare it with Expected, which formats a separately created error object of the same number and
 * arguments. The thread's message is state shared by all these tests, so each one clears it before
 * it does anything else.
 */
#include "errors/error_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The buffer starts zeroed, so a format call that writes nothing yields an empty string. The size
// goes in by pointer, holding the full capacity at the call.
std::string Formatted(int32_t errorNumber, ZELClientError* error) {
    char buffer[ERROR_REPORT_MESSAGE_SIZE] = {};
    uint32_t size = sizeof buffer;
    ZELClientError_format(error, errorNumber, buffer, &size);
    return buffer;
}

template <typename... Arguments>
std::string Expected(int32_t errorNumber, Arguments... arguments) {
    ZELClientError* error = ZELClientError_create(errorNumber, static_cast<int32_t>(sizeof...(Arguments)), arguments...);
    // A non-fatal check, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a string.
    EXPECT_NE(error, nullptr);
    const std::string text = Formatted(errorNumber, error);
    ZELClientError_destroy(error);
    return text;
}

std::string ThreadMessage(int32_t errorNumber) {
    char buffer[ERROR_REPORT_MESSAGE_SIZE];
    // The fill leaves no zero byte behind, so the memchr below finds a terminator only if the
    // formatter wrote one.
    std::memset(buffer, 'X', sizeof buffer);
    ErrorReport_formatThreadMessage(errorNumber, buffer, sizeof buffer);
    EXPECT_NE(std::memchr(buffer, 0, sizeof buffer), nullptr);
    return buffer;
}

TEST(ErrorReportTest, RecordsTheNumberAndArgumentsAsTheThreadsMessage) {
    ZELClientError_clearThreadErrorMessage();
    const WCHAR* line = WSTR("noequals");
    EXPECT_EQ(ErrorReport_record(ZEL_ERROR_KEY_WITHOUT_EQUALS, ERROR_WCSTRING(line)), 2308);
    const std::string message = ThreadMessage(2308);
    EXPECT_EQ(message, Expected(2308, ERROR_WCSTRING(line)));
    EXPECT_NE(message.find("noequals"), std::string::npos) << message;
}

TEST(ErrorReportTest, RecordsEveryKindOfArgument) {
    struct Case {
        const char* label;
        int32_t number;
        std::string recorded;
        std::string expected;
    };
    ZELClientError_clearThreadErrorMessage();
    // Each message is copied out before the next recording replaces it, which is why the texts are
    // gathered first and compared later.
    ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    const std::string none = ThreadMessage(2302);
    ErrorReport_record(ZEL_ERROR_FILE_TOO_LARGE, ERROR_INT(10240));
    const std::string integer = ThreadMessage(2301);
    ErrorReport_record(ZEL_ERROR_CANNOT_OPEN, ERROR_STRING("/etc/zel/regions.ini"));
    const std::string narrow = ThreadMessage(2306);
    ErrorReport_record(ZEL_ERROR_DUPLICATE_KEY, ERROR_WCSTRING(WSTR("Section")), ERROR_WCSTRING(WSTR("Key")));
    const std::string twoWide = ThreadMessage(2314);
    const Case cases[] = {
        {"no arguments", 2302, none, Expected(2302)},
        {"integer", 2301, integer, Expected(2301, ERROR_INT(10240))},
        {"narrow text", 2306, narrow, Expected(2306, ERROR_STRING("/etc/zel/regions.ini"))},
        {"two wide texts", 2314, twoWide,
         Expected(2314, ERROR_WCSTRING(WSTR("Section")), ERROR_WCSTRING(WSTR("Key")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.recorded, c.expected);
    }
    // Equality alone would also hold if both paths dropped the argument, so the argument's own
    // text is looked for too.
    EXPECT_NE(integer.find("10240"), std::string::npos) << integer;
    EXPECT_NE(narrow.find("/etc/zel/regions.ini"), std::string::npos) << narrow;
    EXPECT_NE(twoWide.find("Section"), std::string::npos) << twoWide;
    EXPECT_NE(twoWide.find("Key"), std::string::npos) << twoWide;
}

TEST(ErrorReportTest, TheLaterRecordingIsTheThreadsMessage) {
    ZELClientError_clearThreadErrorMessage();
    ErrorReport_record(ZEL_ERROR_CANNOT_OPEN, ERROR_STRING("first.ini"));
    ErrorReport_record(ZEL_ERROR_NEEDS_NEWER_VERSION);
    EXPECT_EQ(ThreadMessage(2321), Expected(2321));
}

TEST(ErrorReportTest, WithoutAMessageTheBufferStaysEmpty) {
    ZELClientError_clearThreadErrorMessage();
    EXPECT_EQ(ThreadMessage(2306), "");
}

TEST(ErrorReportTest, FormattingRespectsTheBufferSize) {
    ZELClientError_clearThreadErrorMessage();
    const std::string path(3000, 'p');
    ErrorReport_record(ZEL_ERROR_CANNOT_OPEN, ERROR_STRING(path.c_str()));
    char buffer[ERROR_REPORT_MESSAGE_SIZE + 16];
    std::memset(buffer, 'X', sizeof buffer);
    ErrorReport_formatThreadMessage(2306, buffer, ERROR_REPORT_MESSAGE_SIZE);
    // With no terminator in range strnlen returns the full size, and the EXPECT_LT below fails.
    const size_t length = strnlen(buffer, ERROR_REPORT_MESSAGE_SIZE);
    EXPECT_LT(length, ERROR_REPORT_MESSAGE_SIZE);
    EXPECT_GT(length, 0u);
    for (size_t index = ERROR_REPORT_MESSAGE_SIZE; index < sizeof buffer; ++index) {
        EXPECT_EQ(buffer[index], 'X');
    }
}

}  // namespace
