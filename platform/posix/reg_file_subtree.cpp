// Selects the lines of a hive file that belong to one subtree and parses
// only those with the whole-file reader.
#include "platform/posix/reg_file_subtree.h"

#include <string>
#include <vector>

#include "platform/posix/reg_file.h"

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Names compared as the registry compares them (only a-z fold), on UTF-8
// bytes: the same answer as on the UTF-16 names they encode.
bool SameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (Fold(left[i]) != Fold(right[i])) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// How a key line relates to the wanted path.
enum class Relation { Unrelated, Inside, DeletesAbove, Unknown };

// Whether line, trimmed, has the form of a key line: "[...]".
bool IsKeyLine(std::string_view line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The relation of the trimmed key line; *decided is the index of the last
// character that decided it: a line that agrees with this one up to there
// relates alike.
Relation Relate(std::string_view line, std::string_view rootName, std::string_view shortRootName,
                const std::vector<std::string>& path, size_t* decided) {
    size_t close = line.size() - 1;
    *decided = close;
    std::string_view inner = line.substr(1, close - 1);
    bool deletion = !inner.empty() && inner.front() == '-';
    if (deletion) inner.remove_prefix(1);
    size_t separator = inner.find('\\');
    std::string_view root = inner.substr(0, separator);
    if (!SameName(root, rootName) && !SameName(root, shortRootName)) {
        return Relation::Unknown;
    }
    size_t depth = 0;
    std::string_view rest = separator == std::string_view::npos ? std::string_view() : inner.substr(separator + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\\');
        std::string_view component = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (component.empty()) {
            continue;  // doubled and trailing backslashes separate nothing
        }
        size_t start = static_cast<size_t>(component.data() - line.data());
        if (depth >= path.size()) {
            *decided = start;
            return Relation::Inside;
        }
        if (!SameName(component, path[depth])) {
            *decided = start + component.size();
            return Relation::Unrelated;
        }
        ++depth;
    }
    if (depth >= path.size()) return Relation::Inside;
    return deletion ? Relation::DeletesAbove : Relation::Unrelated;
}

}  // namespace

bool RegFile_parseSubtree(std::string_view bytes, std::u16string_view rootName,
                          std::span<const std::u16string_view> path, HiveKey& root) {
    std::vector<std::string> names;
    names.reserve(path.size());
    for (std::u16string_view name : path) {
        std::string narrow;
        for (char16_t unit : name) {
            if (unit == 0 || unit >= 0x80) return false;
            narrow.push_back(static_cast<char>(unit));
        }
        names.push_back(std::move(narrow));
    }
    std::string root8;
    for (char16_t unit : rootName) {
        if (unit >= 0x80) return false;
        root8.push_back(static_cast<char>(unit));
    }
    std::string_view shortRoot = root8 == "HKEY_LOCAL_MACHINE" ? "HKLM"
                                 : root8 == "HKEY_CURRENT_USER" ? "HKCU"
                                 : root8 == "HKEY_USERS"        ? "HKU"
                                                                : std::string_view(root8);

    size_t end = bytes.find('\n');
    std::string_view first = bytes.substr(0, end);
    if (Trimmed(first) != kHeader) {
        return false;  // a byte-order mark, UTF-16 or another format: the whole reader decides
    }
    // Lines are selected at LF; a CR alone also ends a line for the reader,
    // so a key line could hide after one.
    for (size_t at = bytes.find('\r'); at != std::string_view::npos; at = bytes.find('\r', at + 1)) {
        if (at + 1 >= bytes.size() || bytes[at + 1] != '\n') {
            return false;
        }
    }
    std::string selected(kHeader);
    selected.append("\n");
    // Only key lines matter for the selection, so the search goes from one
    // '[' to the next instead of through every line. Lines before the first
    // key line go along: the reader refuses them.
    size_t body = end == std::string_view::npos ? bytes.size() : end + 1;
    size_t block = body;  // where the current block's text starts
    bool keep = true;
    struct {
        std::string_view line;  // trimmed
        Relation relation = Relation::Unknown;
        size_t decided = std::string_view::npos - 1;
    } last;
    size_t search = body;
    while (search < bytes.size()) {
        size_t bracket = bytes.find('[', search);
        if (bracket == std::string_view::npos) {
            break;
        }
        size_t lineStart = bracket;
        while (lineStart > body && IsBlank(bytes[lineStart - 1])) --lineStart;
        size_t stop = bytes.find('\n', bracket);
        size_t lineEnd = stop == std::string_view::npos ? bytes.size() : stop;
        search = lineEnd + 1;
        if (lineStart > body && bytes[lineStart - 1] != '\n') {
            continue;  // a '[' inside a value line
        }
        if (keep) {
            selected.append(bytes.substr(block, lineStart - block));
        }
        std::string_view line = bytes.substr(lineStart, lineEnd - lineStart);
        block = lineStart;
        std::string_view trimmed = Trimmed(line);
        if (!IsKeyLine(trimmed)) {
            return false;
        }
        // Key lines mostly repeat the start of the one before, which also
        // decides how they relate to the path.
        bool same = last.decided + 1 < last.line.size() || trimmed.size() == last.line.size();
        same = same && trimmed.size() > last.decided &&
               trimmed.compare(0, last.decided + 1, last.line, 0, last.decided + 1) == 0;
        if (!same) {
            last.line = trimmed;
            last.relation = Relate(trimmed, root8, shortRoot, names, &last.decided);
        }
        switch (last.relation) {
            case Relation::Unknown:
                return false;
            case Relation::Unrelated:
                keep = false;
                break;
            case Relation::Inside:
                keep = true;
                break;
            case Relation::DeletesAbove:
                selected.append(line);
                selected.push_back('\n');
                keep = false;
                break;
        }
    }
    if (keep && block < bytes.size()) {
        selected.append(bytes.substr(block));
        selected.push_back('\n');
    }
    RegFileError error;
    return RegFile_parse(selected, rootName, root, &error);
}
