/*
 * Tests the listing index and its helpers. EarliestEvents keeps a bounded set of the earliest
 * events and reports the latest start it still admits. The entry block writer and decoder must
 * round-trip IndexedItem lists and reject any cut or altered block, even when fed in pieces.
 * isSettled decides whether a file's times are old enough to count. SqliteListingIndex records one
 * block per collection under an IndexContext. The SQLite tests open the same file through separate
 * instances, and once through a raw sqlite3 handle, to act as concurrent runs, and they check file
 * modes, inode identity and lock behaviour on disk.
 */
#include "store/vdir/listing_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <tuple>

#include "store/ical/earliest_events.h"
#include "store/ical/event_listing.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testkit::TemporaryDirectory;

// A block made of `entries` in their order (names in byte order), and back.
std::string encodeEntries(const std::vector<IndexedItem>& entries) {
    // The writer is sized up front from the entry count and takes entries as given, so callers
    // must pass them already in name byte order.
    EntryBlockWriter writer(entries.size());
    for (const IndexedItem& entry : entries)
        writer.add(entry);
    // finish is called on an rvalue, so the writer cannot be used after the block is taken.
    return std::move(writer).finish();
}
std::optional<std::vector<IndexedItem>> decodeEntries(std::string_view block) {
    EntryBlockDecoder decoder;
    // Entries returned by add are thrown away when finish fails, so a block that ends too early
    // yields nullopt rather than a partial list.
    std::vector<IndexedItem> entries = decoder.add(block);
    if (!decoder.finish()) return std::nullopt;
    return entries;
}

Instant at(long long secondsSinceEpoch) {
    return Instant(seconds(secondsSinceEpoch));
}

// End equals start, so each test event spans no time and is ranked only by its start.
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
        // take consumes the set and returns the kept events ordered by start: the first case adds
        // 30, 10, 20 and expects a, b, c. With a limit of 2, a at 10 and b at 20 fill the set, and
        // a later c at 20 ties with the latest kept and is refused.
        EXPECT_EQ(titlesOf(std::move(kept).take()), c.kept) << c.what;
    }
}

TEST(EarliestEvents, TheBoundFallsOnceTheLimitIsMet) {
    EarliestEvents kept(2);
    // Until the limit is reached the bound is Instant::max, so every start is admitted.
    EXPECT_EQ(kept.bound(), Instant::max());
    kept.add(eventAt(50, "a"));
    EXPECT_EQ(kept.bound(), Instant::max());
    kept.add(eventAt(40, "b"));
    EXPECT_EQ(kept.bound(), at(49));  // an event at 50 would come after the one kept
    EXPECT_FALSE(kept.admits(at(50)));
    EXPECT_TRUE(kept.admits(at(49)));
    // Adding 10 pushes out the event at 50, leaving 40 as the latest kept, so the bound drops to
    // 39.
    kept.add(eventAt(10, "c"));
    EXPECT_EQ(kept.bound(), at(39));
}

TEST(EarliestEvents, ItemsTakenInAnyOrderKeepWhatStoreOrderKeeps) {
    // (item, start, title) in store order; equal starts rank by item, then as added.
    const std::vector<std::tuple<int, long long, std::string>> added = {
        {0, 30, "a"}, {1, 20, "b1"}, {1, 20, "b2"}, {2, 20, "c"}, {3, 10, "d"}, {4, 20, "e"}};
    // The earliest event is d at 10. The four at 20 rank b1 and b2 (item 1), then c (item 2), then
    // e (item 4), so a limit of 3 keeps d, b1 and b2.
    const std::vector<std::string> kept = {"d", "b1", "b2"};
    // Each order calls startItem before adding that item's events, so ranking must follow item
    // numbers, not arrival, for all three orders to keep the same events.
    for (const std::vector<int>& order :
         {std::vector<int>{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 0, 3, 1}}) {
        EarliestEvents found(3);
        for (const int item : order) {
            found.startItem(static_cast<std::uint64_t>(item));
            for (const auto& [owner, start, title] : added)
                if (owner == item) found.add(eventAt(start, title));
        }
        // The first three item numbers of the order are streamed to identify the failing run.
        EXPECT_EQ(titlesOf(std::move(found).take()), kept) << order[0] << order[1] << order[2];
    }
    // Full at 10, 20, 20 (items 3, 1, 1): an equal start still goes in from an earlier item.
    EarliestEvents found(3);
    for (const int item : {3, 1}) {
        found.startItem(static_cast<std::uint64_t>(item));
        for (const auto& [owner, start, title] : added)
            if (owner == item) found.add(eventAt(start, title));
    }
    // After items 3 and 1 the set is full, and its latest event is at 20 from item 1. The bound
    // for an unknown item is the loosest one, 20.
    EXPECT_EQ(found.boundForAnyItem(), at(20));
    found.startItem(0);
    // Item 0 ranks before item 1, so an event at 20 would still displace b2, and the bound stays
    // 20.
    EXPECT_EQ(found.bound(), at(20));
    EXPECT_TRUE(found.admits(at(20)));
    found.startItem(2);
    // Item 2 ranks after item 1, so a tie at 20 loses and the bound tightens to 19.
    EXPECT_EQ(found.bound(), at(19));
    EXPECT_FALSE(found.admits(at(20)));
}

