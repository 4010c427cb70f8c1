/*
 * Exercises the vdir store and its helpers: reading files, making or refusing the root, listing
 * collections and defaults from settings, stamping new items, scanning items, the reader pool's
 * queueing and cancel, settings and environment parsing, the access record, consent requests and
 * the prompt chain. StoreFixture gives each store a fresh temporary directory, and tests that loop
 * over cases build a new fixture and store per case so no disk state carries over. FakeFileSystem
 * injects stat or open failures by name, and supplies the clock, so error paths and timestamps can
 * be checked deterministically. FixedPrompt feeds a fixed consent answer.
 */
#include "store/vdir/vdir_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "store/file_util.h"
#include "store/vdir/item_scan.h"
#include "store/vdir/reader_pool.h"
#include "store/vdir/vdir_walk.h"
#include "tests/fake_file_system.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;
using testkit::FakeFileSystem;
using testkit::TemporaryDirectory;

// Makes missing parent folders and replaces any existing content, so rewriting the settings file
// between cases leaves only the new text.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the setuid, setgid and sticky bits too, so an expected 0700 also rules them out; a
    // failed stat leaves the zeroed struct and yields 0.
    return info.st_mode & 07777;
}

// Answers every consent question with the fixed value whatever the entity type; nullopt models a
// question left unanswered.
class FixedPrompt : public ConsentPrompt {
  public:
    explicit FixedPrompt(std::optional<bool> answer) : answer_(answer) {}
    std::optional<bool> ask(EntityType) override { return answer_; }

  private:
    std::optional<bool> answer_;
};

// options() builds a new struct on every call with the same paths, so tests call it again just to
// read a path. Unlike the items fixture, it writes no settings file, so the store runs on built-in
// settings.
struct StoreFixture {
    TemporaryDirectory dir;
    VdirStoreOptions options() const {
        return {dir.path() / "calendars",
                dir.path() / "config" / "calendar.conf",
                dir.path() / "config" / "calendar-access",
                nullptr,
                nullptr,
                /*skim=*/true,
                std::make_shared<SystemFileSystem>(),
                /*defaultRoot=*/true};
    }
};

TEST(ReadFile, GivesNothingAtOnceForWhatIsNotARegularFile) {
    SystemFileSystem files;
    TemporaryDirectory dir;
    const fs::path fifo = dir.path() / "pipe.ics";
    // Opening a FIFO for reading normally blocks until a writer appears, so a readFile that opened
    // it blindly would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Run on its own thread so the test can time the read out instead of hanging itself.
    auto reading = std::async(std::launch::async, [&] { return readFile(files, fifo); });
    // The future from std::async waits in its destructor, so on a timeout a writer must be opened
    // first or the test would never end.
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::ofstream{fifo};  // lets the blocked reader go before failing
        FAIL() << "reading a FIFO waited for a writer";
    }
    // Both a FIFO and a directory give nullopt, not empty text.
    EXPECT_EQ(reading.get(), std::nullopt);
    EXPECT_EQ(readFile(files, dir.path()), std::nullopt);
}

TEST(VdirStore, CreatesTheDefaultStoreOnFirstUse) {
    StoreFixture fixture;
    VdirStore store(fixture.options());
    const fs::path root = fixture.options().root;
    // Asking about access is no use of the store: the root waits for the first listing.
    store.authorizationStatus(EntityType::event);
    EXPECT_FALSE(fs::exists(fixture.dir.path() / "calendars"));
    // The first listing makes the root with two collections, calendar and reminders, titled
    // Calendar and Reminders and both writable; the final count of one entry shows no config
    // folder or temporary file was made beside it.
    EXPECT_EQ(
        store.calendars(EntityType::event),
        (std::vector<Calendar>{{"calendar", "Calendar", true}, {"reminders", "Reminders", true}}));
    // 0700 leaves the new root reachable only by its owner.
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(store.defaultCalendarForNewEvents()->title, "Calendar");
    EXPECT_EQ(store.defaultCalendarForNewReminders()->title, "Reminders");
    // Nothing is left beside the root.
    EXPECT_EQ(std::distance(fs::directory_iterator(fixture.dir.path()), fs::directory_iterator()),
              1);
}

