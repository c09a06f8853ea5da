// The registry functions against the behaviour measured on Windows (and
// under Wine, where Windows' own behaviour is marked): one table of calls
// with their error numbers and the tree they leave, one of access masks,
// and the buffer-size rules of enumeration and queries.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::Utf16Bytes;

// Expected when a set passes no data but a size above 0. The same null data with size 0 is
// accepted and stores an empty value.
constexpr LSTATUS kErrorNoAccess = 998;
// What a create without a place for its handle gives. An open without one gives 87 instead, so the
// two calls cannot share one check.
constexpr LSTATUS kErrorBadKey = 1010;
// The mask table expects this to behave as KEY_READ, and the two masks below it as KEY_ALL_ACCESS.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Lossy on purpose of printing: a unit of 0x80 or above becomes '?', so names that differ only
// there look equal. DumpInto opens keys by the narrowed name again, so keys that get dumped need
// ASCII names.
std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return out;
}


// Stores the text with its terminator, as Utf16Bytes adds one by default: "World" takes 5 * 2 + 2
// = 12 bytes. The status is returned rather than checked, so that cases expecting a refusal can
// use it too.
LSTATUS SetString(HKEY key, const WCHAR* name, std::u16string_view text) {
    std::vector<BYTE> bytes = Utf16Bytes(text);
    return RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Makes the key or opens the one that is there; either way the handle carries the access asked
// for. A failure is recorded but does not stop the test, and the caller closes the handle.
HKEY Create(HKEY parent, const WCHAR* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr));
    return key;
}

// Unlike Create, fails the test when the key is missing. The caller owns the handle and closes it.
HKEY Open(HKEY parent, const WCHAR* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(parent, path, 0, access, &key));
    return key;
}

// Asks for index 0, 1, 2 and so on until the call refuses. An end other than ERROR_NO_MORE_ITEMS
// fails the test, and the names read so far are still returned. The handle needs the right to
// enumerate subkeys.
std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // Set afresh on each turn, because the call replaces the room it was given with the length
        // of the name. 256 is enough for the longest key name, 255 characters, and its terminator.
        DWORD length = 256;
        LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
            return names;
        }
        names.push_back(Narrow(std::u16string_view(name, length)));
    }
}

std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        // Room for the longest value name the table of calls accepts, 16383 characters, and the
        // terminator.
        WCHAR name[16384];
        DWORD length = 16384;
        LSTATUS status = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
            return names;
        }
        // The default value has an empty name and is shown as "@". A value really named "@" would
        // look the same, so the tests must not use one.
        names.push_back(length == 0 ? "@" : Narrow(std::u16string_view(name, length)));
    }
}

// The separator goes between parts, not after the last; an empty list gives an empty string, which
// is how a key without values comes out as "T\\L1:".
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i ? separator : "") + parts[i];
    }
    return out;
}

// "path:values" of every key below (and including) path, pre-order, joined
// by " | "; "-" when the key does not exist.
void DumpInto(HKEY key, const std::string& path, std::vector<std::string>& lines) {
    // Values and subkeys are written in the order the enumeration gives them, so comparing two
    // dumps compares order and spelling as well as content.
    lines.push_back(path + ":" + Join(ValueNames(key), ","));
    for (const std::string& name : SubkeyNames(key)) {
        // Widens char by char, which undoes Narrow for ASCII names only. Opening by that name also
        // checks that a name the enumeration reports can be found.
        std::u16string wide(name.begin(), name.end());
        HKEY subkey = Open(key, wide.c_str(), KEY_READ);
        DumpInto(subkey, path + "\\" + name, lines);
        RegCloseKey(subkey);
    }
}

// The first name of each line is the path as the caller spelled it; the names below it come from
// the registry. So Dump of "T" would not show a change in the spelling of T itself.
std::string Dump(const WCHAR* path) {
    HKEY key = nullptr;
    // Whatever the reason the open fails, the result is "-", not just for a key that is missing.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "-";
    }
    std::vector<std::string> lines;
    DumpInto(key, Narrow(path), lines);
    RegCloseKey(key);
    return Join(lines, " | ");
}

// ---- The table of calls --------------------------------------------------

// HKCU\T{@, v1; Sub1{id; Deep{id}}; Sub2{id}} and HKCU\Parent\Child, with
// open handles on T, Sub1 and Sub2.
struct Tree {
    // Declared first, so it is constructed before the handles are opened and destroyed after the
    // destructor's body has closed them.
    zeltest::RegistrySandbox sandbox;
    HKEY t = nullptr;
    HKEY sub1 = nullptr;
    HKEY sub2 = nullptr;

    // The statuses of the sets are dropped here. The table's test compares the tree with
    // kUnchanged before it makes the call, so a setup that went wrong stops there.
    Tree() {
        t = Create(HKEY_CURRENT_USER, WSTR("T"));
        SetString(t, nullptr, u"default");
        SetString(t, WSTR("v1"), u"one");
        sub1 = Create(t, WSTR("Sub1"));
        SetString(sub1, WSTR("id"), u"1");
        HKEY deep = Create(sub1, WSTR("Deep"));
        SetString(deep, WSTR("id"), u"2");
        RegCloseKey(deep);
        sub2 = Create(t, WSTR("Sub2"));
        SetString(sub2, WSTR("id"), u"3");
        // Lies beside T, so the dumps of T never show it; the cases that open by path use it. One
        // call makes both levels.
        RegCloseKey(Create(HKEY_CURRENT_USER, WSTR("Parent\\Child")));
    }
    // A case that closes one of these handles itself sets the member to null or gives it a new
    // handle. Closing null merely returns an error, which is ignored here.
    ~Tree() {
        RegCloseKey(t);
        RegCloseKey(sub1);
        RegCloseKey(sub2);
    }
};

// What the Tree constructor leaves. "@" comes first because it is set before v1, not because the
// default value has a special place. Cases that should not alter T compare with this.
constexpr const char* kUnchanged = "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id";

// One row of the table. The call gets a Tree of its own, may check further things on the way, and
// returns the status to compare with expected. A null treeAfter skips the comparison of the tree.
// Names must still differ once CaseName has put underscores for spaces and punctuation.
struct CallCase {
    const char* name;
    std::function<LSTATUS(Tree&)> call;
    LSTATUS expected;
    const char* treeAfter;  // Dump(u"T") afterwards
};

// Opens only to learn the status, so a successful handle is closed at once and the case leaves
// nothing behind.
LSTATUS OpenAndClose(HKEY parent, const WCHAR* path, REGSAM access = KEY_READ) {
    // Starts as something other than null: the check below then proves that a failed open clears
    // the result instead of leaving it untouched.
    HKEY key = reinterpret_cast<HKEY>(0x1);
    LSTATUS status = RegOpenKeyExW(parent, path, 0, access, &key);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(key);
    } else {
        EXPECT_EQ(nullptr, key) << "a failed open leaves no handle";
    }
    return status;
}

