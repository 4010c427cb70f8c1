/*
 * Filters and reshapes an item's text before libical parses it. The text is cut at its first NUL
 * and unfolded into logical lines, and each line goes to a Writer. The Writer drops properties
 * that are not on the kept list and tracks component nesting. It splits RDATE and EXDATE value
 * lists into one line per value and charges every line it writes against a size budget set from
 * the input length. Any refusal makes the whole item unreadable.
 */
#include "store/ical/content_lines.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace tollvane::calendar {
namespace {

constexpr std::array<std::string_view, 22> keptNames = {
    "BEGIN",   "END",          "UID",        "DTSTART",  "DTEND",   "DURATION",
    "DUE",     "RRULE",        "EXRULE",     "RDATE",    "EXDATE",  "RECURRENCE-ID",
    "SUMMARY", "LOCATION",     "STATUS",     "SEQUENCE", "DTSTAMP", "COMPLETED",
    "TZID",    "TZOFFSETFROM", "TZOFFSETTO", "TZNAME",
};

bool isKept(std::string_view name) {
    return std::any_of(keptNames.begin(), keptNames.end(),
                       [&](std::string_view kept) { return equalsIgnoringAsciiCase(name, kept); });
}

// Where the value of a content line starts: after the first colon outside double quotes.
std::size_t valueStart(std::string_view line, std::size_t nameEnd) {
    bool quoted = false;
    for (std::size_t i = nameEnd; i < line.size(); ++i) {
        // A colon inside a quoted parameter value, as in TZID="a:b", does not end the name and
        // parameters.
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) return i + 1;
    }
    return std::string_view::npos;
}

class Writer {
  public:
    // Example: a 1,000-byte item may produce at most 4 × 1,000 + 65,536 = 69,536 bytes of lines.
    explicit Writer(std::size_t inputSize) : budget_(maximumGrowth * inputSize + 64 * 1024) {
        out_.reserve(inputSize);
    }

    // False when the line makes the item unreadable.
    bool add(std::string_view line) {
        // A line with neither ';' nor ':' counts as all name, so it is kept only if the whole line
        // is a kept name.
        const std::size_t nameEnd = std::min(line.find_first_of(";:"), line.size());
        const std::string_view name = line.substr(0, nameEnd);
        if (!isKept(name)) return true;
        // libical frees (and prints) components recursively: a deep enough nesting
        // overflows the stack.
        if (equalsIgnoringAsciiCase(name, "BEGIN") && ++depth_ > maximumNesting) return false;
        // An END with no open component is still written but leaves the depth at zero, so stray
        // ENDs cannot make room for deeper nesting.
        if (equalsIgnoringAsciiCase(name, "END") && depth_ > 0) --depth_;
        const bool isRule =
            equalsIgnoringAsciiCase(name, "RRULE") || equalsIgnoringAsciiCase(name, "EXRULE");
        const bool isDateList =
            equalsIgnoringAsciiCase(name, "RDATE") || equalsIgnoringAsciiCase(name, "EXDATE");
        if (!isRule && !isDateList) return put(line);

        const std::size_t value = valueStart(line, nameEnd);
        if (value == std::string_view::npos) return true;  // not a content line: nothing to read
        if (value > maximumRecurrencePrefix) return false;
        if (isRule) return line.size() - value <= maximumRuleLength && put(line);

        const std::string_view prefix = line.substr(0, value);
        std::string_view values = line.substr(value);
        while (!values.empty()) {
            const std::size_t comma = std::min(values.find(','), values.size());
            const std::string_view one = values.substr(0, comma);
            // Example: the values "a,,b" become two lines, prefix+"a" and prefix+"b". The empty
            // value between the commas is skipped, and a trailing comma adds nothing.
            values.remove_prefix(std::min(comma + 1, values.size()));
            if (one.empty()) continue;
            if (!put(prefix, one)) return false;
        }
        return true;
    }

    std::string take() { return std::move(out_); }

  private:
    bool put(std::string_view a, std::string_view b = {}) {
        // The +1 pays for the newline that ends each line.
        const std::size_t size = a.size() + b.size() + 1;
        if (out_.size() + size > budget_) return false;
        out_.append(a);
        out_.append(b);
        out_ += '\n';
        return true;
    }

    std::size_t budget_;
    std::string out_;
    int depth_ = 0;  // components open
};

}  // namespace

std::optional<std::string> essentialContentLines(std::string_view text) {
    // libical reads a text only up to its first NUL byte.
    text = text.substr(0, text.find('\0'));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Writer writer(text.size());
    std::string logical;  // the content line being unfolded
    bool started = false;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.find('\n', from);
        if (to == std::string_view::npos) to = text.size();
        std::string_view line = text.substr(from, to - from);
        from = to + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // A continuation line loses only its first space or tab. A continuation that comes
            // before any line has started, or after an empty line, is dropped.
            if (started) logical.append(line.substr(1));
            continue;
        }
        if (started && !writer.add(logical)) return std::nullopt;
        logical.assign(line);
        // An empty line ends the current logical line without starting a new one, so it never
        // reaches the Writer.
        started = !line.empty();
    }
    if (started && !writer.add(logical)) return std::nullopt;
    return writer.take();
}

}  // namespace tollvane::calendar