TEST(EarliestEvents, EndlessSeriesOverAllTimeStopAtTheBound) {
    // A hundred daily and weekly series that never end, over the widest range: only their
    // earliest occurrences are expanded, not every one up to the year 9999 (which would also
    // exceed the work one run may do).
    OccurrenceLister lister(at(-62135596800), at(253402300740));  // 0001-01-01 to 9999-12-31
    // All hundred appends share one EarliestEvents, so the bound reached by earlier series also
    // limits the later ones.
    EarliestEvents kept(maximumListedEvents);
    for (int n = 0; n < 100; ++n) {
        // Even n give daily series and odd n weekly ones, all starting at midnight UTC and lasting
        // an hour, each with its own UID.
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
    // Day one fills indices 0 to 99 and days two to seven add 50 each, indices 100 to 399, so
    // index 399 falls six days after the first.
    EXPECT_EQ(events[399].startDate, at(946684800 + 6 * 86400));
    // The last kept event lies on the eighth day, so these checks need the limit to be above 400
    // and at most 500.
    EXPECT_EQ(events.back().startDate, at(946684800 + 7 * 86400));
}

IndexedItem entry(std::string_view name, std::uint64_t inode, ItemSpan span, bool todo) {
    return {name, FileVersion{7, inode, 1234, 1'700'000'000'123'456'789, 1'700'000'001'000'000'001},
            ItemSummary{span, todo}};
}

TEST(IndexEntries, SurviveTheirBlockAndNothingElseDoes) {
    // The four entries cover a finite span, all of time, the inverted span that c uses and a
    // series with an open end, so the extreme Instant values must round-trip exactly.
    const std::vector<IndexedItem> entries = {
        entry("a.ics", 1, {at(0), at(86400), std::nullopt}, false),
        entry("b.ics", 2, {Instant::min(), Instant::max(), std::nullopt}, true),
        entry("c.ics", 3, {Instant::max(), Instant::min(), std::nullopt}, false),  // no events
        // An open-ended weekly series beside an override.
        entry("d.ics", 4,
              {at(-172800), Instant::max(),
               ItemSpan::Series{at(-172800), std::chrono::seconds{7 * 86400},
                                std::chrono::seconds{4 * 86400 + 3600}, at(86400), at(5 * 86400)}},
              false),
    };
    const std::string block = encodeEntries(entries);
    EXPECT_EQ(decodeEntries(block), entries);
    // An empty list also encodes to a valid block, which decodes to an empty vector rather than
    // nullopt.
    EXPECT_EQ(decodeEntries(encodeEntries({})), std::vector<IndexedItem>{});

    // Every cut and every changed byte is noticed.
    for (std::size_t size = 0; size < block.size(); ++size)
        EXPECT_EQ(decodeEntries(block.substr(0, size)), std::nullopt) << size;
    // Every shorter prefix, even the empty one, must fail, as must flipping bit 4 of any single
    // byte, whether in a name, a number or the framing.
    for (std::size_t i = 0; i < block.size(); ++i) {
        std::string changed = block;
        changed[i] = static_cast<char>(changed[i] ^ 0x10);
        EXPECT_EQ(decodeEntries(changed), std::nullopt) << i;
    }
}

TEST(IndexEntries, DecodeAlikeFromPiecesOfAnySize) {
    std::vector<IndexedItem> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(std::string(static_cast<std::size_t>(1 + i * 7 % 250), 'a') +
                        std::to_string(1000 + i) + ".ics");
    // Sorting gives the byte order the block needs. The runs of 1 + (i*7 mod 250) 'a's, up to 246
    // long, make names cross piece boundaries at every tested size.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ItemSpan span{at(static_cast<long long>(i) * 3600), at(static_cast<long long>(i) * 7200),
                      std::nullopt};
        // Every third entry carries a series, so pieces also cut through that longer form.
        if (i % 3 == 0)
            span.series = ItemSpan::Series{at(0), seconds{86400}, seconds{3600}, at(5), at(9)};
        entries.push_back(entry(names[i], i, span, i % 2 == 0));
    }
    const std::string block = encodeEntries(entries);
    // Whether a decoder fed `bytes` cut every `size` bytes accepts them and hands out
    // `entries`; names are copied as they come, since they live only until the next piece.
    const auto decodesInPiecesTo = [](std::string_view bytes, std::size_t size,
                                      const std::vector<IndexedItem>& expected) {
        EntryBlockDecoder decoder;
        std::vector<IndexedItem> decoded;
        // A deque keeps earlier strings in place when new ones are appended, so names already
        // stored in `decoded` stay valid.
        std::deque<std::string> copies;
        // When size does not divide the length the last piece is shorter; substr clamps it.
        for (std::size_t at = 0; at < bytes.size(); at += size) {
            for (IndexedItem decodedEntry : decoder.add(bytes.substr(at, size))) {
                decodedEntry.name = copies.emplace_back(decodedEntry.name);
                decoded.push_back(decodedEntry);
            }
        }
        // finish must also succeed, because the entries alone do not show that the block ended
        // where it should.
        return decoder.finish() && decoded == expected;
    };
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64},
          std::size_t{97}, std::size_t{300}, std::size_t{301}, block.size()}) {
        // Sizes run from 1 byte, through small odd sizes and values either side of 300, up to the
        // whole block in one piece.
        EXPECT_TRUE(decodesInPiecesTo(block, size, entries)) << size;
        std::string changed = block;
        changed[block.size() / 2] ^= 1;
        // At each piece size, a flipped middle byte, a missing last byte and one extra trailing
        // byte must all be rejected.
        EXPECT_FALSE(decodesInPiecesTo(changed, size, entries)) << size;
        EXPECT_FALSE(decodesInPiecesTo(block.substr(0, block.size() - 1), size, entries)) << size;
        EXPECT_FALSE(decodesInPiecesTo(block + "x", size, entries)) << size;
    }
}