// The expected disposition, 1 for created or 2 for opened, counts only when the call succeeds.
// Cases that expect an error pass 1 without any effect.
LSTATUS CreateAndClose(HKEY parent, const WCHAR* path, DWORD expectedDisposition) {
    HKEY key = nullptr;
    // Neither of the two real dispositions, so a failed create that wrote one would be noticed.
    DWORD disposition = 0xAA;
    LSTATUS status = RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (status == ERROR_SUCCESS) {
        EXPECT_EQ(expectedDisposition, disposition);
        RegCloseKey(key);
    } else {
        EXPECT_EQ(nullptr, key);
        EXPECT_EQ(0xAAu, disposition) << "a failed create leaves the disposition";
    }
    return status;
}

// For names at and just past a limit: 255 and 256 for keys, 16383 and 16384 for values. A c_str()
// taken straight from the result lives until the end of the full expression, which covers a single
// call.
std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// The plain numbers are Windows error codes: 0 success, 2 not found, 5 access denied, 6 invalid
// handle, 87 invalid parameter, 161 bad path. A refused call must also leave the tree as it was,
// which is why such rows carry kUnchanged.
const CallCase kCallCases[] = {
    // Opening.
    {"open existing", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("T\\Sub1\\Deep")); }, 0, kUnchanged},
    {"open missing leaf", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Parent\\Missing")); }, 2,
     kUnchanged},
    {"open missing at every depth", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Nope\\Nope2\\Nope3")); },
     2, kUnchanged},
    {"open in other case", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("pARENT\\cHILD")); }, 0,
     kUnchanged},
    {"open with leading backslash", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("\\Parent\\Child")); },
     161, kUnchanged},
    {"open a lone backslash", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("\\")); }, 161, kUnchanged},
    {"open with trailing backslashes",
     [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Parent\\Child\\\\")); }, 0, kUnchanged},
    {"open with doubled backslash", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Parent\\\\Child")); }, 0,
     kUnchanged},
    {"dot is an ordinary name", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Parent\\.\\Child")); }, 2,
     kUnchanged},
    {"dot-dot is an ordinary name",
     [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Parent\\Child\\..\\Child")); }, 2, kUnchanged},
    {"spaces belong to the name", [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, WSTR("Parent ")); }, 2,
     kUnchanged},
    {"open without result", [](Tree&) { return RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("T"), 0, KEY_READ, nullptr); },
     87, kUnchanged},
    {"open on a bogus handle", [](Tree&) { return OpenAndClose(reinterpret_cast<HKEY>(0x1234), WSTR("T")); }, 6,
     kUnchanged},
    {"open on no handle", [](Tree&) { return OpenAndClose(nullptr, WSTR("")); }, 6, kUnchanged},
    {"open a 255-character name",
     [](Tree&) {
         // Kept in a variable because two calls use it. The key is made beside T, so the tree
         // compared afterwards does not change.
         std::u16string name = Repeat(u'k', 255);
         RegCloseKey(Create(HKEY_CURRENT_USER, name.c_str()));
         return OpenAndClose(HKEY_CURRENT_USER, name.c_str());
     },
     0, kUnchanged},
    {"open a 256-character name",
     [](Tree&) { return OpenAndClose(HKEY_CURRENT_USER, Repeat(u'k', 256).c_str()); }, 87, kUnchanged},
    {"open empty on a root gives the root",
     [](Tree&) {
         HKEY key = nullptr;
         LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, WSTR(""), 0, KEY_READ, &key);
         // A predefined root is handed back as itself, with no new handle to close. The next case
         // shows that an ordinary handle gives a separate one.
         EXPECT_EQ(HKEY_CURRENT_USER, key);
         return status;
     },
     0, kUnchanged},
    {"open empty on a handle gives a new handle",
     [](Tree& tree) {
         // A null path counts as the empty one. The new handle can be closed by itself, while
         // tree.t stays open for the destructor.
         HKEY key = nullptr;
         LSTATUS status = RegOpenKeyExW(tree.t, nullptr, 0, KEY_READ, &key);
         EXPECT_NE(tree.t, key);
         EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
         return status;
     },
     0, kUnchanged},
    {"close twice",
     [](Tree& tree) {
         EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(tree.sub2));
         LSTATUS status = RegCloseKey(tree.sub2);
         // The handle is gone, so the destructor must not be left holding its old value.
         tree.sub2 = nullptr;
         return status;
     },
     6, kUnchanged},
    {"a closed handle stays closed when a new one takes its place",
     [](Tree& tree) {
         // Keeps the old value of the handle. Opening another key straight after the close gives
         // the store the chance to reuse the freed place, which is when an old handle could come
         // alive again.
         HKEY closed = tree.sub2;
         EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
         tree.sub2 = Open(tree.t, WSTR("Sub1"));
         EXPECT_NE(closed, tree.sub2);
         EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(closed));
         // The refused close of the old handle must not have closed the new one, which still reads
         // its key.
         EXPECT_EQ(std::vector<std::string>{"id"}, ValueNames(tree.sub2));
         DWORD size = 0;
         return RegQueryValueExW(closed, WSTR("id"), nullptr, nullptr, nullptr, &size);
     },
     6, kUnchanged},
    {"close no handle", [](Tree&) { return RegCloseKey(nullptr); }, 6, kUnchanged},
    {"close a root", [](Tree&) { return RegCloseKey(HKEY_CURRENT_USER); }, 0, kUnchanged},

    // Creating.
    {"create makes the missing parents", [](Tree& tree) { return CreateAndClose(tree.t, WSTR("L1\\L2\\L3"), 1); }, 0,
     "T:@,v1 | T\\L1: | T\\L1\\L2: | T\\L1\\L2\\L3: | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"create an existing key in other case keeps its spelling",
     [](Tree& tree) { return CreateAndClose(tree.t, WSTR("SUB2"), 2); }, 0, kUnchanged},
    {"create below an existing key in other case",
     [](Tree& tree) { return CreateAndClose(tree.t, WSTR("sub2\\New"), 1); }, 0,
     "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id | T\\Sub2\\New:"},
    {"create with doubled and trailing backslashes",
     [](Tree& tree) { return CreateAndClose(tree.t, WSTR("Dbl\\\\Inner\\"), 1); }, 0,
     "T:@,v1 | T\\Dbl: | T\\Dbl\\Inner: | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"create a key named dot", [](Tree& tree) { return CreateAndClose(tree.t, WSTR("Dot\\.\\X"), 1); }, 0,
     "T:@,v1 | T\\Dot: | T\\Dot\\.: | T\\Dot\\.\\X: | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"create with leading backslash", [](Tree& tree) { return CreateAndClose(tree.t, WSTR("\\X"), 1); }, 161,
     kUnchanged},
    {"create a 256-character name", [](Tree& tree) { return CreateAndClose(tree.t, Repeat(u'n', 256).c_str(), 1); },
     87, kUnchanged},
    {"create without result",
     [](Tree& tree) {
         // The path is a good one; just the place for the handle is missing. The unchanged tree
         // shows that X is not made before the call is refused.
         return RegCreateKeyExW(tree.t, WSTR("X"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr);
     },
     kErrorBadKey, kUnchanged},
    {"create empty gives the key itself",
     [](Tree& tree) {
         HKEY key = nullptr;
         DWORD disposition = 0;
         LSTATUS status =
             RegCreateKeyExW(tree.t, WSTR(""), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
         EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
         // Writing through the returned handle and finding v2 in T's own line proves that the
         // empty path gave the same key, not a child with an empty name.
         EXPECT_EQ(ERROR_SUCCESS, SetString(key, WSTR("v2"), u"two"));
         RegCloseKey(key);
         return status;
     },
     0, "T:@,v1,v2 | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"create below a read-only handle",
     [](Tree&) {
         // Making a subkey does not depend on the access of the parent's handle: X appears
         // although the handle was opened for reading. Setting a value through such a handle is
         // refused, as the next case shows.
         HKEY readOnly = Open(HKEY_CURRENT_USER, WSTR("T"), KEY_READ);
         LSTATUS status = CreateAndClose(readOnly, WSTR("X"), 1);
         RegCloseKey(readOnly);
         return status;
     },
     0, "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id | T\\X:"},
    {"a key created for reading refuses a set",
     [](Tree& tree) {
         // Sub2 exists, so this opens it. The access given to the create binds the handle just as
         // it does with an open, and the set gets 5.
         HKEY key = Create(tree.t, WSTR("Sub2"), KEY_READ);
         LSTATUS status = SetString(key, WSTR("x"), u"x");
         RegCloseKey(key);
         return status;
     },
     5, kUnchanged},
    {"a value name may hold a backslash", [](Tree& tree) { return SetString(tree.sub2, WSTR("a\\b"), u"x"); }, 0,
     "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id,a\\b"},
    {"a key name cannot hold a line end", [](Tree& tree) { return CreateAndClose(tree.t, WSTR("a\nb"), 1); }, 87,
     kUnchanged},

    // Values.
    {"set in other case keeps place and spelling",
     [](Tree& tree) { return SetString(tree.t, WSTR("V1"), u"uno"); }, 0, kUnchanged},
    {"set without data but with a size",
     [](Tree& tree) { return RegSetValueExW(tree.t, WSTR("x"), 0, REG_BINARY, nullptr, 4); }, kErrorNoAccess,
     kUnchanged},
    {"set without data of size 0",
     [](Tree& tree) { return RegSetValueExW(tree.t, WSTR("x"), 0, REG_SZ, nullptr, 0); }, 0,
     "T:@,v1,x | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"set a 16383-character name",
     [](Tree& tree) { return SetString(tree.sub2, Repeat(u'v', 16383).c_str(), u"x"); }, 0,
     nullptr},
    {"set a 16384-character name",
     [](Tree& tree) { return SetString(tree.sub2, Repeat(u'v', 16384).c_str(), u"x"); }, 87, kUnchanged},
    {"delete a value", [](Tree& tree) { return RegDeleteValueW(tree.t, WSTR("v1")); }, 0,
     "T:@ | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"delete a value twice",
     [](Tree& tree) {
         // Value names match in any case: "V1" removes v1, and the second call, in the original
         // spelling, finds nothing and gives 2.
         EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(tree.t, WSTR("V1")));
         return RegDeleteValueW(tree.t, WSTR("v1"));
     },
     2, "T:@ | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"delete the default value, then again as empty name",
     [](Tree& tree) {
         // A null name and an empty one both mean the default value, so the second call looks for
         // what the first has removed and gives 2.
         EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(tree.t, nullptr));
         return RegDeleteValueW(tree.t, WSTR(""));
     },
     2, "T:v1 | T\\Sub1:id | T\\Sub1\\Deep:id | T\\Sub2:id"},
    {"delete a value through a read-only handle",
     [](Tree&) {
         // Deleting a value needs the right to set values on the handle itself. Deleting a subkey
         // through such a handle succeeds, as a case further down shows.
         HKEY key = Open(HKEY_CURRENT_USER, WSTR("T"), KEY_READ);
         LSTATUS status = RegDeleteValueW(key, WSTR("v1"));
         RegCloseKey(key);
         return status;
     },
     5, kUnchanged},

    // Deleting keys.
    {"delete a key with subkeys", [](Tree&) { return RegDeleteKeyW(HKEY_CURRENT_USER, WSTR("T")); }, 5, kUnchanged},
    {"delete a leaf by a longer path", [](Tree&) { return RegDeleteKeyW(HKEY_CURRENT_USER, WSTR("T\\Sub1\\Deep")); },
     0, "T:@,v1 | T\\Sub1:id | T\\Sub2:id"},
    {"delete a missing key", [](Tree&) { return RegDeleteKeyW(HKEY_CURRENT_USER, WSTR("Missing")); }, 2, kUnchanged},
    {"delete below a missing key", [](Tree&) { return RegDeleteKeyW(HKEY_CURRENT_USER, WSTR("Missing\\Missing2")); },
     2, kUnchanged},
    {"delete with trailing backslash", [](Tree&) { return RegDeleteKeyW(HKEY_CURRENT_USER, WSTR("T\\Sub2\\")); }, 0,
     "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id"},
    {"delete in other case", [](Tree&) { return RegDeleteKeyW(HKEY_CURRENT_USER, WSTR("t\\SUB2")); }, 0,
     "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id"},
    {"delete the handle's own key", [](Tree& tree) { return RegDeleteKeyW(tree.sub2, WSTR("")); }, 0,
     "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id"},
    {"delete the handle's own key with subkeys", [](Tree& tree) { return RegDeleteKeyW(tree.t, WSTR("")); }, 5,
     kUnchanged},
    {"delete no name", [](Tree& tree) { return RegDeleteKeyW(tree.sub2, nullptr); }, 87, kUnchanged},
    {"delete through a read-only parent",
     [](Tree&) {
         // The counterpart to deleting a value: the access of the parent's handle plays no part,
         // and Sub2 goes although the handle was opened for reading.
         HKEY key = Open(HKEY_CURRENT_USER, WSTR("T"), KEY_READ);
         LSTATUS status = RegDeleteKeyW(key, WSTR("Sub2"));
         RegCloseKey(key);
         return status;
     },
     0, "T:@,v1 | T\\Sub1:id | T\\Sub1\\Deep:id"},
    {"delete a tree", [](Tree&) { return SHDeleteKeyW(HKEY_CURRENT_USER, WSTR("T")); }, 0, "-"},
    {"delete a missing tree", [](Tree&) { return SHDeleteKeyW(HKEY_CURRENT_USER, WSTR("Missing")); }, 2, kUnchanged},
    {"delete a tree below a missing key",
     [](Tree&) { return SHDeleteKeyW(HKEY_CURRENT_USER, WSTR("Missing\\Missing2")); }, 2, kUnchanged},
    {"delete a tree of empty name empties the key", [](Tree& tree) { return SHDeleteKeyW(tree.t, WSTR("")); }, 0,
     "T:"},
    {"delete a tree of no name empties the key", [](Tree& tree) { return SHDeleteKeyW(tree.t, nullptr); }, 0, "T:"},
    {"delete a subtree", [](Tree&) { return SHDeleteKeyW(HKEY_CURRENT_USER, WSTR("T\\Sub1")); }, 0,
     "T:@,v1 | T\\Sub2:id"},
    {"delete a subtree through a read-only parent",
     [](Tree&) {
         // Deleting a whole subtree follows the same rule as deleting a single key: Sub1 and Deep
         // both go through a handle opened for reading.
         HKEY key = Open(HKEY_CURRENT_USER, WSTR("T"), KEY_READ);
         LSTATUS status = SHDeleteKeyW(key, WSTR("Sub1"));
         RegCloseKey(key);
         return status;
     },
     0, "T:@,v1 | T\\Sub2:id"},

    // Handles of deleted keys.
    {"every call on a deleted key's handle",
     [](Tree& tree) {
         // Deletes the key by path from the root while tree.sub1 is still open on it. The handle
         // stays a valid handle, so the calls below give ERROR_KEY_DELETED and not
         // ERROR_INVALID_HANDLE.
         EXPECT_EQ(ERROR_SUCCESS, SHDeleteKeyW(HKEY_CURRENT_USER, WSTR("T\\Sub1")));
         HKEY key = tree.sub1;
         WCHAR name[64];
         DWORD length = 64;
         DWORD size = 0;
         BYTE data[8];
         HKEY child = nullptr;
         EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(key, WSTR("id"), nullptr, nullptr, nullptr, &size));
         EXPECT_EQ(ERROR_KEY_DELETED, SetString(key, WSTR("id"), u"x"));
         EXPECT_EQ(ERROR_KEY_DELETED,
                   RegCreateKeyExW(key, WSTR("c"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
         // The empty path would otherwise give a new handle to the same key; on a deleted key that
         // is refused as well.
         EXPECT_EQ(ERROR_KEY_DELETED, RegOpenKeyExW(key, WSTR(""), 0, KEY_READ, &child));
         EXPECT_EQ(ERROR_KEY_DELETED,
                   RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, &size));
         EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
         EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr));
         EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteValueW(key, WSTR("id")));
         EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteKeyW(key, WSTR("")));
         // Created again by path, it is a new key: the old handle stays dead.
         RegCloseKey(Create(HKEY_CURRENT_USER, WSTR("T\\Sub1")));
         EXPECT_EQ(ERROR_KEY_DELETED, SetString(key, WSTR("id"), u"x"));
         // Closing is the one call that still succeeds on such a handle, and it is what the case
         // returns.
         LSTATUS status = RegCloseKey(key);
         tree.sub1 = nullptr;
         return status;
     },
     0, "T:@,v1 | T\\Sub1: | T\\Sub2:id"},
};

