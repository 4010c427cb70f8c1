/*
 * ASCII-only text helpers: trimming, fixed-width digit reading, parsing of "key = value" lines,
 * and case-insensitive equality and substring search. The search narrows candidates with memchr
 * for both cases of the word's first byte and compares the rest with the equality helper. The case
 * mappings touch only A–Z and a–z, so bytes of other encodings pass through unchanged.
 */
#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace tollvane::calendar {
namespace {

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first `c` in [from, to); null when there is none.
const char* find(const char* from, const char* to, char c) {
    // The from < to guard keeps a zero or negative span from reaching memchr, where a negative one
    // would become a huge size_t.
    return from < to ? static_cast<const char*>(std::memchr(from, c, to - from)) : nullptr;
}

}  // namespace

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    // Text that is empty or all blanks has no first non-blank, and last would be npos as well.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

int readDigits(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    // Leading zeros are allowed, so "09" reads as 9; four digits reach at most 9999, well inside
    // int.
    for (std::size_t i = at; i < at + width; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<KeyValue> keyValueLine(std::string_view line) {
    const std::string content = trimmed(line);
    // A '#' after leading blanks still marks a comment, since the check runs on the trimmed line.
    if (content.empty() || content[0] == '#') return std::nullopt;
    const auto equals = content.find('=');
    if (equals == std::string::npos) return std::nullopt;
    // Splits at the first '=', so "a = b = c" gives key "a" and value "b = c"; an empty key is
    // kept.
    return KeyValue{trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))};
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The direct comparison comes first, so bytes that already match skip the case mapping.
        if (a[i] != b[i] && asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    }
    return true;
}

// Candidates for the word's first character are found with memchr, in either case: items
// are long and what they are searched for rare.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    if (word.size() > text.size()) return false;
    const char upper = asciiUpper(word[0]);
    const char lower = asciiLower(word[0]);
    const std::string_view rest = word.substr(1);
    // Starts past this point are cut off, so at + 1 + rest.size() stays inside text: text of 5 and
    // word of 3 allow starts 0..2.
    const char* const last = text.data() + (text.size() - word.size()) + 1;  // past the last start
    const char* nextUpper = find(text.data(), last, upper);
    // A first byte without case, such as a digit, needs one search only.
    const char* nextLower = upper == lower ? nullptr : find(text.data(), last, lower);
    for (;;) {
        // Takes the nearer of the two pending matches, so starts are tried in text order.
        const char* at = nextUpper == nullptr                            ? nextLower
                         : nextLower == nullptr || nextUpper < nextLower ? nextUpper
                                                                         : nextLower;
        if (at == nullptr) return false;
        if (equalsIgnoringAsciiCase(std::string_view(at + 1, rest.size()), rest)) return true;
        // Only the search that produced at moves on; the other keeps its pending position.
        if (at == nextUpper) {
            nextUpper = find(at + 1, last, upper);
        } else {
            nextLower = find(at + 1, last, lower);
        }
    }
}

}  // namespace tollvane::calendar
