// Small text helpers of the calendar tool. ASCII only, whatever the locale; includes nothing
// of the tool's own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tollvane::calendar {

// `text` without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string trimmed(std::string_view text);

// The value of the `width` ASCII digits of `text` that start at `at`; -1 when any of them is
// not a digit. The caller makes sure that they lie inside the text.
int readDigits(std::string_view text, std::size_t at, std::size_t width);

// One line of a "key = value" file, key and value without the blanks around them.
struct KeyValue {
    std::string key;
    std::string value;
};

// None for a line without "=" and for a comment line (its first non-blank character "#").
std::optional<KeyValue> keyValueLine(std::string_view line);

// Comparisons in which ASCII letters match their other case; other bytes match only
// themselves.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool containsIgnoringAsciiCase(std::string_view text, std::string_view word);

}  // namespace tollvane::calendar
