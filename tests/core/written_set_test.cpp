// WrittenSet: which writes can be passed over, and which must happen again.
#include "core/written_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "thread_message.h"

namespace {

using coretest::Wide;
using coretest::WString;

// WrittenSet_destroy gets the address of this parameter, so only the local copy can be changed.
// unique_ptr does not call the deleter for a null set.
struct SetDeleter {
    void operator()(WrittenSet* set) const { WrittenSet_destroy(&set); }
};
using SetPtr = std::unique_ptr<WrittenSet, SetDeleter>;

// whole is 1 for a write that went through in full and 0 for one that did so only partly. A
// partial write makes the place unknown, even if the same thing was written there in full before.
struct Write {
    const WCHAR* place;
    const WCHAR* what;
    int32_t whole;
};

// The writes are noted in order and then one question is asked; held is 1 if that write could be
// passed over.
struct HoldsCase {
    const char* name;
    std::vector<Write> writes;
    const WCHAR* place;
    const WCHAR* what;
    int32_t held;
};

// The case of A-Z is ignored in the place but counts in what was written: after Corp, the place
// CORP with Corp is held, while CORP at Corp is not. For other letters the answer leans towards
// writing again. The Kelvin sign, for example, has k as its lower case, so a write to the place
// spelled with it makes Kit unknown. A needless 0 costs one more write, but a wrong 1 would skip a
// needed one.
const HoldsCase kCases[] = {
    {"NothingWritten", {}, WSTR("Corp"), WSTR("Corp"), 0},
    {"WrittenInFull", {{WSTR("Corp"), WSTR("Corp"), 1}}, WSTR("Corp"), WSTR("Corp"), 1},
    {"AnotherThingThere", {{WSTR("Corp"), WSTR("Corp"), 1}}, WSTR("Corp"), WSTR("CORP"), 0},
    {"OtherCaseOfThePlace", {{WSTR("Corp"), WSTR("Corp"), 1}}, WSTR("CORP"), WSTR("Corp"), 1},
    {"OtherCaseWrittenSince", {{WSTR("Corp"), WSTR("Corp"), 1}, {WSTR("CORP"), WSTR("CORP"), 1}}, WSTR("Corp"),
     WSTR("Corp"), 0},
    {"WrittenAgainSince",
     {{WSTR("Corp"), WSTR("Corp"), 1}, {WSTR("CORP"), WSTR("CORP"), 1}, {WSTR("Corp"), WSTR("Corp"), 1}},
     WSTR("Corp"), WSTR("Corp"), 1},
    {"WrittenPartly", {{WSTR("Corp"), WSTR("Corp"), 1}, {WSTR("Corp"), WSTR("Corp"), 0}}, WSTR("Corp"), WSTR("Corp"),
     0},
    {"OtherPlacesLeftAlone", {{WSTR("Corp"), WSTR("Corp"), 1}, {WSTR("Road"), WSTR("Road"), 0}}, WSTR("Corp"),
     WSTR("Corp"), 1},
    // Places that a wider case rule than A-Z could make one.
    {"AccentedLetterInOtherCase", {{WSTR("\u00e9cole"), WSTR("a"), 1}, {WSTR("\u00c9cole"), WSTR("b"), 1}},
     WSTR("\u00e9cole"), WSTR("a"), 0},
    {"DotlessI", {{WSTR("Wiki"), WSTR("a"), 1}, {WSTR("W\u0131ki"), WSTR("b"), 1}}, WSTR("Wiki"), WSTR("a"), 0},
    {"KelvinSign", {{WSTR("Kit"), WSTR("a"), 1}, {WSTR("\u212ait"), WSTR("b"), 1}}, WSTR("Kit"), WSTR("a"), 0},
    {"LongS", {{WSTR("Site"), WSTR("a"), 1}, {WSTR("\u017fite"), WSTR("b"), 1}}, WSTR("Site"), WSTR("a"), 0},
    {"DifferentLengthsStayApart", {{WSTR("Corp"), WSTR("Corp"), 1}, {WSTR("Corp2"), WSTR("x"), 1}}, WSTR("Corp"),
     WSTR("Corp"), 1},
};

TEST(WrittenSetTest, HoldsWhatWasLastWrittenInFullToAPlace) {
    for (const HoldsCase& row : kCases) {
        SCOPED_TRACE(row.name);
        // A new set for each row, so no write carries over from the row before.
        SetPtr set(WrittenSet_create());
        ASSERT_NE(set, nullptr);
        for (const Write& write : row.writes) {
            WrittenSet_note(set.get(), write.place, write.what, write.whole);
        }
        EXPECT_EQ(WrittenSet_holds(set.get(), row.place, row.what), row.held);
    }
}

TEST(WrittenSetTest, KeepsManyPlacesAndForgetsThemAll) {
    SetPtr set(WrittenSet_create());
    ASSERT_NE(set, nullptr);
    std::vector<WString> places;
    for (int index = 0; index < 1000; ++index) {
        places.push_back(Wide("Profile " + std::to_string(index)));
    }
    for (const WString& place : places) {
        WrittenSet_note(set.get(), place.c_str(), place.c_str(), 1);
    }
    for (const WString& place : places) {
        EXPECT_EQ(WrittenSet_holds(set.get(), place.c_str(), place.c_str()), 1);
    }
    // The noted names stop at Profile 999, so this one was never written.
    EXPECT_EQ(WrittenSet_holds(set.get(), WSTR("Profile 1000"), WSTR("Profile 1000")), 0);
    WrittenSet_forgetAll(set.get());
    for (const WString& place : places) {
        EXPECT_EQ(WrittenSet_holds(set.get(), place.c_str(), place.c_str()), 0);
    }
}

TEST(WrittenSetTest, WithoutMemoryNothingIsHeld) {
    // A null set holds nothing and ignores notes, so a caller whose set could not be made simply
    // does every write.
    EXPECT_EQ(WrittenSet_holds(nullptr, WSTR("a"), WSTR("a")), 0);
    WrittenSet_note(nullptr, WSTR("a"), WSTR("a"), 1);  // a none set is left alone
    // Creation must give null whether the first or the second allocation fails.
    for (long successes = 0; successes < 2; ++successes) {
        MemorySeam_failAfter(successes, false);
        WrittenSet* set = WrittenSet_create();
        MemorySeam_failAfter(-1, false);
        EXPECT_EQ(set, nullptr);
    }
    // A record that cannot be made leaves the place unknown.
    for (long successes = 0;; ++successes) {
        // Each round lets one more allocation succeed before the failure, until the note is kept.
        // Until then the place must not be held. The check for at least 1 shows that a note cannot
        // be kept without memory, and the bound of 10 stops the loop if it never is.
        SCOPED_TRACE(successes);
        SetPtr set(WrittenSet_create());
        ASSERT_NE(set, nullptr);
        MemorySeam_failAfter(successes, false);
        WrittenSet_note(set.get(), WSTR("Corp"), WSTR("Corp"), 1);
        MemorySeam_failAfter(-1, false);
        if (WrittenSet_holds(set.get(), WSTR("Corp"), WSTR("Corp")) == 1) {
            EXPECT_GE(successes, 1);
            break;
        }
        ASSERT_LT(successes, 10);
    }
}

TEST(WrittenSetTest, PlaceTooLongIsNeverHeld) {
    SetPtr set(WrittenSet_create());
    ASSERT_NE(set, nullptr);
    // The limit is inclusive: a place of exactly WRITTEN_SET_MAX_PLACE characters is held, and one
    // character more is not, although noting it is allowed.
    for (size_t length : {WRITTEN_SET_MAX_PLACE, WRITTEN_SET_MAX_PLACE + 1}) {
        WString place(length, WSTR('p'));
        WrittenSet_note(set.get(), place.c_str(), WSTR("x"), 1);
        EXPECT_EQ(WrittenSet_holds(set.get(), place.c_str(), WSTR("x")), length <= WRITTEN_SET_MAX_PLACE ? 1 : 0);
    }
}

}  // namespace