// With defaultRoot off, the root is only checked, never created, and whether it counts as present
// follows the stat answer rather than the disk.
TEST(VdirStore, ANamedRootMustExistAndIsNeverMade) {
    const struct {
        const char* what;
        int statError;  // 0: the real disk answers
        bool exists;
    } cases[] = {
        {"missing", 0, false},
        {"present", 0, true},
        {"said to be missing", ENOENT, true},
        {"not to be examined", EACCES, true},  // there, perhaps: reading it will tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture fixture;
        auto options = fixture.options();
        options.defaultRoot = false;
        if (c.exists) fs::create_directories(options.root);
        auto files = std::make_shared<FakeFileSystem>();
        // The fake makes stat of the root's name fail with this errno.
        if (c.statError != 0) files->failingStats["calendars"] = c.statError;
        options.files = files;
        // ENOENT is believed over the disk, while EACCES is not taken as absence.
        const bool refused = !c.exists || c.statError == ENOENT;
        try {
            // The error may come from the constructor or from the first listing; the try covers
            // both.
            VdirStore store(options);
            store.calendars(EntityType::event);
            EXPECT_FALSE(refused);
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(refused) << error.what();
            EXPECT_EQ(error.what(),
                      "The calendar folder " + options.root.string() + " does not exist.");
        }
        // In no case is the root populated, not even when it exists and is accepted.
        EXPECT_EQ(fs::exists(options.root / "calendar"), false);
    }
}

// An unopenable item or collection is dropped without an error, while for an unopenable root
// listing collections gives an empty list and listing events throws.
TEST(VdirStore, WhatCannotBeOpenedIsLeftOutAndAnUnopenableRootIsAnError) {
    // Midnight UTC on 7 May 2024; every item starts at 09:00Z that day, so all fall in the one-day
    // window.
    const Instant day = std::chrono::sys_days{std::chrono::year{2024} / 5 / 7};
    const auto item = [](const char* uid) {
        return std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:") + uid + "\r\nSUMMARY:" + uid +
               "\r\nDTSTART:20240507T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    const struct {
        const char* unopenable;
        int error;
        std::vector<std::string> listed;  // none listed and an error: the root
        std::vector<std::string> calendars;
    } cases[] = {
        {"none", 0, {"a", "b", "c"}, {"archive", "calendar"}},
        {"archive", EACCES, {"a", "b"}, {"calendar"}},
        {"b.ics", EIO, {"a", "c"}, {"archive", "calendar"}},
        {"calendars", EACCES, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unopenable);
        StoreFixture fixture;
        auto options = fixture.options();
        writeText(options.root / "calendar" / "a.ics", item("a"));
        writeText(options.root / "calendar" / "b.ics", item("b"));
        writeText(options.root / "archive" / "c.ics", item("c"));
        auto files = std::make_shared<FakeFileSystem>();
        // The fake fails opening any path with this name, so archive hides a whole collection and
        // b.ics a single file.
        if (c.error != 0) files->failingOpens[c.unopenable] = c.error;
        options.files = files;
        VdirStore store(options);
        std::vector<std::string> calendars;
        for (const auto& calendar : store.calendars(EntityType::event))
            calendars.push_back(calendar.id);
        EXPECT_EQ(calendars, c.calendars);
        if (c.listed.empty()) {
            try {
                store.events(day, day + std::chrono::days(1));
                ADD_FAILURE() << "an unopenable root listed";
            } catch (const std::runtime_error& error) {
                // Permission denied is the system's text for EACCES.
                EXPECT_EQ(error.what(), "The calendar folder " + options.root.string() +
                                            " cannot be read: Permission denied.");
            }
            continue;
        }
        std::vector<std::string> listed;
        for (const auto& event : store.events(day, day + std::chrono::days(1)))
            listed.push_back(event.title);
        // Event order is not asserted, so titles are sorted first.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed);
    }
}

