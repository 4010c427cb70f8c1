// The listing index: what a run learnt about each item file (its version and the span of
// time its events can occupy), kept for the next run so that it reads and parses only the
// items that changed or may touch its range. The index is a cache: whatever goes wrong with
// it, a run falls back to reading the store, and nothing in it can make a listing differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "item_skim.h"
#include "vdir_walk.h"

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

// The entries of one collection as one block of bytes, and back. Decoding a block that is
// not a well-formed encoding gives none; names of decoded entries point into `block`.
std::string encodeEntries(const std::vector<IndexedItem>& entries);
std::optional<std::vector<IndexedItem>> decodeEntries(std::string_view block);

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
    std::string tool;          // this build of the tool

    friend bool operator==(const IndexContext&, const IndexContext&) = default;
};

// The context of this process for the store at `root`.
IndexContext currentIndexContext(const std::filesystem::path& root);

// Where the index lives. Implementations never throw and never fail a listing: a storage
// that cannot be read loads nothing and one that cannot be written saves nothing.
// Thread-compatible: one thread at a time.
class ListingIndexStorage {
  public:
    virtual ~ListingIndexStorage() = default;

    // The recorded block of each collection (by its path relative to the root), or nothing
    // when there is no usable index for `context`.
    virtual std::map<std::string, std::string> load(const IndexContext& context) = 0;

    // Records `changed` blocks (by collection path) and forgets every collection not in
    // `present`, at once: concurrent runs see the index before or after, never a mix.
    // False when nothing could be recorded (busy, unwritable, broken).
    virtual bool save(const IndexContext& context,
                      const std::map<std::string, std::string>& changed,
                      const std::set<std::string>& present) = 0;
};

// The index in an SQLite database file, in write-ahead-log mode so that runs reading it
// never wait for one writing it. The file (and its directory, 0700) is made on first save;
// a file that is not a usable database is replaced. A run that finds the database locked
// for longer than a moment neither waits nor writes.
class SqliteListingIndex final : public ListingIndexStorage {
  public:
    explicit SqliteListingIndex(std::filesystem::path file);
    ~SqliteListingIndex() override;

    std::map<std::string, std::string> load(const IndexContext& context) override;
    bool save(const IndexContext& context, const std::map<std::string, std::string>& changed,
              const std::set<std::string>& present) override;

    // The index file for the store at `root` under the cache directory `cacheHome`
    // (normally $XDG_CACHE_HOME): one file per store root.
    static std::filesystem::path fileFor(const std::filesystem::path& cacheHome,
                                         const std::filesystem::path& root);

  private:
    struct Database;
    bool open(bool create);
    bool saveOnce(const IndexContext& context, const std::map<std::string, std::string>& changed,
                  const std::set<std::string>& present);

    std::filesystem::path file_;
    Database* database_ = nullptr;
    bool contextMatches_ = false;
    int lastError_ = 0;  // the primary SQLite result code of the last failure
};

}  // namespace tollvane::calendar
