/*
 * Checks that a vdir-backed store writes each saved event or reminder as its own .ics file and
 * reads it back, refuses bad saves without writing anything, and fetches incomplete reminders
 * through a callback. The fixture pins the process time zone, points the store at a temporary
 * calendars folder as its default root, and rewrites a settings file before each store is built.
 * Tests either save through the store or drop raw files into a collection with writeItem, then
 * inspect the folder with itemNames. fetch turns the callback-based reminder fetch into a blocking
 * call so results can be asserted in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "store/file_util.h"
#include "store/vdir/vdir_store.h"
#include "tests/local_time.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;
using testkit::localInstant;
using testkit::ScopedTimeZone;
using testkit::TemporaryDirectory;

class VdirStoreItemsTest : public ::testing::Test {
  protected:
    // Rewrites the settings file with the given text before returning, so the store sees exactly
    // what the test passes, and an empty argument leaves an empty file. The calendars folder does
    // not exist yet; as the default root, the store makes it on first use.
    VdirStoreOptions options(const std::string& settings = "") {
        fs::create_directories(dir.path() / "config");
        std::ofstream(dir.path() / "config" / "calendar.conf") << settings;
        return {root(),
                dir.path() / "config" / "calendar.conf",
                dir.path() / "config" / "calendar-access",
                nullptr,
                nullptr,
                /*skim=*/true,
                std::make_shared<SystemFileSystem>(),
                /*defaultRoot=*/true};
    }
    fs::path root() const { return dir.path() / "calendars"; }

    std::vector<std::string> itemNames(const std::string& collection) const {
        std::vector<std::string> names;
        // directory_iterator throws if the collection folder is missing, so callers only ask about
        // folders that exist.
        for (const auto& entry : fs::directory_iterator(root() / collection)) {
            std::string name = entry.path().filename().string();
            // The title file is skipped, but hidden and temporary files are counted, so a save
            // that leaves a stray temporary file changes the count.
            if (name != "displayname") names.push_back(name);
        }
        // Directory order is unspecified; sorting lets results be compared regardless of it.
        std::sort(names.begin(), names.end());
        return names;
    }

    void writeItem(const std::string& collection, const std::string& name,
                   const std::string& text) {
        // Writes straight to disk, bypassing the store, to set up collections that the store must
        // parse on its own.
        fs::create_directories(root() / collection);
        std::ofstream(root() / collection / name) << text;
    }

    static std::vector<Reminder> fetch(VdirStore& store) {
        std::promise<std::vector<Reminder>> answer;
        store.fetchIncompleteReminders(
            [&answer](std::vector<Reminder> reminders) { answer.set_value(std::move(reminders)); });
        // Blocks until the store calls back; a callback that never ran would hang here, and a
        // second call would make set_value throw.
        return answer.get_future().get();
    }

    // Declared before dir, so the zone is set first and restored last; localInstant and the local
    // midnights expected for all-day events depend on the process zone.
    ScopedTimeZone zone{"Europe/Berlin"};
    TemporaryDirectory dir;
};

// A 45-minute timed event, 09:30 to 10:15 local on 1 May 2024, which under Berlin summer time
// (+02:00) is 07:30 to 08:15 UTC.
NewEvent dentist(const Calendar& calendar) {
    NewEvent event;
    event.title = "Dentist";
    event.startDate = localInstant(2024, 5, 1, 9, 30);
    event.endDate = localInstant(2024, 5, 1, 10, 15);
    event.location = "Room 4";
    event.calendar = calendar;
    return event;
}

