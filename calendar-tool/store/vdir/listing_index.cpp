#include "store/vdir/listing_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "store/ical/reminder_listing.h"

#ifndef TOLLVANE_VERSION
#define TOLLVANE_VERSION "unknown"
#endif

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

// Block layout, integers little-endian: magic, entry count (u32), the entries, then the
// CRC-32 (u32) of everything before it. An entry: name length (u16), name, device, inode,
// size, modified, changed (u64 each), span earliest and latest (i64 seconds), flags (u8),
// and with seriesFlag the span's series: anchor, period, width, others' earliest and latest
// (i64 seconds each).
constexpr std::string_view blockMagic = "TVIX4";
constexpr std::size_t entryFixedBytes = 2 + 5 * 8 + 2 * 8 + 1;
constexpr std::size_t seriesBytes = 5 * 8;
constexpr unsigned char todoFlag = 1;
constexpr unsigned char seriesFlag = 2;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The CRC-32 of a block, `crc` extended by `bytes`: the database may be damaged from outside,
// and a block of a large store is megabytes, checked on every run, which zlib's CRC does at
// memory speed.
std::uint32_t extendChecksum(std::uint32_t crc, std::string_view bytes) {
    uLong extended = crc;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        extended = crc32(extended, reinterpret_cast<const Bytef*>(bytes.data() + at), chunk);
        at += chunk;
    }
    return static_cast<std::uint32_t>(extended);
}

void put(std::string& out, std::uint64_t value, int bytes) {
    char raw[8];
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    out.append(raw, static_cast<std::size_t>(bytes));
}

class BlockReader {
  public:
    explicit BlockReader(std::string_view block) : block_(block) {}
    std::uint64_t take(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(block_[at_ + i])} << (8 * i);
        at_ += static_cast<std::size_t>(bytes);
        return value;
    }
    std::string_view takeText(std::size_t bytes) {
        const auto text = block_.substr(at_, bytes);
        at_ += bytes;
        return text;
    }
    std::size_t at() const { return at_; }

  private:
    std::string_view block_;
    std::size_t at_ = 0;
};

Instant instantOfSeconds(std::uint64_t raw) {
    return Instant(std::chrono::seconds(static_cast<std::int64_t>(raw)));
}

std::uint64_t secondsOf(Instant instant) {
    return static_cast<std::uint64_t>(instant.time_since_epoch().count());
}

// The running program's file as it is now: a rebuild or a reinstall gives it another
// modification time or inode even when the version number stays the same, and what a new
// build learns from items may differ.
std::string programFile() {
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) return "?";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

ItemSummary summarize(std::string_view text) {
    return {itemSpan(text), mayHoldTodo(text)};
}

EntryBlockWriter::EntryBlockWriter(std::size_t expectedEntries) : block_(blockMagic) {
    block_.reserve(blockMagic.size() + 4 + expectedEntries * (entryFixedBytes + 48) + 4);
    put(block_, 0, 4);  // the count, filled in by finish()
}

void EntryBlockWriter::add(const IndexedItem& entry) {
    put(block_, entry.name.size(), 2);
    block_.append(entry.name);
    put(block_, entry.version.device, 8);
    put(block_, entry.version.inode, 8);
    put(block_, static_cast<std::uint64_t>(entry.version.size), 8);
    put(block_, static_cast<std::uint64_t>(entry.version.modifiedNs), 8);
    put(block_, static_cast<std::uint64_t>(entry.version.changedNs), 8);
    put(block_, secondsOf(entry.summary.span.earliest), 8);
    put(block_, secondsOf(entry.summary.span.latest), 8);
    const auto& series = entry.summary.span.series;
    put(block_, (entry.summary.mayHoldTodo ? todoFlag : 0) | (series ? seriesFlag : 0), 1);
    if (series) {
        put(block_, secondsOf(series->anchor), 8);
        put(block_, static_cast<std::uint64_t>(series->period.count()), 8);
        put(block_, static_cast<std::uint64_t>(series->width.count()), 8);
        put(block_, secondsOf(series->othersEarliest), 8);
        put(block_, secondsOf(series->othersLatest), 8);
    }
    ++count_;
}

