// The .reg reader and writer of the hive files.
//
// Sections: decoding (UTF-8 / UTF-16LE to UTF-16) and scanning, the line
// reader and its grammar (header, key lines, value lines, hex lists) over
// the file's own units, the writer.
#include "platform/posix/reg_file.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/zel_platform.h"

namespace {

constexpr std::string_view kHeaderUtf8 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";
// The registry editor ends a hex line after the comma that brings it to
// this many characters.
constexpr size_t kHexWrapColumn = 77;

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

int HexDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
}

// ---- Decoding ------------------------------------------------------------

// The unit as a UTF-16 unit: a byte of a code page's text (never a whole
// character when it is 0x80 or above) only ever compares with ASCII.
inline char16_t Wide(char unit) { return static_cast<char16_t>(static_cast<unsigned char>(unit)); }
inline char16_t Wide(char16_t unit) { return unit; }

#if defined(__SSE2__)
// The lanes of block that hold unit, as all-ones units.
template <typename Unit>
__m128i Matches(__m128i block, Unit unit) {
    if constexpr (sizeof(Unit) == 1) {
        return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(unit)));
    } else {
        return _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(unit)));
    }
}

// Writes the sixteen bytes of block at out as sixteen UTF-16 units, each
// byte zero-extended: right for ASCII only, so what other bytes give there
// the caller leaves out of its text or writes over.
inline void StoreWidened(char16_t* out, __m128i block) {
    const __m128i zeroes = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(block, zeroes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(block, zeroes));
}
#endif

// The first unit of text from position on that is one of stops, or the
// text's size when none is. A block of 16 bytes at a time where SSE2 is
// at hand (every x86-64): reading a hive is mostly scanning its lines for
// line ends and quoted texts for their closing quote. The blocks may reach
// past the text's end up to readable units from its start (the rest of
// the buffer the text lies in), so that a short text needs no unit by
// unit loop; what is found there counts as not found.
template <typename Unit, Unit... stops>
size_t FindAny(std::basic_string_view<Unit> text, size_t position, size_t readable) {
    const Unit* units = text.data();
    const size_t size = text.size();
    if (position >= size) {
        return position;
    }
#if defined(__SSE2__)
    constexpr size_t kLanes = sizeof(__m128i) / sizeof(Unit);
    while (readable - position >= kLanes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + position));
        const __m128i found = (... | Matches<Unit>(block, stops));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (mask != 0) {
            return std::min(size, position + static_cast<size_t>(__builtin_ctz(mask)) / sizeof(Unit));
        }
        position += kLanes;
        if (position >= size) {
            return size;
        }
    }
#else
    static_cast<void>(readable);
#endif
    while (position < size && ((units[position] != stops) && ...)) {
        ++position;
    }
    return position;
}

// Where the line that holds text[position] ends, and where the next one
// starts: a line ends at LF, CR LF or a CR alone.
template <typename Unit>
size_t LineEnd(std::basic_string_view<Unit> text, size_t position, size_t* next) {
    const size_t end = FindAny<Unit, Unit('\n'), Unit('\r')>(text, position, text.size());
    *next = end + 1;
    if (end + 1 < text.size() && text[end] == Unit('\r') && text[end + 1] == Unit('\n')) {
        *next = end + 2;
    }
    return end;
}

// The length of the longest start that left and right share.
template <typename Unit>
size_t CommonPrefix(std::basic_string_view<Unit> left, std::basic_string_view<Unit> right) {
    const size_t common = std::min(left.size(), right.size());
    size_t at = 0;
#if defined(__SSE2__)
    constexpr size_t kLanes = sizeof(__m128i) / sizeof(Unit);
    for (; common - at >= kLanes; at += kLanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left.data() + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right.data() + at));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
        if (differ != 0) {
            return at + static_cast<size_t>(__builtin_ctz(differ)) / sizeof(Unit);
        }
    }
#endif
    while (at < common && left[at] == right[at]) {
        ++at;
    }
    return at;
}

template <typename Unit>
bool SameUnits(std::basic_string_view<Unit> left, std::basic_string_view<Unit> right) {
    return left.size() == right.size() &&
           (left.empty() || std::memcmp(left.data(), right.data(), left.size() * sizeof(Unit)) == 0);
}

// Whether text spells the ASCII word.
template <typename Unit>
bool IsWord(std::basic_string_view<Unit> text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if (Wide(text[i]) != Wide(word[i])) {
            return false;
        }
    }
    return true;
}

// The 1-based number of the line that holds text[position].
template <typename Unit>
size_t LineOf(std::basic_string_view<Unit> text, size_t position) {
    size_t line = 1;
    size_t start = 0;
    for (;;) {
        size_t next = 0;
        size_t end = LineEnd(text, start, &next);
        if (position <= end || next >= text.size()) {
            return line;
        }
        start = next;
        ++line;
    }
}

// Converts bytes in the code page to UTF-16 into out, which has room for
// one unit a byte, with the platform's own conversion, refusing bytes that
// are not text in it. ASCII, which is itself in every code page the reader
// meets and most of any hive, is widened here, sixteen bytes at a time
// where SSE2 is at hand and eight where it is not; only the runs of other
// bytes go through the conversion (a run cannot cut a character: no byte of
// a multi-byte character is ASCII). Returns the units written, or npos.
// bytes holds at most INT_MAX bytes.
size_t ConvertInto(UINT codePage, std::string_view bytes, char16_t* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t written = 0;
    size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        if (size - i >= 16) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            // A byte at 0x80 or above has its top bit set.
            if (_mm_movemask_epi8(sixteen) == 0) {
                StoreWidened(out + written, sixteen);
                written += 16;
                i += 16;
                continue;
            }
        }
