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
#include <mutex>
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

// The entries of one collection as one block of bytes, and back. Names of decoded entries
// point into the block.
//
// EntryBlockWriter encodes entries added in byte order of their names, so a block can be
// made from any record of the items without first gathering them. Not thread-safe.
class EntryBlockWriter {
  public:
    // `expectedEntries` only sizes the first allocation.
    explicit EntryBlockWriter(std::size_t expectedEntries = 0);
    void add(const IndexedItem& entry);
    std::string finish() &&;

  private:
    std::string block_;
    std::uint32_t count_ = 0;
};

// Decodes a block handed over in pieces of any size, in order, so that a large block is
// never held whole. Not thread-safe.
class EntryBlockDecoder {
  public:
    // The entries that `piece` completes, in order, valid until the next call (names point
    // into the piece or into the decoder). Once the bytes so far cannot be part of a
    // well-formed block, nothing more is decoded and failed() holds.
    const std::vector<IndexedItem>& add(std::string_view piece);
    bool failed() const { return failed_; }
    // Whether the pieces handed over make a whole well-formed block whose checksum holds.
    // When they do not, the entries handed out are not to be trusted, not even the first.
    bool finish() const;

  private:
    std::size_t unitBytes(std::string_view bytes) const;
    bool decodeUnit(std::string_view unit);
    void checksum(std::string_view piece);

    std::vector<IndexedItem> entries_;
    std::string pending_;  // the start of a unit the last piece did not complete
    std::string joined_;   // that start with the rest of the unit
    std::string previousName_;
    bool headerRead_ = false;
    bool failed_ = false;
    std::uint64_t count_ = 0;  // of entries, from the header
    std::uint64_t decoded_ = 0;
    std::string trailer_;  // the bytes after the last entry: the checksum
    std::uint32_t crc_ = 0;
    std::string lastBytes_;  // up to 4, not yet summed: they may be the checksum
};

// Whether a version seen by a run that started at `runStartNs` may be recorded: a later
// change within the same tick of the file system's clock would leave every member of the
// version as it is, so times that close to the run's start, or later (clock skew, a file
// from the future), are not trusted to identify the content. Times in nanoseconds since
// the epoch.
inline constexpr std::int64_t timestampGranularityNs = 2'000'000'000;
bool isSettled(const FileVersion& version, std::int64_t runStartNs);

// The size of the pieces blocks are read in.
inline constexpr std::size_t blockPieceBytes = 64 * 1024;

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

// Where the index lives. Implementations never throw and never fail a listing: a storage
// that cannot be read loads nothing and one that cannot be written saves nothing.
// Thread-compatible: one thread at a time, but for readBlock.
class ListingIndexStorage {
  public:
    virtual ~ListingIndexStorage() = default;

    // Whether an index was made here, usable or not. Cheap: looks at no content.
    virtual bool exists() = 0;

    // The collections (paths relative to the root) with a recorded block, or nothing when
    // there is no usable index for `context`. Blocks are read afterwards, in pieces, so that
    // a run never holds a whole block, and as the index was at the load: what other runs
    // record meanwhile is not seen until the next load or save.
    virtual std::set<std::string> load(const IndexContext& context) = 0;

    // Hands `use` the recorded block of `collection`, as the last load found the index, in
    // pieces of up to blockPieceBytes, in order, until `use` returns false; each piece lives
    // only during its call. True when the whole block was handed over; false, calling
    // nothing, when there is none or it cannot be read. May be called from several threads
    // at once (`use` runs outside any lock), though not during another member.
    virtual bool readBlock(const std::string& collection,
                           const std::function<bool(std::string_view piece)>& use) = 0;

    // Records `changed` blocks (by collection path) and forgets every collection not in
    // `present`, at once: concurrent runs see the index before or after, never a mix. When
    // the last load found no usable index, the index is emptied first. False when nothing
    // could be recorded (busy, unwritable, full, broken, or changed to another context since
    // the load).
    virtual bool save(const IndexContext& context,
                      const std::map<std::string, std::string>& changed,
                      const std::set<std::string>& present) = 0;
};

// The index in an SQLite database file, a row per collection, in write-ahead-log mode so
// that runs reading it never wait for one writing it, with synchronous=NORMAL, which may lose
// the last changes on power loss but never damages the file. The file (and its directory,
// 0700) is made on first save; neither mode is set through a symbolic link. A file that is
// not a usable database, or an index of another context, is emptied in place (other runs may
// hold it open); a save that made the file and then failed (a full disk) removes what it
// made. A run that finds the database locked for longer than a moment neither waits nor
// writes. Its page cache is bounded and blocks are read in pieces, so reading a large index
// holds little memory; a save holds the blocks it writes.
class SqliteListingIndex final : public ListingIndexStorage {
  public:
    explicit SqliteListingIndex(std::filesystem::path file);
    ~SqliteListingIndex() override;

    bool exists() override;
    std::set<std::string> load(const IndexContext& context) override;
    bool readBlock(const std::string& collection,
                   const std::function<bool(std::string_view piece)>& use) override;
    bool save(const IndexContext& context, const std::map<std::string, std::string>& changed,
              const std::set<std::string>& present) override;

    // The index file for the store at `root` under the cache directory `cacheHome`
    // (normally $XDG_CACHE_HOME): one file per store root.
    static std::filesystem::path fileFor(const std::filesystem::path& cacheHome,
                                         const std::filesystem::path& root);

  private:
    struct Database;
    bool open(bool create);
    void configure();
    bool reset();
    void removeWhatFailedSaveMade(bool madeDirectory);
    void endLoad();
    bool saveOnce(const IndexContext& context, const std::map<std::string, std::string>& changed,
                  const std::set<std::string>& present);

    std::filesystem::path file_;
    std::unique_ptr<Database> database_;
    std::mutex readMutex_;  // held by readBlock while it uses the database
    bool contextMatches_ = false;
    int lastError_ = 0;  // the primary SQLite result code of the last failure
};

}  // namespace tollvane::calendar
