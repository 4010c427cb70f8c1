#include "store/vdir/listing_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "store/ical/earliest_events.h"
#include "store/ical/event_listing.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testkit::TemporaryDirectory;

Instant at(long long secondsSinceEpoch) {
    return Instant(seconds(secondsSinceEpoch));
}

Event eventAt(long long start, const std::string& title) {
    Event event;
    event.title = title;
    event.startDate = event.endDate = at(start);
    return event;
}

std::vector<std::string> titlesOf(const std::vector<Event>& events) {
    std::vector<std::string> titles;
    for (const Event& event : events)
        titles.push_back(event.title);
    return titles;
}

TEST(EarliestEvents, KeepsTheEarliestStartsAndAmongEqualOnesTheFirstAdded) {
    struct Case {
        const char* what;
        std::size_t limit;
        std::vector<std::pair<long long, std::string>> added;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"fewer than the limit, earliest first",
         3,
         {{30, "c"}, {10, "a"}, {20, "b"}},
         {"a", "b", "c"}},
        {"later starts pushed out", 2, {{30, "c"}, {10, "a"}, {40, "d"}, {20, "b"}}, {"a", "b"}},
        {"equal starts: the first added stay", 2, {{10, "x"}, {10, "y"}, {10, "z"}}, {"x", "y"}},
        {"an equal start after the limit is refused",
         2,
         {{10, "a"}, {20, "b"}, {20, "c"}},
         {"a", "b"}},
        {"nothing kept", 0, {{10, "a"}}, {}},
    };
    for (const Case& c : cases) {
        EarliestEvents kept(c.limit);
        for (const auto& [start, title] : c.added)
            kept.add(eventAt(start, title));
        EXPECT_EQ(titlesOf(std::move(kept).take()), c.kept) << c.what;
    }
}

TEST(EarliestEvents, TheBoundFallsOnceTheLimitIsMet) {
    EarliestEvents kept(2);
    EXPECT_EQ(kept.bound(), Instant::max());
    kept.add(eventAt(50, "a"));
    EXPECT_EQ(kept.bound(), Instant::max());
    kept.add(eventAt(40, "b"));
    EXPECT_EQ(kept.bound(), at(49));  // an event at 50 would come after the one kept
    EXPECT_FALSE(kept.admits(at(50)));
    EXPECT_TRUE(kept.admits(at(49)));
    kept.add(eventAt(10, "c"));
    EXPECT_EQ(kept.bound(), at(39));
}

TEST(EarliestEvents, EndlessSeriesOverAllTimeStopAtTheBound) {
    // A hundred daily and weekly series that never end, over the widest range: only their
    // earliest occurrences are expanded, not every one up to the year 9999 (which would also
    // exceed the work one run may do).
    OccurrenceLister lister(at(-62135596800), at(253402300740));  // 0001-01-01 to 9999-12-31
    EarliestEvents kept(maximumListedEvents);
    for (int n = 0; n < 100; ++n) {
        const std::string text =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:s" + std::to_string(n) +
            "\r\nDTSTART:20000101T000000Z\r\nDTEND:20000101T010000Z\r\nRRULE:FREQ=" +
            (n % 2 == 0 ? "DAILY" : "WEEKLY") + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        ASSERT_TRUE(
            lister.append(text, std::make_shared<const Calendar>(Calendar{"c", "C", true}), kept));
    }
    const std::vector<Event> events = std::move(kept).take();
    ASSERT_EQ(events.size(), maximumListedEvents);
    // 100 on the first day, 50 on each of the next six, 100 on the eighth.
    EXPECT_EQ(events.front().startDate, at(946684800));  // 2000-01-01
    EXPECT_EQ(events[399].startDate, at(946684800 + 6 * 86400));
    EXPECT_EQ(events.back().startDate, at(946684800 + 7 * 86400));
}

