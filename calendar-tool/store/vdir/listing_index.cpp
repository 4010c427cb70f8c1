#include "store/vdir/listing_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "store/ical/reminder_listing.h"

#ifndef TOLLVANE_VERSION
#define TOLLVANE_VERSION "unknown"
#endif

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The running program's file as it is now: a rebuild or a reinstall gives it another
// modification time or inode even when the version number stays the same.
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

bool bindInteger(sqlite3_stmt* statement, int column, std::int64_t value) {
    return sqlite3_bind_int64(statement, column, value) == SQLITE_OK;
}

// Runs a bound statement that returns no rows, and resets it for the next use.
bool run(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    return sqlite3_reset(statement) == SQLITE_OK && done;
}

std::string_view columnView(sqlite3_stmt* statement, int column) {
    const auto* data = sqlite3_column_text(statement, column);
    const int bytes = sqlite3_column_bytes(statement, column);
    return data != nullptr ? std::string_view(reinterpret_cast<const char*>(data), bytes)
                           : std::string_view();
}

std::string columnBytes(sqlite3_stmt* statement, int column) {
    return std::string(columnView(statement, column));
}

std::map<std::string, std::string> contextRows(const IndexContext& context) {
    return {{"format", "3"},
            {"root", context.root},
            {"time-zone", context.timeZone},
            {"zone-database", context.zoneDatabase},
            {"tool", context.tool}};
}