// Runs each row of kCallCases as a test of its own, so one failing row does not hide the others.
class RegistryCall : public ::testing::TestWithParam<CallCase> {};

// Checks a row in three steps: the status the call gives, the tree it leaves, and whether that
// tree survives a commit and a registry that starts anew. The last step also runs for rows without
// a treeAfter.
TEST_P(RegistryCall, GivesWindowsResult) {
    const CallCase& c = GetParam();
    Tree tree;
    // Stops the row if the tree is not as built, since the comparisons after the call would then
    // say nothing about the call.
    ASSERT_EQ(kUnchanged, Dump(WSTR("T")));
    EXPECT_EQ(c.expected, c.call(tree));
    if (c.treeAfter != nullptr) {
        EXPECT_EQ(c.treeAfter, Dump(WSTR("T")));
    }
    // What the call left in memory is what the hive file gets.
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // Taken before the reset and compared after it. The reset has to come between the two dumps:
    // without it the second would be answered from the same memory and would prove nothing about
    // the file.
    std::string before = Dump(WSTR("T"));
    PlatformSeam_resetRegistry();
    EXPECT_EQ(before, Dump(WSTR("T")));
}

// Test names may hold letters, digits and underscores only. "delete the handle's own key" becomes
// "delete_the_handle_s_own_key".
std::string CaseName(const ::testing::TestParamInfo<CallCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        // The cast is needed because std::isalnum is undefined for a negative char.
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryCall, ::testing::ValuesIn(kCallCases), CaseName);

