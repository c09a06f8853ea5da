// libFuzzer target for the .reg hive reader. The input is read three ways:
// as the file's bytes (UTF-8, or ANSI under REGEDIT4), as UTF-16LE after a
// byte-order mark with each input byte one code unit (so that the same
// inputs reach the UTF-16 path's structure), and as UTF-16LE with the
// input's byte pairs as units. Whatever the reader accepts must write back
// to a text that reads again to the same tree, and whose second writing is
// the same text byte for byte. Where the subtree reader answers for the
// installer's keys and the whole file reads, the two give the same keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/reg_file.h"
#include "platform/posix/reg_file_subtree.h"

namespace {

constexpr std::u16string_view kRoot = u"HKEY_LOCAL_MACHINE";

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "hive reader property broken: %s\n", what);
        std::abort();
    }
}

// Same names (spelling included), same values in the same order, same
// subkeys in the same order.
bool SameTree(const HiveKey& left, const HiveKey& right) {
    if (left.name != right.name || left.values.size() != right.values.size() ||
        left.subkeys.size() != right.subkeys.size()) {
        return false;
    }
    for (size_t i = 0; i < left.values.size(); ++i) {
        const HiveValue& a = *left.values[i];
        const HiveValue& b = *right.values[i];
        if (a.name != b.name || a.type != b.type || !std::ranges::equal(a.data, b.data)) {
            return false;
        }
    }
    for (size_t i = 0; i < left.subkeys.size(); ++i) {
        if (!SameTree(*left.subkeys[i], *right.subkeys[i])) {
            return false;
        }
    }
    return true;
}

// The subtree reader's answer for Software\Installer, when it gives one,
// is what the whole read holds there. Software may be spelt otherwise in
// the whole read, by a line off the path that created it first.
void CheckSubtree(const std::string& file, const HiveKey* whole) {
    const std::u16string_view path[] = {u"Software", u"Installer"};
    auto subtree = HiveKey_createRoot();
    if (whole == nullptr || !RegFile_parseSubtree(file, kRoot, path, *subtree)) {
        return;
    }
    const HiveKey* software = HiveKey_findSubkey(*whole, path[0]);
    const HiveKey* installer = software != nullptr ? HiveKey_findSubkey(*software, path[1]) : nullptr;
    const HiveKey* selectedSoftware = HiveKey_findSubkey(*subtree, path[0]);
    const HiveKey* selected = selectedSoftware != nullptr ? HiveKey_findSubkey(*selectedSoftware, path[1]) : nullptr;
    Require((installer == nullptr) == (selected == nullptr), "the subtree reader finds the key the whole read holds");
    Require(installer == nullptr || SameTree(*installer, *selected), "the subtree reader gives the same keys");
}

void Check(const std::string& file) {
    auto tree = HiveKey_createRoot();
    RegFileError error;
    if (!RegFile_parse(file, kRoot, *tree, &error)) {
        Require(error.reason != nullptr && error.reason[0] != '\0', "a refusal gives its reason");
        return;
    }
    CheckSubtree(file, tree.get());
    std::string first;
    RegFile_format(*tree, kRoot, first);
    auto again = HiveKey_createRoot();
    RegFileError againError;
    Require(RegFile_parse(first, kRoot, *again, &againError), "what was written reads again");
    Require(SameTree(*tree, *again), "the text read again gives the same tree");
    std::string second;
    RegFile_format(*again, kRoot, second);
    Require(first == second, "the second writing equals the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(std::string(bytes));

    std::string widened = "\xff\xfe";
    widened.reserve(2 + 2 * size);
    for (char byte : bytes) {
        widened.push_back(byte);
        widened.push_back('\0');
    }
    Check(widened);

    Check("\xff\xfe" + std::string(bytes));
    return 0;
}