TEST(VdirStore, NewItemsAreStampedByTheStoresClock) {
    StoreFixture fixture;
    auto options = fixture.options();
    auto files = std::make_shared<FakeFileSystem>();
    files->clockNs = 4'102'444'800'000'000'000;  // 2100-01-01, a clock in the future
    // The store stamps new items from the file system's clock, so the fake's value fixes DTSTAMP.
    options.files = files;
    VdirStore store(options);
    NewReminder reminder;
    reminder.title = "Stamped";
    // This is the fresh store's first use, and it must already yield the reminders collection, so
    // asking for the default also makes the default root.
    reminder.calendar = *store.defaultCalendarForNewReminders();
    const SaveResult saved = store.saveReminder(reminder);
    ASSERT_TRUE(saved.ok()) << saved.error;
    const auto text = readFile(*files, options.root / "reminders" / (*saved.identifier + ".ics"));
    ASSERT_TRUE(text);
    // The stamp is written in UTC basic form with a Z suffix.
    EXPECT_NE(text->find("DTSTAMP:21000101T000000Z"), std::string::npos) << *text;
}

TEST(ItemScan, AScanAskedToStopConsumesNothing) {
    TemporaryDirectory dir;
    // Many files, so a scan that ignored the stop flag would be caught consuming some of them.
    for (int n = 0; n < 300; ++n)
        writeText(dir.path() / "calendar" / (std::to_string(n) + ".ics"), "BEGIN:VCALENDAR\r\n");
    SystemFileSystem files;
    // Set before the scan starts, so not a single item may be consumed.
    const std::atomic<bool> stop{true};
    int consumed = 0;
    ItemScanRequest request;
    request.wanted = [](const ItemSummary&) { return true; };
    request.consume = [&](ScannedItem&) { ++consumed; };
    request.stop = &stop;
    // A stopped scan still returns true rather than reporting a failure.
    EXPECT_TRUE(scanItems(files, dir.path(), nullptr, request));
    EXPECT_EQ(consumed, 0);
    // Repeated with orderBy set, so the ordered scan is checked for the flag as well.
    request.orderBy = [](const ItemSummary&) { return std::int64_t{0}; };
    EXPECT_TRUE(scanItems(files, dir.path(), nullptr, request));
    EXPECT_EQ(consumed, 0);
}