// ---- Access masks -------------------------------------------------------

struct MaskCase {
    // Used unchanged as the test's name, without CaseName, so it must consist of letters, digits
    // and underscores.
    const char* name;
    // The access T is opened with. The expected statuses stand in the same order as the calls in
    // the test and the names in kOperations; a new operation has to go into all three at the same
    // place.
    REGSAM mask;
    // QueryValue, SetValue, DeleteValue, EnumKey, EnumValue, QueryInfoKey,
    // CreateKey(child), OpenKey(child), DeleteKey(child)
    LSTATUS expected[9];
};

// RegQueryInfoKeyW needs KEY_QUERY_VALUE as on Windows (Wine allows any).
const MaskCase kMaskCases[] = {
    {"KEY_READ", KEY_READ, {0, 5, 5, 0, 0, 0, 0, 0, 0}},
    {"KEY_WRITE", KEY_WRITE, {5, 0, 0, 5, 5, 5, 0, 0, 0}},
    {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS, {5, 5, 5, 0, 5, 5, 0, 0, 0}},
    {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, {0, 5, 5, 5, 0, 0, 0, 0, 0}},
    {"KEY_SET_VALUE", KEY_SET_VALUE, {5, 0, 0, 5, 5, 5, 0, 0, 0}},
    {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY, {5, 5, 5, 5, 5, 5, 0, 0, 0}},
    {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"MAXIMUM_ALLOWED", kMaximumAllowed, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"GENERIC_ALL", kGenericAll, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"none", 0, {5, 5, 5, 5, 5, 5, 0, 0, 0}},
    {"GENERIC_READ", kGenericRead, {0, 5, 5, 0, 0, 0, 0, 0, 0}},
    {"KEY_READ_WOW64_32KEY", KEY_READ | KEY_WOW64_32KEY, {0, 5, 5, 0, 0, 0, 0, 0, 0}},
    {"KEY_READ_WOW64_64KEY", KEY_READ | KEY_WOW64_64KEY, {0, 5, 5, 0, 0, 0, 0, 0, 0}},
};