#endif
        if (i + 8 <= size) {
            uint64_t eight = 0;
            std::memcpy(&eight, in + i, 8);
            // No byte of the eight at 0x80 or above.
            if ((eight & 0x8080808080808080ull) == 0) {
                for (size_t k = 0; k < 8; ++k) {
                    out[written + k] = static_cast<char16_t>(in[i + k]);
                }
                written += 8;
                i += 8;
                continue;
            }
        }
        if (in[i] < 0x80) {
            out[written++] = static_cast<char16_t>(in[i++]);
            continue;
        }
        size_t start = i;
        while (i < size && in[i] >= 0x80) {
            ++i;
        }
        int length = static_cast<int>(i - start);
        int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data() + start, length,
                                        out + written, length);
        if (units <= 0) {
            return std::string_view::npos;
        }
        written += static_cast<size_t>(units);
    }
    return written;
}

// ConvertInto for a whole text into wide.
bool ConvertCodePage(UINT codePage, std::string_view bytes, std::u16string& wide) {
    wide.clear();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    // A byte never becomes more than one UTF-16 unit.
    wide.resize(bytes.size());
    size_t written = ConvertInto(codePage, bytes, wide.data());
    if (written == std::string_view::npos) {
        return false;
    }
    wide.resize(written);
    return true;
}

// Whether the file's first line is the REGEDIT4 header, whose file is text
// in the ANSI code page.
bool IsRegedit4(std::string_view bytes) {
    size_t next = 0;
    std::string_view line = bytes.substr(0, LineEnd(bytes, 0, &next));
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    return line == kRegedit4Header;
}

// UTF-16LE after a byte-order mark; anything else is UTF-8 (a byte-order
// mark allowed) or, under the REGEDIT4 header, the ANSI code page.
bool Decode(std::string_view bytes, std::u16string& text, bool* ansi, RegFileError* error) {
    *ansi = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) {
            error->line = 0;
            error->reason = "the UTF-16 text ends in half a character";
            return false;
        }
        text.resize(bytes.size() / 2);
        for (size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        }
        return true;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    *ansi = IsRegedit4(bytes);
    UINT codePage = *ansi ? CP_ACP : CP_UTF8;
    if (ConvertCodePage(codePage, bytes, text)) {
        return true;
    }
    // Only on failure: find the line at fault. No line end byte is part of
    // a multi-byte character, so each line converts on its own.
    error->line = 0;
    error->reason = *ansi ? "the text is not valid in the ANSI code page" : "the text is not valid UTF-8";
    std::u16string lineText;
    size_t number = 1;
    for (size_t start = 0; start < bytes.size(); ++number) {
        size_t next = 0;
        size_t end = LineEnd(bytes, start, &next);
        if (!ConvertCodePage(codePage, bytes.substr(start, end - start), lineText)) {
            error->line = number;
            break;
        }
        start = next;
    }
    return false;
}

// ---- Reading ---------------------------------------------------------------

// A UTF-16 file is decoded a piece at a time into one buffer as the lines
// are read, instead of whole into a second copy of the file: a piece is
// about this many bytes, up to and including a line feed, so that no line
// spans two pieces. A file of a code page's text is read as it lies, after
// a check of its text piece by piece (in the same pieces, so that the same
// files are refused); only the names and texts it holds are converted.
constexpr size_t kPieceBytes = 64 * 1024;

// Where the piece that starts at rest's start ends.
size_t PieceEnd(std::string_view rest, bool utf16) {
    if (utf16) {
        for (size_t at = kPieceBytes; at + 1 < rest.size(); at += 2) {
            if (rest[at] == '\n' && rest[at + 1] == 0) {
                return at + 2;
            }
        }
        return rest.size();
    }
    if (rest.size() <= kPieceBytes) {
        return rest.size();
    }
    size_t feed = rest.find('\n', kPieceBytes);
    return feed == std::string_view::npos ? rest.size() : feed + 1;
}

// Whether bytes are text in codePage without a NUL: what decoding them
// piece by piece with ConvertInto accepts. ASCII is passed over 32 bytes
// at a time where it can; runs of other bytes are converted into scratch.
bool IsText(std::string_view bytes, UINT codePage, std::u16string& scratch) {
    for (std::string_view rest = bytes; !rest.empty();) {
        const size_t take = PieceEnd(rest, false);
        if (take > static_cast<size_t>(INT_MAX)) {
            return false;
        }
        const auto* in = reinterpret_cast<const unsigned char*>(rest.data());
        size_t i = 0;
        while (i < take) {
#if defined(__SSE2__)
            const __m128i zeroes = _mm_setzero_si128();
            while (take - i >= 32) {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
                // A byte at 0x80 or above has its top bit set, and so has
                // the comparison's answer for a byte that is 0.
                const __m128i odd = _mm_or_si128(_mm_or_si128(low, high),
                                                 _mm_or_si128(_mm_cmpeq_epi8(low, zeroes), _mm_cmpeq_epi8(high, zeroes)));
                if (_mm_movemask_epi8(odd) != 0) {
                    break;
                }
                i += 32;
            }
            if (i >= take) {
                break;
            }
#endif
            if (in[i] == 0) {
                return false;
            }
            if (in[i] < 0x80) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < take && in[i] >= 0x80) {
                ++i;
            }
            const int length = static_cast<int>(i - start);
            scratch.resize(static_cast<size_t>(length));
            if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, rest.data() + start, length, scratch.data(),
                                    length) <= 0) {
                return false;
            }
        }
        rest.remove_prefix(take);
    }
    return true;
}

// A UTF-16 text kept from line to line whose room grows without being
// cleared first, with room for a block of units past its end, so that
// ASCII is widened straight into it a block at a time.
class WideText {
public:
    static constexpr size_t kSlack = 16;