TEST(IndexEntries, AreSettledOnlyWellBeforeTheRunAndNotInTheFuture) {
    const std::int64_t run = 1'700'000'000'000'000'000;
    const std::int64_t tick = timestampGranularityNs;
    struct Case {
        std::int64_t modified, changed;
        bool settled;
    };
    const std::vector<Case> cases = {
        {run - 10 * tick, run - 10 * tick, true},
        {run - tick, run - tick, true},
        {run - tick + 1, run - 10 * tick, false},  // modified within a tick of the run
        {run - 10 * tick, run - tick + 1, false},  // changed within a tick of the run
        {run, run, false},
        {run + 3600'000'000'000, run - 10 * tick, false},  // a modification time in the future
    };
    for (const Case& c : cases) {
        FileVersion version;
        version.modifiedNs = c.modified;
        version.changedNs = c.changed;
        EXPECT_EQ(isSettled(version, run), c.settled) << c.modified << " " << c.changed;
    }
}

struct SqliteIndexFixture {
    TemporaryDirectory dir;
    fs::path file = dir.path() / "cache" / "tollvane" / "listing.sqlite3";
    IndexContext context{"/store", "TZ=Europe/Berlin", "2024a", "1.0 abc"};
};

// An entry as a test keeps it: its name owned.
struct Row {
    std::string name;
    FileVersion version;
    ItemSummary summary;

    friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::map<std::string, std::vector<Row>>;  // by collection

Row row(std::string name, std::uint64_t inode, ItemSpan span = {}, bool todo = false) {
    return {std::move(name),
            FileVersion{7, inode, 1234, 1'700'000'000'123'456'789, 1'700'000'001'000'000'001},
            ItemSummary{span, todo}};
}

// What a load finds: each recorded collection with its entries.
Rows loaded(ListingIndexStorage& index, const IndexContext& context) {
    Rows rows;
    for (const std::string& collection : index.load(context)) {
        auto& entries = rows[collection];
        EXPECT_TRUE(index.readEntries(collection, [&](const IndexedItem& entry) {
            entries.push_back({std::string(entry.name), entry.version, entry.summary});
        })) << collection;
    }
    return rows;
}

Rows loaded(const fs::path& file, const IndexContext& context) {
    SqliteListingIndex index(file);
    return loaded(index, context);
}

// A save that records each of `collections` anew with its rows.
bool saveAnew(ListingIndexStorage& index, const IndexContext& context, const Rows& collections) {
    std::set<std::string> present;
    for (const auto& [path, rows] : collections)
        present.insert(path);
    return index.save(context, present, [&](IndexUpdate& update) {
        for (const auto& [path, rows] : collections) {
            update.clear(path);
            for (const Row& r : rows)
                update.put(path, {r.name, r.version, r.summary});
        }
    });
}

bool saveAnew(const fs::path& file, const IndexContext& context, const Rows& collections) {
    SqliteListingIndex index(file);
    index.load(context);
    return saveAnew(index, context, collections);
}

TEST(SqliteListingIndex, RecordsChangesAndForgetsCollections) {
    SqliteIndexFixture f;
    const Row a1 = row("a1.ics", 1, {at(0), at(86400)});
    const Row a2 = row("a2.ics", 2, {Instant::min(), Instant::max()}, true);
    const Row a3 = row("a3.ics", 3, {Instant::max(), Instant::min()});  // no events
    Row b1 = row("b1.ics", 4);
    b1.version.device = ~std::uint64_t{0};
    {
        SqliteListingIndex index(f.file);
        EXPECT_FALSE(index.exists());
        EXPECT_TRUE(index.load(f.context).empty());
        ASSERT_TRUE(saveAnew(index, f.context, {{"a", {a2, a1}}, {"b", {b1}}}));
    }
    {
        SqliteListingIndex index(f.file);
        EXPECT_TRUE(index.exists());
        EXPECT_EQ(loaded(index, f.context), (Rows{{"a", {a1, a2}}, {"b", {b1}}}));
        Row changed = a2;
        changed.version.size = 99;
        ASSERT_TRUE(index.save(f.context, {"a", "c"}, [&](IndexUpdate& update) {
            update.forget("a", "a1.ics");
            update.put("a", {changed.name, changed.version, changed.summary});
            update.put("a", {a3.name, a3.version, a3.summary});
            update.clear("c");
        }));
        EXPECT_EQ(loaded(f.file, f.context), (Rows{{"a", {changed, a3}}, {"c", {}}}));
    }
    struct stat info {};
    ASSERT_EQ(::stat(f.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SqliteListingIndex, AnotherContextFindsNothingAndReplacesTheRecords) {
    SqliteIndexFixture f;
    ASSERT_TRUE(saveAnew(f.file, f.context, {{"a", {row("old.ics", 1)}}}));
    IndexContext other = f.context;
    other.timeZone = "TZ=America/New_York";
    EXPECT_TRUE(SqliteListingIndex(f.file).load(other).empty());
    ASSERT_TRUE(saveAnew(f.file, other, {{"b", {row("new.ics", 2)}}}));
    EXPECT_TRUE(SqliteListingIndex(f.file).load(f.context).empty());
    EXPECT_EQ(loaded(f.file, other), (Rows{{"b", {row("new.ics", 2)}}}));
}

TEST(SqliteListingIndex, ChangesAreNotAppliedToAnIndexAnotherRunReplacedSinceTheLoad) {
    SqliteIndexFixture f;
    ASSERT_TRUE(saveAnew(f.file, f.context, {{"a", {row("a.ics", 1)}}}));
    SqliteListingIndex index(f.file);
    ASSERT_EQ(index.load(f.context).size(), 1u);
    IndexContext other = f.context;
    other.zoneDatabase = "2025a";
    ASSERT_TRUE(saveAnew(f.file, other, {{"a", {row("a.ics", 1)}}}));
    EXPECT_FALSE(index.save(f.context, {"a"}, [](IndexUpdate& update) {
        update.put("a", {"b.ics", {}, {}});
    }));
    EXPECT_EQ(loaded(f.file, other), (Rows{{"a", {row("a.ics", 1)}}}));
}

TEST(SqliteListingIndex, AFileThatIsNoDatabaseIsResetInPlace) {
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{100}, std::size_t{10000}}) {
        SqliteIndexFixture f;
        fs::create_directories(f.file.parent_path());
        std::ofstream(f.file) << std::string(bytes, 'x');
        struct stat before {};
        ASSERT_EQ(::stat(f.file.c_str(), &before), 0);
        SqliteListingIndex index(f.file);
        EXPECT_TRUE(index.load(f.context).empty());
        ASSERT_TRUE(saveAnew(index, f.context, {{"a", {row("a.ics", 1)}}})) << bytes;
        EXPECT_EQ(loaded(f.file, f.context), (Rows{{"a", {row("a.ics", 1)}}})) << bytes;
        struct stat after {};
        ASSERT_EQ(::stat(f.file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file other runs may hold stays";
    }
}

TEST(SqliteListingIndex, AWriterThatHoldsTheIndexMakesASaveGiveUpNotWait) {
    SqliteIndexFixture f;
    ASSERT_TRUE(saveAnew(f.file, f.context, {{"a", {row("a.ics", 1)}}}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(f.file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    SqliteListingIndex index(f.file);
    EXPECT_EQ(index.load(f.context).size(), 1u);  // readers never wait for the writer
    EXPECT_FALSE(saveAnew(index, f.context, {{"a", {}}, {"b", {}}}));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(loaded(f.file, f.context), (Rows{{"a", {row("a.ics", 1)}}}));
}

TEST(SqliteListingIndex, AnUnwritablePlaceSavesNothing) {
    SqliteIndexFixture f;
    std::ofstream(f.dir.path() / "cache") << "a file where the directory should be";
    SqliteListingIndex index(f.file);
    EXPECT_TRUE(index.load(f.context).empty());
    EXPECT_FALSE(saveAnew(index, f.context, {{"a", {row("a.ics", 1)}}}));
}

TEST(SqliteListingIndex, ALinkedCacheDirectoryKeepsItsTargetsMode) {
    SqliteIndexFixture f;
    const fs::path target = f.dir.path() / "shared";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0755);
    fs::create_directories(f.file.parent_path().parent_path());
    fs::create_directory_symlink(target, f.file.parent_path());
    ASSERT_TRUE(saveAnew(f.file, f.context, {{"a", {row("a.ics", 1)}}}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(f.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tollvane::calendar
