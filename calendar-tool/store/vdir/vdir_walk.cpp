/*
 * Implements the vdir walk on raw directory descriptors, with every system call going through the
 * given FileSystem. DirectoryListing::of reads entries in batches into a stack buffer, files item
 * names into ItemNames blocks and keeps visible subdirectories. openCollections and
 * openCollectionWithId use those listings to tell collections from account folders, one level
 * deep. ItemReader reads item files under a size cap, and collectionContent reads items until a
 * collection's use for events or reminders is settled.
 */
#include "store/vdir/vdir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace tollvane::calendar {
namespace {

// O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the descriptor
// out of child processes.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isItemName(std::string_view name) {
    // A name must be longer than ".ics" and must not be hidden, so "a.ics" passes while ".ics" and
    // ".x.ics" fail.
    return name.size() > 4 && name[0] != '.' && name.substr(name.size() - 4) == ".ics";
}

// An entry that may be an item file: not known to be anything but a regular file or a link.
bool isItemEntry(const dirent64& entry) {
    const unsigned char type = entry.d_type;
    // DT_UNKNOWN comes from file systems that report no type, so such entries are kept here and
    // readInto later rejects whatever is not a regular file.
    return isItemName(entry.d_name) && (type == DT_REG || type == DT_LNK || type == DT_UNKNOWN);
}

// Reads the next entries of an open directory into `buffer` (getdents64: the names of a large
// collection come in a few calls, without a DIR stream or an allocation per entry) and calls
// `visit` with each. Returns the bytes read: 0 at the end, -1 when the directory cannot be
// read.
template <typename Visit>
ssize_t visitNextEntries(FileSystem& files, int directoryFd, char* buffer, std::size_t size,
                         Visit&& visit) {
    // listDirectory is retried while it fails with EINTR, so an interrupted call neither ends nor
    // fails the listing.
    ssize_t filled;
    do {
        filled = files.listDirectory(directoryFd, buffer, size);
    } while (filled < 0 && errno == EINTR);
    for (ssize_t at = 0; at < filled;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        // The offset advances by d_reclen, the record's full length including padding, before
        // visit runs.
        at += entry->d_reclen;
        visit(*entry);
    }
    return filled;
}

bool isVisibleName(std::string_view name) {
    // Rejecting '/' keeps an id part from reaching deeper, and the leading-dot test also rejects
    // "." and "..".
    return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos;
}

bool isDirectoryAt(FileSystem& files, int directoryFd, const char* name) {
    struct stat info {};
    return files.statAt(directoryFd, name, info) == 0 && S_ISDIR(info.st_mode);
}

// Times become nanoseconds, so tv_sec 2 and tv_nsec 5 give 2000000005.
FileVersion versionFrom(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // The self-check matters because otherwise the object would close its own descriptor and then
    // take it back closed.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    // After release the object no longer closes the descriptor, and the caller owns it.
    fd_ = -1;
    return fd;
}

void ItemNames::add(std::string_view name) {
    constexpr std::uint32_t largestBlock = 1u << 16;
    // The count includes the terminating NUL.
    const auto bytes = static_cast<std::uint32_t>(name.size() + 1);
    if (blockSize_ - blockUsed_ < bytes) {
        // An offset holds the block number in its upper 16 bits and the position in its lower 16,
        // so there can be no more than 65536 blocks and no block larger than 64 kB.
        if (blocks_.size() >= largestBlock || bytes > largestBlock)
            throw std::length_error("item names beyond what a listing holds");
        // Each new block doubles the last, clamped to 1024 bytes at least and 65536 at most, so
        // blocks run 1024, 2048, up to 65536. The room left in the old block is abandoned.
        blockSize_ = std::clamp<std::uint32_t>(2 * blockSize_, 1024, largestBlock);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    offsets_.push_back(static_cast<std::uint32_t>((blocks_.size() - 1) << 16) | blockUsed_);
    blockUsed_ += bytes;
}

DirectoryListing DirectoryListing::of(FileSystem& files, int directoryFd, bool allItems) {
    DirectoryListing listing;
    alignas(dirent64) char buffer[64 * 1024];
    // A listing that may stop at its first item reads a few entries at a time.
    const std::size_t size = allItems ? sizeof buffer : 4096;
    // Without allItems the loop stops after the batch that held the first item. A listing with no
    // items was therefore read to its end, and its subdirectories are complete, which is what
    // isAccountFolder relies on.
    while (allItems || listing.items.size() == 0) {
        const ssize_t filled =
            visitNextEntries(files, directoryFd, buffer, size, [&](const dirent64& entry) {
                const std::string_view name(entry.d_name);
                // Hidden entries are skipped, and so are "." and "..".
                if (name.empty() || name[0] == '.') return;
                const unsigned char type = entry.d_type;
                // Links and unknown types need statAt to tell whether they are directories; DT_DIR
                // is taken without it.
                const bool mayBeDirectory = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
                if (isItemEntry(entry)) {
                    listing.items.add(name);
                } else if (name == "displayname") {
                    listing.hasDisplayName = true;
                } else if (mayBeDirectory &&
                           (type == DT_DIR || isDirectoryAt(files, directoryFd, entry.d_name))) {
                    listing.subdirectories.emplace_back(name);
                }
            });
        if (filled == 0) break;
        if (filled < 0) {
            // On a read error the entries gathered so far stay in the listing, but readable is
            // false.
            listing.readable = false;
            break;
        }
    }
    auto& names = listing.items;
    const auto text = [&](std::uint32_t offset) {
        return names.blocks_[offset >> 16].get() + (offset & 0xffff);
    };
    // Only the offsets are sorted, by strcmp byte order; the name text stays where it is in its
    // blocks.
    std::sort(names.offsets_.begin(), names.offsets_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return std::strcmp(text(a), text(b)) < 0; });
    std::sort(listing.subdirectories.begin(), listing.subdirectories.end());
    return listing;
}

