/*
 * Runs the reminders command against a fake store and checks its JSON reply and exit status. It
 * expects one record per reminder in store order and an empty array when there are none. A fetch
 * that never answers gives status 1, and refused access gives status 3 without any fetch.
 */
#include <gtest/gtest.h>

#include "tests/command_run.h"
#include "tests/fake_store.h"
#include "tests/local_time.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::error;
using testkit::FakeStore;
using testkit::runCommand;
using testkit::ScopedTimeZone;
using testkit::writable;

TEST(RemindersTest, RecordsInStoreOrder) {
    ScopedTimeZone zone("Europe/Berlin");
    FakeStore store;
    // The cases expect a missing calendar to give an empty list name, a date-only due to print
    // midnight, and an impossible date (30 February) to print an empty due.
    store.reminders = {
        {std::make_shared<const Calendar>(writable("b", "Work")), "Report",
         DueDateComponents{2024, 5, 1, 9, 30}},
        {std::make_shared<const Calendar>(writable("a", "Errands")), "Milk", std::nullopt},
        {nullptr, "", DueDateComponents{2024, 5, 2, {}, {}}},
        {std::make_shared<const Calendar>(writable("a", "Errands")), "Broken",
         DueDateComponents{2024, 2, 30, 9, 0}},
    };
    auto run = runCommand(store, "reminders", "");

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.reply, json::parse(R"([
        {"title": "Report", "list": "Work", "due": "2024-05-01T09:30"},
        {"title": "Milk", "list": "Errands", "due": ""},
        {"title": "", "list": "", "due": "2024-05-02T00:00"},
        {"title": "Broken", "list": "Errands", "due": ""}
    ])"));
}

TEST(RemindersTest, NothingToListIsAnEmptyArray) {
    FakeStore store;
    auto run = runCommand(store, "reminders", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.reply, json::array());
}

TEST(RemindersTest, AStoreThatDoesNotAnswerInTimeFailsTheRun) {
    FakeStore store;
    store.delivery = FakeStore::Delivery::never;
    WaitLimits limits;
    // The fetch never completes, so the 10 ms limit decides the run.
    limits.reminderFetch = 10ms;
    auto run = runCommand(store, "reminders", "", limits);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.reply, error("timed out"));
}

TEST(RemindersTest, RefusedAccessAsksTheStoreForNothing) {
    FakeStore store;
    store.reminderStatus = AuthorizationStatus::denied;
    auto run = runCommand(store, "reminders", "");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.reply, error("denied"));
    // Only the status was asked for: there was no access request and no fetch.
    EXPECT_EQ(store.calls, std::vector<std::string>{"authorizationStatus"});
}

}  // namespace
}  // namespace tollvane::calendar
