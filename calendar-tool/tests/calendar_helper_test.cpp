/*
 * Tests CalendarHelper directly: dispatch of the command word through toolCommands, reading the
 * JSON body, writing replies, reading date members, deciding access within a time limit, and the
 * events command's checks, ordering and record shape. Each run gets its own FakeStore and string
 * streams. The time zone is fixed per test, so local-time text maps to known instants.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CalendarHelper.h"
#include "commands.h"
#include "tests/fake_store.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using nlohmann::json;
using testkit::FakeStore;
using testkit::ScopedTimeZone;

struct RunResult {
    int status;
    std::string output;
};

// Runs one full command through the helper with in-memory input and output, and returns the exit
// status and everything written.
RunResult runWith(FakeStore& store, std::vector<std::string> args, const std::string& input = "",
                  WaitLimits limits = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    CalendarHelper helper(store, std::move(args), in, out, limits);
    const int status = helper.run(toolCommands);
    return {status, out.str()};
}

// Builds an Instant from whole seconds since the Unix epoch, e.g. 1714521600 for 2024-05-01T00:00
// UTC.
Instant at(long long secondsSinceEpoch) {
    return Instant{std::chrono::seconds{secondsSinceEpoch}};
}

// Command words must match exactly, case and spaces included. Usage errors and unknown commands
// are answered before the store is asked anything.
TEST(Dispatch, AnswersUsageAndUnknownCommandsWithStatusOne) {
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{}, "{\"error\":\"usage\"}\n"},
        {{"tollvane-calendar"}, "{\"error\":\"usage\"}\n"},
        {{"tollvane-calendar", "Events"}, "{\"error\":\"unknown command\"}\n"},
        {{"tollvane-calendar", "event"}, "{\"error\":\"unknown command\"}\n"},
        {{"tollvane-calendar", ""}, "{\"error\":\"unknown command\"}\n"},
        {{"tollvane-calendar", "events "}, "{\"error\":\"unknown command\"}\n"},
    };
    for (const auto& c : cases) {
        FakeStore store;
        const RunResult run = runWith(store, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(store.statusQueries, 0);
    }
}

TEST(Dispatch, StoreErrorsBecomeAnErrorReply) {
    FakeStore store;
    // Any failure from the store's event query becomes one fixed message with status 1.
    store.eventsThrow = true;
    const RunResult run =
        runWith(store, {"tollvane-calendar", "events", "2024-05-01T00:00", "2024-05-02T00:00"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "{\"error\":\"The calendar could not be read.\"}\n");
}

// input() yields the parsed body only when the whole stream is a single JSON object in valid
// UTF-8, with surrounding whitespace allowed. Anything else, including trailing content, gives an
// empty object.
TEST(Input, GivesTheObjectOrElseTheEmptyObject) {
    const struct {
        const char* body;
        json expected;
    } cases[] = {
        {"", json::object()},
        {"[1,2]", json::object()},
        {"\"text\"", json::object()},
        {"null", json::object()},
        {"42", json::object()},
        {"not json", json::object()},
        {"{\"title\":", json::object()},
        {"{\"a\":1} {\"b\":2}", json::object()},
        {"{\"title\":\"\xff\"}", json::object()},  // not UTF-8
        {" {\"title\":\"Lunch\",\"allDay\":true}\n", {{"title", "Lunch"}, {"allDay", true}}},
    };
    for (const auto& c : cases) {
        FakeStore store;
        std::istringstream in(c.body);
        std::ostringstream out;
        CalendarHelper helper(store, {}, in, out);
        EXPECT_EQ(helper.input(), c.expected) << c.body;
    }
}

// Replies are compact with object keys in sorted order, and an invalid byte inside a string comes
// out as the UTF-8 replacement character instead of failing.
TEST(Out, WritesOneCompactDocumentAndALineFeed) {
    FakeStore store;
    std::istringstream in;
    std::ostringstream out;
    CalendarHelper helper(store, {}, in, out);
    helper.out(json::array({{{"title", "Caf\xc3\xa9 \xff"}, {"allDay", false}}}));
    EXPECT_EQ(out.str(), "[{\"allDay\":false,\"title\":\"Caf\xc3\xa9 \xef\xbf\xbd\"}]\n");
}

// date reads only text members, and only their first sixteen characters, as local time. Seconds,
// fractions, "Z" and "+02:00" are therefore all ignored, so 09:30 in Berlin summer time is 07:30
// UTC. A space instead of "T", a date alone, or a combining mark right after the minutes makes the
// member unreadable.
TEST(Date, ReadsTheFirstSixteenCharactersOfATextMember) {
    ScopedTimeZone zone("Europe/Berlin");
    const Instant nineThirty = at(1714548600);  // 2024-05-01 07:30 UTC
    const json request = {
        {"plain", "2024-05-01T09:30"},
        {"seconds", "2024-05-01T09:30:45"},
        {"offset", "2024-05-01T09:30:45.123+02:00"},
        {"zulu", "2024-05-01T09:30:00Z"},
        {"combining", "2024-05-01T09:30\u0301"},
        {"dateOnly", "2024-05-01"},
        {"blank", "2024-05-01 09:30"},
        {"empty", ""},
        {"number", 1714548600},
        {"true", true},
        {"null", nullptr},
        {"array", json::array({"2024-05-01T09:30"})},
        {"object", {{"date", "2024-05-01T09:30"}}},
    };
    const struct {
        const char* member;
        std::optional<Instant> expected;
    } cases[] = {
        {"plain", nineThirty},  {"seconds", nineThirty},
        {"offset", nineThirty}, {"zulu", nineThirty},
        {"combining", {}},      {"dateOnly", {}},
        {"blank", {}},          {"empty", {}},
        {"number", {}},         {"true", {}},
        {"null", {}},           {"array", {}},
        {"object", {}},         {"absent", {}},
    };
    FakeStore store;
    std::istringstream in;
    std::ostringstream out;
    const CalendarHelper helper(store, {}, in, out);
    for (const auto& c : cases) {
        EXPECT_EQ(helper.date(request, c.member), c.expected) << c.member;
    }
}

// Settled statuses decide at once. The store never answers here and the limit is an hour, so any
// request would stall the test.
TEST(Access, SettledStatusesAnswerAtOnceWithoutARequest) {
    const struct {
        AuthorizationStatus status;
        bool granted;
    } cases[] = {
        {AuthorizationStatus::fullAccess, true},
        {AuthorizationStatus::denied, false},
        {AuthorizationStatus::restricted, false},
    };
    for (const auto& c : cases) {
        FakeStore store;
        store.eventStatus = c.status;
        store.answersRequests = false;
        std::istringstream in;
        std::ostringstream out;
        CalendarHelper helper(store, {}, in, out, {std::chrono::hours{1}, {}});
        EXPECT_EQ(helper.access(EntityType::event), c.granted);
        EXPECT_TRUE(store.requests.empty());
    }
}

// notDetermined, writeOnly and even an unlisted value each ask once and then follow the answer.
TEST(Access, OtherStatusesRequestAndTheAnswerDecides) {
    const AuthorizationStatus statuses[] = {AuthorizationStatus::notDetermined,
                                            AuthorizationStatus::writeOnly,
                                            static_cast<AuthorizationStatus>(7)};
    for (const auto status : statuses) {
        for (const bool answer : {true, false}) {
            FakeStore store;
            store.reminderStatus = status;
            store.grants = answer;
            std::istringstream in;
            std::ostringstream out;
            // A long limit: an answer that comes must end the wait at once.
            CalendarHelper helper(store, {}, in, out, {std::chrono::hours{1}, {}});
            EXPECT_EQ(helper.access(EntityType::reminder), answer);
            EXPECT_EQ(store.requests, std::vector<EntityType>{EntityType::reminder});
        }
    }
}

// With a 20 ms limit and no answer, the command gives up with denied and status 3, leaving one
// completion held by the store.
TEST(Access, NoAnswerWithinTheLimitIsNoAndALateAnswerChangesNothing) {
    FakeStore store;
    store.eventStatus = AuthorizationStatus::notDetermined;
    store.answersRequests = false;
    const RunResult run =
        runWith(store, {"tollvane-calendar", "events", "2024-05-01T00:00", "2024-05-02T00:00"}, "",
                {std::chrono::milliseconds{20}, {}});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "{\"error\":\"denied\"}\n");
    ASSERT_EQ(store.pendingCompletions.size(), 1u);
    store.pendingCompletions[0](true);  // the helper is gone; the shared answer must not be
    // A grant that arrives after the helper has returned must not start an event query.
    EXPECT_TRUE(store.eventQueries.empty());
}

// The events command needs two minute-precision dates and checks them before asking about access,
// so bad dates answer status 1 even where access would be denied. Arguments are stricter than body
// dates, because seconds are refused here. Arguments beyond the two are ignored.
TEST(Events, DatesAreCheckedBeforeAccess) {
    ScopedTimeZone zone("UTC");
    const struct {
        std::vector<std::string> args;
        AuthorizationStatus status;
        const char* output;
        int exitStatus;
    } cases[] = {
        {{"events"}, AuthorizationStatus::denied, "{\"error\":\"bad dates\"}\n", 1},
        {{"events", "2024-05-01T00:00"},
         AuthorizationStatus::denied,
         "{\"error\":\"bad dates\"}\n",
         1},
        {{"events", "2024-05-01T00:00:00", "2024-05-02T00:00"},
         AuthorizationStatus::fullAccess,
         "{\"error\":\"bad dates\"}\n",
         1},
        {{"events", "2024-05-01T00:00", "tomorrow"},
         AuthorizationStatus::denied,
         "{\"error\":\"bad dates\"}\n",
         1},
        {{"events", "2024-05-01T00:00", "2024-05-02T00:00"},
         AuthorizationStatus::denied,
         "{\"error\":\"denied\"}\n",
         3},
        {{"events", "2024-05-01T00:00", "2024-05-02T00:00", "extra"},
         AuthorizationStatus::fullAccess,
         "[]\n",
         0},
    };
    for (const auto& c : cases) {
        FakeStore store;
        store.eventStatus = c.status;
        std::vector<std::string> args{"tollvane-calendar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runWith(store, args);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, c.exitStatus);
        if (c.exitStatus == 1) {
            EXPECT_EQ(store.statusQueries, 0);
        }
    }
}

// The range reaches the store as given, even when start is after end; 1714608000 is
// 2024-05-02T00:00 UTC.
TEST(Events, PassesTheRangeUnchangedEvenWhenBackwards) {
    ScopedTimeZone zone("UTC");
    FakeStore store;
    const RunResult run =
        runWith(store, {"tollvane-calendar", "events", "2024-05-02T00:00", "2024-05-01T00:00"});
    EXPECT_EQ(run.output, "[]\n");
    ASSERT_EQ(store.eventQueries.size(), 1u);
    EXPECT_EQ(store.eventQueries[0], std::make_pair(at(1714608000), at(1714521600)));
}

// Records are sorted by start, so "full" comes first although it is stored second. Times print as
// local minutes: "full" ends at 07:45:59 UTC, shown as 09:45 in Berlin, and "bare" at 1714600000
// is 21:46:40 UTC, shown as 23:46. A missing calendar, title or location prints as an empty
// string.
TEST(Events, RecordsHaveSevenMembersAndNoNulls) {
    ScopedTimeZone zone("Europe/Berlin");
    FakeStore store;
    Event full;
    full.calendar = std::make_shared<const Calendar>(Calendar{"work", "Work", true});
    full.title = "Standup";
    full.startDate = at(1714548600);
    full.endDate = at(1714548600 + 15 * 60 + 59);
    full.location = "Room 1";
    full.hasRecurrenceRules = true;
    Event bare;  // no calendar, title or location
    bare.startDate = at(1714600000);
    bare.endDate = at(1714600000);
    bare.isAllDay = true;
    store.storedEvents = {bare, full};

    const RunResult run =
        runWith(store, {"tollvane-calendar", "events", "2024-05-01T00:00", "2024-05-02T00:00"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(json::parse(run.output), json::parse(R"([
        {"calendar":"Work","title":"Standup","start":"2024-05-01T09:30","end":"2024-05-01T09:45",
         "allDay":false,"location":"Room 1","recurring":true},
        {"calendar":"","title":"","start":"2024-05-01T23:46","end":"2024-05-01T23:46",
         "allDay":true,"location":"","recurring":false}])"));
}

TEST(Events, SortsStablyByStartAndKeepsTheFirstFiveHundred) {
    ScopedTimeZone zone("UTC");
    FakeStore store;
    // 501 events in reverse order of start, and two pairs with equal starts.
    for (int i = 500; i >= 0; --i) {
        Event event;
        event.title = std::to_string(i);
        // i / 2 * 2 rounds i down to an even number, so 499 and 498 share minute 498, and 499 is
        // stored first.
        event.startDate = at(1714521600 + 60LL * (i / 2 * 2));  // 0,0,2,2,... minutes
        event.endDate = event.startDate;
        store.storedEvents.push_back(event);
    }
    const RunResult run =
        runWith(store, {"tollvane-calendar", "events", "2024-05-01T00:00", "2024-05-02T00:00"});
    const json records = json::parse(run.output);
    // Of the 501 stored events, only the first 500 after sorting are kept.
    ASSERT_EQ(records.size(), 500u);
    // Equal starts keep the store's order: 1 came before 0, 3 before 2, ...
    EXPECT_EQ(records[0]["title"], "1");
    EXPECT_EQ(records[1]["title"], "0");
    EXPECT_EQ(records[2]["title"], "3");
    EXPECT_EQ(records[499]["title"], "498");  // 500 starts last and is left out
}

}  // namespace
}  // namespace tollvane::calendar
