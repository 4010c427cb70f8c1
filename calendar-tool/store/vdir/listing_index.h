// The listing index: what a run learnt about each item file (its version and the span of
// time its events can occupy), kept for the next run so that it reads and parses only the
// items that changed or may touch its range. The index is a cache: whatever goes wrong with
// it, a run falls back to reading the store, and nothing in it can make a listing differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/ical/item_skim.h"
#include "store/vdir/vdir_walk.h"

namespace tollvane::calendar {

// What the listings need to know of one version of an item, learnt from its text.
struct ItemSummary {
    ItemSpan span;             // where its events can lie
    bool mayHoldTodo = false;  // it may hold a reminder (see mayHoldTodo)

    friend bool operator==(const ItemSummary&, const ItemSummary&) = default;
};

// Reads the summary of an item's text. Thread-safe.
ItemSummary summarize(std::string_view text);

// One item file as recorded. `name` points into text owned by whoever made the entry.
struct IndexedItem {
    std::string_view name;
    FileVersion version;
    ItemSummary summary;

    friend bool operator==(const IndexedItem&, const IndexedItem&) = default;
};

// Whether a version seen by a run that started at `runStartNs` may be recorded: a later
// change within the same tick of the file system's clock would leave every member of the
// version as it is, so times that close to the run's start, or later (clock skew, a file
// from the future), are not trusted to identify the content. Times in nanoseconds since
// the epoch.
inline constexpr std::int64_t timestampGranularityNs = 2'000'000'000;
bool isSettled(const FileVersion& version, std::int64_t runStartNs);

// What every record depends on. An index recorded under other values is not used.
struct IndexContext {
    std::string root;          // the store root
    std::string timeZone;      // TZ, or the system's zone when it is unset
    std::string zoneDatabase;  // the zone database's version
    // This build of the tool: its version and the identity of its program file, so that a
    // rebuilt or reinstalled program, which may learn otherwise from items, starts afresh.
    std::string tool;

    friend bool operator==(const IndexContext&, const IndexContext&) = default;
};

// The context of this process for the store at `root`.
IndexContext currentIndexContext(const std::filesystem::path& root);

// The changes a save records, handed to it as they are worked out so that no copy of the
// entries is gathered first. Collections are paths relative to the root.
class IndexUpdate {
  public:
    virtual ~IndexUpdate() = default;
    // Records `collection` with no entries, forgetting any it had.
    virtual void clear(const std::string& collection) = 0;
    // Records `entry` in `collection` (added since the load, or cleared), replacing an entry
    // of the same name.
    virtual void put(const std::string& collection, const IndexedItem& entry) = 0;
    // Forgets the entry `name` of `collection`.
    virtual void forget(const std::string& collection, std::string_view name) = 0;
};

// Where the index lives. Implementations never throw and never fail a listing: a storage
// that cannot be read loads nothing and one that cannot be written saves nothing.
// Thread-compatible: one thread at a time.
class ListingIndexStorage {
  public:
    virtual ~ListingIndexStorage() = default;

    // Whether an index was made here, usable or not. Cheap: looks at no content.
    virtual bool exists() = 0;

    // The recorded collections, or nothing when there is no usable index for `context`.
    // Their entries are read one collection at a time afterwards, so that a run never holds
    // the whole index.
    virtual std::set<std::string> load(const IndexContext& context) = 0;

    // Hands `visit` each recorded entry of `collection`, of the index found by the last
    // load, in byte order of the names; names live only during the call. False when the
    // collection is not recorded or its entries cannot all be read: the entries visited
    // before a failure are sound, but there may have been more.
    virtual bool readEntries(const std::string& collection,
                             const std::function<void(const IndexedItem&)>& visit) = 0;

    // Records what `write` hands its update and forgets every collection not in `present`,
    // at once: concurrent runs see the index before or after, never a mix. Changes are taken
    // relative to the last load: when it found no usable index, the index is first emptied
    // and `write` must clear each collection it records. `write` is called at most once.
    // False when nothing could be recorded (busy, unwritable, full, broken, or changed to
    // another context since the load).
    virtual bool save(const IndexContext& context, const std::set<std::string>& present,
                      const std::function<void(IndexUpdate&)>& write) = 0;
};

// The index in an SQLite database file: a row per item, in write-ahead-log mode so that runs
// reading it never wait for one writing it, and synchronous=NORMAL, which may lose the last
// changes on power loss but never damages the file. The file (and its directory, 0700) is
// made on first save; neither is followed through a symbolic link when its mode is set. A
// file that is not a usable database is reset in place (other runs may hold it open), and a
// save that made the file and then failed (a full disk) removes what it made. A run that
// finds the database locked for longer than a moment neither waits nor writes. Its page
// cache is bounded, so reading or writing a large index holds little memory.
class SqliteListingIndex final : public ListingIndexStorage {
  public:
    explicit SqliteListingIndex(std::filesystem::path file);
    ~SqliteListingIndex() override;

    bool exists() override;
    std::set<std::string> load(const IndexContext& context) override;
    bool readEntries(const std::string& collection,
                     const std::function<void(const IndexedItem&)>& visit) override;
    bool save(const IndexContext& context, const std::set<std::string>& present,
              const std::function<void(IndexUpdate&)>& write) override;

    // The index file for the store at `root` under the cache directory `cacheHome`
    // (normally $XDG_CACHE_HOME): one file per store root.
    static std::filesystem::path fileFor(const std::filesystem::path& cacheHome,
                                         const std::filesystem::path& root);

  private:
    struct Database;
    bool open(bool create);
    void configure();
    bool reset();
    bool saveOnce(const IndexContext& context, const std::set<std::string>& present,
                  const std::function<void(IndexUpdate&)>& write);
    void removeWhatFailedSaveMade(bool madeDirectory);

    std::filesystem::path file_;
    std::unique_ptr<Database> database_;
    bool contextMatches_ = false;
    int lastError_ = 0;  // the primary SQLite result code of the last failure
};

}  // namespace tollvane::calendar
