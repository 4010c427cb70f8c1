/*
 * Chooses the calendar for a new event or reminder, either by title or from the store's default.
 * Titles are compared through a caseless key built with ICU normalization and case folding. Both
 * choosers pass a predicate to firstCalendar and take whatever it returns first.
 */
#include "commands/calendar_choice.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tollvane::calendar {

namespace {

// The canonical caseless form: NFD(fold(NFD(text))). Nothing when ICU cannot give it.
std::optional<icu::UnicodeString> caselessKey(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Decomposing first lets folding see the base letters, and the second NFD puts marks back in
    // canonical order; for example, composed "É" and "E" + U+0301 both end as "e" + U+0301.
    icu::UnicodeString folded = nfd->normalize(unicode, status).foldCase();
    icu::UnicodeString key = nfd->normalize(folded, status);
    // ICU calls do nothing once status holds a failure, so this one check covers both
    // normalizations.
    if (U_FAILURE(status)) return std::nullopt;
    return key;
}

}  // namespace

bool sameTitleIgnoringCase(std::string_view a, std::string_view b) {
    // Titles with equal bytes match without any ICU work, so they still match when a key cannot be
    // built.
    if (a == b) return true;
    auto keyA = caselessKey(a);
    auto keyB = caselessKey(b);
    // If either key is missing, the titles count as different.
    return keyA && keyB && *keyA == *keyB;
}

CalendarChoice chooseEventCalendar(CalendarStore& store, const std::string& name) {
    const auto writable = [](const Calendar& calendar) {
        return calendar.allowsContentModifications;
    };
    if (!name.empty()) {
        // Writability is tested before the title, so ICU work runs only on calendars that could be
        // chosen; a read-only calendar with the same title is passed over, and a later writable
        // one can still match.
        if (auto named = store.firstCalendar(EntityType::event, [&](const Calendar& calendar) {
                return writable(calendar) && sameTitleIgnoringCase(calendar.title, name);
            })) {
            return {named, {}};
        }
        return {std::nullopt, "no writable calendar named " + name};
    }
    // The default is returned without checking allowsContentModifications; only the fallback
    // search requires it.
    if (auto fallback = store.defaultCalendarForNewEvents()) return {fallback, {}};
    if (auto first = store.firstCalendar(EntityType::event, writable)) return {first, {}};
    return {std::nullopt, "no writable calendar"};
}

CalendarChoice chooseReminderList(CalendarStore& store, const std::string& name) {
    if (!name.empty()) {
        if (auto named = store.firstCalendar(EntityType::reminder, [&](const Calendar& list) {
                return sameTitleIgnoringCase(list.title, name);
            })) {
            return {named, {}};
        }
        return {std::nullopt, "no reminder list named " + name};
    }
    if (auto list = store.defaultCalendarForNewReminders()) return {list, {}};
    return {std::nullopt, "no default reminder list"};
}

}  // namespace tollvane::calendar
