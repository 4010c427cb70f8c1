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
    icu::UnicodeString folded = nfd->normalize(unicode, status).foldCase();
    icu::UnicodeString key = nfd->normalize(folded, status);
    if (U_FAILURE(status)) return std::nullopt;
    return key;
}

}  // namespace

bool sameTitleIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto keyA = caselessKey(a);
    auto keyB = caselessKey(b);
    return keyA && keyB && *keyA == *keyB;
}

CalendarChoice chooseEventCalendar(CalendarStore& store, const std::string& name) {
    if (!name.empty()) {
        for (const Calendar& calendar : store.calendars(EntityType::event)) {
            if (calendar.allowsContentModifications &&
                sameTitleIgnoringCase(calendar.title, name)) {
                return {calendar, {}};
            }
        }
        return {std::nullopt, "no writable calendar named " + name};
    }
    if (auto fallback = store.defaultCalendarForNewEvents()) return {fallback, {}};
    for (const Calendar& calendar : store.calendars(EntityType::event)) {
        if (calendar.allowsContentModifications) return {calendar, {}};
    }
    return {std::nullopt, "no writable calendar"};
}

CalendarChoice chooseReminderList(CalendarStore& store, const std::string& name) {
    if (!name.empty()) {
        for (const Calendar& list : store.calendars(EntityType::reminder)) {
            if (sameTitleIgnoringCase(list.title, name)) return {list, {}};
        }
        return {std::nullopt, "no reminder list named " + name};
    }
    if (auto list = store.defaultCalendarForNewReminders()) return {list, {}};
    return {std::nullopt, "no default reminder list"};
}

}  // namespace tollvane::calendar
