// tvnlogging: message texts with their arguments, cuts to the buffer size,
// copies that own their texts, and one current message per thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tvnlogging/tvnlogging.h"

namespace {

// The text of error as the system reads it: a zeroed 2048-byte buffer.
std::string Text(const ZELClientError* error, int32_t number = 0, uint32_t capacity = 2048) {
    // One byte more than format is told about, all '#', so the last byte acts as a guard. With
    // capacity 22 the string holds 23 characters, and buffer[22] must still be '#' afterwards.
    std::string buffer(capacity + 1, '#');
    // Goes in as the room in bytes, terminator included, and comes back as the length of the text
    // without it.
    uint32_t size = capacity;
    ZELClientError_format(error, number, buffer.data(), &size);
    EXPECT_EQ(size, std::strlen(buffer.c_str()));
    EXPECT_EQ(buffer[capacity], '#');  // never past the given size
    return buffer.c_str();
}

class TvnLoggingTest : public ::testing::Test {
protected:
    // The current message outlives a test, so it is cleared after each one.
    // LaterMessageReplacesTheEarlier starts by expecting none and would fail on one left behind.
    ~TvnLoggingTest() override { ZELClientError_clearThreadErrorMessage(); }
};

// The error object is created while the case table is being built, and the loop that reads the
// case destroys it.
struct MessageCase {
    ZELClientError* error;
    const char* expected;
};

TEST_F(TvnLoggingTest, MessagesCarryTheirArguments) {
    // The count tells create how many typed arguments follow, and it can change the wording: 2306
    // with a path names the file, without one it gives a general text. Even an empty string
    // counts, as 2307 shows. Numbers without a text of their own become "Error N", and arguments
    // the text has no place for follow after a colon, joined by commas. UTF-16 arguments come out
    // as UTF-8: the pair D83D DE00 becomes one four-byte character, while a lone D800 becomes
    // U+FFFD.
    const MessageCase cases[] = {
        {ZELClientError_create(2301, 1, ERROR_INT(10240)),
         "The INI file is too large: it must be smaller than 10240 KB."},
        {ZELClientError_create(2302, 0), "Not enough memory."},
        {ZELClientError_create(2306, 1, ERROR_STRING("/etc/zel/module.ini")), "Cannot open file /etc/zel/module.ini"},
        {ZELClientError_create(2306, 0), "Cannot open the file or the Region Identification key."},
        {ZELClientError_create(2307, 1, ERROR_WCSTRING(u"")), "Error reading the file."},
        {ZELClientError_create(2307, 0), "A lockdown profile name must not lead outside its directory."},
        {ZELClientError_create(2308, 1, ERROR_WCSTRING(u"novalue")), "A key line has no '=': novalue"},
        {ZELClientError_create(2309, 1, ERROR_WCSTRING(u"[Main")), "A section header has no ']': [Main"},
        {ZELClientError_create(2310, 1, ERROR_WCSTRING(u"[Main] x")), "Text follows the ']' of a section header: [Main] x"},
        {ZELClientError_create(2311, 1, ERROR_STRING("[]")), "Text outside a section, or an empty section name: []"},
        {ZELClientError_create(2313, 1, ERROR_WCSTRING(u"R\u00E9gion")), "Two sections are named R\xC3\xA9gion."},
        {ZELClientError_create(2314, 2, ERROR_WCSTRING(u"Main"), ERROR_WCSTRING(u"Key")),
         "Section Main has two keys named Key."},
        {ZELClientError_create(2321, 0), "The configuration needs a newer version of the ZEL Client."},
        {ZELClientError_create(5, 0), "Access is denied."},
        {ZELClientError_create(1009, 0), "The configuration registry database is corrupt."},
        {ZELClientError_create(2, 1, ERROR_STRING("C:\\x")), "The system cannot find the file specified.: C:\\x"},
        {ZELClientError_create(4242, 0), "Error 4242"},
        {ZELClientError_create(-7, 3, ERROR_STRING("a"), ERROR_INT(-1), ERROR_WCSTRING(u"\xD83D\xDE00")),
         "Error -7: a, -1, \xF0\x9F\x98\x80"},
        {ZELClientError_create(4242, 1, ERROR_WCSTRING(u"x\xD800y")), "Error 4242: x\xEF\xBF\xBDy"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.expected);
        // Must stop the test on null: Text would otherwise go on and format number 0 in place of
        // the object.
        ASSERT_NE(c.error, nullptr);
        EXPECT_EQ(Text(c.error), c.expected);
        ZELClientError_destroy(c.error);
    }
}

TEST_F(TvnLoggingTest, EverySystemNumberHasItsOwnText) {
    for (int32_t number : {2301, 2302, 2304, 2305, 2306, 2307, 2308, 2309, 2310, 2311, 2313, 2314, 2319, 2321, 2322, 2,
                           3, 5, 8, 87, 111, 161, 234, 258, 259, 1009, 1627}) {
        SCOPED_TRACE(number);
        ZELClientError* error = ZELClientError_create(number, 0);
        // A number without a text of its own formats as "Error N", and rfind with position 0
        // matches only at the start. 2307 passes because it is created without arguments; with
        // one, its text begins "Error reading".
        EXPECT_NE(Text(error).rfind("Error ", 0), 0u);
        ZELClientError_destroy(error);
    }
}

TEST_F(TvnLoggingTest, FormatIsCutToTheBufferSize) {
    ZELClientError* error = ZELClientError_create(2306, 1, ERROR_STRING("/a/b"));
    // The full text has 21 characters, so 22 bytes just hold it with its terminator. One byte less
    // drops the last letter, 7 bytes leave six letters, and a single byte holds only the
    // terminator.
    EXPECT_EQ(Text(error, 0, 22), "Cannot open file /a/b");
    EXPECT_EQ(Text(error, 0, 21), "Cannot open file /a/");
    EXPECT_EQ(Text(error, 0, 7), "Cannot");
    EXPECT_EQ(Text(error, 0, 1), "");
    // With a size of zero there is no room even for the terminator, so the byte must stay as it
    // is.
    char untouched = '#';
    uint32_t size = 0;
    ZELClientError_format(error, 2306, &untouched, &size);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(size, 0u);
    ZELClientError_destroy(error);

    // A cut never leaves half of a UTF-8 character.
    error = ZELClientError_create(2313, 1, ERROR_WCSTRING(u"\u00E9\u00E9"));
    std::string full = Text(error);
    // The prefix has 23 bytes and each accented letter two. Capacity 27 leaves 26 bytes for text,
    // which would split the second letter, so the text ends after the first, at 25. Capacity 28
    // leaves 27 bytes and both letters fit, without the full stop.
    size_t prefix = std::strlen("Two sections are named ");
    EXPECT_EQ(Text(error, 0, static_cast<uint32_t>(prefix + 4)), full.substr(0, prefix + 2));
    EXPECT_EQ(Text(error, 0, static_cast<uint32_t>(prefix + 4) + 1), full.substr(0, prefix + 4));
    ZELClientError_destroy(error);
}

// The number passed to format counts only when the object is null. Other tests leave it at 0 and
// still get the text of the object's own number.
TEST_F(TvnLoggingTest, WithoutAnObjectTheNumberIsFormatted) { EXPECT_EQ(Text(nullptr, 2302), "Not enough memory."); }

TEST_F(TvnLoggingTest, ObjectsOwnCopiesOfTheirTexts) {
    char path[] = "/etc/zel/regions.ini";
    char16_t line[] = u"broken line";
    ZELClientError* error = ZELClientError_create(2314, 2, ERROR_STRING(path), ERROR_WCSTRING(line));
    // Overwrites the caller's text after create but before the first format, and keeps the
    // terminator. The old text can appear only if create copied it.
    std::memset(path, 'x', sizeof path - 1);
    line[0] = u'X';
    EXPECT_EQ(Text(error), "Section /etc/zel/regions.ini has two keys named broken line.");

    ZELClientError_setThreadErrorMessage(error);
    ZELClientError_destroy(error);  // the caller keeps its own object
    // Each call hands out a new object that the caller must destroy. Destroying the first must
    // leave the second readable.
    ZELClientError* first = ZELClientError_getThreadErrorMessage();
    ZELClientError* second = ZELClientError_getThreadErrorMessage();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    ZELClientError_destroy(first);
    EXPECT_EQ(Text(second), "Section /etc/zel/regions.ini has two keys named broken line.");
    ZELClientError_destroy(second);
}

TEST_F(TvnLoggingTest, LaterMessageReplacesTheEarlier) {
    EXPECT_EQ(ZELClientError_getThreadErrorMessage(), nullptr);
    for (int32_t number : {2306, 2321}) {
        ZELClientError* error = ZELClientError_create(number, 0);
        ZELClientError_setThreadErrorMessage(error);
        ZELClientError_destroy(error);
    }
    // Both messages were set in the same thread, so only the text of 2321, the later one, may come
    // back.
    ZELClientError* current = ZELClientError_getThreadErrorMessage();
    EXPECT_EQ(Text(current), "The configuration needs a newer version of the ZEL Client.");
    ZELClientError_destroy(current);
    // Setting null removes the message, after which the getter returns null again.
    ZELClientError_setThreadErrorMessage(nullptr);
    EXPECT_EQ(ZELClientError_getThreadErrorMessage(), nullptr);
}

TEST_F(TvnLoggingTest, EachThreadHasItsOwnMessage) {
    auto record = [](int32_t number, const char* path) {
        ZELClientError* error = ZELClientError_create(number, 1, ERROR_STRING(path));
        ZELClientError_setThreadErrorMessage(error);
        ZELClientError_destroy(error);
    };
    auto current = [] {
        ZELClientError* error = ZELClientError_getThreadErrorMessage();
        std::string text = error != nullptr ? Text(error) : "(none)";
        // Reached with null in a thread that has no message, so destroy has to accept it.
        ZELClientError_destroy(error);
        return text;
    };
    record(2306, "main");
    // Each string is written by one thread and read here only after that thread is joined, so no
    // lock is needed.
    std::string seenFirst, seenSecond, seenFresh;
    std::thread first([&] {
        record(2306, "first");
        // The second thread runs while the first still holds its message, and is joined before the
        // first reads its own back. A message shared between threads would show up as "second" in
        // seenFirst.
        std::thread second([&] {
            record(2306, "second");
            seenSecond = current();
        });
        second.join();
        seenFirst = current();
    });
    first.join();
    // Started after main has recorded a message, to show that a new thread does not inherit one.
    std::thread fresh([&] { seenFresh = current(); });
    fresh.join();
    EXPECT_EQ(seenFirst, "Cannot open file first");
    EXPECT_EQ(seenSecond, "Cannot open file second");
    EXPECT_EQ(seenFresh, "(none)");
    EXPECT_EQ(current(), "Cannot open file main");
}

TEST_F(TvnLoggingTest, BadArgumentCountsMakeNoObject) {
    // No arguments are passed along with these counts, so create must refuse them before it reads
    // the argument list.
    EXPECT_EQ(ZELClientError_create(2302, -1), nullptr);
    EXPECT_EQ(ZELClientError_create(2302, 65), nullptr);
}

}  // namespace