TEST(IndexEntries, AreSettledOnlyWellBeforeTheRunAndNotInTheFuture) {
    const std::int64_t run = 1'700'000'000'000'000'000;
    // Both times must be at least one tick before the run: run - tick is settled, but run - tick +
    // 1 is not, whichever field holds it.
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
        // Only the two times are set; the other FileVersion fields stay default.
        FileVersion version;
        version.modifiedNs = c.modified;
        version.changedNs = c.changed;
        EXPECT_EQ(isSettled(version, run), c.settled) << c.modified << " " << c.changed;
    }
}

struct SqliteIndexFixture {
    TemporaryDirectory dir;
    // The test does not create these directories; the index must make cache/tollvane itself, and
    // the first test checks its mode.
    fs::path file = dir.path() / "cache" / "tollvane" / "listing.sqlite3";
    // The later tests alter timeZone or zoneDatabase to make a context that differs from this one.
    IndexContext context{"/store", "TZ=Europe/Berlin", "2024a", "1.0 abc"};
};

// What a load finds: each recorded collection with its block.
std::map<std::string, std::string> loaded(ListingIndexStorage& index, const IndexContext& context) {
    std::map<std::string, std::string> blocks;
    // Only collections that load reports for this context are read; each readBlock must succeed,
    // and its pieces are joined in order.
    for (const std::string& collection : index.load(context)) {
        EXPECT_TRUE(index.readBlock(collection, [&](std::string_view piece) {
            blocks[collection] += piece;
            return true;
        })) << collection;
    }
    return blocks;
}

std::map<std::string, std::string> loaded(const fs::path& file, const IndexContext& context) {
    // A fresh instance for each call, so the read reflects the file rather than an earlier
    // instance's load.
    SqliteListingIndex index(file);
    return loaded(index, context);
}