TEST_F(VdirStoreItemsTest, SavedEventsAreNewPrivateFilesNamedByTheirUid) {
    VdirStore store(options());
    Calendar calendar = *store.defaultCalendarForNewEvents();

    SaveResult timed = store.saveEvent(dentist(calendar));
    NewEvent holiday = dentist(calendar);
    holiday.title = "Holiday";
    holiday.isAllDay = true;
    holiday.location.reset();
    SaveResult allDay = store.saveEvent(holiday);

    ASSERT_TRUE(timed.ok()) << timed.error;
    ASSERT_TRUE(allDay.ok()) << allDay.error;
    ASSERT_TRUE(timed.identifier);
    // The pattern is a lowercase version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_THAT(*timed.identifier,
                ::testing::MatchesRegex(
                    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    // Two saves of similar events still get distinct identifiers.
    EXPECT_NE(timed.identifier, allDay.identifier);
    fs::path file = root() / "calendar" / (*timed.identifier + ".ics");
    SystemFileSystem files;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The UID line inside the file matches the file name and ends with CRLF, as iCalendar content
    // lines do.
    EXPECT_THAT(*readFile(files, file), ::testing::HasSubstr("UID:" + *timed.identifier + "\r\n"));
    EXPECT_EQ(itemNames("calendar").size(), 2u);  // no temporary files left
}

TEST_F(VdirStoreItemsTest, SavedEventsReadBackThroughTheListing) {
    VdirStore store(options());
    Calendar calendar = *store.defaultCalendarForNewEvents();
    NewEvent holiday = dentist(calendar);
    holiday.title = "Holiday";
    holiday.isAllDay = true;
    holiday.location.reset();
    ASSERT_TRUE(store.saveEvent(dentist(calendar)).ok());
    ASSERT_TRUE(store.saveEvent(holiday).ok());

    // Queries the local day from 1 May 00:00 to 2 May 00:00; both saved events fall inside it.
    auto events = store.events(localInstant(2024, 5, 1, 0, 0), localInstant(2024, 5, 2, 0, 0));

    ASSERT_EQ(events.size(), 2u);
    // The listing order is not asserted, so events are sorted by title before checking.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.title < b.title; });
    EXPECT_EQ(events[0].title, "Dentist");
    EXPECT_EQ(events[0].startDate, localInstant(2024, 5, 1, 9, 30));
    EXPECT_EQ(events[0].endDate, localInstant(2024, 5, 1, 10, 15));
    EXPECT_EQ(events[0].location, "Room 4");
    EXPECT_FALSE(events[0].isAllDay);
    EXPECT_EQ(*events[0].calendar, calendar);
    EXPECT_EQ(events[1].title, "Holiday");
    EXPECT_TRUE(events[1].isAllDay);
    // Though saved with a 09:30 start, the all-day event reads back spanning the whole local day,
    // midnight to midnight.
    EXPECT_EQ(events[1].startDate, localInstant(2024, 5, 1, 0, 0));
    EXPECT_EQ(events[1].endDate, localInstant(2024, 5, 2, 0, 0));
    // A location removed before saving reads back as empty text.
    EXPECT_EQ(events[1].location, "");
}

TEST_F(VdirStoreItemsTest, RefusedSavesSayWhyAndWriteNothing) {
    VdirStore store(options("read-only = archive\n"));
    store.calendars(EntityType::event);  // the first use makes the default root
    // Made after the default root exists, so archive is a real, empty collection that the
    // read-only setting names.
    fs::create_directories(root() / "archive");
    const Calendar calendar{"calendar", "Calendar", true};

    NewEvent backwards = dentist(calendar);
    backwards.endDate = backwards.startDate - std::chrono::minutes(1);
    NewEvent empty = dentist(calendar);
    empty.endDate = empty.startDate;  // an event without length is fine
    NewReminder toArchive;
    toArchive.calendar = {"archive", "archive", true};  // the caller's flag is not trusted
    NewReminder toNowhere;
    toNowhere.calendar = {"gone", "Gone", true};

    // Each refusal carries its reason in error; a bad date range is caught even though the
    // calendar itself is valid.
    EXPECT_EQ(store.saveEvent(backwards).error, "The start date must be before the end date.");
    EXPECT_EQ(store.saveReminder(toArchive).error, "The calendar is read-only.");
    EXPECT_EQ(store.saveReminder(toNowhere).error, "The calendar no longer exists.");
    // An id that climbs out of the root with .. is refused as a calendar that no longer exists.
    EXPECT_EQ(store.saveEvent(dentist({"../calendar", "x", true})).error,
              "The calendar no longer exists.");
    // None of the refused saves wrote a file, and the missing calendar's folder was not created on
    // its behalf.
    EXPECT_TRUE(itemNames("calendar").empty());
    EXPECT_TRUE(itemNames("archive").empty());
    EXPECT_FALSE(fs::exists(root() / "gone"));

    // Kept last so its file cannot disturb the emptiness checks above; equal start and end dates
    // are accepted.
    EXPECT_TRUE(store.saveEvent(empty).ok());
}

TEST_F(VdirStoreItemsTest, FetchListsIncompleteRemindersOfEveryListInStoreOrder) {
    VdirStore store(options());
    store.calendars(EntityType::event);  // the first use makes the default root
    // Every raw to-do below carries the same UID u, so the test also shows that a.ics and b.ics
    // are each listed despite sharing it.
    const std::string todo = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:u\r\nSUMMARY:";
    const std::string end = "END:VTODO\r\nEND:VCALENDAR\r\n";
    writeItem("work", "displayname", "Work");
    writeItem("work", "b.ics", todo + "Second\r\n" + end);
    writeItem("work", "a.ics", todo + "First\r\nDUE;VALUE=DATE:20240502\r\n" + end);
    // Of the raw files only a.ics and b.ics should list: the completed to-do, the file cut off
    // inside its to-do, the dot files, the .bak name and the event in calendar are each left out.
    writeItem("work", "done.ics", todo + "Done\r\nSTATUS:COMPLETED\r\n" + end);
    writeItem("work", "broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\n\x01\x02");
    writeItem("work", ".hidden.ics", todo + "Hidden\r\n" + end);
    writeItem("work", ".c.tmp", todo + "Temporary\r\n" + end);
    writeItem("work", "c.ics.bak", todo + "Backup\r\n" + end);
    writeItem("calendar", "event.ics",
              "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nSUMMARY:Event\r\n"
              "DTSTART:20240501T093000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    NewReminder callBack;
    callBack.title = "Call back";
    // Hour and minute are given, so this due date reads back with a time, unlike the date-only DUE
    // in a.ics.
    callBack.dueDateComponents = DueDateComponents{2024, 5, 1, 9, 30};
    callBack.alarm = localInstant(2024, 5, 1, 9, 30);
    callBack.calendar = *store.defaultCalendarForNewReminders();
    ASSERT_TRUE(store.saveReminder(callBack).ok());

    std::vector<Reminder> reminders = fetch(store);

    // Reminders comes before Work, as the collection ids reminders and work sort in byte order.
    // Within Work, First (a.ics, due 2 May) precedes Second (b.ics, no due date); file order and
    // due order agree here, so this test does not tell them apart.
    ASSERT_EQ(reminders.size(), 3u);
    EXPECT_EQ(reminders[0].title, "Call back");
    EXPECT_EQ(reminders[0].calendar->title, "Reminders");
    EXPECT_EQ(reminders[0].dueDateComponents->hour, 9);
    EXPECT_EQ(reminders[0].dueDateComponents->minute, 30);
    EXPECT_EQ(reminders[1].title, "First");
    EXPECT_EQ(reminders[1].calendar->title, "Work");
    EXPECT_EQ(reminders[1].dueDateComponents->day, 2);
    // A date-only DUE value gives day components without an hour.
    EXPECT_FALSE(reminders[1].dueDateComponents->hour);
    EXPECT_EQ(reminders[2].title, "Second");
    EXPECT_FALSE(reminders[2].dueDateComponents);
}

TEST_F(VdirStoreItemsTest, FetchAnswersOnAnotherThread) {
    VdirStore store(options());
    std::promise<std::thread::id> answeredOn;
    store.fetchIncompleteReminders(
        [&answeredOn](std::vector<Reminder>) { answeredOn.set_value(std::this_thread::get_id()); });
    // The callback ran on a thread other than the caller's, so callers cannot count on it running
    // inline.
    EXPECT_NE(answeredOn.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tollvane::calendar