// The first six columns follow the mask: one right covers querying and enumerating values and key
// information, another setting and deleting values, a third enumerating subkeys. The last three
// are 0 in each row, even for mask 0, as calls that reach a child by name ignore the handle's
// access.
class RegistryAccessMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(RegistryAccessMask, DecidesWhatAHandleMayDo) {
    const MaskCase& c = GetParam();
    Tree tree;
    // A value for the delete to remove, so that v1 stays for the other calls.
    SetString(tree.t, WSTR("doomed"), u"x");
    HKEY key = nullptr;
    // The open itself must succeed with each mask in the table, 0 included; a mask that allows
    // nothing shows itself in the calls that follow.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("T"), 0, c.mask, &key));
    WCHAR name[64];
    DWORD length = 64;
    DWORD size = 0;
    HKEY child = nullptr;
    // The items of a braced list are evaluated from left to right, and these calls rely on it. The
    // comma expressions put length back to 64 after the key enumeration used it, and close the
    // previous child before its variable is reused. The last call deletes Sub2 because it has no
    // subkeys; Sub1 holds Deep and would be refused with 5 whatever the mask.
    LSTATUS actual[9] = {
        RegQueryValueExW(key, WSTR("v1"), nullptr, nullptr, nullptr, &size),
        SetString(key, WSTR("v1"), u"changed"),
        RegDeleteValueW(key, WSTR("doomed")),
        RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
        (length = 64, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr)),
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr),
        RegCreateKeyExW(key, WSTR("NewChild"), 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
        (RegCloseKey(child), RegOpenKeyExW(key, WSTR("Sub1"), 0, KEY_READ, &child)),
        (RegCloseKey(child), RegDeleteKeyW(key, WSTR("Sub2"))),
    };
    static const char* kOperations[9] = {"QueryValue", "SetValue",     "DeleteValue", "EnumKey",  "EnumValue",
                                         "QueryInfoKey", "CreateKey", "OpenKey",     "DeleteKey"};
    // Goes through all nine even after a mismatch, so that a failure shows the whole pattern of
    // the mask.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(c.expected[i], actual[i]) << kOperations[i];
    }
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryAccessMask, ::testing::ValuesIn(kMaskCases),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// ---- Order -------------------------------------------------------------

TEST(RegistryOrder, SubkeysInUpperCaseOrderValuesInCreationOrder) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Order"));
    for (const WCHAR* name : {WSTR("b"), WSTR("A"), WSTR("c"), WSTR("a1"), WSTR("B2"), WSTR("Z"), WSTR("_x"),
                              WSTR("10"), WSTR("9")}) {
        // A subkey and a value of the same name are made in the same sequence, so that the two
        // lists below differ through their ordering rules alone.
        RegCloseKey(Create(key, name));
        SetString(key, name, u"x");
    }
    SetString(key, nullptr, u"default");
    // Names compare as if in upper case: "a1" stands between "A" and "b". "_" is 0x5F, after "Z"
    // (0x5A) but before "a" (0x61), so "_x" coming last shows that the folding is to upper and not
    // to lower case.
    EXPECT_EQ("10 9 A a1 b B2 c Z _x", Join(SubkeyNames(key), " "));
    // The default value was set last and is listed last; it gets no place of its own at the front.
    EXPECT_EQ("b A c a1 B2 Z _x 10 9 @", Join(ValueNames(key), " "));
    // Set again (any case): same place and spelling. Deleted and set again:
    // to the end.
    SetString(key, WSTR("C"), u"y");
    EXPECT_EQ("b A c a1 B2 Z _x 10 9 @", Join(ValueNames(key), " "));
    RegDeleteValueW(key, WSTR("c"));
    SetString(key, WSTR("c"), u"z");
    EXPECT_EQ("b A a1 B2 Z _x 10 9 @ c", Join(ValueNames(key), " "));
    // The order survives the hive file.
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    PlatformSeam_resetRegistry();
    // Opened anew after the reset, so that the lists come through a handle made since then.
    HKEY reopened = Open(HKEY_CURRENT_USER, WSTR("Order"), KEY_READ);
    EXPECT_EQ("10 9 A a1 b B2 c Z _x", Join(SubkeyNames(reopened), " "));
    EXPECT_EQ("b A a1 B2 Z _x 10 9 @ c", Join(ValueNames(reopened), " "));
    RegCloseKey(reopened);
    RegCloseKey(key);
}

TEST(RegistryOrder, DeletingWhileEnumeratingShiftsIndexes) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Shift"));
    for (const WCHAR* name : {WSTR("k1"), WSTR("k2"), WSTR("k3"), WSTR("k4"), WSTR("k5"), WSTR("k6")}) {
        RegCloseKey(Create(key, name));
        SetString(key, name, u"x");
    }
    std::vector<std::string> deletedKeys, deletedValues;
    // The index moves on although each deletion moves the rest down. With k1 gone, index 1 is k3;
    // with k3 gone, index 2 is k5; index 3 is then past the remaining k2, k4 and k6 and ends the
    // loop.
    for (DWORD index = 0;; ++index) {
        WCHAR name[16];
        DWORD length = 16;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        deletedKeys.push_back(Narrow(name));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key, name));
    }
    // The same walk over the values, which shift in the same way: k1, k3 and k5 go and the others
    // stay.
    for (DWORD index = 0;; ++index) {
        WCHAR name[16];
        DWORD length = 16;
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        deletedValues.push_back(Narrow(name));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, name));
    }
    EXPECT_EQ("k1 k3 k5", Join(deletedKeys, " "));
    EXPECT_EQ("k2 k4 k6", Join(SubkeyNames(key), " "));
    EXPECT_EQ("k1 k3 k5", Join(deletedValues, " "));
    EXPECT_EQ("k2 k4 k6", Join(ValueNames(key), " "));
    // Always enumerating index 0 deletes them all.
    WCHAR name[16];
    DWORD length = 16;
    while (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key, name));
        // The call left 2 here, the length of the name. That is one short of the room "k4" needs
        // with its terminator, so without this line the loop would end with keys still there.
        length = 16;
    }
    EXPECT_EQ("", Join(SubkeyNames(key), " "));
    RegCloseKey(key);
}

