/*
 * Checks add-reminder against FakeStore with a writable default list and a read-only shared one.
 * It covers how due becomes local date fields and an alarm, that an unreadable due is tolerated,
 * that access comes before validation, and that a missed list name does not fall back.
 */
#include <gtest/gtest.h>

#include "tests/command_run.h"
#include "tests/fake_store.h"
#include "tests/local_time.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using nlohmann::json;
using testkit::error;
using testkit::FakeStore;
using testkit::localInstant;
using testkit::readOnly;
using testkit::runCommand;
using testkit::ScopedTimeZone;
using testkit::writable;

class AddReminderTest : public ::testing::Test {
  protected:
    AddReminderTest() {
        store.calendarList = {writable("rem", "Reminders"), readOnly("shared", "Shared")};
        store.defaultReminders = writable("rem", "Reminders");
    }
    testkit::CommandRun add(const json& body) {
        return runCommand(store, "add-reminder", body.dump());
    }

    ScopedTimeZone zone{"Europe/Berlin"};
    FakeStore store;
};

// Only the first sixteen characters of due are read, as local time. The seconds and "Z" are
// ignored, so the due fields are 09:30 in Berlin and the alarm is that same local instant.
TEST_F(AddReminderTest, DueGivesTheFiveLocalFieldsAndAnAlarmAtTheSameInstant) {
    auto run = add({{"title", "Call back"}, {"due", "2024-05-01T09:30:59Z"}, {"notes", "Invoice"}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.reply, json({{"list", "Reminders"}}));
    const NewReminder& saved = store.savedReminders.at(0);
    EXPECT_EQ(saved.title, "Call back");
    EXPECT_EQ(saved.notes, "Invoice");
    ASSERT_TRUE(saved.dueDateComponents);
    EXPECT_EQ(saved.dueDateComponents->year, 2024);
    EXPECT_EQ(saved.dueDateComponents->month, 5);
    EXPECT_EQ(saved.dueDateComponents->day, 1);
    EXPECT_EQ(saved.dueDateComponents->hour, 9);
    EXPECT_EQ(saved.dueDateComponents->minute, 30);
    EXPECT_EQ(saved.alarm, localInstant(2024, 5, 1, 9, 30));
    EXPECT_EQ(saved.calendar.id, "rem");
}

TEST_F(AddReminderTest, AnUnreadableDueIsNoErrorButGivesNoDueAndNoAlarm) {
    // Text in another shape, a number or null all drop due and alarm without an error, and the
    // empty notes stay unset.
    for (const json& due :
         {json("tomorrow"), json("2024-05-01"), json(1714548600), json(nullptr)}) {
        store.savedReminders.clear();
        auto run = add({{"title", "Someday"}, {"due", due}, {"notes", ""}});
        EXPECT_EQ(run.status, 0) << due;
        EXPECT_FALSE(store.savedReminders.at(0).dueDateComponents) << due;
        EXPECT_FALSE(store.savedReminders.at(0).alarm) << due;
        EXPECT_FALSE(store.savedReminders.at(0).notes) << due;
    }
}

TEST_F(AddReminderTest, OrderOfChecks) {
    store.reminderStatus = AuthorizationStatus::restricted;
    // With access refused, even a body whose title is a number answers denied with status 3, after
    // the input has been read.
    auto refused = runCommand(store, "add-reminder", "{\"title\": 1}");
    EXPECT_EQ(refused.reply, error("denied"));
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(refused.inputConsumed);

    store.reminderStatus = AuthorizationStatus::fullAccess;
    store.defaultReminders.reset();  // a later step would fail differently
    // Non-objects, a non-string title and a missing title are all bad input. Each is found before
    // the store is asked for anything but the status.
    for (const std::string body : {"", "[]", "{\"title\": 1}", "{\"due\": \"2024-05-01T09:30\"}"}) {
        store.calls.clear();
        auto run = runCommand(store, "add-reminder", body);
        EXPECT_EQ(run.reply, error("bad input")) << body;
        EXPECT_EQ(run.status, 1) << body;
        EXPECT_EQ(store.calls, std::vector<std::string>{"authorizationStatus"}) << body;
    }
}

TEST_F(AddReminderTest, ListByNameReadOnlyIncludedOrTheDefaultWithoutFallBack) {
    // Names match ignoring case, and read-only lists may be chosen. A non-string name uses the
    // default, while an unknown name is an error rather than a fallback.
    EXPECT_EQ(add({{"title", "x"}, {"list", "SHARED"}}).reply, json({{"list", "Shared"}}));
    EXPECT_EQ(store.savedReminders.back().calendar.id, "shared");
    EXPECT_EQ(add({{"title", "x"}, {"list", 7}}).reply, json({{"list", "Reminders"}}));
    EXPECT_EQ(add({{"title", "x"}, {"list", "Gym"}}).reply, error("no reminder list named Gym"));

    // An empty name with no default has nothing to fall back on.
    store.defaultReminders.reset();
    auto run = add({{"title", "x"}, {"list", ""}});
    EXPECT_EQ(run.reply, error("no default reminder list"));
    EXPECT_EQ(run.status, 1);
}

TEST_F(AddReminderTest, StoreRefusalComesBackAsItsText) {
    // The store's refusal text becomes the error reply, with status 1.
    store.saveAnswer = {std::nullopt, "The calendar is read-only."};
    auto run = add({{"title", "x"}, {"list", "Shared"}});
    EXPECT_EQ(run.reply, error("The calendar is read-only."));
    EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace tollvane::calendar
