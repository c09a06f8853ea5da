// The command line's splitting rules stated plainly, one character at a
// time, as a model that the splitter's tests and its fuzz target compare
// SplitArguments with. Header only, so that a fuzz target uses it without
// the test framework.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

// The arguments of text split at separator: outside quotes a run of
// separators ends an argument and a quote opens; inside quotes two quotes
// are one literal quote and a single quote closes. Leading separators
// start nothing and an empty last argument is dropped. The quote cannot
// separate: it gives no arguments.
inline std::vector<std::string> SplitByTheRules(std::string_view text, char separator = ' ') {
    std::vector<std::string> result;
    if (separator == '"') return result;
    size_t i = text.find_first_not_of(separator);
    if (i == std::string_view::npos) return result;
    std::string current;
    bool quoting = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == separator && !quoting) {
            result.push_back(current);
            current.clear();
            while (i + 1 < text.size() && text[i + 1] == separator) ++i;
        } else if (c == '"' && !quoting) {
            quoting = true;
        } else if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            current += '"';
            ++i;
        } else if (c == '"') {
            quoting = false;
        } else {
            current += c;
        }
    }
    if (!current.empty()) result.push_back(current);
    return result;
}

}  // namespace zeltest
