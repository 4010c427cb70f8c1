// Walking a vdir, as every reader of the layout sees it: which directories are collections,
// the item files of each, and reading one item. Directories are read afresh on every call
// through file descriptors: no path is built per file, items are opened relative to their
// collection's descriptor. Every call goes through the FileSystem given.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/calendar_store.h"
#include "store/file_system.h"

namespace tollvane::calendar {

// An open file descriptor, closed with the object.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

// What tells one version of a file from another: a file replaced, renamed over, or written
// in place changes at least one member (the status change time cannot be set by programs).
// Times in nanoseconds since the epoch.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The names of the entries of an open directory that may be item files ("*.ics", not
// hidden, not known to be anything but a regular file or a link to one), in byte order.
// Empty when the directory cannot be read.
//
// Names are kept NUL-terminated in a few blocks of text that grow up to 64 kB each and are
// never moved: a large collection's names are not copied again as they are read, and a
// listing holds at most one block's worth of unused room.
class ItemNames {
  public:
    std::size_t size() const { return offsets_.size(); }
    std::string_view operator[](std::size_t i) const { return c_str(i); }
    // The name with its terminating NUL, for the *at calls.
    const char* c_str(std::size_t i) const {
        return blocks_[offsets_[i] >> 16].get() + (offsets_[i] & 0xffff);
    }

  private:
    friend struct DirectoryListing;
    void add(std::string_view name);  // a name of at most 255 bytes

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::uint32_t blockUsed_ = 0;
    std::uint32_t blockSize_ = 0;
    std::vector<std::uint32_t> offsets_;  // block number << 16 | position in the block
};

// One pass over an open directory: its item names, whether it holds a displayname file, and
// its subdirectories that are not hidden (names in byte order). `readable` is false when the
// directory could not be listed to its end. With `allItems` false the pass may stop at the
// first item it finds: enough to tell a collection from an account folder.
struct DirectoryListing {
    ItemNames items;
    bool hasDisplayName = false;
    std::vector<std::string> subdirectories;
    bool readable = true;

    static DirectoryListing of(FileSystem& files, int directoryFd, bool allItems = true);
};

// A collection of the store: `path` relative to the root ("work", or "account/work" in a
// store with one folder per account), its open directory and its listing.
struct CollectionDirectory {
    std::string path;
    UniqueFd fd;
    DirectoryListing listing;
};

// The directory `name` in `parentFd`, opened and listed as the collection `path`; none when
// it cannot be opened or read.
std::optional<CollectionDirectory> openCollection(FileSystem& files, int parentFd,
                                                  const std::string& name, std::string path,
                                                  bool allItems = true);

// A directory directly under the root that holds no items and no displayname but has
// subdirectories is an account folder: its subdirectories are the collections.
bool isAccountFolder(const DirectoryListing& listing);

// The collection whose path is `id` (see CollectionDirectory), opened and listed with
// `allItems` false without reading the rest of the store: a directory directly under the
// root that is no account folder, or one directly inside an account folder. None when `id`
// names no collection (a hidden or empty name, "..", a deeper path) or it cannot be opened
// or read.
std::optional<CollectionDirectory> openCollectionWithId(FileSystem& files,
                                                        const std::filesystem::path& root,
                                                        const std::string& id);

// The root of a store, opened, and its subdirectories.
struct StoreRoot {
    UniqueFd fd;
    std::vector<std::string> subdirectories;  // not hidden, in byte order

    // None when the root cannot be opened or read.
    static std::optional<StoreRoot> open(FileSystem& files, const std::filesystem::path& root);
};

// The collections under `root` in store order: byte order of their paths. Every
// subdirectory of the root that is not hidden is a collection, or an account folder whose
// subdirectories are. Directories that cannot be opened or read are left out. None when the
// root cannot be opened or read. With `allItems` false the listings may hold only some of
// the items.
std::optional<std::vector<CollectionDirectory>> openCollections(FileSystem& files,
                                                                const std::filesystem::path& root,
                                                                bool allItems = true);

// Store order of collections.
void sortCollections(std::vector<CollectionDirectory>& collections);

// The calendar a collection is: id its path, title the trimmed displayname file, else the
// directory's name; allowsContentModifications when the directory is writable by this
// process and its id is not in `readOnly`.
Calendar calendarOf(FileSystem& files, const CollectionDirectory& collection,
                    const std::set<std::string>& readOnly);

// What a run that cannot read the root says, with the reason errno gives now.
std::string unreadableRootSentence(const std::filesystem::path& root);

// Items larger than this are not read: no calendar item is that large, and reading one
// would hold that much memory.
inline constexpr std::int64_t maximumItemBytes = std::int64_t{128} << 20;

// Opens directories and item files relative to a directory descriptor. Opening with
// O_NOATIME (so listing writes nothing to the disk) is tried first and given up for the
// rest of the reader's life once the system refuses it (files of another owner).
// Thread-safe.
class ItemReader {
  public:
    // `files` is borrowed and must outlive the reader.
    explicit ItemReader(FileSystem& files) : files_(files) {}

    // The version of `name` in `directoryFd` without opening it; none when it is not a
    // regular file (after links) or cannot be examined.
    std::optional<FileVersion> versionOf(int directoryFd, const char* name);

    // The whole content of the regular file `name`, with its version; none when it cannot be
    // opened or read, is not a regular file, or is larger than maximumItemBytes. A FIFO
    // never makes it wait. Never throws.
    struct Content {
        std::string text;
        FileVersion version;
    };
    std::optional<Content> read(int directoryFd, const char* name);

    // The same into `text`, whose storage is reused (so a reader thread can read every item
    // into one buffer); `text` is unspecified when the answer is none.
    std::optional<FileVersion> readInto(int directoryFd, const char* name, std::string& text);

  private:
    FileSystem& files_;
    std::atomic<bool> noAtime_{true};
};

// What kinds of item a collection holds, as far as they decide what it serves as.
struct CollectionContent {
    bool events = false;  // a VEVENT in some item
    bool todos = false;   // a VTODO in some item
};

// Looks through the readable item files of `collection` as its directory gives them,
// whatever its listing holds, until what it holds settles whether it serves as `type`: an
// item of that type's own kind does. Reads the directory from its start again, so the
// names of a large collection are read only as far as that.
CollectionContent collectionContent(FileSystem& files, const CollectionDirectory& collection,
                                    EntityType type);

// Whether a collection serves as a calendar (type event) or reminder list (type reminder) for
// new items: a synced task list (to-dos, no events) takes no new events, since its server may
// refuse them, and a collection of events only takes no new reminders; an empty or mixed
// collection serves as both. With `surely`, only what more items could not change counts: an
// item of the type's own kind.
bool servesAs(EntityType type, const CollectionContent& content, bool surely = false);

}  // namespace tollvane::calendar