std::optional<CollectionDirectory> openCollection(FileSystem& files, int parentFd,
                                                  const std::string& name, std::string path,
                                                  bool allItems) {
    UniqueFd fd(files.openAt(parentFd, name.c_str(), directoryFlags, 0));
    if (!fd) return std::nullopt;
    DirectoryListing listing = DirectoryListing::of(files, fd.get(), allItems);
    // On failure the UniqueFd closes the directory. On success it moves into the result, so items
    // can later be opened relative to it.
    if (!listing.readable) return std::nullopt;
    return CollectionDirectory{std::move(path), std::move(fd), std::move(listing)};
}

bool isAccountFolder(const DirectoryListing& listing) {
    return listing.items.size() == 0 && !listing.hasDisplayName && !listing.subdirectories.empty();
}

std::optional<CollectionDirectory> openCollectionWithId(FileSystem& files,
                                                        const std::filesystem::path& root,
                                                        const std::string& id) {
    // For "acct/work", top is "acct" and inner is "work". "acct/work/x" gives inner "work/x",
    // which isVisibleName rejects. An empty id gives an empty top, which is rejected too.
    const std::size_t slash = id.find('/');
    const std::string top = id.substr(0, slash);
    if (!isVisibleName(top)) return std::nullopt;
    const UniqueFd rootFd(files.open(root.c_str(), directoryFlags, 0));
    if (!rootFd) return std::nullopt;
    auto collection = openCollection(files, rootFd.get(), top, top, /*allItems=*/false);
    if (!collection) return std::nullopt;
    const bool account = isAccountFolder(collection->listing);
    if (slash == std::string::npos) {
        // A bare id naming an account folder names no collection.
        if (account) return std::nullopt;
        return collection;
    }
    const std::string inner = id.substr(slash + 1);
    if (!account || !isVisibleName(inner)) return std::nullopt;
    return openCollection(files, collection->fd.get(), inner, id, /*allItems=*/false);
}

std::optional<StoreRoot> StoreRoot::open(FileSystem& files, const std::filesystem::path& root) {
    UniqueFd fd(files.open(root.c_str(), directoryFlags, 0));
    if (!fd) return std::nullopt;
    DirectoryListing listing = DirectoryListing::of(files, fd.get());
    if (!listing.readable) return std::nullopt;
    // Only the subdirectories are kept; items or a displayname file directly in the root are
    // ignored.
    return StoreRoot{std::move(fd), std::move(listing.subdirectories)};
}