TEST(ReaderPool, CancelDropsQueuedTasksAndLaterPostsButLetsARunningOneEnd) {
    std::atomic<int> ran{0};
    std::promise<void> started;
    std::promise<void> release;
    {
        // A single worker: the first task holds it and everything posted after waits in the queue.
        ReaderPool pool(1);
        pool.post([&] {
            started.set_value();
            release.get_future().wait();
            ++ran;
        });
        // Waits until the worker is busy, so the later posts are queued rather than run.
        started.get_future().wait();
        for (int n = 0; n < 100; ++n) {
            if (n % 2 == 0) {
                pool.post([&] { ++ran; });
            } else {
                pool.postUrgent([&] { ++ran; });
            }
        }
        // Drops the 100 queued tasks, urgent and normal alike; the blocked task keeps running.
        pool.cancel();
        // A post after cancel is dropped too.
        pool.post([&] { ++ran; });
        // runOne finds nothing to run on the calling thread and returns false.
        EXPECT_FALSE(pool.runOne());
        // Released inside the block, before the pool is destroyed, so the running task can finish
        // and bring the count to 1.
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(ReaderPool, UrgentTasksRunAheadOfTheOthersEachInTheOrderPosted) {
    std::vector<std::string> order;
    std::promise<void> release;
    {
        ReaderPool pool(1);
        // Holds the only worker until release, so all four tasks are queued before any runs.
        pool.post([&] { release.get_future().wait(); });
        pool.post([&] { order.push_back("a"); });
        pool.postUrgent([&] { order.push_back("urgent 1"); });
        pool.post([&] { order.push_back("b"); });
        pool.postUrgent([&] { order.push_back("urgent 2"); });
        release.set_value();
    }
    // Both urgent tasks jump ahead of a and b, each group keeping post order; the vector is
    // written only by the worker and read after the pool is gone.
    EXPECT_EQ(order, (std::vector<std::string>{"urgent 1", "urgent 2", "a", "b"}));
}

TEST(VdirStore, NeverPopulatesAnExistingRoot) {
    StoreFixture fixture;
    // An existing empty root gets no collections, even though the built-in defaults name calendar
    // and reminders.
    fs::create_directories(fixture.options().root);
    VdirStore store(fixture.options());
    EXPECT_TRUE(store.calendars(EntityType::reminder).empty());
    // With those ids absent, no default is offered for either type.
    EXPECT_EQ(store.defaultCalendarForNewEvents(), std::nullopt);
    EXPECT_EQ(store.defaultCalendarForNewReminders(), std::nullopt);
}

TEST(VdirStore, ListsCollectionsInByteOrderWithTitlesAndWritability) {
    StoreFixture fixture;
    const fs::path root = fixture.options().root;
    // Surrounding spaces and the newline are cut from the title, while the inner bytes are kept as
    // they are.
    writeText(root / "work" / "displayname", "  Work \xc3\xa9quipe\n");
    writeText(root / "Zeta" / "displayname", "\n");  // blank: the name
    // Empty content holds no event or to-do, so archive still serves both types.
    writeText(root / "archive" / "a.ics", "");       // no displayname
    writeText(root / "shared" / "displayname", "Shared");
    // Dot folders and plain files at the root are not listed.
    writeText(root / ".hidden" / "displayname", "Hidden");
    writeText(root / "file.ics", "not a collection");
    // Without owner write permission, archive is reported read-only.
    fs::permissions(root / "archive", fs::perms::owner_write, fs::perm_options::remove);
    // Spaces around the comma are trimmed; other names no collection and is simply ignored.
    writeText(fixture.options().settingsFile, "read-only = shared , other\n");

    VdirStore store(fixture.options());
    // Byte order puts the uppercase Zeta before every lowercase id.
    const std::vector<Calendar> expected = {
        {"Zeta", "Zeta", true},
        {"archive", "archive", ::geteuid() == 0},  // root writes anywhere
        {"shared", "Shared", false},
        {"work", "Work \xc3\xa9quipe", true},
    };
    EXPECT_EQ(store.calendars(EntityType::event), expected);
    // No collection holds events or to-dos here, so both types see the same list.
    EXPECT_EQ(store.calendars(EntityType::reminder), expected);
}

TEST(VdirStore, WhatACollectionHoldsDecidesWhatNewItemsItTakes) {
    const struct {
        CollectionContent content;
        bool calendar;
        bool reminderList;
    } cases[] = {
        {{false, false}, true, true},  // empty: both
        {{true, false}, true, false},  // events only
        {{false, true}, false, true},  // to-dos only: a task list
        {{true, true}, true, true},    // mixed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.content.events) + std::to_string(c.content.todos));
        // Empty and mixed collections serve both types; only a collection holding nothing but the
        // other kind is turned away.
        EXPECT_EQ(servesAs(EntityType::event, c.content), c.calendar);
        EXPECT_EQ(servesAs(EntityType::reminder, c.content), c.reminderList);
        // Settled only by an item of the type's own kind: more items could add one.
        EXPECT_EQ(servesAs(EntityType::event, c.content, true), c.content.events);
        EXPECT_EQ(servesAs(EntityType::reminder, c.content, true), c.content.todos);
    }
}

TEST(VdirStore, DefaultsComeFromTheSettingsAndNameExistingCollections) {
    StoreFixture fixture;
    const fs::path root = fixture.options().root;
    writeText(root / "calendar" / "displayname", "Calendar");
    writeText(root / "home" / "displayname", "Home");
    writeText(root / "ro" / "displayname", "Read Only");
    writeText(fixture.options().settingsFile,
              "# defaults\n default-calendar = ro\ndefault-reminder-list=missing\nread-only=ro\n");
    VdirStore store(fixture.options());
    // A read-only default is still the default; a missing one is none.
    EXPECT_EQ(store.defaultCalendarForNewEvents(), (Calendar{"ro", "Read Only", false}));
    // A missing default gives none rather than falling back to another collection.
    EXPECT_EQ(store.defaultCalendarForNewReminders(), std::nullopt);
}

TEST(VdirStore, DefaultsAreOpenedByIdAmongCollectionsAndAccountFolders) {
    StoreFixture fixture;
    const fs::path root = fixture.options().root;
    const std::string event = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::string todo = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    writeText(root / "calendar" / "e.ics", event);
    // account has no title of its own and holds work, a collection with only a title; work's
    // subfolder deeper is not treated as a collection.
    writeText(root / "account" / "work" / "displayname", "Work");
    writeText(root / "account" / "work" / "deeper" / "displayname", "Deeper");
    writeText(root / "tasks" / "t.ics", todo);
    writeText(root / ".hidden" / "displayname", "Hidden");
    writeText(root / "plain", "not a collection");
    // Many to-dos before one event: the event, however late in the directory, settles it.
    for (int n = 0; n < 300; ++n)
        writeText(root / "late" / ("todo-" + std::to_string(n) + ".ics"), todo);
    // The zz name puts the event last in name order, after all 300 to-dos.
    writeText(root / "late" / "zz-event.ics", event);

    // Ids are matched as written, not resolved: ../calendars/calendar and forms with a leading or
    // trailing slash name no collection, even though the first leads to calendar on disk.
    const struct {
        const char* id;
        std::optional<std::string> calendar;  // the default for new events
        std::optional<std::string> list;      // the default for new reminders
    } cases[] = {
        {"calendar", "calendar", std::nullopt},  // events only: no reminder list
        {"account/work", "account/work", "account/work"},
        {"account", std::nullopt, std::nullopt},  // an account folder is no collection
        {"account/work/deeper", std::nullopt, std::nullopt},
        {"tasks", std::nullopt, "tasks"},
        {"late", "late", "late"},
        {".hidden", std::nullopt, std::nullopt},
        {"plain", std::nullopt, std::nullopt},
        {"../calendars/calendar", std::nullopt, std::nullopt},
        {"calendar/", std::nullopt, std::nullopt},
        {"/calendar", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case sets both defaults to the same id and builds a fresh store, so the id is
        // judged for both types at once.
        writeText(fixture.options().settingsFile, std::string("default-calendar = ") + c.id +
                                                      "\ndefault-reminder-list = " + c.id + "\n");
        VdirStore store(fixture.options());
        const auto calendar = store.defaultCalendarForNewEvents();
        const auto list = store.defaultCalendarForNewReminders();
        // Only ids are compared, so titles and writability play no part here.
        EXPECT_EQ(calendar ? std::optional(calendar->id) : std::nullopt, c.calendar);
        EXPECT_EQ(list ? std::optional(list->id) : std::nullopt, c.list);
    }
}

TEST(VdirStore, FirstCalendarIsTheFirstAcceptedThatServes) {
    StoreFixture fixture;
    const fs::path root = fixture.options().root;
    writeText(root / "a" / "displayname", "Work");
    // a holds one to-do and nothing else, so it serves reminders but not events.
    writeText(root / "a" / "t.ics",
              "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    writeText(root / "b" / "displayname", "Home");
    writeText(root / "c" / "displayname", "Work");
    writeText(root / "d" / "displayname", "Work");
    VdirStore store(fixture.options());
    std::vector<std::string> asked;
    // The predicate is asked before the serving test, so it sees a; the search stops at c, the
    // first Work that serves events, and d is never asked.
    const auto work = store.firstCalendar(EntityType::event, [&](const Calendar& calendar) {
        asked.push_back(calendar.id);
        return calendar.title == "Work";
    });
    ASSERT_TRUE(work);
    EXPECT_EQ(work->id, "c");  // "a" holds only to-dos: no calendar for new events
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
    // For reminders a serves, so it is the first Work found.
    EXPECT_EQ(store
                  .firstCalendar(EntityType::reminder,
                                 [](const Calendar& list) { return list.title == "Work"; })
                  ->id,
              "a");
    // When the predicate accepts nothing, the answer is none.
    EXPECT_EQ(store.firstCalendar(EntityType::event, [](const Calendar&) { return false; }),
              std::nullopt);
}

TEST(StoreSettings, ReadsKeysValuesAndComments) {
    TemporaryDirectory dir;
    writeText(dir.path() / "calendar.conf",
              "# comment\n\n  default-calendar =  Work Stuff  \nunknown = x\nno equals sign\n"
              "read-only = a,, b ,c\n#read-only = d\ndefault-reminder-list = todo\n");
    SystemFileSystem files;
    const StoreSettings settings = readStoreSettings(files, dir.path() / "calendar.conf");
    // Key and value are trimmed at both ends while the inner space is kept.
    EXPECT_EQ(settings.defaultCalendar, "Work Stuff");
    EXPECT_EQ(settings.defaultReminderList, "todo");
    // Empty entries between commas are dropped and each name trimmed; the commented read-only
    // line, the unknown key and the line without an equals sign are ignored.
    EXPECT_EQ(settings.readOnly, (std::set<std::string>{"a", "b", "c"}));

    // A missing file gives the built-in defaults rather than an error.
    const StoreSettings missing = readStoreSettings(files, dir.path() / "absent.conf");
    EXPECT_EQ(missing.defaultCalendar, "calendar");
    EXPECT_EQ(missing.defaultReminderList, "reminders");
    EXPECT_TRUE(missing.readOnly.empty());
}

TEST(StoreOptions, ComeFromTheEnvironment) {
    // HOME alone puts the root and settings under its share and config folders; XDG_DATA_HOME and
    // XDG_CONFIG_HOME replace those bases; the dedicated calendar folder variable overrides only
    // the root, even over XDG_DATA_HOME; and empty values count as unset.
    const struct {
        std::map<std::string, std::string> environment;
        fs::path root;
        fs::path settings;
    } cases[] = {
        {{{"HOME", "/home/u"}},
         "/home/u/.local/share/tollvane/calendars",
         "/home/u/.config/tollvane/calendar.conf"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}},
         "/data/tollvane/calendars",
         "/conf/tollvane/calendar.conf"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"TOLLVANE_CALENDAR_DIR", "/cals"}},
         "/cals",
         "/home/u/.config/tollvane/calendar.conf"},
        {{{"HOME", "/home/u"}, {"TOLLVANE_CALENDAR_DIR", ""}, {"XDG_CONFIG_HOME", ""}},
         "/home/u/.local/share/tollvane/calendars",
         "/home/u/.config/tollvane/calendar.conf"},
    };
    for (const auto& c : cases) {
        const auto options = vdirStoreOptionsFromEnvironment(
            [&](const std::string& name) -> std::optional<std::string> {
                const auto found = c.environment.find(name);
                if (found == c.environment.end()) return std::nullopt;
                return found->second;
            });
        EXPECT_EQ(options.root, c.root);
        EXPECT_EQ(options.settingsFile, c.settings);
        // In each case the access record sits beside the settings file.
        EXPECT_EQ(options.accessRecordFile, c.settings.parent_path() / "calendar-access");
        // A consent prompt is supplied in every case.
        EXPECT_NE(options.prompt, nullptr);
    }
}

