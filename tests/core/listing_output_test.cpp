/*
 * Sends narrow pieces, wide texts and 40 KB blocks through one ListingOutput to a temporary file,
 * building the expected bytes alongside, then reads the file back and compares. The output object
 * lives in an inner scope, so its destructor has run before the stream is read. ReadBack takes the
 * stream position as the length, so nothing may seek before it.
 */
#include "core/listing_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string ReadBack(FILE* stream) {
    std::string out(static_cast<size_t>(ftell(stream)), '\0');
    rewind(stream);
    EXPECT_EQ(fread(out.data(), 1, out.size(), stream), out.size());
    return out;
}

// Whatever the block's fill, pieces and texts reach the stream whole, in
// order, and texts cut as the console cuts them.
TEST(ListingOutput, ReachesTheStreamInOrderAcrossFlushes) {
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    std::string expected;
    {
        ListingOutput out(stream);
        const std::u16string fits(1023, u'f');
        const std::u16string cut(1500, u'c');
        const std::string large(40 * 1024, 'L');
        for (int i = 0; i < 60; ++i) {
            out.put("line ");
            expected += "line ";
            out.putText(reinterpret_cast<const WCHAR*>(fits.c_str()));
            expected += std::string(1023, 'f');
            out.putText(reinterpret_cast<const WCHAR*>(cut.c_str()));
            expected += std::string(1023, 'c');
            out.putText(nullptr);
            out.putText(reinterpret_cast<const WCHAR*>(u"Region 7"));
            expected += "Region 7";
            // Rounds 7, 27 and 47 add 40960 bytes in one piece.
            if (i % 20 == 7) {
                out.write(large.data(), large.size());
                expected += large;
            }
            ListingOutput::take("\n", 1, &out);
            expected += "\n";
        }
        // Nothing is lost to a flush of an empty block.
        out.flush();
        out.flush();
    }
    const std::string written = ReadBack(stream);
    const size_t differs = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
                           written.begin();
    EXPECT_EQ(written.size(), expected.size());
    // The mismatch stops at the end of the shorter string, so differs is a valid position in both.
    EXPECT_EQ(differs, written.size()) << written.substr(differs, 40) << " | " << expected.substr(differs, 40);
    fclose(stream);
}

}  // namespace