std::string EntryBlockWriter::finish() && {
    for (int i = 0; i < 4; ++i)
        block_[blockMagic.size() + static_cast<std::size_t>(i)] =
            static_cast<char>((count_ >> (8 * i)) & 0xff);
    put(block_, extendChecksum(0, block_), 4);
    return std::move(block_);
}

namespace {

constexpr std::size_t headerBytes = blockMagic.size() + 4;
constexpr std::size_t checksumBytes = 4;

}  // namespace

// The block is read as units: the header, then each entry; what follows the last entry is the
// checksum. A unit split between pieces is put together in joined_.
const std::vector<IndexedItem>& EntryBlockDecoder::add(std::string_view piece) {
    entries_.clear();
    if (failed_) return entries_;
    checksum(piece);
    std::string_view rest = piece;
    if (!pending_.empty()) {
        joined_ = pending_;
        for (;;) {
            const std::size_t needed = unitBytes(joined_);
            if (joined_.size() >= needed) break;
            const std::size_t more = std::min(needed - joined_.size(), rest.size());
            joined_.append(rest.substr(0, more));
            rest.remove_prefix(more);
            if (rest.empty() && joined_.size() < unitBytes(joined_)) {
                pending_ = joined_;
                return entries_;
            }
        }
        pending_.clear();
        if (!decodeUnit(joined_)) return entries_;
    }
    while (!rest.empty()) {
        if (headerRead_ && decoded_ == count_) {
            trailer_.append(rest);
            failed_ = trailer_.size() > checksumBytes;
            return entries_;
        }
        const std::size_t needed = unitBytes(rest);
        if (rest.size() < needed) {
            pending_.assign(rest);
            break;
        }
        if (!decodeUnit(rest.substr(0, needed))) break;
        rest.remove_prefix(needed);
    }
    return entries_;
}

// How many bytes the unit that starts `bytes` has, as far as they tell: more than they hold
// when the unit goes on beyond them.
std::size_t EntryBlockDecoder::unitBytes(std::string_view bytes) const {
    if (!headerRead_) return headerBytes;
    if (bytes.size() < 2) return 2;
    const std::size_t fixed = 2 + BlockReader(bytes).take(2) + entryFixedBytes - 2;
    if (bytes.size() < fixed) return fixed;
    const auto flags = static_cast<unsigned char>(bytes[fixed - 1]);
    return fixed + ((flags & seriesFlag) != 0 ? seriesBytes : 0);
}

bool EntryBlockDecoder::decodeUnit(std::string_view unit) {
    BlockReader in(unit);
    if (!headerRead_) {
        headerRead_ = true;
        failed_ = in.takeText(blockMagic.size()) != blockMagic;
        count_ = in.take(4);
        return !failed_;
    }
    IndexedItem entry;
    entry.name = in.takeText(in.take(2));
    // Names are unique and in byte order, as the listing that looks them up.
    if (decoded_ > 0 && !(std::string_view(previousName_) < entry.name)) {
        failed_ = true;
        return false;
    }
    previousName_.assign(entry.name);
    entry.version.device = in.take(8);
    entry.version.inode = in.take(8);
    entry.version.size = static_cast<std::int64_t>(in.take(8));
    entry.version.modifiedNs = static_cast<std::int64_t>(in.take(8));
    entry.version.changedNs = static_cast<std::int64_t>(in.take(8));
    entry.summary.span.earliest = instantOfSeconds(in.take(8));
    entry.summary.span.latest = instantOfSeconds(in.take(8));
    const auto flags = in.take(1);
    entry.summary.mayHoldTodo = (flags & todoFlag) != 0;
    if ((flags & seriesFlag) != 0) {
        ItemSpan::Series series;
        series.anchor = instantOfSeconds(in.take(8));
        series.period = std::chrono::seconds(static_cast<std::int64_t>(in.take(8)));
        series.width = std::chrono::seconds(static_cast<std::int64_t>(in.take(8)));
        series.othersEarliest = instantOfSeconds(in.take(8));
        series.othersLatest = instantOfSeconds(in.take(8));
        // Within bounds that keep the span's arithmetic far from overflow.
        constexpr std::chrono::seconds far{std::int64_t{1} << 40};
        if (series.period <= std::chrono::seconds{0} || series.period > far ||
            series.width < std::chrono::seconds{0} || series.width > far ||
            series.anchor.time_since_epoch() < -far || series.anchor.time_since_epoch() > far) {
            failed_ = true;
            return false;
        }
        entry.summary.span.series = series;
    }
    entries_.push_back(entry);
    ++decoded_;
    return true;
}