TEST(AccessRecord, ReadsEachValue) {
    TemporaryDirectory dir;
    const fs::path file = dir.path() / "calendar-access";
    const AccessRecord record(file, std::make_shared<SystemFileSystem>());
    // Before the file exists, the status is notDetermined.
    EXPECT_EQ(record.status(EntityType::event), AuthorizationStatus::notDetermined);
    const struct {
        const char* value;
        AuthorizationStatus status;
    } cases[] = {
        {"granted", AuthorizationStatus::fullAccess},
        {"denied", AuthorizationStatus::denied},
        {"restricted", AuthorizationStatus::restricted},
        {"write-only", AuthorizationStatus::writeOnly},
    };
    for (const auto& c : cases) {
        // The record reads the file on each status call, so rewriting it after construction
        // changes the answer.
        writeText(file, std::string("reminders = ") + c.value + "\n");
        EXPECT_EQ(record.status(EntityType::reminder), c.status) << c.value;
        // A reminders line does not change the events status.
        EXPECT_EQ(record.status(EntityType::event), AuthorizationStatus::notDetermined);
    }
    writeText(file, "events = maybe\n");
    const auto unknown = record.status(EntityType::event);
    // An unknown value maps to some status other than these three; the test leaves open which one.
    EXPECT_NE(unknown, AuthorizationStatus::notDetermined);
    EXPECT_NE(unknown, AuthorizationStatus::fullAccess);
    EXPECT_NE(unknown, AuthorizationStatus::denied);
}