// A key of many subkeys is searched from where the last one opened by name
// lay: whatever came between (keys made before it or deleted, a name in
// other case, a name that is missing, another key), each open finds the key
// of that name or none.
TEST(RegistryOrder, OpeningByNameFindsTheKeyWhateverWasOpenedBefore) {
    zeltest::RegistrySandbox sandbox;
    HKEY many = Create(HKEY_CURRENT_USER, WSTR("Many"));
    // Writes the index as three digits, good for 0 to 999: 98 gives "K098". The fixed width makes
    // the order of the names the order of the numbers.
    auto name = [](int index) {
        std::u16string text = u"K000";
        text[1] = static_cast<char16_t>(u'0' + index / 100);
        text[2] = static_cast<char16_t>(u'0' + index / 10 % 10);
        text[3] = static_cast<char16_t>(u'0' + index % 10);
        return text;
    };
    // Only even numbers are made, so each odd name is missing and would lie between two neighbours
    // that exist.
    for (int index = 0; index < 200; index += 2) {
        HKEY key = Create(many, name(index).c_str());
        // Each key stores its own name. Reading it back tells which key an open really found, not
        // merely that it found one.
        SetString(key, WSTR("n"), name(index));
        RegCloseKey(key);
    }
    // The value of the key opened by that name, "-" when none opens.
    auto opened = [&](std::u16string path) -> std::string {
        HKEY key = nullptr;
        if (RegOpenKeyExW(many, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "-";
        WCHAR text[16] = {};
        // One WCHAR less than the buffer, which is zeroed: the text stays terminated for Narrow
        // whatever the query writes.
        DWORD size = sizeof text - sizeof(WCHAR);
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, WSTR("n"), nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                                                  &size));
        RegCloseKey(key);
        return Narrow(text);
    };
    // Upwards, with a hit and a miss in turn, so that a search also starts after a name that was
    // not there.
    for (int index = 0; index < 200; ++index) {
        EXPECT_EQ(index % 2 == 0 ? Narrow(name(index)) : "-", opened(name(index))) << index;
    }
    // Downwards: each key looked for lies before the one found last, so a search that went forward
    // alone would miss it.
    for (int index = 198; index >= 0; index -= 2) {
        EXPECT_EQ(Narrow(name(index)), opened(name(index))) << index;
    }
    EXPECT_EQ("K100", opened(u"K100"));
    // A key made before the one found last moves it up by one.
    HKEY made = Create(many, WSTR("K099"));
    // Made between K098 and K100, this key takes position 50, where K100 was. K100 moves to 51 and
    // K102 to 52, so a position remembered from before the create is off by one.
    SetString(made, WSTR("n"), u"K099");
    RegCloseKey(made);
    EXPECT_EQ("K102", opened(u"K102"));
    EXPECT_EQ("K100", opened(u"k100"));
    EXPECT_EQ("K099", opened(u"K099"));
    // The key found last deleted, then the one after it.
    EXPECT_EQ("K104", opened(u"K104"));
    // Deletes the very key the last open found. Its position now holds K106, and asking for K104
    // again must give nothing rather than that neighbour.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(many, WSTR("K104")));
    EXPECT_EQ("-", opened(u"K104"));
    EXPECT_EQ("K106", opened(u"K106"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(many, WSTR("K106")));
    EXPECT_EQ("K108", opened(u"K108"));
    EXPECT_EQ("-", opened(u"K106"));
    // Through a path, and in between under another key.
    HKEY other = Create(HKEY_CURRENT_USER, WSTR("Other\\K110"));
    RegCloseKey(other);
    // A key of the same name under another parent. It has no value "n", so if the next open found
    // it instead of the K110 under Many, the query in opened would fail.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Other\\K110"), 0, KEY_READ, &other));
    RegCloseKey(other);
    EXPECT_EQ("K110", opened(u"K110"));
    HKEY deep = nullptr;
    // Reaches a key of Many from the root and not through the open handle, so the search below
    // Many is entered by another way before K114 is opened.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Many\\K112"), 0, KEY_READ, &deep));
    RegCloseKey(deep);
    EXPECT_EQ("K114", opened(u"K114"));
    RegCloseKey(many);
}

// ---- Buffers -------------------------------------------------------------

TEST(RegistryBuffers, EnumKeyNeedsRoomForTheTerminator) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Buf"));
    RegCloseKey(Create(key, WSTR("Hello")));
    // The room going in counts the terminator, the length coming out does not: "Hello" needs 6 and
    // reports 5. When the room is too small the call gives 234 and leaves the length as it was, so
    // it does not say how much is needed.
    struct Row {
        DWORD lengthIn;
        LSTATUS expected;
        DWORD lengthOut;
    } rows[] = {{0, 234, 0}, {1, 234, 1}, {4, 234, 4}, {5, 234, 5}, {6, 0, 5}, {64, 0, 5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lengthIn);
        WCHAR name[64];
        // Filled with a mark, so that untouched characters can be told from written ones.
        std::fill(std::begin(name), std::end(name), u'#');
        DWORD length = row.lengthIn;
        EXPECT_EQ(row.expected, RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(row.lengthOut, length);
        // On success five letters, the terminator and then a mark still in place, so nothing is
        // written past the terminator. On failure all seven marks remain: no part of the name is
        // copied.
        EXPECT_EQ(row.expected == 0 ? std::u16string(u"Hello\0#", 7) : std::u16string(7, u'#'),
                  std::u16string(name, 7));
    }
    WCHAR name[8];
    DWORD length = 8;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 1000, name, &length, nullptr, nullptr, nullptr, nullptr));
    // Running past the end leaves the length alone, so the two calls above both had 8 to work
    // with.
    EXPECT_EQ(8u, length);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A 255-character name with a 255-character buffer.
    HKEY longKey = Create(HKEY_CURRENT_USER, WSTR("BufLong"));
    std::u16string longName(255, u'L');
    RegCloseKey(Create(longKey, longName.c_str()));
    WCHAR longBuffer[256];
    // One short of the 255 characters and the terminator; 256 is the least that works.
    length = 255;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(longKey, 0, longBuffer, &length, nullptr, nullptr, nullptr, nullptr));
    length = 256;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(longKey, 0, longBuffer, &length, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(longKey);
    RegCloseKey(key);
}