// Sums every byte but the last four seen so far, which may be the checksum itself.
void EntryBlockDecoder::checksum(std::string_view piece) {
    const auto sum = [&](std::string_view bytes) { crc_ = extendChecksum(crc_, bytes); };
    if (piece.size() >= checksumBytes) {
        sum(lastBytes_);
        sum(piece.substr(0, piece.size() - checksumBytes));
        lastBytes_.assign(piece.substr(piece.size() - checksumBytes));
        return;
    }
    lastBytes_.append(piece);
    const std::size_t over = lastBytes_.size() - std::min(lastBytes_.size(), checksumBytes);
    sum(std::string_view(lastBytes_).substr(0, over));
    lastBytes_.erase(0, over);
}

bool EntryBlockDecoder::finish() const {
    return !failed_ && headerRead_ && pending_.empty() && decoded_ == count_ &&
           trailer_.size() == checksumBytes && BlockReader(trailer_).take(4) == crc_;
}

bool isSettled(const FileVersion& version, std::int64_t runStartNs) {
    const std::int64_t latest = std::max(version.modifiedNs, version.changedNs);
    return latest <= runStartNs - timestampGranularityNs;
}

IndexContext currentIndexContext(const fs::path& root) {
    IndexContext context;
    std::error_code error;
    context.root = fs::absolute(root, error).lexically_normal().string();
    if (const char* tz = std::getenv("TZ")) {
        context.timeZone = std::string("TZ=") + tz;
    } else {
        context.timeZone = "system:" + fs::read_symlink("/etc/localtime", error).string();
    }
    const char* tzdir = std::getenv("TZDIR");
    const fs::path zoneDirectory = tzdir != nullptr ? tzdir : "/usr/share/zoneinfo";
    context.zoneDatabase = zoneDirectory.string() + " " + firstLine(zoneDirectory / "tzdata.zi");
    context.tool = std::string(TOLLVANE_VERSION) + " " + programFile();
    return context;
}

// ---------------------------------------------------------------------------------------

namespace {

struct StatementFree {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFree>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

bool bindText(sqlite3_stmt* statement, int column, std::string_view text) {
    return sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

std::string_view columnView(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int bytes = sqlite3_column_bytes(statement, column);
    return data != nullptr ? std::string_view(static_cast<const char*>(data), bytes)
                           : std::string_view();
}

std::string columnBytes(sqlite3_stmt* statement, int column) {
    return std::string(columnView(statement, column));
}

constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS collections(path TEXT PRIMARY KEY, entries BLOB NOT NULL);";

std::map<std::string, std::string> recordedContext(sqlite3* db) {
    std::map<std::string, std::string> recorded;
    if (auto meta = prepare(db, "SELECT key, value FROM meta")) {
        while (sqlite3_step(meta.get()) == SQLITE_ROW)
            recorded[columnBytes(meta.get(), 0)] = columnBytes(meta.get(), 1);
    }
    return recorded;
}

std::map<std::string, std::string> contextRows(const IndexContext& context) {
    return {{"format", "2"},
            {"root", context.root},
            {"time-zone", context.timeZone},
            {"zone-database", context.zoneDatabase},
            {"tool", context.tool}};
}

// Sets the mode of `path` unless it is a symbolic link, whose target is left as it is.
void setModeUnlessLink(const fs::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::fchmod(fd, mode);
    ::close(fd);
}

}  // namespace

struct SqliteListingIndex::Database {
    sqlite3* handle = nullptr;
    Statement blockOf;  // prepared by a load that found a usable index, within its transaction
    ~Database() {
        blockOf.reset();
        sqlite3_close_v2(handle);
    }

