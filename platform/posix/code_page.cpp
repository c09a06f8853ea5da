// Code-page conversion. The ANSI code page (and the OEM and thread code
// pages with it) is UTF-8, so every conversion is between UTF-8 and UTF-16,
// with the sizes, flags and error numbers of the Windows functions:
//  - a length of -1 takes the text up to and including its terminator;
//  - an output size of 0 asks for the size needed;
//  - too small a buffer gives 0 and 122, the buffer holding the whole
//    characters that fitted (never half of one);
//  - bytes that are not UTF-8 become U+FFFD, one for each maximal invalid
//    subsequence, or fail with 1113 under MB_ERR_INVALID_CHARS;
//  - a lone surrogate becomes U+FFFD, or fails with 1113 under
//    WC_ERR_INVALID_CHARS.
// Explicit CP_UTF8 accepts only the flags Windows accepts for it, so that
// code which works here also works on Windows; the ANSI code page accepts
// the flags of a Windows ANSI code page and has no use for them.
#include "platform/zel_platform.h"

#include <cstring>

namespace {

constexpr UINT kOemCodePage = 1;
constexpr UINT kThreadCodePage = 3;
constexpr DWORD kErrorInvalidFlags = 1004;

constexpr DWORD kMultiByteAnsiFlags = 0x1 | 0x2 | 0x4 | MB_ERR_INVALID_CHARS;  // precomposed, composite, glyph chars
constexpr DWORD kWideAnsiFlags = 0x10 | 0x20 | 0x40 | WC_ERR_INVALID_CHARS | 0x200 | WC_NO_BEST_FIT_CHARS;

constexpr char32_t kReplacement = 0xFFFD;

enum class CodePage { ansi, utf8, unsupported };

CodePage Classify(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case kOemCodePage:
        case kThreadCodePage:
            return CodePage::ansi;
        case CP_UTF8:
            return CodePage::utf8;
        default:
            return CodePage::unsupported;
    }
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// Decodes the UTF-8 character at text[0..length). Sets *consumed to the
// bytes it takes (at least 1) and returns the character, or -1 for an
// invalid sequence, which then covers its maximal invalid subpart.
long DecodeUtf8(const unsigned char* text, size_t length, size_t* consumed) {
    unsigned char lead = text[0];
    *consumed = 1;
    if (lead < 0x80) {
        return lead;
    }
    size_t continuation;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;  // overlong
        if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        value = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;  // overlong
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (size_t i = 1; i <= continuation; ++i) {
        if (i >= length || text[i] < lower || text[i] > upper) {
            *consumed = i;
            return -1;
        }
        value = (value << 6) | (text[i] & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    *consumed = continuation + 1;
    return static_cast<long>(value);
}

size_t Utf8Length(char32_t character) {
    if (character < 0x80) return 1;
    if (character < 0x800) return 2;
    if (character < 0x10000) return 3;
    return 4;
}

void EncodeUtf8(char32_t character, char* out) {
    size_t length = Utf8Length(character);
    if (length == 1) {
        out[0] = static_cast<char>(character);
        return;
    }
    static constexpr unsigned char kLeadMarks[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (character & 0x3F));
        character >>= 6;
    }
    out[0] = static_cast<char>(kLeadMarks[length] | character);
}

}  // namespace

UINT GetACP(void) { return CP_UTF8; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength) {
    CodePage page = Classify(codePage);
    if (page == CodePage::unsupported) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD allowed = page == CodePage::utf8 ? MB_ERR_INVALID_CHARS : kMultiByteAnsiFlags;
    if ((flags & ~allowed) != 0 || (flags & 0x3) == 0x3) {
        return Fail(kErrorInvalidFlags);
    }
    if (multiByte == nullptr || multiByteLength == 0 || wideLength < 0 || (wide == nullptr && wideLength != 0) ||
        static_cast<const void*>(multiByte) == static_cast<const void*>(wide)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t length = multiByteLength < 0 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(multiByte);

    size_t written = 0;
    for (size_t position = 0; position < length;) {
        size_t consumed;
        long decoded = DecodeUtf8(bytes + position, length - position, &consumed);
        if (decoded < 0) {
            if (flags & MB_ERR_INVALID_CHARS) {
                return Fail(ERROR_NO_UNICODE_TRANSLATION);
            }
            decoded = kReplacement;
        }
        position += consumed;
        auto character = static_cast<char32_t>(decoded);
        size_t units = character >= 0x10000 ? 2 : 1;
        if (wideLength != 0) {
            if (written + units > static_cast<size_t>(wideLength)) {
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            }
            if (units == 1) {
                wide[written] = static_cast<WCHAR>(character);
            } else {
                character -= 0x10000;
                wide[written] = static_cast<WCHAR>(0xD800 + (character >> 10));
                wide[written + 1] = static_cast<WCHAR>(0xDC00 + (character & 0x3FF));
            }
        }
        written += units;
    }
    return static_cast<int>(written);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, PBOOL usedDefaultChar) {
    CodePage page = Classify(codePage);
    if (page == CodePage::unsupported) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (page == CodePage::utf8) {
        if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
            return Fail(kErrorInvalidFlags);
        }
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
    } else if ((flags & ~kWideAnsiFlags) != 0) {
        return Fail(kErrorInvalidFlags);
    }
    if (wide == nullptr || wideLength == 0 || multiByteLength < 0 || (multiByte == nullptr && multiByteLength != 0) ||
        static_cast<const void*>(multiByte) == static_cast<const void*>(wide)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t length = 0;
    if (wideLength < 0) {
        while (wide[length] != 0) ++length;
        ++length;
    } else {
        length = static_cast<size_t>(wideLength);
    }

    bool replaced = false;
    size_t written = 0;
    for (size_t position = 0; position < length;) {
        char32_t character = wide[position++];
        if (character >= 0xD800 && character <= 0xDBFF && position < length && wide[position] >= 0xDC00 &&
            wide[position] <= 0xDFFF) {
            character = 0x10000 + ((character - 0xD800) << 10) + (wide[position++] - 0xDC00);
        } else if (character >= 0xD800 && character <= 0xDFFF) {
            if (flags & WC_ERR_INVALID_CHARS) {
                return Fail(ERROR_NO_UNICODE_TRANSLATION);
            }
            character = kReplacement;
            replaced = true;
        }
        size_t bytes = Utf8Length(character);
        if (multiByteLength != 0) {
            if (written + bytes > static_cast<size_t>(multiByteLength)) {
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            }
            EncodeUtf8(character, multiByte + written);
        }
        written += bytes;
    }
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = replaced ? TRUE : FALSE;
    }
    return static_cast<int>(written);
}