// The name and the data are judged separately. A name that does not fit stops both from being
// written, even with room for the data; data that does not fit still lets the name through. The
// size of the data is reported in either case.
TEST(RegistryBuffers, EnumValueReportsWhatDoesNotFit) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Buf"));
    SetString(key, WSTR("Hello"), u"World");  // 12 bytes
    // The value needs 6 characters for its name and 12 bytes for its data. So {6, 12} just fits,
    // {5, 64} writes nothing, and {64, 11} writes the name alone. Without a data buffer the size
    // is merely asked for, and a size of 0 is no error.
    struct Row {
        DWORD nameIn;
        DWORD dataIn;
        bool withData;
        LSTATUS expected;
        DWORD nameOut;
        DWORD dataOut;
        bool nameWritten;
        bool dataWritten;
    } rows[] = {
        {64, 64, true, 0, 5, 12, true, true},       {6, 12, true, 0, 5, 12, true, true},
        {5, 64, true, 234, 5, 12, false, false},    {4, 64, true, 234, 4, 12, false, false},
        {0, 64, true, 234, 0, 12, false, false},    {64, 11, true, 234, 5, 12, true, false},
        {64, 10, true, 234, 5, 12, true, false},    {64, 0, true, 234, 5, 12, true, false},
        {5, 4, true, 234, 5, 12, false, false},     {64, 0, false, 0, 5, 12, true, false},
        {5, 0, false, 234, 5, 12, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.nameIn << " " << row.dataIn << " " << row.withData);
        WCHAR name[64];
        std::fill(std::begin(name), std::end(name), u'#');
        BYTE data[64];
        std::memset(data, 0xAA, sizeof data);
        DWORD nameLength = row.nameIn;
        DWORD dataSize = row.dataIn;
        DWORD type = 0;
        EXPECT_EQ(row.expected, RegEnumValueW(key, 0, name, &nameLength, nullptr, &type,
                                              row.withData ? data : nullptr, &dataSize));
        EXPECT_EQ(row.nameOut, nameLength);
        EXPECT_EQ(row.dataOut, dataSize);
        // The type is reported in each row, also in those that end with 234.
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
        EXPECT_EQ(row.nameWritten ? std::u16string(u"Hello\0#", 7) : std::u16string(7, u'#'),
                  std::u16string(name, 7));
        std::vector<BYTE> expectedData = row.dataWritten ? Utf16Bytes(u"World") : std::vector<BYTE>(12, 0xAA);
        EXPECT_EQ(expectedData, std::vector<BYTE>(data, data + 12));
        // The byte after the 12 stored ones keeps its mark: the value already ends in a terminator
        // and gets no second one.
        EXPECT_EQ(0xAA, data[12]);
    }
    WCHAR name[64];
    DWORD nameLength = 64;
    BYTE data[4];
    // A data buffer without a size is refused, since the call could not know how much fits.
    // Leaving out both is allowed.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumValueW(key, 0, name, &nameLength, nullptr, nullptr, data, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumValueW(key, 0, nullptr, &nameLength, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumValueW(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    // Neither the refused calls nor the one past the end changed the length.
    EXPECT_EQ(64u, nameLength);
    RegCloseKey(key);
}

// A query reports the size stored, not the size written. Text stored without a terminator gets one
// in the buffer if there is room for it, and the reported size does not count it.
TEST(RegistryBuffers, QueryValueSizesAndTerminators) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Query"));
    SetString(key, WSTR("s"), u"abc");  // 8 bytes
    // The 6 bytes of "abc" alone. With room for 8 the query adds the two zero bytes and still says
    // 6; with room for 7 a whole terminator does not fit, so none is written and the call succeeds
    // all the same.
    std::vector<BYTE> bare = Utf16Bytes(u"abc", false);
    RegSetValueExW(key, WSTR("bare"), 0, REG_SZ, bare.data(), 6);
    DWORD number = 0x12345678;
    RegSetValueExW(key, WSTR("d"), 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4);
    // A string of no bytes at all, not even a terminator. Reading it back writes nothing to the
    // buffer, although there would be room for a terminator.
    RegSetValueExW(key, WSTR("zero"), 0, REG_SZ, nullptr, 0);

    struct Row {
        const WCHAR* name;
        bool withData;
        DWORD sizeIn;
        LSTATUS expected;
        // For a missing value the size stays as given when there is a buffer, and becomes 0 when
        // there is none. For a value that is there it is the stored size, also when the call fails
        // with 234.
        DWORD sizeOut;
        std::vector<BYTE> buffer;  // the first 10 bytes afterwards (0xAA where untouched)
        DWORD typeOut;             // 0xEE: untouched
    };
    // Short for an untouched byte, so that the rows below can be read side by side.
    const BYTE u = 0xAA;
    std::vector<Row> rows = {
        {WSTR("missing"), true, 80, 2, 80, {u, u, u, u, u, u, u, u, u, u}, 0xEE},
        {WSTR("missing"), false, 80, 2, 0, {u, u, u, u, u, u, u, u, u, u}, 0xEE},
        {WSTR("s"), false, 1, 0, 8, {u, u, u, u, u, u, u, u, u, u}, REG_SZ},
        {WSTR("S"), true, 8, 0, 8, {'a', 0, 'b', 0, 'c', 0, 0, 0, u, u}, REG_SZ},
        {WSTR("s"), true, 7, 234, 8, {u, u, u, u, u, u, u, u, u, u}, REG_SZ},
        {WSTR("s"), true, 0, 234, 8, {u, u, u, u, u, u, u, u, u, u}, REG_SZ},
        {WSTR("bare"), true, 40, 0, 6, {'a', 0, 'b', 0, 'c', 0, 0, 0, u, u}, REG_SZ},
        {WSTR("bare"), true, 8, 0, 6, {'a', 0, 'b', 0, 'c', 0, 0, 0, u, u}, REG_SZ},
        {WSTR("bare"), true, 7, 0, 6, {'a', 0, 'b', 0, 'c', 0, u, u, u, u}, REG_SZ},
        {WSTR("d"), true, 8, 0, 4, {0x78, 0x56, 0x34, 0x12, u, u, u, u, u, u}, REG_DWORD},
        {WSTR("d"), true, 2, 234, 4, {u, u, u, u, u, u, u, u, u, u}, REG_DWORD},
        {WSTR("zero"), true, 8, 0, 0, {u, u, u, u, u, u, u, u, u, u}, REG_SZ},
        {nullptr, true, 8, 2, 8, {u, u, u, u, u, u, u, u, u, u}, 0xEE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.name ? Narrow(row.name) : "(default)") << " " << row.sizeIn);
        BYTE data[64];
        std::memset(data, 0xAA, sizeof data);
        DWORD size = row.sizeIn;
        DWORD type = 0xEE;
        EXPECT_EQ(row.expected, RegQueryValueExW(key, row.name, nullptr, &type, row.withData ? data : nullptr, &size));
        EXPECT_EQ(row.sizeOut, size);
        EXPECT_EQ(row.typeOut, type);
        EXPECT_EQ(row.buffer, std::vector<BYTE>(data, data + 10));
    }
    BYTE data[8];
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, WSTR("s"), nullptr, nullptr, data, nullptr));
    // With neither buffer nor size the call just says whether the value exists; the next line
    // shows the answer for one that does not.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, WSTR("s"), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, WSTR("nope"), nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

// The type is a label here: an odd number of bytes in a string, a REG_DWORD of 2 or 8 bytes and an
// unknown type are stored and read back without being checked or padded.
TEST(RegistryBuffers, SetStoresExactlyTheBytesGiven) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Set"));
    struct Row {
        const WCHAR* name;
        DWORD type;
        std::vector<BYTE> data;
    } rows[] = {
        {WSTR("unterminated"), REG_SZ, Utf16Bytes(u"abc", false)},
        {WSTR("inner nul"), REG_SZ, Utf16Bytes(std::u16string_view(u"ab\0d", 4))},
        {WSTR("odd"), REG_SZ, {'a', 0, 'b'}},
        {WSTR("short dword"), REG_DWORD, {0x78, 0x56}},
        {WSTR("long dword"), REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {WSTR("any type"), 0x12345, {1}},
        {WSTR("none"), REG_NONE, {}},
    };
    for (const Row& row : rows) {
        // For the row without data, data() may be null. That is allowed because its size is 0;
        // with a size above 0 a null pointer would be refused.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, row.name, 0, row.type, row.data.data(),
                                                static_cast<DWORD>(row.data.size())));
    }
    // Read in a second pass, when all the values are there, so that a set which disturbed an
    // earlier value would show.
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        BYTE data[16];
        // More room would let the query add a terminator to the unterminated string. The exact
        // size makes the buffer hold just what was stored.
        DWORD size = static_cast<DWORD>(row.data.size());  // exactly: no terminator added
        DWORD type = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, row.name, nullptr, &type, data, &size));
        EXPECT_EQ(row.type, type);
        EXPECT_EQ(row.data, std::vector<BYTE>(data, data + size));
    }
    RegCloseKey(key);
}

