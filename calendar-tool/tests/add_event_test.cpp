/*
 * Checks the add-event command end to end against FakeStore. It covers which body members are
 * required and how loose ones are read, the order of reading input, checking access and
 * validating, how a calendar is chosen, and that store answers pass through untouched. The fixture
 * provides two writable calendars with "cal" as the default, and a Berlin time zone in which the
 * request's local times are read.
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

// update overwrites keys of the valid base, so passing {"title", nullptr} sets the title to null
// rather than removing it.
json request(json members = json::object()) {
    json base = {{"title", "Dentist"}, {"start", "2024-05-01T09:30"}, {"end", "2024-05-01T10:15"}};
    base.update(members);
    return base;
}

class AddEventTest : public ::testing::Test {
  protected:
    AddEventTest() {
        store.calendarList = {writable("cal", "Calendar"), writable("work", "Work")};
        store.defaultEvents = writable("cal", "Calendar");
    }
    testkit::CommandRun add(const json& body) {
        return runCommand(store, "add-event", body.dump());
    }

    ScopedTimeZone zone{"Europe/Berlin"};
    FakeStore store;
};

TEST_F(AddEventTest, SavesTheEventAndAnswersItsIdAndCalendar) {
    auto run = add(request({{"location", "Room 4"}, {"notes", "Bring the card"}}));

    EXPECT_EQ(run.status, 0);
    // "new-id" is the fake store's answer to a save, and the calendar member echoes the chosen
    // calendar's title.
    EXPECT_EQ(run.reply, json({{"id", "new-id"}, {"calendar", "Calendar"}}));
    ASSERT_EQ(store.savedEvents.size(), 1u);
    const NewEvent& saved = store.savedEvents[0];
    EXPECT_EQ(saved.title, "Dentist");
    EXPECT_EQ(saved.startDate, localInstant(2024, 5, 1, 9, 30));
    EXPECT_EQ(saved.endDate, localInstant(2024, 5, 1, 10, 15));
    EXPECT_FALSE(saved.isAllDay);
    EXPECT_EQ(saved.location, "Room 4");
    EXPECT_EQ(saved.notes, "Bring the card");
    EXPECT_EQ(saved.calendar.id, "cal");
}

// Each body, whether empty, invalid or valid, is padded past 100000 bytes. The command must still
// read all of it, then answer denied with status 3, asking the store for nothing but the status.
TEST_F(AddEventTest, InputIsReadFirstThenAccessIsChecked) {
    store.eventStatus = AuthorizationStatus::denied;
    for (const std::string& body : {std::string(), std::string("not json"), request().dump()}) {
        store.calls.clear();
        std::string input = body + std::string(100000, ' ');
        auto run = runCommand(store, "add-event", input);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.reply, error("denied"));
        EXPECT_TRUE(run.inputConsumed);
        EXPECT_EQ(store.calls, std::vector<std::string>{"authorizationStatus"});
    }
}

TEST_F(AddEventTest, UnusableRequiredMembersAreBadInputBeforeTheStoreIsAsked) {
    // Covers an empty object, wrong member types, a date without a time, an epoch number, a space
    // instead of "T" and a day that does not exist.
    const json cases[] = {
        json::object(),
        request({{"title", nullptr}}),
        request({{"title", 5}}),
        request({{"title", json::array({"Dentist"})}}),
        request({{"start", "2024-05-01"}}),
        request({{"start", 1714548600}}),
        request({{"end", "2024-05-01 10:15"}}),
        request({{"end", nullptr}}),
        request({{"start", "2024-02-30T10:00"}}),
    };
    // No calendar at all: a step after the member checks would answer differently.
    store.calendarList.clear();
    store.defaultEvents.reset();
    for (const json& body : cases) {
        store.calls.clear();
        auto run = add(body);
        EXPECT_EQ(run.status, 1) << body;
        EXPECT_EQ(run.reply, error("bad input")) << body;
        EXPECT_EQ(store.calls, std::vector<std::string>{"authorizationStatus"}) << body;
    }
    // Bodies that are not a JSON object, or not valid UTF-8, are bad input too.
    for (const std::string raw : {"", "[]", "\"x\"", "null", "{\"title\":\"\xff\"}"}) {
        EXPECT_EQ(runCommand(store, "add-event", raw).reply, error("bad input")) << raw;
    }
}

TEST_F(AddEventTest, EmptyTitleIsAccepted) {
    EXPECT_EQ(add(request({{"title", ""}})).status, 0);
    EXPECT_EQ(store.savedEvents.at(0).title, "");
}

// Only the boolean true or a number equal to one turns allDay on, and 1.0 counts. Strings and all
// other values give false rather than an error.
TEST_F(AddEventTest, AllDayOnlyForTrueOrTheNumberOne) {
    const std::pair<json, bool> cases[] = {
        {true, true},
        {1, true},
        {1.0, true},
        {false, false},
        {0, false},
        {2, false},
        {-1, false},
        {1.5, false},
        {"true", false},
        {"1", false},
        {nullptr, false},
        {json::array({true}), false},
        {json::object(), false},
    };
    for (const auto& [value, allDay] : cases) {
        store.savedEvents.clear();
        ASSERT_EQ(add(request({{"allDay", value}})).status, 0) << value;
        EXPECT_EQ(store.savedEvents.at(0).isAllDay, allDay) << value;
    }
    // With no allDay member at all, the event is not all-day.
    store.savedEvents.clear();
    add(request());
    EXPECT_FALSE(store.savedEvents.at(0).isAllDay);
}

TEST_F(AddEventTest, EmptyOrUnusableLocationAndNotesAreLeftUnset) {
    // An empty string, a number or null each leave the optional unset rather than failing the
    // command.
    for (const json& value : {json(""), json(5), json(nullptr)}) {
        store.savedEvents.clear();
        add(request({{"location", value}, {"notes", value}}));
        EXPECT_FALSE(store.savedEvents.at(0).location) << value;
        EXPECT_FALSE(store.savedEvents.at(0).notes) << value;
    }
}

TEST_F(AddEventTest, CalendarMemberPicksByNameOrFallsBackToTheDefault) {
    // Names match ignoring case, and an empty or non-string name falls back to the store's
    // default.
    const std::pair<json, std::string> cases[] = {
        {"wORK", "Work"},
        {"", "Calendar"},
        {5, "Calendar"},
        {nullptr, "Calendar"},
    };
    for (const auto& [value, title] : cases) {
        auto run = add(request({{"calendar", value}}));
        EXPECT_EQ(run.reply["calendar"], title) << value;
    }
    // A read-only calendar is never chosen by name, even on an exact title.
    store.calendarList.push_back(readOnly("hol", "Holidays"));
    EXPECT_EQ(add(request({{"calendar", "Holidays"}})).reply,
              error("no writable calendar named Holidays"));
}

TEST_F(AddEventTest, StoreAnswersComeBackAsTheyAre) {
    store.saveAnswer = {std::nullopt, "The start date must be before the end date."};
    // The command itself does not compare start and end; refusing the backwards range is left to
    // the store.
    auto refused = add(request({{"end", "2024-05-01T09:00"}}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.reply, error("The start date must be before the end date."));
    // The end before the start reached the store unchanged.
    EXPECT_EQ(store.savedEvents.at(0).endDate, localInstant(2024, 5, 1, 9, 0));

    store.saveAnswer = {std::nullopt, ""};  // saved, but no identifier
    EXPECT_EQ(add(request()).reply, json({{"id", ""}, {"calendar", "Calendar"}}));
}

}  // namespace
}  // namespace tollvane::calendar
