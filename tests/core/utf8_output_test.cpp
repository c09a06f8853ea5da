/*
 * Checks how UTF-16 text goes out as UTF-8, by writing to a temporary stream and reading the bytes
 * back. One writer puts out a text whole, the other cuts it to what a 1024-byte buffer holds and
 * marks the cut with a plus sign. The results of these two, obtained through Whole and Cut, then
 * serve as the reference for Utf8Buffer, which must give the same bytes with a stream attached or
 * without.
 */
#include "core/utf8_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What a writer puts into a stream, read back.
template <typename Writer>
std::string Written(Writer writer, const std::u16string& text, int32_t* status = nullptr) {
    FILE* stream = tmpfile();
    EXPECT_NE(stream, nullptr);
    int32_t result = writer(stream, reinterpret_cast<const WCHAR*>(text.c_str()));
    if (status != nullptr) *status = result;
    // The position after the write is the number of bytes written, so the string gets exactly the
    // room it needs.
    std::string out(static_cast<size_t>(ftell(stream)), '\0');
    // Besides going back to the start, this is required by C between writing to a stream and
    // reading from it.
    rewind(stream);
    EXPECT_EQ(fread(out.data(), 1, out.size(), stream), out.size());
    fclose(stream);
    return out;
}

std::string Whole(const std::u16string& text, int32_t* status = nullptr) {
    return Written(Utf8Output_write, text, status);
}
std::string Cut(const std::u16string& text) { return Written(Utf8Output_writeCut, text); }

TEST(Utf8Output, WritesTextsOfAnyLengthWhole) {
    const struct {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"ProxyHost", "ProxyHost"},
        {u"Z\u00fcrich \u20ac", "Z\xc3\xbcrich \xe2\x82\xac"},
        {std::u16string(5000, u'x'), std::string(5000, 'x')},
        // A pair of surrogates that a piece boundary would split (the
        // 256th and 257th unit) stays one character.
        {std::u16string(255, u'a') + u"\U0001F600" + u"b", std::string(255, 'a') + "\xf0\x9f\x98\x80" + "b"},
        {std::u16string(3000, u'\u00e9'), [] {
             std::string s;
             for (int i = 0; i < 3000; ++i) s += "\xc3\xa9";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8.substr(0, 40));
        // Starts at a value other than success, so a status that was never set fails the check
        // below.
        int32_t status = -1;
        EXPECT_EQ(Whole(c.text, &status), c.utf8);
        EXPECT_EQ(status, 0);
    }
}

// Pieces of ASCII and pieces of other text, in any order, convert as the
// whole text converts at once.
TEST(Utf8Output, AsciiAndOtherPiecesGiveTheWholeConversion) {
    // Each part is 256 units long, the length of one piece. The other part is ASCII up to its last
    // unit, so a look at the start of a piece is not enough to tell its kind.
    const std::u16string ascii(256, u'a');
    const std::u16string other = std::u16string(255, u'b') + u"\u00e9";
    for (const std::u16string& text :
         {ascii + other + ascii, other + ascii + other, ascii + u"\U0001F600" + ascii, ascii + ascii + u"\u20ac",
          ascii + ascii + ascii + ascii + ascii}) {
        // The longest text here is five times 256 ASCII units, 1280 bytes, which fits easily.
        char expected[4096];
        int bytes = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const WCHAR*>(text.c_str()),
                                        static_cast<int>(text.size()), expected, sizeof expected, nullptr, nullptr);
        ASSERT_GT(bytes, 0);
        const std::string whole(expected, static_cast<size_t>(bytes));
        int32_t status = -1;
        EXPECT_EQ(Whole(text, &status), whole);
        EXPECT_EQ(status, 0);
        // Only the text of 1280 bytes is cut. It is pure ASCII, so taking 1022 bytes cannot split
        // a character.
        EXPECT_EQ(Cut(text), whole.size() < 1024 ? whole : whole.substr(0, 1022) + "+");
    }
}

TEST(Utf8Output, ListingsCutWhatDoesNotFitTheBuffer) {
    // 1023 bytes and the terminator fill the 1024-byte buffer exactly.
    EXPECT_EQ(Cut(std::u16string(1023, u'x')), std::string(1023, 'x'));
    // The plus sign takes one of the 1023 usable bytes, which leaves 1022 for the text.
    EXPECT_EQ(Cut(std::u16string(1024, u'x')), std::string(1022, 'x') + "+");
    EXPECT_EQ(Cut(std::u16string(9000, u'x')), std::string(1022, 'x') + "+");
    // The cut counts bytes, not characters.
    std::string twoByte;
    // 511 characters of two bytes make 1022 bytes and fit. One more makes 1024, so the text is cut
    // back to 1022 and the sign is added.
    for (int i = 0; i < 511; ++i) twoByte += "\xc3\xa9";
    EXPECT_EQ(Cut(std::u16string(511, u'\u00e9')), twoByte);
    EXPECT_EQ(Cut(std::u16string(512, u'\u00e9')), twoByte + "+");
}

// A Utf8Buffer gathers a text as the stream writers write it, bytes and
// result alike, whether its buffer fills and goes out to its stream or
// grows on the heap, and wherever in the buffer the text begins.
TEST(Utf8Output, ABufferGathersWhatTheWritersWrite) {
    const std::u16string texts[] = {
        u"",
        u"Z\u00fcrich \u20ac",
        std::u16string(255, u'a') + u"\U0001F600" + u"b",
        std::u16string(20000, u'x'),
        std::u16string(7000, u'\u00e9'),
        std::u16string(300, u'a') + u"\xd800" + u"b",
        u"\xdc00",
    };
    // The 8000 bytes put in front move the place in the buffer where the text starts.
    for (const size_t before : {size_t{0}, size_t{8000}}) {
        const std::string prefix(before, '-');
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(std::to_string(before) + " bytes before a text of " + std::to_string(text.size()));
            const WCHAR* wide = reinterpret_cast<const WCHAR*>(text.c_str());
            // Taken from the stream writer rather than assumed, since the texts with a lone
            // surrogate need not give the same status as the others.
            int32_t expectedStatus = -1;
            const std::string expected = prefix + Whole(text, &expectedStatus);
            const std::string expectedCut = prefix + Cut(text);
            for (const bool bound : {true, false}) {
                SCOPED_TRACE(bound ? "bound" : "unbound");
                // Keeps the status of the text call apart from the result of the final output,
                // which Written receives and drops here.
                auto gather = [&](FILE* stream, bool cut, int32_t* status) {
                    // With a stream the buffer can send out bytes while it gathers; without one it
                    // holds everything until writeTo names the stream.
                    Utf8Buffer buffer(bound ? stream : nullptr);
                    EXPECT_EQ(buffer.bytes(prefix.data(), prefix.size()), 0);
                    *status = cut ? buffer.textCut(wide) : buffer.text(wide);
                    return bound ? buffer.flush() : buffer.writeTo(stream);
                };
                int32_t status = -1;
                EXPECT_EQ(Written([&](FILE* stream, const WCHAR*) { return gather(stream, false, &status); }, text),
                          expected);
                EXPECT_EQ(status, expectedStatus);
                EXPECT_EQ(Written([&](FILE* stream, const WCHAR*) { return gather(stream, true, &status); }, text),
                          expectedCut);
            }
        }
    }
}

TEST(Utf8Output, AFailingStreamIsReported) {
    // A stream opened for reading refuses any write, so the error arises without a full disk.
    FILE* readOnly = fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(Utf8Output_write(readOnly, WSTR("text")), ERROR_WRITE_FAULT);
    fclose(readOnly);
}

}  // namespace