// ---- Key information --------------------------------------------------

TEST(RegistryInfo, CountsDirectChildrenAndKeepsHighWaterMarks) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = Create(HKEY_CURRENT_USER, WSTR("Info"));
    RegCloseKey(Create(key, WSTR("ab")));
    // Makes two levels. Only the first, 10 characters long, is a direct child; the far longer name
    // below it must not show in the count or the maximum.
    RegCloseKey(Create(key, WSTR("abcdefghij\\a much longer grandchild name")));
    SetString(key, WSTR("v"), u"x");                  // 4 bytes
    SetString(key, WSTR("value_name_15ch"), u"0123456789");  // 22 bytes
    std::vector<BYTE> big(100, 7);
    RegSetValueExW(key, WSTR("big"), 0, REG_BINARY, big.data(), 100);
    HKEY classed = nullptr;
    // An array rather than a literal, because the class parameter is a pointer to characters that
    // are not const.
    WCHAR className[] = WSTR("MyClass");
    RegCreateKeyExW(key, WSTR("classed"), 0, className, 0, KEY_ALL_ACCESS, nullptr, &classed, nullptr);

    // Returns, in this order, the number of subkeys, the longest subkey name, the longest class of
    // a subkey, the number of values, the longest value name and the largest data. Names count
    // characters without terminator, data counts bytes.
    auto info = [](HKEY k) {
        DWORD subkeys = 0, maxSubkey = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, &maxClass,
                                                  &values, &maxName, &maxData, nullptr, nullptr));
        return std::vector<DWORD>{subkeys, maxSubkey, maxClass, values, maxName, maxData};
    };
    // Three subkeys, "abcdefghij" with 10 characters, "MyClass" with 7; three values,
    // "value_name_15ch" with 15 characters and "big" with 100 bytes.
    EXPECT_EQ((std::vector<DWORD>{3, 10, 7, 3, 15, 100}), info(key));
    WCHAR buffer[16];
    // Exactly the 7 characters of "MyClass", with no room for the terminator, which makes the call
    // fail and leave the length at 7.
    DWORD length = 7;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, RegQueryInfoKeyW(classed, buffer, &length, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(7u, length);
    RegCloseKey(classed);
    // Windows keeps the maximums after a deletion, until the last one goes.
    RegDeleteValueW(key, WSTR("big"));
    // The grandchild has to go first, since RegDeleteKeyW refuses a key that still has subkeys.
    RegDeleteKeyW(key, WSTR("abcdefghij\\a much longer grandchild name"));
    RegDeleteKeyW(key, WSTR("abcdefghij"));
    // The counts drop to 2 at once, but the maximums stay at 10 and 100 although the longest name
    // left has 7 characters and the largest data left 22 bytes.
    EXPECT_EQ((std::vector<DWORD>{2, 10, 7, 2, 15, 100}), info(key));
    RegDeleteValueW(key, WSTR("v"));
    RegDeleteValueW(key, WSTR("value_name_15ch"));
    RegDeleteKeyW(key, WSTR("ab"));
    RegDeleteKeyW(key, WSTR("classed"));
    // With the last subkey and the last value gone, the maximums are back to 0 too.
    EXPECT_EQ((std::vector<DWORD>{0, 0, 0, 0, 0, 0}), info(key));

    // A key without anything, through a root.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

// The keys that one RegCreateKeyExW makes, and the key they were made
// below, were written at the time of the call; a value set later is later.
TEST(RegistryInfo, KeysMadeByOneCallHaveItsTime) {
    zeltest::RegistrySandbox sandbox;
    // Joins the two halves of a FILETIME into one number of 100-nanosecond steps, so that times
    // can be compared directly.
    auto ticks = [](HKEY key) {
        FILETIME time{};
        EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, &time));
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    auto now = [] {
        timespec clock{};
        clock_gettime(CLOCK_REALTIME, &clock);
        // The same scale as a FILETIME: the constant is the distance from 1601 to 1970, a second
        // is 10000000 steps, and nanoseconds are divided by 100.
        return 116444736000000000ull + static_cast<uint64_t>(clock.tv_sec) * 10000000ull +
               static_cast<uint64_t>(clock.tv_nsec) / 100u;
    };
    HKEY base = Create(HKEY_CURRENT_USER, WSTR("Times"));
    // Taken after the base key was made. The base can only fall within the two bounds if making a
    // key below it has set its time again.
    const uint64_t before = now();
    RegCloseKey(Create(base, WSTR("A\\B\\C")));
    const uint64_t after = now();
    // The base comes first, then A, A\\B and A\\B\\C at positions 1 to 3.
    std::vector<uint64_t> times = {ticks(base)};
    for (const WCHAR* path : {WSTR("A"), WSTR("A\\B"), WSTR("A\\B\\C")}) {
        HKEY key = Open(base, path, KEY_READ);
        times.push_back(ticks(key));
        RegCloseKey(key);
    }
    for (uint64_t time : times) {
        // The bounds may be equal to the time, as the clock need not advance between two calls.
        EXPECT_LE(before, time);
        EXPECT_GE(after, time);
    }
    // The first and the last key made by the call carry the very same time, so the clock is read
    // once for the whole path and not once for each key.
    EXPECT_EQ(times[1], times[3]);
    HKEY leaf = Open(base, WSTR("A\\B\\C"));
    SetString(leaf, WSTR("v"), u"x");
    // Not before the end of the create, so the set has moved the leaf's time on from the one it
    // shared with its parents.
    EXPECT_LE(after, ticks(leaf));
    RegCloseKey(leaf);
    RegCloseKey(base);
}

TEST(RegistryInfo, ClassIsReadBack) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = nullptr;
    WCHAR className[] = WSTR("MyClass");
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Classy"), 0, className, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    WCHAR buffer[16];
    DWORD length = 16;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, buffer, &length, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr));
    // The length has become 7, without the terminator, so it cuts the text out of the 16
    // characters of the buffer.
    EXPECT_EQ(u"MyClass", std::u16string(buffer, length));
    RegCloseKey(key);
}

}  // namespace