    std::u16string_view view() const { return std::u16string_view(units_.get(), size_); }
    const char16_t* data() const { return units_.get(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Room for count units after the text, and kSlack more that may be
    // written over. Throws std::bad_alloc, the text then as it was.
    char16_t* room(size_t count) {
        if (capacity_ - size_ < count + kSlack) {
            const size_t capacity = std::max(capacity_ * 2, size_ + count + kSlack);
            std::unique_ptr<char16_t[]> grown(new char16_t[capacity]);
            if (size_ != 0) {
                std::memcpy(grown.get(), units_.get(), size_ * sizeof(char16_t));
            }
            units_ = std::move(grown);
            capacity_ = capacity;
        }
        return units_.get() + size_;
    }
    // Makes count units written into the room part of the text.
    void grow(size_t count) { size_ += count; }
    void push_back(char16_t unit) {
        *room(1) = unit;
        ++size_;
    }
    void append(std::u16string_view text) {
        char16_t* at = room(text.size());
        if (!text.empty()) {
            std::memcpy(at, text.data(), text.size() * sizeof(char16_t));
        }
        size_ += text.size();
    }

private:
    std::unique_ptr<char16_t[]> units_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Writes bytes widened at out, which has room for WideText::kSlack units
// more, when they are all ASCII, and tells whether they were. Sixteen
// bytes at a time while readable bytes from the start of bytes (those of
// the buffer they lie in) allow it.
bool WidenAscii(std::string_view bytes, size_t readable, char16_t* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t i = 0;
#if defined(__SSE2__)
    static_assert(WideText::kSlack >= 16);
    for (; i < size && readable - i >= 16; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (size - i < 16) {
            high &= (1u << (size - i)) - 1;  // the bytes past the end are not the text's
        }
        if (high != 0) {
            return false;
        }
        StoreWidened(out + i, block);
    }
#else
    static_cast<void>(readable);
#endif
    for (; i < size; ++i) {
        if (in[i] >= 0x80) {
            return false;
        }
        out[i] = static_cast<char16_t>(in[i]);
    }
    return true;
}

// A name of the last key line: where it ends in the line's path (the text
// after the root's name), the key it led to and that key's depth.
struct KeyLineStep {
    size_t end;
    HiveKey* key;
    size_t depth;
};

// The reader of a file of Unit: char16_t for UTF-16, char for a code page's
// text (UTF-8, or the ANSI code page under the REGEDIT4 header).
template <typename Unit>
struct RegFileReader {
    using View = std::basic_string_view<Unit>;
    static constexpr bool kWide = sizeof(Unit) == sizeof(char16_t);

    std::string_view rest;  // the bytes not read yet
    UINT codePage = CP_UTF8;
    bool lineFeedsOnly = false;  // a text without a CR, whose lines end at a line feed
    bool textFault = false;  // a piece was not text or held a NUL
    std::u16string piece;    // the decoded piece of a UTF-16 file (its room; text is the part in use)
    View text;
    size_t next = 0;  // where the next line starts
    size_t lineNumber = 0;
    View line;            // the current line without its line end
    size_t position = 0;  // in line
    bool ansi = false;    // a REGEDIT4 file
    std::u16string_view rootName;
    std::u16string_view shortRootName;
    HiveKey* root = nullptr;
    HiveKey* key = nullptr;  // the key that value lines belong to
    bool underDeletion = false;  // the last key line deleted a key
    std::basic_string<Unit> lastPath;  // the path of the last key line (none after a deletion)
    std::basic_string<Unit> lastRoot;  // a spelling of the root found to name it, or none yet
    std::vector<KeyLineStep> lastSteps;
    RegFileError* error = nullptr;
    // Buffers kept from value to value, so that a value line allocates
    // only for what the tree keeps.
    WideText name;
    WideText quoted;
    WideText component;
    std::u16string wide;
    std::vector<BYTE> data;
    HiveRoom room;  // where the keys and values read are made
};

// Takes the next piece of the file into reader.text: a UTF-16 piece
// decoded, or the whole of a text already checked. Returns false at the end
// of the file, or with reader.textFault set when a UTF-16 piece holds a NUL
// (which RegFile_parse then names as a whole-file check would).
template <typename Unit>
bool Reader_nextPiece(RegFileReader<Unit>& reader) {
    std::string_view& rest = reader.rest;
    if (rest.empty() || reader.textFault) {
        return false;
    }
    if constexpr (!RegFileReader<Unit>::kWide) {
        reader.text = rest;
        rest = std::string_view();
    } else {
        const size_t take = PieceEnd(rest, true);
        std::string_view bytes = rest.substr(0, take);
        rest.remove_prefix(take);
        const size_t units = bytes.size() / 2;
        if (reader.piece.size() < units) {
            reader.piece.resize(units);
        }
        char16_t* out = reader.piece.data();
        char16_t zero = 1;
        for (size_t i = 0; i < units; ++i) {
            out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
            zero = zero == 0 ? 0 : out[i];
        }
        if (zero == 0) {
            reader.textFault = true;
            return false;
        }
        reader.text = std::u16string_view(out, units);
    }
    reader.next = 0;
    return true;
}

template <typename Unit>
bool Reader_nextLine(RegFileReader<Unit>& reader) {
    if (reader.next >= reader.text.size() && !Reader_nextPiece(reader)) {
        return false;
    }
    size_t next = 0;
    size_t end = 0;
    if constexpr (!RegFileReader<Unit>::kWide) {
        if (reader.lineFeedsOnly) {
            const char* feed = static_cast<const char*>(
                std::memchr(reader.text.data() + reader.next, '\n', reader.text.size() - reader.next));
            end = feed == nullptr ? reader.text.size() : static_cast<size_t>(feed - reader.text.data());
            next = end + 1;
        } else {
            end = LineEnd(reader.text, reader.next, &next);
        }
    } else {
        end = LineEnd(reader.text, reader.next, &next);
    }
    reader.line = reader.text.substr(reader.next, end - reader.next);
    reader.next = next;
    reader.position = 0;
    ++reader.lineNumber;
    return true;
}

template <typename Unit>
bool Reader_fail(RegFileReader<Unit>& reader, const char* reason) {
    reader.error->line = reader.lineNumber;
    reader.error->reason = reason;
    return false;
}

// Appends the UTF-16 form of units of a code page's text to out: ASCII
// widened here, other text converted. Fails, marking the text at fault,
// only if what the check of the text accepted does not convert.
bool Reader_widen(RegFileReader<char>& reader, std::string_view units, WideText& out) {
    if (!units.empty()) {
        // A byte never becomes more than one unit.
        char16_t* at = out.room(units.size());
        const size_t readable = reader.text.size() - static_cast<size_t>(units.data() - reader.text.data());
        if (WidenAscii(units, readable, at)) {
            out.grow(units.size());
            return true;
        }
        const size_t written = ConvertInto(reader.codePage, units, at);
        if (written == std::string_view::npos) {
            reader.textFault = true;
            return false;
        }
        out.grow(written);
    }
    return true;
}

// The UTF-16 form of units: the units themselves in a UTF-16 file, else
// converted into buffer.
template <typename Unit>
bool Reader_asWide(RegFileReader<Unit>& reader, typename RegFileReader<Unit>::View units, WideText& buffer,
                   std::u16string_view* wide) {
    if constexpr (RegFileReader<Unit>::kWide) {
        *wide = units;
        return true;
    } else {
        buffer.clear();
        if (!Reader_widen(reader, units, buffer)) {
            return false;
        }
        *wide = buffer.view();
        return true;
    }
}

template <typename Unit>
void Reader_skipBlanks(RegFileReader<Unit>& reader) {
    while (reader.position < reader.line.size() && IsBlank(Wide(reader.line[reader.position]))) {
        ++reader.position;
    }
}

template <typename Unit>
bool Reader_atEnd(const RegFileReader<Unit>& reader) {
    return reader.position >= reader.line.size();
}

template <typename Unit>
char16_t Reader_peek(const RegFileReader<Unit>& reader) {
    return Reader_atEnd(reader) ? u'\0' : Wide(reader.line[reader.position]);
}

template <typename Unit>
bool Reader_startsWith(const RegFileReader<Unit>& reader, std::string_view word) {
    return IsWord(reader.line.substr(reader.position, word.size()), word);
}

// Blanks and an optional comment up to the end of the line.
template <typename Unit>
bool Reader_expectEnd(RegFileReader<Unit>& reader) {
    Reader_skipBlanks(reader);
    if (Reader_atEnd(reader) || Reader_peek(reader) == u';') {
        return true;
    }
    return Reader_fail(reader, "unexpected text after the value");
}

// Widens the bytes of line, a code page's text, from position on into out
// up to the first quote or backslash, or the line's end, and returns where
// it stopped; npos when a run of other than ASCII does not convert. The
// scan for the stop and the widening go together sixteen bytes at a time,
// as far as readable bytes from the line's start allow.
size_t WidenToStop(std::string_view line, size_t position, size_t readable, UINT codePage, WideText& out) {
    const auto* in = reinterpret_cast<const unsigned char*>(line.data());
    size_t at = position;
    for (;;) {
        char16_t* room = out.room(line.size() - std::min(at, line.size()));
        size_t written = 0;
#if defined(__SSE2__)
        static_assert(WideText::kSlack >= 16);
        bool stopped = false;
        while (at < line.size() && readable - at >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
            // The top bit of a byte of other than ASCII, or of the answer for
            // a quote or a backslash.
            const __m128i stops = _mm_or_si128(block, _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                                 _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
            StoreWidened(room + written, block);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            const size_t step = mask != 0 ? static_cast<size_t>(__builtin_ctz(mask)) : 16;
            at += step;
            written += step;
            if (mask != 0) {
                stopped = true;
                break;
            }
        }
        if (at > line.size()) {
            // The block reached past the line: what lies there is not its.
            written -= at - line.size();
            at = line.size();
        }
        if (!stopped) {
#else
        static_cast<void>(readable);
        {
#endif
            while (at < line.size() && in[at] < 0x80 && in[at] != '"' && in[at] != '\\') {
                room[written++] = static_cast<char16_t>(in[at++]);
            }
        }
        out.grow(written);
        if (at >= line.size() || in[at] < 0x80) {
            return at;
        }
        // A run of other bytes, which cannot end inside a character.
        size_t end = at;
        while (end < line.size() && in[end] >= 0x80) {
            ++end;
        }
        const size_t units = ConvertInto(codePage, line.substr(at, end - at), out.room(end - at));
        if (units == std::string_view::npos) {
            return std::string_view::npos;
        }
        out.grow(units);
        at = end;
    }
}

// A double-quoted text at the current position, with the escapes the
// registry editor writes: \\ and \" for themselves, \n and \r for the
// line ends (its exports hold them). It skips a value with any other
// escape, so a file holding one is not read. *text is the text: a view of
// the line when it holds no escape and is UTF-16, else of buffer, which
// holds it unescaped; *escaped tells whether it held an escape.
template <typename Unit>
bool Reader_quoted(RegFileReader<Unit>& reader, WideText& buffer, std::u16string_view* text, bool* escaped) {
    buffer.clear();
    *escaped = false;
    const typename RegFileReader<Unit>::View line = reader.line;
    // The line lies in the text read, which may be read to its end.
    const size_t readable = reader.text.size() - static_cast<size_t>(line.data() - reader.text.data());
    size_t position = reader.position + 1;  // after the opening quote
    for (;;) {
        size_t stop = 0;
        if constexpr (RegFileReader<Unit>::kWide) {
            stop = FindAny<Unit, Unit('"'), Unit('\\')>(line, position, readable);
        } else {
            stop = WidenToStop(line, position, readable, reader.codePage, buffer);
            if (stop == std::string_view::npos) {
                reader.textFault = true;
                return false;
            }
        }
        reader.position = stop + 1;
        if (stop >= line.size() || (line[stop] == Unit('\\') && stop + 1 >= line.size())) {
            return Reader_fail(reader, "a quoted text has no closing quote");
        }
        if constexpr (RegFileReader<Unit>::kWide) {
            const std::u16string_view run = line.substr(position, stop - position);
            if (line[stop] == Unit('"') && !*escaped) {
                *text = run;
                return true;
            }
            buffer.append(run);
        }
        if (line[stop] == Unit('"')) {
            *text = buffer.view();
            return true;
        }
        char16_t unit = Wide(line[stop + 1]);
        if (unit == u'n') {
            unit = u'\n';
        } else if (unit == u'r') {
            unit = u'\r';
        } else if (unit != u'\\' && unit != u'"') {
            return Reader_fail(reader, "a quoted text holds an escape other than \\\\, \\\", \\n and \\r");
        }
        buffer.push_back(unit);
        *escaped = true;
        position = stop + 2;
    }
}

template <typename Unit>
bool Reader_keyLine(RegFileReader<Unit>& reader) {
    using View = typename RegFileReader<Unit>::View;
    View line = reader.line.substr(reader.position);
    size_t close = line.rfind(Unit(']'));
    if (close == View::npos) {
        return Reader_fail(reader, "a key line has no closing bracket");
    }
    for (size_t i = close + 1; i < line.size(); ++i) {
        if (!IsBlank(Wide(line[i]))) {
            return Reader_fail(reader, "unexpected text after a key line");
        }
    }
    View inner = line.substr(1, close - 1);
    bool deletion = !inner.empty() && inner.front() == Unit('-');
    if (deletion) {
        inner.remove_prefix(1);
    }
    size_t separator = FindAny<Unit, Unit('\\')>(inner, 0, inner.size());
    View rootName = inner.substr(0, separator);
    // Key lines mostly spell the root as the one before did.
    if (reader.lastRoot.empty() || !SameUnits(rootName, View(reader.lastRoot))) {
        std::u16string_view wide;
        if (!Reader_asWide(reader, rootName, reader.component, &wide)) {
            return false;
        }
        if (!HiveName_equal(wide, reader.rootName) && !HiveName_equal(wide, reader.shortRootName)) {
            return Reader_fail(reader, "a key lies outside the root of this hive");
        }
        reader.lastRoot.assign(rootName);
    }
    View path = separator >= inner.size() ? View() : inner.substr(separator);
    View rest = path;
    HiveKey* key = reader.root;
    size_t depth = 0;
    // A key line mostly repeats the start of the one before: the names they
    // share, checked and found then, lead to the same key now.
    std::vector<KeyLineStep>& steps = reader.lastSteps;
    size_t kept = 0;
    size_t common = 0;
    if (!deletion) {
        common = CommonPrefix(path, View(reader.lastPath));
        for (size_t i = steps.size(); i > 0; --i) {
            size_t end = steps[i - 1].end;
            if (end <= common && (end == path.size() || path[end] == Unit('\\'))) {
                kept = i;
                key = steps[i - 1].key;
                depth = steps[i - 1].depth;
                rest = path.substr(end);
                break;
            }
        }
    }
    steps.resize(kept);
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the backslash
        size_t end = FindAny<Unit, Unit('\\')>(rest, 0, rest.size());
        View units = rest.substr(0, end);
        rest = end >= rest.size() ? View() : rest.substr(end);
        if (units.empty()) {
            continue;  // doubled and trailing backslashes separate nothing
        }
        std::u16string_view component;
        if (!Reader_asWide(reader, units, reader.component, &component)) {
            return false;
        }
        if (component.size() > kHiveMaxKeyNameLength) {
            return Reader_fail(reader, "a key name is longer than 255 characters");
        }
        // Text converted from a code page holds only what a name may
        // hold: the check of the text refused a NUL, a line holds no line
        // end, and a conversion pairs its surrogates.
        if (RegFileReader<Unit>::kWide && !HiveName_isStorable(component)) {
            return Reader_fail(reader, "a key name holds a character a key name cannot hold");
        }
        if (++depth > kHiveMaxDepth) {
            return Reader_fail(reader, "keys are nested too deeply");
        }
        if (deletion) {
            key = key == nullptr ? nullptr : HiveKey_findSubkey(*key, component);
        } else {
            bool created = false;
            key = HiveKey_addSubkey(*key, component, &created, &reader.room);
            steps.push_back({path.size() - rest.size(), key, depth});
        }
    }
    if (deletion) {
        // The keys it removed may be those the last line led to.
        reader.lastPath.clear();
    } else {
        // Only what follows the part shared with the last path is new.
        reader.lastPath.resize(common);
        reader.lastPath.append(path.substr(common));
    }
    if (deletion) {
        if (depth == 0) {
            return Reader_fail(reader, "a deletion names the root itself");
        }
        if (key != nullptr) {
            HiveKey_removeSubkey(*key->parent, *key);
        }
        reader.key = nullptr;
    } else {
        reader.key = key;
    }
    reader.underDeletion = deletion;
    return true;
}

// After a continuation backslash: the next line that is neither blank nor
// a comment holds more bytes. Anything else there (a new value or key, a
// lone backslash) would make the registry editor drop the value read so
// far, so the file is corrupt at that line.
template <typename Unit>
bool Reader_continue(RegFileReader<Unit>& reader) {
    size_t continuedLine = reader.lineNumber;
    while (Reader_nextLine(reader)) {
        Reader_skipBlanks(reader);
        char16_t first = Reader_peek(reader);
        if (Reader_atEnd(reader) || first == u';' || first == u'#') {
            continue;
        }
        if (HexDigit(first) >= 0) {
            return true;
        }
        if (first == u'\\') {
            return Reader_fail(reader, "a line of a continued value holds no bytes");
        }
        if (first == u'"' || first == u'@' || first == u'[') {
            return Reader_fail(reader, "a continued value is followed by a new entry instead of more bytes");
        }
        return Reader_fail(reader, "a byte of hex data is not hexadecimal");
    }
    reader.lineNumber = continuedLine;
    return Reader_fail(reader, "the file ends inside a continued value");
}

// Comma-separated bytes of one or two hex digits, blanks allowed after a
// comma. A line that ends in a backslash right after a comma continues on
// the next line that is neither blank nor a comment.
template <typename Unit>
bool Reader_hexList(RegFileReader<Unit>& reader, std::vector<BYTE>& data) {
    Reader_skipBlanks(reader);
    if (Reader_atEnd(reader) || Reader_peek(reader) == u';') {
        return true;  // no bytes
    }
    for (;;) {
        int high = HexDigit(Reader_peek(reader));
        if (high < 0) {
            return Reader_fail(reader, Reader_peek(reader) == u'\\' ? "a continuation backslash does not follow a comma"
                                                                     : "a byte of hex data is not hexadecimal");
        }
        ++reader.position;
        int low = HexDigit(Reader_peek(reader));
        if (low >= 0) {
            data.push_back(static_cast<BYTE>(high * 16 + low));
            ++reader.position;
        } else {
            data.push_back(static_cast<BYTE>(high));
        }
        char16_t after = Reader_peek(reader);
        if (after == u',') {
            ++reader.position;
            Reader_skipBlanks(reader);
            after = Reader_peek(reader);
            if (Reader_atEnd(reader) || after == u';') {
                return true;  // a comma after the last byte
            }
            if (after == u'\\') {
                ++reader.position;
                if (!Reader_expectEnd(reader) || !Reader_continue(reader)) {
                    return false;
                }
            }
            continue;
        }
        if (after == u'\\') {
            return Reader_fail(reader, "a continuation backslash does not follow a comma");
        }
        Reader_skipBlanks(reader);
        if (Reader_atEnd(reader) || Reader_peek(reader) == u';') {
            return true;
        }
        if (Reader_peek(reader) == u',') {
            return Reader_fail(reader, "a blank stands before a comma in hex data");
        }
        if (Reader_peek(reader) == u'\\') {
            return Reader_fail(reader, "a continuation backslash does not follow a comma");
        }
        return Reader_fail(reader, "bytes of hex data are not separated by commas");
    }
}

template <typename Unit>
bool Reader_hexNumber(RegFileReader<Unit>& reader, size_t maxDigits, uint32_t& number) {
    size_t digits = 0;
    number = 0;
    while (digits < maxDigits + 1 && HexDigit(Reader_peek(reader)) >= 0) {
        number = number * 16 + static_cast<uint32_t>(HexDigit(Reader_peek(reader)));
        ++reader.position;
        ++digits;
    }
    return digits >= 1 && digits <= maxDigits;
}

void AppendUtf16Bytes(std::vector<BYTE>& data, std::u16string_view text) {
    size_t start = data.size();
    data.resize(start + text.size() * 2);
    if constexpr (std::endian::native == std::endian::little) {
        if (!text.empty()) {
            std::memcpy(data.data() + start, text.data(), text.size() * 2);
        }
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        data[start + 2 * i] = static_cast<BYTE>(text[i] & 0xFF);
        data[start + 2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
}

// In a REGEDIT4 file, hex(2) and hex(7) data are text in the ANSI code
// page, one byte a character, which the registry editor stores as UTF-16.
template <typename Unit>
bool Reader_convertAnsiData(RegFileReader<Unit>& reader, size_t valueLine) {
    std::string_view bytes(reinterpret_cast<const char*>(reader.data.data()), reader.data.size());
    if (!ConvertCodePage(CP_ACP, bytes, reader.wide)) {
        reader.lineNumber = valueLine;
        return Reader_fail(reader, "hex data of a REGEDIT4 text is not valid in the ANSI code page");
    }
    reader.data.clear();
    AppendUtf16Bytes(reader.data, reader.wide);
    return true;
}

template <typename Unit>
bool Reader_valueLine(RegFileReader<Unit>& reader) {
    size_t valueLine = reader.lineNumber;
    std::u16string_view name;
    bool escaped = false;
    if (Reader_peek(reader) == u'@') {
        ++reader.position;
    } else if (!Reader_quoted(reader, reader.name, &name, &escaped)) {
        return false;
    }
    Reader_skipBlanks(reader);
    if (Reader_peek(reader) != u'=') {
        return Reader_fail(reader, "a value name is not followed by '='");
    }
    ++reader.position;
    Reader_skipBlanks(reader);
    if (reader.key == nullptr) {
        return Reader_fail(reader, reader.underDeletion ? "a value stands under a key deletion"
                                                        : "a value stands outside any key");
    }
    if (name.size() > kHiveMaxValueNameLength) {
        return Reader_fail(reader, "a value name is longer than 16383 characters");
    }
    // As key names (see Reader_keyLine); an escape can put a line end into
    // a name of any file.
    if ((RegFileReader<Unit>::kWide || escaped) && !HiveName_isStorable(name)) {
        return Reader_fail(reader, "a value name holds a character a value name cannot hold");
    }

    if (Reader_peek(reader) == u'-') {
        ++reader.position;
        if (!Reader_expectEnd(reader)) {
            return false;
        }
        HiveKey_deleteValue(*reader.key, name);
        return true;
    }
    DWORD type = 0;
    std::vector<BYTE>& data = reader.data;
    data.clear();
    if (Reader_peek(reader) == u'"') {
        std::u16string_view text;
        bool textEscaped = false;
        if (!Reader_quoted(reader, reader.quoted, &text, &textEscaped) || !Reader_expectEnd(reader)) {
            return false;
        }
        type = 1;  // REG_SZ, stored with its terminator
        WideText& stored = reader.quoted;
        if (text.data() != stored.data()) {
            stored.clear();
            stored.append(text);
        }
        stored.push_back(0);
        if constexpr (std::endian::native == std::endian::little) {
            HiveKey_setValue(*reader.key, name, type,
                             std::span<const BYTE>(reinterpret_cast<const BYTE*>(stored.data()), stored.size() * 2),
                             &reader.room);
            return true;
        }
        AppendUtf16Bytes(data, stored.view());
    } else if (Reader_startsWith(reader, "dword:")) {
        reader.position += 6;
        Reader_skipBlanks(reader);
        uint32_t number = 0;
        if (!Reader_hexNumber(reader, 8, number)) {
            return Reader_fail(reader, "a dword is not one to eight hex digits");
        }
        if (!Reader_expectEnd(reader)) {
            return false;
        }
        type = 4;  // REG_DWORD
        for (int shift = 0; shift < 32; shift += 8) {
            data.push_back(static_cast<BYTE>(number >> shift));
        }
    } else if (Reader_startsWith(reader, "hex")) {
        reader.position += 3;
        type = 3;  // REG_BINARY
        if (Reader_peek(reader) == u'(') {
            ++reader.position;
            uint32_t number = 0;
            if (!Reader_hexNumber(reader, 8, number) || Reader_peek(reader) != u')') {
                return Reader_fail(reader, "a hex(type) does not give its type in hex digits");
            }
            ++reader.position;
            type = number;
        }
        if (Reader_peek(reader) != u':') {
            return Reader_fail(reader, "hex data does not start with ':'");
        }
        ++reader.position;
        // The bytes may continue on lines of the next piece, which takes
        // the place of the line that holds the name.
        if (name.data() != reader.name.data()) {
            reader.name.clear();
            reader.name.append(name);
            name = reader.name.view();
        }
        if (!Reader_hexList(reader, data)) {
            return false;
        }
        if (reader.ansi && (type == 2 || type == 7) && !Reader_convertAnsiData(reader, valueLine)) {
            return false;
        }
    } else {
        return Reader_fail(reader, "the data of a value is of no known form");
    }
    HiveKey_setValue(*reader.key, name, type, data, &reader.room);
    return true;
}

template <typename Unit>
bool Reader_header(RegFileReader<Unit>& reader) {
    if (!Reader_nextLine(reader)) {
        return true;  // an empty file is an empty hive
    }
    typename RegFileReader<Unit>::View line = reader.line;
    while (!line.empty() && IsBlank(Wide(line.front()))) line.remove_prefix(1);
    while (!line.empty() && IsBlank(Wide(line.back()))) line.remove_suffix(1);
    if (reader.ansi || IsWord(line, kHeaderUtf8)) {
        return true;  // IsRegedit4 saw the REGEDIT4 header of an ANSI text
    }
    if (IsWord(line, kRegedit4Header)) {
        return Reader_fail(reader, "a REGEDIT4 file is ANSI text, not UTF-16");
    }
    return Reader_fail(reader, "the first line is not \"Windows Registry Editor Version 5.00\"");
}

std::u16string_view ShortRootName(std::u16string_view rootName) {
    if (HiveName_equal(rootName, u"HKEY_LOCAL_MACHINE")) return u"HKLM";
    if (HiveName_equal(rootName, u"HKEY_CURRENT_USER")) return u"HKCU";
    if (HiveName_equal(rootName, u"HKEY_USERS")) return u"HKU";
    if (HiveName_equal(rootName, u"HKEY_CLASSES_ROOT")) return u"HKCR";
    return rootName;
}

// ---- Writing ---------------------------------------------------------------

// The text being written: a buffer that only grows, of which the first
// size() bytes are the text, so that room is made without clearing it and
// the text is written straight into it.
class TextOut {
public:
    size_t size() const { return used_; }
    std::string_view view() const { return std::string_view(buffer_.data(), used_); }
    void clear() { used_ = 0; }
    // Room for bytes more; what is written there becomes text with end().
    char* room(size_t bytes) {
        if (buffer_.size() - used_ < bytes) {
            buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
        }
        return buffer_.data() + used_;
    }
    void end(const char* at) { used_ = static_cast<size_t>(at - buffer_.data()); }
    void push_back(char byte) {
        *room(1) = byte;
        ++used_;
    }
    void append(std::string_view text) {
        char* at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
    }

private:
    std::string buffer_;
    size_t used_ = 0;
};

// Bytes that UTF-8 (with a backslash before some units) takes at most for
// each UTF-16 unit: three for a unit of the BMP, four for a pair.
constexpr size_t kMaxBytesPerUnit = 3;

// Writes the UTF-8 form of text at out, a backslash before each backslash
// and double quote when escape is set; returns the end. out must have room
// for kMaxBytesPerUnit bytes a unit.
char* EncodeUtf8(char* out, std::u16string_view text, bool escape) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t point = text[i];
        if (point < 0x80) {
            if (escape && (point == u'\\' || point == u'"')) {
                *out++ = '\\';
            }
            *out++ = static_cast<char>(point);
            continue;
        }
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = 0xFFFD;  // never stored in a name; strings holding one are written as hex
        }
        if (point < 0x800) {
            *out++ = static_cast<char>(0xC0 | (point >> 6));
            *out++ = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (point >> 12));
            *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (point >> 18));
            *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

// Appends the UTF-8 form of text, written straight into room made for the
// longest it can be.
void AppendUtf8(std::string& out, std::u16string_view text) {
    const size_t at = out.size();
    out.resize(at + text.size() * kMaxBytesPerUnit);
    char* end = EncodeUtf8(out.data() + at, text, false);
    out.resize(static_cast<size_t>(end - out.data()));
}

// Appends the text quoted and escaped; returns its length in UTF-16 units,
// which is how the registry editor measures its lines.
size_t AppendQuoted(TextOut& out, std::u16string_view text) {
    char* begin = out.room(2 + text.size() * kMaxBytesPerUnit);
    *begin = '"';
    char* end = EncodeUtf8(begin + 1, text, true);
    *end++ = '"';
    out.end(end);
    // The text's units, a backslash for each one escaped, the two quotes.
    size_t escapes = 0;
    for (char16_t unit : text) {
        escapes += unit == u'\\' || unit == u'"' ? 1 : 0;
    }
    return text.size() + escapes + 2;
}

char16_t UnitAt(std::span<const BYTE> data, size_t index) {
    return static_cast<char16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

// Gives the text of a REG_SZ value when the quoted form gives back exactly
// its bytes: UTF-16 text with one terminator at the end that a line of the
// file holds as it holds a name (no other NUL, no line end, no unpaired
// surrogate). text is the caller's, kept from value to value so that its
// room is reused.
bool QuotedText(const HiveValue& value, std::u16string& text) {
    std::span<const BYTE> data = value.data;
    if (value.type != 1 || data.size() < 2 || data.size() % 2 != 0 || UnitAt(data, data.size() / 2 - 1) != 0) {
        return false;
    }
    text.resize(data.size() / 2 - 1);
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = UnitAt(data, i);
    }
    return HiveName_isStorable(text);
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(TextOut& out, BYTE byte) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
}

void AppendValue(TextOut& out, const HiveValue& value, std::u16string& text) {
    size_t column = 0;
    if (value.name.empty()) {
        out.push_back('@');
        column = 1;
    } else {
        column = AppendQuoted(out, value.name);
    }
    out.push_back('=');
    ++column;

    if (QuotedText(value, text)) {
        AppendQuoted(out, text);
        out.push_back('\n');
        return;
    }
    if (value.type == 4 && value.data.size() == 4) {
        out.append("dword:");
        for (size_t i = 4; i > 0; --i) {
            AppendHexByte(out, value.data[i - 1]);
        }
        out.push_back('\n');
        return;
    }
    if (value.type == 3) {
        out.append("hex:");
        column += 4;
    } else {
        char type[16];
        size_t length = 0;
        DWORD rest = value.type;
        do {
            type[length++] = kHexDigits[rest & 0xF];
            rest >>= 4;
        } while (rest != 0);
        out.append("hex(");
        while (length > 0) {
            out.push_back(type[--length]);
            ++column;
        }
        out.append("):");
        column += 6;
    }
    for (size_t i = 0; i < value.data.size(); ++i) {
        AppendHexByte(out, value.data[i]);
        column += 2;
        if (i + 1 < value.data.size()) {
            out.push_back(',');
            ++column;
            if (column >= kHexWrapColumn) {
                out.append("\\\n  ");
                column = 2;
            }
        }
    }
    out.push_back('\n');
}

void AppendBlock(TextOut& out, const std::string& path, const HiveKey& key, std::u16string& text) {
    out.push_back('[');
    out.append(path);
    out.append("]\n");
    for (const std::unique_ptr<HiveValue>& value : key.values) {
        AppendValue(out, *value, text);
    }
    out.push_back('\n');
}

// The text of the tree below root, appended to out block by block; after
// each block, once out holds at least pieceBytes, flush(out) is called
// (which empties out or leaves it as it is). Stops when flush returns false.
template <typename Flush>
bool Format(const HiveKey& root, std::u16string_view rootName, TextOut& out, size_t pieceBytes, Flush flush) {
    out.append(kHeaderUtf8);
    out.append("\n\n");
    std::u16string text;
    std::string path;
    AppendUtf8(path, rootName);
    if (!root.values.empty()) {
        AppendBlock(out, path, root, text);
    }
    // Pre-order walk without recursion: each entry is a key whose block is
    // still to be written and the length of its parent's path.
    struct Pending {
        const HiveKey* key;
        size_t parentPathLength;
    };
    std::vector<Pending> pending;
    for (size_t i = root.subkeys.size(); i > 0; --i) {
        pending.push_back({root.subkeys[i - 1].get(), path.size()});
    }
    while (!pending.empty()) {
        Pending current = pending.back();
        pending.pop_back();
        path.resize(current.parentPathLength);
        path.push_back('\\');
        AppendUtf8(path, current.key->name);
        AppendBlock(out, path, *current.key, text);
        if (out.size() >= pieceBytes && !flush(out)) {
            return false;
        }
        for (size_t i = current.key->subkeys.size(); i > 0; --i) {
            pending.push_back({current.key->subkeys[i - 1].get(), path.size()});
        }
    }
    return true;
}

}  // namespace

namespace {

// Names the fault of a file whose reading failed at *error, as a reader
// that decodes the whole file before reading a line would: a text fault
// anywhere (a byte that is not text, a NUL) comes before a grammar fault.
void NameFirstFault(std::string_view bytes, RegFileError* error) {
    std::u16string text;
    bool ansi = false;
    RegFileError textError;
    if (!Decode(bytes, text, &ansi, &textError)) {
        *error = textError;
        return;
    }
    // A NUL ends the registry editor's reading of a line early; no hive
    // file holds one.
    size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) {
        error->line = LineOf(std::u16string_view(text), nul);
        error->reason = "a line holds a NUL character";
    }
}

template <typename Unit>
bool ReadLines(RegFileReader<Unit>& reader, std::u16string_view rootName, HiveKey& root, RegFileError* error) {
    reader.rootName = rootName;
    reader.shortRootName = ShortRootName(rootName);
    reader.root = &root;
    reader.error = error;
    HiveTimeFreeze loadTime;
    if (!Reader_header(reader)) {
        return false;
    }
    while (Reader_nextLine(reader)) {
        Reader_skipBlanks(reader);
        char16_t first = Reader_peek(reader);
        if (Reader_atEnd(reader) || first == u';' || first == u'#') {
            continue;
        }
        bool parsed = first == u'[' ? Reader_keyLine(reader)
                      : (first == u'"' || first == u'@') ? Reader_valueLine(reader)
                                                         : Reader_fail(reader, "a line is neither a key nor a value");
        if (!parsed) {
            return false;
        }
    }
    return !reader.textFault;
}

}  // namespace

bool RegFile_parse(std::string_view bytes, std::u16string_view rootName, HiveKey& root, RegFileError* error) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        RegFileReader<char16_t> reader;
        reader.rest = bytes.substr(2);
        if (reader.rest.size() % 2 != 0) {
            error->line = 0;
            error->reason = "the UTF-16 text ends in half a character";
            return false;
        }
        if (!ReadLines(reader, rootName, root, error)) {
            NameFirstFault(bytes, error);
            return false;
        }
        return true;
    }
    RegFileReader<char> reader;
    reader.rest = bytes;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        reader.rest.remove_prefix(3);
    }
    reader.ansi = IsRegedit4(reader.rest);
    reader.codePage = reader.ansi ? CP_ACP : CP_UTF8;
    reader.lineFeedsOnly = reader.rest.find('\r') == std::string_view::npos;
    if (!IsText(reader.rest, reader.codePage, reader.wide) || !ReadLines(reader, rootName, root, error)) {
        NameFirstFault(bytes, error);
        return false;
    }
    return true;
}

void RegFile_format(const HiveKey& root, std::u16string_view rootName, std::string& text) {
    TextOut out;
    Format(root, rootName, out, SIZE_MAX, [](TextOut&) { return true; });
    text.append(out.view());
}

bool RegFile_formatPieces(const HiveKey& root, std::u16string_view rootName, size_t pieceBytes,
                          const std::function<bool(std::string_view)>& write) {
    TextOut piece;
    // A block rarely passes a few kilobytes: the piece then never grows.
    piece.room(pieceBytes + 16384);
    auto flush = [&](TextOut& out) {
        bool written = write(out.view());
        out.clear();
        return written;
    };
    if (!Format(root, rootName, piece, pieceBytes, flush)) {
        return false;
    }
    return piece.size() == 0 || write(piece.view());
}
