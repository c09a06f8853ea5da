// libFuzzer target for the INI parser: arbitrary UTF-16 text is parsed (the
// first input byte chooses whether each further byte is one code unit, which
// lets the fuzzer reach INI structure quickly, or each pair of bytes is one),
// and a successful document is
// checked for the parser's promises: every name and value lies inside the
// text, both levels are sorted and searchable, names are trimmed and hold
// no line end, and no two sections or keys share a name.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ini_parser.h"
#include "fuzz/ini_document_checks.h"
#include "fuzz/quiet_debug_output.h"
#include "tvnlogging/tvnlogging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelfuzz::DiscardDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool bytewise = (data[0] & 1) != 0;
    ++data;
    --size;
    const size_t units = bytewise ? size : size / 2;
    std::vector<WCHAR> text(units + 1);
    for (size_t index = 0; index < units; ++index) {
        uint16_t unit = data[index];
        if (!bytewise) {
            std::memcpy(&unit, data + 2 * index, 2);
        }
        text[index] = unit;
    }
    text[units] = 0;
    const WCHAR* begin = text.data();
    const WCHAR* end = text.data() + text.size();

    IniDocument* document = nullptr;
    const int32_t result = IniDocument_parse(&document, text.data());
    if (result == 0) {
        zelfuzz::RequireSoundDocument(document, begin, end);
    } else {
        zelfuzz::Require(result == 2302 || (result >= 2308 && result <= 2314 && result != 2312),
                         "a failed parse gives one of its error numbers");
        ZELClientError_clearThreadErrorMessage();
    }
    if (document != nullptr) {
        IniDocument_destroy(&document);
    }
    return 0;
}
