/*
 * Tests saving new events and reminders through an ItemTransport fake that records each call. A
 * save opens the calendar first and writes only when open returns ready. Refusals, and
 * StoreUnavailable thrown from either call, become the SaveResult error, and input that cannot be
 * written is refused either before open or right after it. The fixture sets the process zone to
 * Europe/Berlin, so local times in the written text carry that TZID.
 */
#include "store/new_item.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "store/ical/item_text.h"
#include "tests/fake_file_system.h"
#include "tests/local_time.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using testkit::localInstant;

// Lower-case hex in the form 8-4-4-4-12, version 4, RFC 4122 variant.
bool isVersion4Uuid(const std::string& text) {
    // The version digit is at index 14, and the variant digit at 19 must be 8, 9, a or b.
    if (text.size() != 36 || text[14] != '4' ||
        std::string("89ab").find(text[19]) == std::string::npos) {
        return false;
    }
    // Dashes must be at exactly 8, 13, 18 and 23; every other character must be lower-case hex, so
    // upper-case is refused.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && std::string("0123456789abcdef").find(text[i]) == std::string::npos)
            return false;
    }
    return true;
}

// Finds every calendar as `target` and keeps what it was asked to write; throws
// StoreUnavailable from the call named in `unavailableIn`.
class FakeTransport final : public ItemTransport {
  public:
    // Ready by default, so a save reaches write unless a test changes it.
    SaveTarget target = SaveTarget::ready;
    std::string unavailableIn;  // "open", "write" or none
    std::vector<std::string> calls;
    std::string writtenUid, writtenText;

    SaveTarget open(EntityType type, const std::string& calendarId) override {
        calls.push_back("open " + calendarId + (type == EntityType::event ? " event" : " todo"));
        if (unavailableIn == "open") throw StoreUnavailable("The service did not answer in time.");
        return target;
    }
    SaveResult write(EntityType type, const std::string& uid, const std::string& text) override {
        calls.push_back(type == EntityType::event ? "write event" : "write todo");
        if (unavailableIn == "write") throw StoreUnavailable("The service did not answer in time.");
        writtenUid = uid;
        writtenText = text;
        // The identifier is derived from the uid, so a test can check that it reaches SaveResult.
        return {"stored-" + uid, {}};
    }
};

class NewItemTest : public ::testing::Test {
  protected:
    NewEvent event(Instant start, Instant end) {
        NewEvent made;
        made.title = "Dentist";
        made.startDate = start;
        made.endDate = end;
        made.calendar = {"work", "Work", true};
        return made;
    }

    // Members are built in declaration order, so the zone is set before the files and the
    // transport exist.
    testkit::ScopedTimeZone zone{"Europe/Berlin"};
    testkit::FakeFileSystem files;
    FakeTransport transport;
};

TEST_F(NewItemTest, AReadyCalendarGetsTheItemTextForAFreshUid) {
    const SaveResult saved = saveNewEvent(
        transport, event(localInstant(2024, 5, 6, 9, 0), localInstant(2024, 5, 6, 10, 0)), files);

    EXPECT_EQ(transport.calls, (std::vector<std::string>{"open work event", "write event"}));
    EXPECT_TRUE(isVersion4Uuid(transport.writtenUid)) << transport.writtenUid;
    // The UID line ends in CRLF and carries the same uid that write was given.
    EXPECT_NE(transport.writtenText.find("UID:" + transport.writtenUid + "\r\n"),
              std::string::npos);
    // The event was made from Berlin local times, and the text writes them with that zone's TZID.
    EXPECT_NE(transport.writtenText.find("DTSTART;TZID=Europe/Berlin:20240506T090000"),
              std::string::npos);
    EXPECT_EQ(saved.identifier, "stored-" + transport.writtenUid);
    EXPECT_TRUE(saved.ok());
}

TEST_F(NewItemTest, EachRefusalIsSaidAndNothingIsWritten) {
    const struct {
        SaveTarget target;
        const char* error;
    } cases[] = {
        {SaveTarget::missing, "The calendar no longer exists."},
        {SaveTarget::readOnly, "The calendar is read-only."},
        {SaveTarget::unopenable, "The calendar cannot be opened."},
    };
    for (const auto& c : cases) {
        // The transport is shared across the cases, so its record is cleared each time.
        transport.calls.clear();
        transport.target = c.target;
        NewReminder reminder;
        reminder.title = "Call back";
        reminder.calendar = {"errands", "Errands", true};
        const SaveResult saved = saveNewReminder(transport, reminder, files);
        EXPECT_EQ(saved.error, c.error);
        EXPECT_FALSE(saved.identifier);
        // Each refusal stops after open; write is never called.
        EXPECT_EQ(transport.calls, (std::vector<std::string>{"open errands todo"})) << c.error;
    }
}

TEST_F(NewItemTest, AnUnansweringServiceBecomesTheError) {
    for (const std::string where : {"open", "write"}) {
        transport.unavailableIn = where;
        // Start equals end here, and that passes the checks, since both the throwing open and the
        // throwing write are reached.
        const SaveResult saved = saveNewEvent(
            transport, event(localInstant(2024, 5, 6, 9, 0), localInstant(2024, 5, 6, 9, 0)),
            files);
        EXPECT_EQ(saved.error, "The service did not answer in time.") << where;
        EXPECT_FALSE(saved.identifier) << where;
    }
}

TEST_F(NewItemTest, WhatCannotBeWrittenNeverReachesTheStore) {
    EXPECT_EQ(
        saveNewEvent(transport,
                     event(localInstant(2024, 5, 6, 10, 0), localInstant(2024, 5, 6, 9, 0)), files)
            .error,
        endBeforeStart);
    // An end before the start is refused before open is called.
    EXPECT_TRUE(transport.calls.empty());

    NewEvent lastDay = event(localInstant(9999, 12, 31, 0, 0), localInstant(9999, 12, 31, 0, 0));
    lastDay.isAllDay = true;
    EXPECT_EQ(saveNewEvent(transport, lastDay, files).error, datesOutsideWritableYears);
    // An all-day event on the year's last day passes until open and is then refused, with nothing
    // written.
    EXPECT_EQ(transport.calls, (std::vector<std::string>{"open work event"}));
}

}  // namespace
}  // namespace tollvane::calendar
