/*
 * Renders and parses the fixed "yyyy-MM-ddTHH:mm" form in the local zone, and cuts UTF-8 text to a
 * count of grapheme clusters with an ICU character break iterator. Rendering clamps the instant to
 * 0001-01-01T00:00..9999-12-31T23:59 local and formats the fields from localFromInstant. Parsing
 * checks the separators, reads the fields with readDigits and validates them before converting
 * through instantFromLocal.
 */
#include "wire_date.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include "util/text.h"

namespace tollvane::calendar {
WireDateFormatter::WireDateFormatter() {
    // Loads TZ into the C library's zone state once, since localtime_r, unlike localtime, need not
    // do so itself.
    tzset();
}

std::string WireDateFormatter::render(Instant instant) const {
    // Only wire dates leave the tool: the first and last minutes they carry stand for
    // instants before and after them.
    const Instant first = instantFromLocal({1, 1, 1, 0, 0, 0});
    const Instant last = instantFromLocal({9999, 12, 31, 23, 59, 0});
    // Clamping keeps the year to four digits, so the text always has the 16 characters that parse
    // expects.
    const LocalDateTime local = localFromInstant(std::clamp(instant, first, last));
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d", local.year, local.month,
                  local.day, local.hour, local.minute);
    return text.data();
}

std::optional<Instant> WireDateFormatter::parse(std::string_view text) const {
    // The size check comes first, so every index below, including those readDigits reads, lies
    // inside the text.
    if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':') {
        return std::nullopt;
    }
    // A non-digit makes its field -1, which isValidCalendarTime rejects for every field.
    const LocalDateTime local{readDigits(text, 0, 4),  readDigits(text, 5, 2),
                              readDigits(text, 8, 2),  readDigits(text, 11, 2),
                              readDigits(text, 14, 2), 0};
    if (!isValidCalendarTime(local)) return std::nullopt;
    return instantFromLocal(local);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
        &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    // On any ICU failure the text is returned uncut.
    if (U_FAILURE(status)) return std::string(text);
    ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status)) return std::string(text);

    int32_t boundary = ubrk_first(breaks.get());
    // Each ubrk_next moves past one grapheme cluster; after count steps boundary is the byte
    // offset where the count-th one ends.
    for (std::size_t i = 0; i < count && boundary != UBRK_DONE; ++i) {
        boundary = ubrk_next(breaks.get());
    }
    // Text with fewer than count clusters runs the iterator out and is returned whole.
    if (boundary == UBRK_DONE) return std::string(text);
    // The iterator's positions are byte offsets into the UTF-8 text.
    return std::string(text.substr(0, static_cast<std::size_t>(boundary)));
}

}  // namespace tollvane::calendar
