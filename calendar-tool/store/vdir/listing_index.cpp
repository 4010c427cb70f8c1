#include "store/vdir/listing_index.h"

#include <endian.h>
#include <link.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "store/ical/reminder_listing.h"

#ifndef TOLLVANE_VERSION
#define TOLLVANE_VERSION "unknown"
#endif

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

// Block layout, integers little-endian: magic, entry count (u32), the entries, then a
// checksum (u64, see blockChecksum) of everything before it. An entry: name length (u16),
// name, device, inode, size, modified, changed (u64 each), span earliest and latest (i64
// seconds), flags (u8).
constexpr std::string_view blockMagic = "TVIX2";
constexpr std::size_t entryFixedBytes = 2 + 5 * 8 + 2 * 8 + 1;
constexpr unsigned char todoFlag = 1;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// FNV-1a taken eight bytes at a time, the last word padded with zeros and the length mixed
// in: a block of a large store is megabytes, checked on every run. Any change to one word
// changes the result, as every step is a bijection of the running value.
std::uint64_t blockChecksum(std::string_view bytes) {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ bytes.size();
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = (hash ^ le64toh(word)) * prime;
    }
    std::uint64_t last = 0;
    for (std::size_t i = 0; at + i < bytes.size(); ++i)
        last |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return (hash ^ last) * prime;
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
    bool has(std::size_t bytes) const { return block_.size() - at_ >= bytes; }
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

// The GNU build ID of the running program: a new build gets a new index even when its
// version number stays the same, since what it learns from items may differ.
std::string buildId() {
    std::string id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto& out = *static_cast<std::string*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type != PT_NOTE) continue;
                const char* note = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
                const char* end = note + header.p_memsz;
                while (note + sizeof(ElfW(Nhdr)) <= end) {
                    ElfW(Nhdr) head;
                    std::memcpy(&head, note, sizeof head);
                    const char* name = note + sizeof head;
                    const char* desc = name + ((head.n_namesz + 3) & ~3u);
                    if (head.n_type == NT_GNU_BUILD_ID && head.n_namesz == 4 &&
                        std::memcmp(name, "GNU", 4) == 0 && desc + head.n_descsz <= end) {
                        static constexpr char hex[] = "0123456789abcdef";
                        for (unsigned j = 0; j < head.n_descsz; ++j) {
                            const auto byte = static_cast<unsigned char>(desc[j]);
                            out.push_back(hex[byte >> 4]);
                            out.push_back(hex[byte & 15]);
                        }
                        return 1;
                    }
                    note = desc + ((head.n_descsz + 3) & ~3u);
                }
            }
            return 1;  // the first object is the program itself
        },
        &id);
    return id;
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
    block_.reserve(blockMagic.size() + 4 + expectedEntries * (entryFixedBytes + 48) + 8);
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
    put(block_, entry.summary.mayHoldTodo ? todoFlag : 0, 1);
    ++count_;
}

std::string EntryBlockWriter::finish() && {
    for (int i = 0; i < 4; ++i)
        block_[blockMagic.size() + static_cast<std::size_t>(i)] =
            static_cast<char>((count_ >> (8 * i)) & 0xff);
    put(block_, blockChecksum(block_), 8);
    return std::move(block_);
}

namespace {

// Reads the entries of a block whose checksum holds; false at the first malformed entry.
bool readEntries(std::string_view body, const std::function<void(const IndexedItem&)>* visit) {
    BlockReader in(body);
    in.takeText(blockMagic.size());
    const std::uint64_t count = in.take(4);
    if (count > body.size() / entryFixedBytes) return false;
    IndexedItem entry;
    std::string_view previous;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!in.has(2)) return false;
        const std::size_t nameBytes = in.take(2);
        if (!in.has(nameBytes + entryFixedBytes - 2)) return false;
        entry.name = in.takeText(nameBytes);
        // Names are unique and in byte order, as the listing that looks them up.
        if (i > 0 && !(previous < entry.name)) return false;
        previous = entry.name;
        entry.version.device = in.take(8);
        entry.version.inode = in.take(8);
        entry.version.size = static_cast<std::int64_t>(in.take(8));
        entry.version.modifiedNs = static_cast<std::int64_t>(in.take(8));
        entry.version.changedNs = static_cast<std::int64_t>(in.take(8));
        entry.summary.span.earliest = instantOfSeconds(in.take(8));
        entry.summary.span.latest = instantOfSeconds(in.take(8));
        entry.summary.mayHoldTodo = (in.take(1) & todoFlag) != 0;
        if (visit != nullptr) (*visit)(entry);
    }
    return in.at() == body.size();
}

}  // namespace

