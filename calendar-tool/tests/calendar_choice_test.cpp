/*
 * Tests the helpers that pick a calendar for new events and a list for new reminders by title, and
 * the case-insensitive title comparison they share. Inputs come from FakeStore's calendar list and
 * defaults.
 */
#include "commands/calendar_choice.h"

#include <gtest/gtest.h>

#include "tests/fake_store.h"

namespace tollvane::calendar {
namespace {

using testkit::FakeStore;
using testkit::readOnly;
using testkit::writable;

// Matching folds case fully, so "ß" equals "SS", and treats composed and decomposed accents alike.
// It still keeps accented letters apart from plain ones, and a trailing space makes titles differ.
TEST(CalendarChoiceTest, TitlesMatchIgnoringCaseAcrossUnicode) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Work", "wORK", true},
        {"Ärger", "äRGER", true},
        {"Straße", "STRASSE", true},
        {"Ωmega", "ωMEGA", true},
        {"Caf\xc3\xa9", "CAFE\xcc\x81", true},  // composed é and e + combining acute
        {"Ärger", "Arger", false},
        {"Work", "Work ", false},
        {"", "", true},
        {"\xff\xfe", "\xff\xfe", true},  // invalid UTF-8 still equals itself
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameTitleIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(CalendarChoiceTest, EventCalendarByName) {
    FakeStore store;
    store.calendarList = {readOnly("ro", "Shared"), writable("a", "Work"), writable("b", "WORK"),
                          writable("c", "Shared")};
    struct Case {
        std::string name, id, error;
    };
    // List order decides between titles that are equal ignoring case. The error repeats the name
    // exactly as the caller gave it.
    const Case cases[] = {
        {"work", "a", ""},  // the first of two that differ only in case
        {"WORK", "a", ""},
        {"shared", "c", ""},  // the read-only one of that name is passed over
        {"Home", "", "no writable calendar named Home"},
    };
    for (const Case& c : cases) {
        CalendarChoice choice = chooseEventCalendar(store, c.name);
        EXPECT_EQ(choice.calendar ? choice.calendar->id : "", c.id) << c.name;
        EXPECT_EQ(choice.error, c.error) << c.name;
    }

    // When the only title match is read-only, the answer is still the no-writable error.
    store.calendarList = {readOnly("ro", "Holidays")};
    EXPECT_EQ(chooseEventCalendar(store, "holidays").error, "no writable calendar named holidays");
}

// Without a name, the store's default is taken even when it is read-only. With no default, the
// first writable calendar in list order is used, and with neither the answer is an error.
TEST(CalendarChoiceTest, EventCalendarWithoutName) {
    FakeStore store;
    store.calendarList = {readOnly("ro", "Holidays"), writable("a", "Work")};

    store.defaultEvents = readOnly("ro", "Holidays");  // used as it is
    EXPECT_EQ(chooseEventCalendar(store, "").calendar->id, "ro");

    store.defaultEvents.reset();
    EXPECT_EQ(chooseEventCalendar(store, "").calendar->id, "a");

    store.calendarList = {readOnly("ro", "Holidays")};
    CalendarChoice none = chooseEventCalendar(store, "");
    EXPECT_FALSE(none.calendar);
    EXPECT_EQ(none.error, "no writable calendar");
}

// Reminder lists may be read-only, and ties on title go to the first in list order. An empty name
// takes only the store's default, with no fallback to the list.
TEST(CalendarChoiceTest, ReminderListByNameOrDefault) {
    FakeStore store;
    store.calendarList = {readOnly("ro", "Shared"), writable("a", "Errands"),
                          writable("b", "ERRANDS")};
    EXPECT_EQ(chooseReminderList(store, "shared").calendar->id, "ro");  // read-only is fine
    EXPECT_EQ(chooseReminderList(store, "errands").calendar->id, "a");
    EXPECT_EQ(chooseReminderList(store, "Work").error, "no reminder list named Work");

    EXPECT_EQ(chooseReminderList(store, "").error, "no default reminder list");
    store.defaultReminders = writable("b", "ERRANDS");
    EXPECT_EQ(chooseReminderList(store, "").calendar->id, "b");
}

}  // namespace
}  // namespace tollvane::calendar