void sortCollections(std::vector<CollectionDirectory>& collections) {
    // An account's collections sort among the others by their whole path.
    std::sort(collections.begin(), collections.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
}

std::optional<std::vector<CollectionDirectory>> openCollections(FileSystem& files,
                                                                const std::filesystem::path& root,
                                                                bool allItems) {
    auto store = StoreRoot::open(files, root);
    if (!store) return std::nullopt;
    std::vector<CollectionDirectory> collections;
    for (const std::string& name : store->subdirectories) {
        auto collection = openCollection(files, store->fd.get(), name, name, allItems);
        // A subdirectory that cannot be opened or listed is silently left out.
        if (!collection) continue;
        if (!isAccountFolder(collection->listing)) {
            collections.push_back(std::move(*collection));
            continue;
        }
        // Nesting goes one level only: a directory inside an account folder is a collection,
        // whatever it holds.
        for (const std::string& sub : collection->listing.subdirectories) {
            if (auto inner =
                    openCollection(files, collection->fd.get(), sub, name + "/" + sub, allItems))
                collections.push_back(std::move(*inner));
        }
    }
    sortCollections(collections);
    return collections;
}

Calendar calendarOf(FileSystem& files, const CollectionDirectory& collection,
                    const std::set<std::string>& readOnly) {
    Calendar calendar;
    calendar.id = collection.path;
    // When the path has no '/', rfind gives npos, and npos + 1 wraps to 0, so the title is the
    // whole path.
    calendar.title = collection.path.substr(collection.path.rfind('/') + 1);
    if (auto displayName = ItemReader(files).read(collection.fd.get(), "displayname")) {
        // A displayname holding only whitespace leaves the directory name as the title.
        if (auto title = trimmed(displayName->text); !title.empty()) calendar.title = title;
    }
    calendar.allowsContentModifications =
        files.accessAt(collection.fd.get(), ".", W_OK) == 0 && readOnly.count(collection.path) == 0;
    return calendar;
}

std::string unreadableRootSentence(const std::filesystem::path& root) {
    // strerror reads errno at the time of the call, so this must run before anything else changes
    // errno.
    return "The calendar folder " + root.string() + " cannot be read: " + std::strerror(errno) +
           ".";
}

std::optional<FileVersion> ItemReader::versionOf(int directoryFd, const char* name) {
    struct stat info {};
    if (files_.statAt(directoryFd, name, info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return versionFrom(info);
}

std::optional<ItemReader::Content> ItemReader::read(int directoryFd, const char* name) {
    Content content;
    auto version = readInto(directoryFd, name, content.text);
    if (!version) return std::nullopt;
    content.version = *version;
    return content;
}

std::optional<FileVersion> ItemReader::readInto(int directoryFd, const char* name,
                                                std::string& text) try {
    // O_NONBLOCK: a FIFO among the items must not hold the run up until a writer comes.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int raw = -1;
    if (noAtime_.load(std::memory_order_relaxed)) {
        raw = files_.openAt(directoryFd, name, flags | O_NOATIME, 0);
        if (raw < 0 && errno == EPERM) noAtime_.store(false, std::memory_order_relaxed);
    }
    if (raw < 0) raw = files_.openAt(directoryFd, name, flags, 0);
    const UniqueFd fd(raw);
    if (!fd) return std::nullopt;
    struct stat info {};
    // fstat checks the file actually opened, not whatever the name points to afterwards.
    if (files_.stat(fd.get(), info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > maximumItemBytes) {
        return std::nullopt;
    }
    // One byte more than the file holds: a read that comes back short has met the end, so
    // a file that did not grow meanwhile takes a single read.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    std::size_t filled = 0;
    text.resize(capacity);
    // A 10-byte file gets capacity 11, and a read of 10 ends the loop. If it grew to 30 bytes, the
    // reads fill 11, then 22, with capacity doubling to 22 and then 44; the last read adds 8, and
    // 30 < 44 ends the loop.
    for (;;) {
        const ssize_t n = files_.read(fd.get(), text.data() + filled, capacity - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
        if (filled < capacity) break;
        // Growth stops once capacity passes maximumItemBytes, so a file growing while it is read
        // is still capped.
        if (static_cast<std::int64_t>(capacity) > maximumItemBytes) return std::nullopt;
        capacity *= 2;
        text.resize(capacity);
    }
    text.resize(filled);
    return versionFrom(info);
} catch (...) {  // out of memory: the item is skipped like any unreadable one
    return std::nullopt;
}

CollectionContent collectionContent(FileSystem& files, const CollectionDirectory& collection,
                                    EntityType type) {
    CollectionContent content;
    const int fd = collection.fd.get();
    // The directory is rewound because its listing already moved the position. If the rewind
    // fails, the content is empty, and servesAs without surely then takes the collection as both.
    if (files.rewindDirectory(fd) != 0) return content;
    ItemReader reader(files);
    std::string text;
    alignas(dirent64) char buffer[4096];
    while (!servesAs(type, content, true)) {
        const ssize_t filled =
            visitNextEntries(files, fd, buffer, sizeof buffer, [&](const dirent64& entry) {
                // Once the answer is settled within a batch, the remaining entries of that batch
                // are passed over unread.
                if (!isItemEntry(entry) || servesAs(type, content, true)) return;
                if (!reader.readInto(fd, entry.d_name, text)) return;
                // This is a plain case-insensitive text search, so the marker counts anywhere in
                // the file.
                content.events = content.events || containsIgnoringAsciiCase(text, "BEGIN:VEVENT");
                content.todos = content.todos || containsIgnoringAsciiCase(text, "BEGIN:VTODO");
            });
        // Both the end of the directory (0) and a read error (-1) stop the search.
        if (filled <= 0) break;
    }
    return content;
}

bool servesAs(EntityType type, const CollectionContent& content, bool surely) {
    const bool own = type == EntityType::event ? content.events : content.todos;
    const bool other = type == EntityType::event ? content.todos : content.events;
    // For events only: as an event list, own is true, so it serves. As a reminder list, own is
    // false and other is true, so it does not. An empty collection serves both unless surely is
    // set, and then neither.
    return own || (!surely && !other);
}

}  // namespace tollvane::calendar
