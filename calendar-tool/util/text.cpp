#include "util/text.h"

#include <algorithm>

namespace tollvane::calendar {
namespace {

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameIgnoringAsciiCase(char a, char b) {
    return asciiUpper(a) == asciiUpper(b);
}

}  // namespace

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

int readDigits(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<KeyValue> keyValueLine(std::string_view line) {
    const std::string content = trimmed(line);
    if (content.empty() || content[0] == '#') return std::nullopt;
    const auto equals = content.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return KeyValue{trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))};
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameIgnoringAsciiCase);
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), sameIgnoringAsciiCase) !=
           text.end();
}

}  // namespace tollvane::calendar
