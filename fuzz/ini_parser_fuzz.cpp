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
#include "tvnlogging/tvnlogging.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckName(const WCHAR* name, const WCHAR* begin, const WCHAR* end, bool trimmed) {
    Check(name >= begin && name < end);
    const WCHAR* last = name;
    for (; *last != 0; ++last) {
        Check(last < end);
        Check(*last != u'\r' && *last != u'\n');
    }
    if (trimmed && last != name) {
        Check(last[-1] != u' ' && last[-1] != u'\t');
        Check(name[0] != u' ' && name[0] != u'\t');
    }
}

void CheckDictionary(const Dictionary* dictionary) {
    const uint32_t count = Dictionary_count(dictionary);
    for (uint32_t index = 0; index < count; ++index) {
        const DictEntry* entry = Dictionary_at(dictionary, index);
        Check(entry->hash == NameHash(entry->name));
        Check(index == 0 || Dictionary_at(dictionary, index - 1)->hash <= entry->hash);
        Check(Dictionary_find(dictionary, entry->hash, entry->name) != nullptr);
    }
    Check(Dictionary_findDuplicate(dictionary) == nullptr);
}

}  // namespace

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
        Check(document != nullptr);
        CheckDictionary(document);
        for (uint32_t index = 0; index < Dictionary_count(document); ++index) {
            const DictEntry* section = Dictionary_at(document, index);
            CheckName(section->name, begin, end, true);
            Check(section->name[0] != 0);
            const auto* keys = static_cast<const Dictionary*>(section->value);
            CheckDictionary(keys);
            for (uint32_t key = 0; key < Dictionary_count(keys); ++key) {
                const DictEntry* entry = Dictionary_at(keys, key);
                CheckName(entry->name, begin, end, true);
                CheckName(static_cast<const WCHAR*>(entry->value), begin, end, true);
            }
        }
    } else {
        Check(result == 2302 || (result >= 2308 && result <= 2314 && result != 2312));
        ZELClientError_clearThreadErrorMessage();
    }
    if (document != nullptr) {
        IniDocument_destroy(&document);
    }
    return 0;
}