TEST(AccessRecord, RecordsAnswersAtomicallyKeepingOtherLines) {
    TemporaryDirectory dir;
    const fs::path file = dir.path() / "tollvane" / "calendar-access";
    SystemFileSystem files;
    const AccessRecord record(file, std::make_shared<SystemFileSystem>());
    // The first record makes the missing parent folder with mode 0700 and the file with 0600.
    ASSERT_TRUE(record.record(EntityType::event, false));
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_TRUE(record.record(EntityType::reminder, true));
    ASSERT_TRUE(record.record(EntityType::event, true));
    // Trace: events = denied is written, then reminders = granted, then the old events line is
    // removed and the new one written after the others, so reminders comes first.
    EXPECT_EQ(readFile(files, file), "reminders = granted\nevents = granted\n");
    // A single entry shows no temporary file is left beside the record.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST(VdirStore, RequestsAskOnAnotherThreadAndRecordOnlyAnAnswer) {
    // Yes records fullAccess, no records denied, and no answer reports false while leaving the
    // status notDetermined.
    const struct {
        std::optional<bool> answer;
        bool granted;
        AuthorizationStatus recorded;
    } cases[] = {
        {true, true, AuthorizationStatus::fullAccess},
        {false, false, AuthorizationStatus::denied},
        {std::nullopt, false, AuthorizationStatus::notDetermined},
    };
    for (const auto& c : cases) {
        StoreFixture fixture;
        auto options = fixture.options();
        options.prompt = std::make_shared<FixedPrompt>(c.answer);
        VdirStore store(options);
        std::promise<std::pair<bool, std::thread::id>> reply;
        // The callback runs on another thread, so the reply comes back through a promise.
        store.requestFullAccess(EntityType::event, [&](bool granted) {
            reply.set_value({granted, std::this_thread::get_id()});
        });
        const auto [granted, thread] = reply.get_future().get();
        EXPECT_EQ(granted, c.granted);
        EXPECT_NE(thread, std::this_thread::get_id());
        // Read after the reply, so anything recorded during the request is visible.
        EXPECT_EQ(store.authorizationStatus(EntityType::event), c.recorded);
    }
}

}  // namespace
}  // namespace tollvane::calendar