    bool execute(const char* sql) {
        return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

SqliteListingIndex::SqliteListingIndex(fs::path file) : file_(std::move(file)) {}

SqliteListingIndex::~SqliteListingIndex() = default;

fs::path SqliteListingIndex::fileFor(const fs::path& cacheHome, const fs::path& root) {
    std::error_code error;
    const std::string key = fs::absolute(root, error).lexically_normal().string();
    char name[40];
    std::snprintf(name, sizeof name, "listing-%016llx.sqlite3",
                  static_cast<unsigned long long>(fnv1a(key)));
    return cacheHome / "tollvane" / name;
}

bool SqliteListingIndex::exists() {
    struct stat info {};
    return database_ != nullptr || ::lstat(file_.c_str(), &info) == 0;
}

bool SqliteListingIndex::open(bool create) {
    if (database_ != nullptr) return true;
    if (create) {
        std::error_code error;
        fs::create_directories(file_.parent_path(), error);
        setModeUnlessLink(file_.parent_path(), 0700);
    }
    auto database = std::make_unique<Database>();
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file_.c_str(), &database->handle, flags, nullptr) != SQLITE_OK) {
        lastError_ = sqlite3_errcode(database->handle) & 0xff;
        return false;
    }
    // Runs that find another one writing go on without the index rather than wait.
    sqlite3_busy_timeout(database->handle, 100);
    if (create) setModeUnlessLink(file_, 0600);
    database_ = std::move(database);
    // Fails on a file that is no database, which then fails the load and is reset by a save.
    configure();
    return true;
}

// In write-ahead-log mode, synchronous=NORMAL may lose the last changes on power loss but
// never damages the database.
void SqliteListingIndex::configure() {
    database_->execute("PRAGMA synchronous=NORMAL; PRAGMA cache_size=-1024;");
}

// Empties the database in place, whatever state it is in: other runs may have its files
// open, so they stay where they are.
bool SqliteListingIndex::reset() {
    endLoad();
    sqlite3* db = database_->handle;
    sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    const bool emptied = database_->execute("VACUUM");
    sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    // Blocks are read a page at a time, so the largest pages make the fewest reads. The page
    // size is fixed in write-ahead-log mode, which is left for the moment this takes; while
    // another run holds the database open, it cannot be left and the pages stay as they are.
    database_->execute("PRAGMA journal_mode=DELETE; PRAGMA page_size=65536; VACUUM");
    if (emptied && database_->execute("PRAGMA journal_mode=WAL") && database_->execute(schema)) {
        configure();
        return true;
    }
    lastError_ = sqlite3_errcode(db) & 0xff;
    return false;
}

std::set<std::string> SqliteListingIndex::load(const IndexContext& context) {
    contextMatches_ = false;
    std::set<std::string> collections;
    if (!open(false)) return collections;
    endLoad();
    // The context, the collections and their blocks are read in one transaction, so that
    // blocks another run records under another context meanwhile are never taken for ours.
    const auto fail = [&] {
        lastError_ = sqlite3_errcode(database_->handle) & 0xff;
        endLoad();
        return std::set<std::string>();
    };
    if (!database_->execute("BEGIN") || recordedContext(database_->handle) != contextRows(context))
        return fail();

    auto rows = prepare(database_->handle, "SELECT path FROM collections");
    auto blockOf = prepare(database_->handle, "SELECT rowid FROM collections WHERE path = ?");
    if (!rows || !blockOf) return fail();
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW)
        collections.insert(columnBytes(rows.get(), 0));
    if (step != SQLITE_DONE) return fail();
    database_->blockOf = std::move(blockOf);
    contextMatches_ = true;
    return collections;
}

// Ends what the last load began: the blocks it found can no longer be read.
void SqliteListingIndex::endLoad() {
    database_->blockOf.reset();
    if (sqlite3_get_autocommit(database_->handle) == 0) database_->execute("ROLLBACK");
}

bool SqliteListingIndex::readBlock(const std::string& collection,
                                   const std::function<bool(std::string_view piece)>& use) {
    std::unique_lock lock(readMutex_);
    if (database_ == nullptr || !database_->blockOf) return false;
    sqlite3_stmt* statement = database_->blockOf.get();
    const bool found = bindText(statement, 1, collection) && sqlite3_step(statement) == SQLITE_ROW;
    const sqlite3_int64 row = found ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_reset(statement);
    if (!found) return false;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(database_->handle, "main", "collections", "entries", row, 0, &blob) !=
        SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    const int bytes = sqlite3_blob_bytes(blob);
    lock.unlock();
    // Each piece is read into this buffer, which stays small: a large store's blocks are
    // megabytes each, and fresh memory for a whole one costs more than reading it.
    thread_local std::string piece;
    bool whole = true;
    for (int at = 0; at < bytes && whole;) {
        const int size = std::min(bytes - at, static_cast<int>(blockPieceBytes));
        try {
            piece.resize(static_cast<std::size_t>(size));
        } catch (...) {  // out of memory: as if there were no block
            whole = false;
            break;
        }
        lock.lock();
        whole = sqlite3_blob_read(blob, piece.data(), size, at) == SQLITE_OK;
        lock.unlock();
        whole = whole && use(piece);
        at += size;
    }
    lock.lock();
    sqlite3_blob_close(blob);
    return whole;
}

bool SqliteListingIndex::save(const IndexContext& context,
                              const std::map<std::string, std::string>& changed,
                              const std::set<std::string>& present) {
    if (database_ != nullptr) endLoad();  // the save sees the index as it is now
    std::error_code error;
    const bool hadDirectory = fs::is_directory(file_.parent_path(), error);
    const bool hadFile = exists();
    // An index of another context, or one that could not be read, is emptied rather than
    // repaired.
    if (open(true) && (contextMatches_ || reset()) && saveOnce(context, changed, present))
        return true;
    if (!hadFile) {
        removeWhatFailedSaveMade(!hadDirectory);
    } else if (database_ != nullptr &&
               (lastError_ == SQLITE_CORRUPT || lastError_ == SQLITE_NOTADB)) {
        reset();  // so that the next run starts afresh
    }
    contextMatches_ = false;
    return false;
}

// A save that made the index file and then failed (most often for want of space) leaves
// nothing behind that a later run would take for an index: its files, and the directory
// when it made that too.
void SqliteListingIndex::removeWhatFailedSaveMade(bool madeDirectory) {
    database_.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((file_.string() + suffix).c_str());
    if (madeDirectory) ::rmdir(file_.parent_path().c_str());
}

bool SqliteListingIndex::saveOnce(const IndexContext& context,
                                  const std::map<std::string, std::string>& changed,
                                  const std::set<std::string>& present) {
    sqlite3* db = database_->handle;
    if (!database_->execute("BEGIN IMMEDIATE")) {
        lastError_ = sqlite3_errcode(db) & 0xff;
        return false;
    }
    bool ok;
    if (contextMatches_) {
        // Blocks were made under the context the load found, which another run may have
        // replaced since.
        ok = recordedContext(db) == contextRows(context);
    } else {
        ok = database_->execute("DELETE FROM collections; DELETE FROM meta;");
        auto insert = prepare(db, "INSERT INTO meta(key, value) VALUES(?, ?)");
        for (const auto& [key, value] : contextRows(context)) {
            ok = ok && insert && bindText(insert.get(), 1, key) &&
                 bindText(insert.get(), 2, value) && sqlite3_step(insert.get()) == SQLITE_DONE &&
                 sqlite3_reset(insert.get()) == SQLITE_OK;
        }
    }
    std::vector<std::string> gone;
    if (auto paths = prepare(db, "SELECT path FROM collections")) {
        while (sqlite3_step(paths.get()) == SQLITE_ROW) {
            std::string path = columnBytes(paths.get(), 0);
            if (present.count(path) == 0) gone.push_back(std::move(path));
        }
    } else {
        ok = false;
    }
    auto remove = prepare(db, "DELETE FROM collections WHERE path = ?");
    for (const std::string& path : gone) {
        ok = ok && remove && bindText(remove.get(), 1, path) &&
             sqlite3_step(remove.get()) == SQLITE_DONE && sqlite3_reset(remove.get()) == SQLITE_OK;
    }
    auto replace = prepare(db, "INSERT OR REPLACE INTO collections(path, entries) VALUES(?, ?)");
    for (const auto& [path, block] : changed) {
        ok = ok && replace && bindText(replace.get(), 1, path) &&
             sqlite3_bind_blob(replace.get(), 2, block.data(), static_cast<int>(block.size()),
                               SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_step(replace.get()) == SQLITE_DONE &&
             sqlite3_reset(replace.get()) == SQLITE_OK;
    }
    if (ok && database_->execute("COMMIT")) {
        contextMatches_ = true;
        return true;
    }
    lastError_ = sqlite3_errcode(db) & 0xff;
    database_->execute("ROLLBACK");
    return false;
}

}  // namespace tollvane::calendar
