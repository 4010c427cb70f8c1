// The content lines of an item that the tool reads, made ready for libical's parser so that
// parsing costs time in proportion to the item's size, whatever its lines hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tollvane::calendar {

// The lines of `text` that carry what the tool reads, unfolded, one per "\n": BEGIN and END
// lines and the properties of events, to-dos and time zones that listings use (times,
// rules, UID, SUMMARY, LOCATION, STATUS, SEQUENCE, DTSTAMP, COMPLETED, the VTIMEZONE
// offsets); every other property (descriptions, attendees, attachments, X- properties...) is
// left out. A leading UTF-8 byte order mark is dropped. RDATE and EXDATE lines are split into
// one line per value, as libical reads a long list of values in time that grows with the
// square of its length.
//
// None when the item cannot be read in bounded time and stack: components nested deeper
// than maximumNesting (no real item nests more than four deep), a recurrence line (RRULE, EXRULE,
// RDATE, EXDATE) whose name and parameters exceed maximumRecurrencePrefix, a rule longer than
// maximumRuleLength, or split values that would take more than maximumGrowth times the
// text's size (plus a small allowance).
std::optional<std::string> essentialContentLines(std::string_view text);

inline constexpr std::size_t maximumRecurrencePrefix = 256;
inline constexpr std::size_t maximumRuleLength = 8192;
inline constexpr std::size_t maximumGrowth = 4;
inline constexpr int maximumNesting = 64;

}  // namespace tollvane::calendar