TEST(SqliteListingIndex, RecordsReplacesAndForgetsCollections) {
    SqliteIndexFixture f;
    {
        SqliteListingIndex index(f.file);
        EXPECT_FALSE(index.exists());
        EXPECT_TRUE(index.load(f.context).empty());
        // The third argument names the collections to keep; here they are the two being written.
        ASSERT_TRUE(index.save(f.context, {{"a", "block a"}, {"b", "block b"}}, {"a", "b"}));
    }
    {
        SqliteListingIndex index(f.file);
        EXPECT_TRUE(index.exists());
        EXPECT_EQ(loaded(index, f.context),
                  (std::map<std::string, std::string>{{"a", "block a"}, {"b", "block b"}}));
        // A collection that was never recorded makes readBlock fail without calling the reader.
        EXPECT_FALSE(index.readBlock("c", [](std::string_view) {
            ADD_FAILURE();
            return true;
        }));
        // Keeping a and c records c, leaves a's earlier block though it is not passed again, and
        // drops b.
        ASSERT_TRUE(index.save(f.context, {{"c", "block c"}}, {"a", "c"}));
    }
    EXPECT_EQ(loaded(f.file, f.context),
              (std::map<std::string, std::string>{{"a", "block a"}, {"c", "block c"}}));
    struct stat info {};
    // The file must be readable and writable by its owner only (0600), and the directory the index
    // made must be 0700.
    ASSERT_EQ(::stat(f.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SqliteListingIndex, AnotherContextFindsNothingAndReplacesTheRecords) {
    SqliteIndexFixture f;
    ASSERT_TRUE(SqliteListingIndex(f.file).save(f.context, {{"a", "old"}}, {"a"}));
    IndexContext other = f.context;
    other.timeZone = "TZ=America/New_York";
    SqliteListingIndex index(f.file);
    // A load under another context finds nothing. Its save then replaces every record, so the
    // first context finds nothing afterwards.
    EXPECT_TRUE(index.load(other).empty());
    ASSERT_TRUE(index.save(other, {{"b", "new"}}, {"b"}));
    EXPECT_TRUE(SqliteListingIndex(f.file).load(f.context).empty());
    EXPECT_EQ(loaded(f.file, other), (std::map<std::string, std::string>{{"b", "new"}}));
}

TEST(SqliteListingIndex, AFileThatIsNoDatabaseIsEmptiedInPlace) {
    // Sizes 0, 100 and 10000 cover an empty file and larger files that are not databases.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{100}, std::size_t{10000}}) {
        SqliteIndexFixture f;
        fs::create_directories(f.file.parent_path());
        // The temporary ofstream writes the bytes and closes the file at the end of the statement.
        std::ofstream(f.file) << std::string(bytes, 'x');
        struct stat before {};
        ASSERT_EQ(::stat(f.file.c_str(), &before), 0);
        SqliteListingIndex index(f.file);
        // The load reports no records instead of failing, and the save then reuses this file
        // rather than putting a new one in its place.
        EXPECT_TRUE(index.load(f.context).empty());
        ASSERT_TRUE(index.save(f.context, {{"a", "block"}}, {"a"})) << bytes;
        EXPECT_EQ(loaded(f.file, f.context), (std::map<std::string, std::string>{{"a", "block"}}));
        struct stat after {};
        ASSERT_EQ(::stat(f.file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file other runs may hold stays";
    }
}

TEST(SqliteListingIndex, BlocksAreNotRecordedUnderAContextAnotherRunPutThereSinceTheLoad) {
    SqliteIndexFixture f;
    ASSERT_TRUE(SqliteListingIndex(f.file).save(f.context, {{"a", "old"}}, {"a"}));
    SqliteListingIndex index(f.file);
    ASSERT_EQ(index.load(f.context).size(), 1u);
    IndexContext other = f.context;
    other.zoneDatabase = "2025a";
    SqliteListingIndex another(f.file);
    another.load(other);
    // `another` records under a new context between index's load and index's save.
    ASSERT_TRUE(another.save(other, {{"a", "theirs"}}, {"a"}));
    // index's save is refused because the records no longer belong to the context it loaded, and
    // theirs stays as written.
    EXPECT_FALSE(index.save(f.context, {{"a", "mine"}}, {"a"}));
    EXPECT_EQ(loaded(f.file, other), (std::map<std::string, std::string>{{"a", "theirs"}}));
}

TEST(SqliteListingIndex, BlocksAreReadAsTheLoadFoundThemWhateverAnotherRunRecordsMeanwhile) {
    SqliteIndexFixture f;
    ASSERT_TRUE(SqliteListingIndex(f.file).save(f.context, {{"a", "ours"}}, {"a"}));
    SqliteListingIndex index(f.file);
    ASSERT_EQ(index.load(f.context), std::set<std::string>{"a"});
    IndexContext other = f.context;
    other.timeZone = "TZ=America/New_York";
    SqliteListingIndex another(f.file);
    another.load(other);
    ASSERT_TRUE(another.save(other, {{"a", "theirs"}}, {"a"}));
    std::string block;
    EXPECT_TRUE(index.readBlock("a", [&](std::string_view piece) {
        block += piece;
        return true;
    }));
    // readBlock still returns the block as the load found it, not the one recorded since.
    EXPECT_EQ(block, "ours");
    EXPECT_FALSE(index.save(f.context, {{"a", "mine"}}, {"a"}));
    EXPECT_EQ(loaded(f.file, other), (std::map<std::string, std::string>{{"a", "theirs"}}));
}

TEST(SqliteListingIndex, ALargeBlockComesInPiecesAndAReaderMayStopEarly) {
    SqliteIndexFixture f;
    // Three full pieces plus 17 bytes. Filling them with i*31 mod 251 gives varied bytes, zeros
    // included, so dropped or reordered pieces would show.
    std::string large(3 * blockPieceBytes + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 % 251);
    ASSERT_TRUE(SqliteListingIndex(f.file).save(f.context, {{"a", large}}, {"a"}));
    EXPECT_EQ(loaded(f.file, f.context), (std::map<std::string, std::string>{{"a", large}}));
    SqliteListingIndex index(f.file);
    index.load(f.context);
    int pieces = 0;
    // The reader returns false on the second piece, so readBlock stops there and reports false;
    // the last two pieces are never offered, and each piece before the tail is exactly
    // blockPieceBytes.
    EXPECT_FALSE(index.readBlock("a", [&](std::string_view piece) {
        EXPECT_EQ(piece.size(), blockPieceBytes);
        return ++pieces < 2;
    }));
    EXPECT_EQ(pieces, 2);
}

TEST(SqliteListingIndex, ALinkedCacheDirectoryKeepsItsTargetsMode) {
    SqliteIndexFixture f;
    const fs::path target = f.dir.path() / "shared";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0755);
    fs::create_directories(f.file.parent_path().parent_path());
    // The tollvane directory is a symlink to `target`; a save must leave the target at 0755 while
    // still making the file 0600.
    fs::create_directory_symlink(target, f.file.parent_path());
    ASSERT_TRUE(SqliteListingIndex(f.file).save(f.context, {{"a", "block"}}, {"a"}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(f.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SqliteListingIndex, AWriterThatHoldsTheIndexMakesASaveGiveUpNotWait) {
    SqliteIndexFixture f;
    ASSERT_TRUE(SqliteListingIndex(f.file).save(f.context, {{"a", "block"}}, {"a"}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(f.file.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock and holds it, so the raw connection acts as another run
    // in the middle of a write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    SqliteListingIndex index(f.file);
    // The load still succeeds while the lock is held.
    EXPECT_EQ(index.load(f.context).size(), 1u);  // readers never wait for the writer
    // The save returns false instead of waiting for the lock.
    EXPECT_FALSE(index.save(f.context, {{"b", "block"}}, {"a", "b"}));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // After the rollback only a is recorded, so the refused save left nothing behind.
    EXPECT_EQ(SqliteListingIndex(f.file).load(f.context).size(), 1u);
}

TEST(SqliteListingIndex, AnUnwritablePlaceSavesNothing) {
    SqliteIndexFixture f;
    // A regular file where the cache directory belongs makes creating the index's directories
    // fail.
    std::ofstream(f.dir.path() / "cache") << "a file where the directory should be";
    SqliteListingIndex index(f.file);
    EXPECT_TRUE(index.load(f.context).empty());
    // The load reports nothing and the save returns false, neither of them throwing.
    EXPECT_FALSE(index.save(f.context, {{"a", "block"}}, {"a"}));
}

}  // namespace
}  // namespace tollvane::calendar
