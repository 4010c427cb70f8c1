/*
 * Tests fetchIncompleteRemindersWithin against a FakeStore whose delivery mode decides whether the
 * completion runs and when. A delivered answer, empty or not, comes back as a value with its
 * reminders in order. When no answer arrives within the limit, the result is an empty optional.
 */
#include "commands/reminder_fetch.h"

#include <gtest/gtest.h>

#include "tests/fake_store.h"

namespace tollvane::calendar {
namespace {

using namespace std::chrono_literals;
using testkit::FakeStore;

TEST(ReminderFetchTest, ReturnsWhatTheCompletionDeliversOnAnotherThread) {
    FakeStore store;
    store.reminders = {
        {std::make_shared<const Calendar>(Calendar{"a", "Errands", true}), "Milk", std::nullopt},
        {nullptr, "Call", DueDateComponents{2024, 5, 1, 9, 30}}};
    auto reminders = fetchIncompleteRemindersWithin(store, 10s);
    ASSERT_TRUE(reminders);
    ASSERT_EQ(reminders->size(), 2u);
    EXPECT_EQ((*reminders)[0].title, "Milk");
    EXPECT_EQ((*reminders)[1].title, "Call");
}

TEST(ReminderFetchTest, AnEmptyAnswerIsAnAnswer) {
    FakeStore store;
    auto reminders = fetchIncompleteRemindersWithin(store, 10s);
    ASSERT_TRUE(reminders);
    EXPECT_TRUE(reminders->empty());
}

TEST(ReminderFetchTest, NoAnswerWithinTheLimitGivesNothing) {
    FakeStore store;
    store.delivery = FakeStore::Delivery::never;
    EXPECT_FALSE(fetchIncompleteRemindersWithin(store, 20ms));
}

TEST(ReminderFetchTest, ALateAnswerIsDroppedSafely) {
    FakeStore store;
    store.delivery = FakeStore::Delivery::kept;
    EXPECT_FALSE(fetchIncompleteRemindersWithin(store, 1ms));
    ASSERT_TRUE(store.keptCompletion);
    // The kept completion is called after the fetch has returned, so it must run without the
    // finished wait; the test passes only if this does not crash.
    store.keptCompletion({{nullptr, "Late", std::nullopt}});  // after the wait is over
}

}  // namespace
}  // namespace tollvane::calendar
