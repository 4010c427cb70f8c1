#include "store/new_item.h"

#include <gtest/gtest.h>

#include <regex>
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

// Finds every calendar as `target` and keeps what it was asked to write; throws
// StoreUnavailable from the call named in `unavailableIn`.
class FakeTransport final : public ItemTransport {
  public:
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

    testkit::ScopedTimeZone zone{"Europe/Berlin"};
    testkit::FakeFileSystem files;
    FakeTransport transport;
};

TEST_F(NewItemTest, AReadyCalendarGetsTheItemTextForAFreshUid) {
    const SaveResult saved = saveNewEvent(
        transport, event(localInstant(2024, 5, 6, 9, 0), localInstant(2024, 5, 6, 10, 0)), files);

    EXPECT_EQ(transport.calls, (std::vector<std::string>{"open work event", "write event"}));
    EXPECT_TRUE(std::regex_match(
        transport.writtenUid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                         "[0-9a-f]{12}")));
    EXPECT_NE(transport.writtenText.find("UID:" + transport.writtenUid + "\r\n"),
              std::string::npos);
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
        transport.calls.clear();
        transport.target = c.target;
        NewReminder reminder;
        reminder.title = "Call back";
        reminder.calendar = {"errands", "Errands", true};
        const SaveResult saved = saveNewReminder(transport, reminder, files);
        EXPECT_EQ(saved.error, c.error);
        EXPECT_FALSE(saved.identifier);
        EXPECT_EQ(transport.calls, (std::vector<std::string>{"open errands todo"})) << c.error;
    }
}

TEST_F(NewItemTest, AnUnansweringServiceBecomesTheError) {
    for (const std::string where : {"open", "write"}) {
        transport.unavailableIn = where;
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
    EXPECT_TRUE(transport.calls.empty());

    NewEvent lastDay = event(localInstant(9999, 12, 31, 0, 0), localInstant(9999, 12, 31, 0, 0));
    lastDay.isAllDay = true;
    EXPECT_EQ(saveNewEvent(transport, lastDay, files).error, datesOutsideWritableYears);
    EXPECT_EQ(transport.calls, (std::vector<std::string>{"open work event"}));
}

}  // namespace
}  // namespace tollvane::calendar