namespace tollvane::calendar {
namespace {

TEST(PromptChain, AWithdrawnQuestionGivesNoAnswerAndEndsItsProgram) {
    TemporaryDirectory dir;
    const fs::path script = dir.path() / "slow-prompt";
    // The script writes its own pid, then exec replaces the shell with sleep under that same pid,
    // so the pid names the program the prompt waits on.
    writeText(script,
              "#!/bin/sh\necho $$ > \"" + (dir.path() / "pid").string() + "\"\nexec sleep 600\n");
    fs::permissions(script, fs::perms::owner_all);
    PromptSettings settings;
    settings.command = script.string();
    const auto prompt = makePromptChain(settings);
    SystemFileSystem files;

    auto answer = std::async(std::launch::async, [&] { return prompt->ask(EntityType::event); });
    // The question is open once the program has noted its pid.
    std::optional<std::string> pidText;
    // Polls until the pid file has content, since it can exist empty before echo writes; each
    // round checks that ask has not returned early.
    while (!(pidText = readFile(files, dir.path() / "pid")) || pidText->empty()) {
        ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    }
    // Withdraws the open question while the program is still sleeping.
    prompt->cancel();
    EXPECT_EQ(answer.get(), std::nullopt);
    const int pid = std::stoi(*pidText);
    // Signal 0 only checks existence and still succeeds on an unreaped zombie, so a failure shows
    // the program both ended and was waited for.
    EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped
}

}  // namespace
}  // namespace tollvane::calendar