// Items are keyed by collection and name, so that one collection's entries are read in
// byte order of their names, as the listing that looks them up.
constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS collections(path TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS items(collection TEXT, name TEXT, device INTEGER,"
    " inode INTEGER, size INTEGER, modified INTEGER, changed INTEGER, earliest INTEGER,"
    " latest INTEGER, todo INTEGER, PRIMARY KEY(collection, name)) WITHOUT ROWID;";

// Sets the mode of `path` unless it is a symbolic link, whose target is left as it is.
void setModeUnlessLink(const fs::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::fchmod(fd, mode);
    ::close(fd);
}

// Writes what a save's `write` hands it; remembers whether every statement succeeded.
class SqliteUpdate final : public IndexUpdate {
  public:
    explicit SqliteUpdate(sqlite3* db)
        : record_(prepare(db, "INSERT OR IGNORE INTO collections(path) VALUES(?)")),
          clear_(prepare(db, "DELETE FROM items WHERE collection = ?")),
          put_(prepare(db, "INSERT OR REPLACE INTO items VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
          forget_(prepare(db, "DELETE FROM items WHERE collection = ? AND name = ?")),
          drop_(prepare(db, "DELETE FROM collections WHERE path = ?")),
          ok_(record_ && clear_ && put_ && forget_ && drop_) {}

    bool ok() const { return ok_; }

    // Forgets `collection` and its entries.
    void drop(const std::string& collection) {
        ok_ = ok_ && bindText(clear_.get(), 1, collection) && run(clear_.get()) &&
              bindText(drop_.get(), 1, collection) && run(drop_.get());
    }

    void clear(const std::string& collection) override {
        ok_ = ok_ && bindText(record_.get(), 1, collection) && run(record_.get()) &&
              bindText(clear_.get(), 1, collection) && run(clear_.get());
    }

    void put(const std::string& collection, const IndexedItem& entry) override {
        if (!ok_) return;
        sqlite3_stmt* s = put_.get();
        const FileVersion& v = entry.version;
        const ItemSpan& span = entry.summary.span;
        ok_ = bindText(s, 1, collection) && bindText(s, 2, entry.name) &&
              bindInteger(s, 3, static_cast<std::int64_t>(v.device)) &&
              bindInteger(s, 4, static_cast<std::int64_t>(v.inode)) && bindInteger(s, 5, v.size) &&
              bindInteger(s, 6, v.modifiedNs) && bindInteger(s, 7, v.changedNs) &&
              bindInteger(s, 8, span.earliest.time_since_epoch().count()) &&
              bindInteger(s, 9, span.latest.time_since_epoch().count()) &&
              bindInteger(s, 10, entry.summary.mayHoldTodo ? 1 : 0) && run(s);
    }

    void forget(const std::string& collection, std::string_view name) override {
        ok_ = ok_ && bindText(forget_.get(), 1, collection) && bindText(forget_.get(), 2, name) &&
              run(forget_.get());
    }

  private:
    Statement record_, clear_, put_, forget_, drop_;
    bool ok_;
};

}  // namespace

struct SqliteListingIndex::Database {
    sqlite3* handle = nullptr;
    Statement entriesOf;  // prepared by a load that found a usable index
    ~Database() {
        entriesOf.reset();
        sqlite3_close_v2(handle);
    }

    bool execute(const char* sql) {
        return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    std::map<std::string, std::string> recordedContext() {
        std::map<std::string, std::string> recorded;
        if (auto meta = prepare(handle, "SELECT key, value FROM meta")) {
            while (sqlite3_step(meta.get()) == SQLITE_ROW)
                recorded[columnBytes(meta.get(), 0)] = columnBytes(meta.get(), 1);
        }
        return recorded;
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

void SqliteListingIndex::configure() {
    database_->execute("PRAGMA synchronous=NORMAL; PRAGMA cache_size=-1024;");
}

// Empties the database in place, whatever state it is in: other runs may have it open, so
// its files stay where they are.
bool SqliteListingIndex::reset() {
    database_->entriesOf.reset();
    sqlite3* db = database_->handle;
    sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    const bool emptied = database_->execute("VACUUM");
    sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    if (emptied && database_->execute("PRAGMA journal_mode=WAL")) {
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
    database_->entriesOf.reset();
    if (database_->recordedContext() != contextRows(context)) {
        lastError_ = sqlite3_errcode(database_->handle) & 0xff;
        return collections;
    }
    auto rows = prepare(database_->handle, "SELECT path FROM collections");
    auto entriesOf = prepare(database_->handle,
                             "SELECT name, device, inode, size, modified, changed, earliest,"
                             " latest, todo FROM items WHERE collection = ? ORDER BY name");
    if (!rows || !entriesOf) return collections;
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW)
        collections.insert(columnBytes(rows.get(), 0));
    if (step != SQLITE_DONE) {
        lastError_ = sqlite3_errcode(database_->handle) & 0xff;
        return {};
    }
    database_->entriesOf = std::move(entriesOf);
    contextMatches_ = true;
    return collections;
}

bool SqliteListingIndex::readEntries(const std::string& collection,
                                     const std::function<void(const IndexedItem&)>& visit) {
    if (database_ == nullptr || !database_->entriesOf) return false;
    sqlite3_stmt* s = database_->entriesOf.get();
    if (!bindText(s, 1, collection)) return false;
    IndexedItem entry;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        // The text stays SQLite's, valid until the next step.
        entry.name = columnView(s, 0);
        entry.version.device = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
        entry.version.inode = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
        entry.version.size = sqlite3_column_int64(s, 3);
        entry.version.modifiedNs = sqlite3_column_int64(s, 4);
        entry.version.changedNs = sqlite3_column_int64(s, 5);
        entry.summary.span.earliest = Instant(std::chrono::seconds(sqlite3_column_int64(s, 6)));
        entry.summary.span.latest = Instant(std::chrono::seconds(sqlite3_column_int64(s, 7)));
        entry.summary.mayHoldTodo = sqlite3_column_int64(s, 8) != 0;
        visit(entry);
    }
    sqlite3_reset(s);
    return step == SQLITE_DONE;
}

bool SqliteListingIndex::save(const IndexContext& context, const std::set<std::string>& present,
                              const std::function<void(IndexUpdate&)>& write) {
    if (database_ != nullptr) database_->entriesOf.reset();  // no read may hold the database
    std::error_code error;
    const bool hadDirectory = fs::is_directory(file_.parent_path(), error);
    const bool hadFile = exists();
    // An index of another context, or one that could not be read, is emptied rather than
    // repaired.
    const bool saved =
        open(true) && (contextMatches_ || reset()) && saveOnce(context, present, write);
    if (saved) return true;
    if (!hadFile) {
        removeWhatFailedSaveMade(!hadDirectory);
    } else if (database_ != nullptr &&
               (lastError_ == SQLITE_CORRUPT || lastError_ == SQLITE_NOTADB)) {
        reset();  // so that the next run starts afresh
    }
    contextMatches_ = false;
    return false;
}

bool SqliteListingIndex::saveOnce(const IndexContext& context, const std::set<std::string>& present,
                                  const std::function<void(IndexUpdate&)>& write) {
    sqlite3* db = database_->handle;
    if (!database_->execute("BEGIN IMMEDIATE")) {
        lastError_ = sqlite3_errcode(db) & 0xff;
        return false;
    }
    bool ok;
    if (!contextMatches_) {
        ok = database_->execute(schema);
        auto insert = prepare(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
        for (const auto& [key, value] : contextRows(context)) {
            ok = ok && insert && bindText(insert.get(), 1, key) &&
                 bindText(insert.get(), 2, value) && run(insert.get());
        }
    } else {
        // Changes are relative to what the load found, which another run may have replaced
        // with an index of another context since.
        ok = database_->recordedContext() == contextRows(context);
    }
    std::vector<std::string> gone;
    if (auto paths = ok ? prepare(db, "SELECT path FROM collections") : nullptr) {
        while (sqlite3_step(paths.get()) == SQLITE_ROW) {
            std::string path = columnBytes(paths.get(), 0);
            if (present.count(path) == 0) gone.push_back(std::move(path));
        }
    } else {
        ok = false;
    }
    SqliteUpdate update(db);
    for (const std::string& path : gone)
        update.drop(path);
    if (ok && update.ok()) write(update);
    if (ok && update.ok() && database_->execute("COMMIT")) {
        contextMatches_ = true;
        return true;
    }
    lastError_ = sqlite3_errcode(db) & 0xff;
    database_->execute("ROLLBACK");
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

}  // namespace tollvane::calendar