bool visitEntries(std::string_view block, const std::function<void(const IndexedItem&)>& visit) {
    if (block.size() < blockMagic.size() + 4 + 8 ||
        block.substr(0, blockMagic.size()) != blockMagic)
        return false;
    const std::string_view body = block.substr(0, block.size() - 8);
    BlockReader hash(block.substr(body.size()));
    if (hash.take(8) != blockChecksum(body)) return false;
    // A first pass checks the structure, so that a malformed block visits nothing.
    return readEntries(body, nullptr) && readEntries(body, &visit);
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
    context.tool = std::string(TOLLVANE_VERSION) + " " + buildId();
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

std::map<std::string, std::string> contextRows(const IndexContext& context) {
    return {{"format", "1"},
            {"root", context.root},
            {"time-zone", context.timeZone},
            {"zone-database", context.zoneDatabase},
            {"tool", context.tool}};
}

void removeDatabaseFiles(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((file.string() + suffix).c_str());
}

}  // namespace

struct SqliteListingIndex::Database {
    sqlite3* handle = nullptr;
    Statement blockOf;  // prepared by a load that found a usable index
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
    return database_ != nullptr || ::stat(file_.c_str(), &info) == 0;
}

bool SqliteListingIndex::open(bool create) {
    if (database_ != nullptr) return true;
    if (create) {
        std::error_code error;
        fs::create_directories(file_.parent_path(), error);
        ::chmod(file_.parent_path().c_str(), 0700);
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
    if (create) ::chmod(file_.c_str(), 0600);
    // No waiting for the disk: after a crash the index may lose its last changes or be
    // damaged, and either only costs a run reading more (entries name the file versions
    // they describe, blocks carry a checksum, a damaged file is replaced).
    if (!database->execute("PRAGMA synchronous=OFF; PRAGMA cache_size=-1024;") ||
        (create &&
         !database->execute("PRAGMA journal_mode=WAL;"
                            "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);"
                            "CREATE TABLE IF NOT EXISTS collections("
                            "path TEXT PRIMARY KEY, entries BLOB NOT NULL);"))) {
        lastError_ = sqlite3_errcode(database->handle) & 0xff;
        return false;
    }
    database_ = std::move(database);
    return true;
}

std::set<std::string> SqliteListingIndex::load(const IndexContext& context) {
    contextMatches_ = false;
    std::set<std::string> collections;
    if (!open(false)) return collections;
    database_->blockOf.reset();
    std::map<std::string, std::string> recorded;
    auto meta = prepare(database_->handle, "SELECT key, value FROM meta");
    if (!meta) {
        lastError_ = sqlite3_errcode(database_->handle) & 0xff;
        return collections;
    }
    while (sqlite3_step(meta.get()) == SQLITE_ROW)
        recorded[columnBytes(meta.get(), 0)] = columnBytes(meta.get(), 1);
    if (recorded != contextRows(context)) return collections;

    auto rows = prepare(database_->handle, "SELECT path FROM collections");
    auto blockOf = prepare(database_->handle, "SELECT entries FROM collections WHERE path = ?");
    if (!rows || !blockOf) return collections;
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW)
        collections.insert(columnBytes(rows.get(), 0));
    if (step != SQLITE_DONE) {
        lastError_ = sqlite3_errcode(database_->handle) & 0xff;
        return {};
    }
    database_->blockOf = std::move(blockOf);
    contextMatches_ = true;
    return collections;
}

bool SqliteListingIndex::readBlock(const std::string& collection,
                                   const std::function<void(std::string_view block)>& use) {
    if (database_ == nullptr || !database_->blockOf) return false;
    sqlite3_stmt* statement = database_->blockOf.get();
    const bool found = bindText(statement, 1, collection) && sqlite3_step(statement) == SQLITE_ROW;
    // The bytes stay SQLite's, valid until the statement is reset.
    if (found) use(columnView(statement, 0));
    sqlite3_reset(statement);
    return found;
}

bool SqliteListingIndex::save(const IndexContext& context,
                              const std::map<std::string, std::string>& changed,
                              const std::set<std::string>& present) {
    const auto startAfresh = [&] {
        database_.reset();
        removeDatabaseFiles(file_);
        contextMatches_ = false;
    };
    if (database_ != nullptr) database_->blockOf.reset();  // no read may hold the database
    // An index of another context, or one that could not be read, is replaced rather than
    // repaired.
    if (!contextMatches_) startAfresh();
    if (open(true) && saveOnce(context, changed, present)) return true;
    if (lastError_ != SQLITE_CORRUPT && lastError_ != SQLITE_NOTADB) return false;
    startAfresh();
    return open(true) && saveOnce(context, changed, present);
}

bool SqliteListingIndex::saveOnce(const IndexContext& context,
                                  const std::map<std::string, std::string>& changed,
                                  const std::set<std::string>& present) {
    sqlite3* db = database_->handle;
    if (!database_->execute("BEGIN IMMEDIATE")) {
        lastError_ = sqlite3_errcode(db) & 0xff;
        return false;
    }
    bool ok = true;
    if (!contextMatches_) {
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
