#include "store/vdir/vdir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace tollvane::calendar {
namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isItemName(std::string_view name) {
    return name.size() > 4 && name[0] != '.' && name.substr(name.size() - 4) == ".ics";
}

bool isDirectoryAt(FileSystem& files, int directoryFd, const char* name) {
    struct stat info {};
    return files.statAt(directoryFd, name, info) == 0 && S_ISDIR(info.st_mode);
}

FileVersion versionFrom(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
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
    fd_ = -1;
    return fd;
}

std::string_view ItemNames::operator[](std::size_t i) const {
    return std::string_view(text_.data() + offsets_[i]);
}

DirectoryListing DirectoryListing::of(FileSystem& files, int directoryFd, bool allItems) {
    DirectoryListing listing;
    // getdents64 straight into one buffer: the names of a large collection come in a few
    // calls, without a DIR stream or an allocation per entry.
    alignas(dirent64) char buffer[64 * 1024];
    while (allItems || listing.items.size() == 0) {
        const ssize_t filled = files.listDirectory(directoryFd, buffer, sizeof buffer);
        if (filled == 0) break;
        if (filled < 0) {
            if (errno == EINTR) continue;
            listing.readable = false;
            break;
        }
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name.empty() || name[0] == '.') continue;
            const unsigned char type = entry->d_type;
            const bool mayBeDirectory = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
            if (isItemName(name) && (type == DT_REG || type == DT_LNK || type == DT_UNKNOWN)) {
                listing.items.offsets_.push_back(
                    static_cast<std::uint32_t>(listing.items.text_.size()));
                listing.items.text_.append(name);
                listing.items.text_.push_back('\0');
            } else if (name == "displayname") {
                listing.hasDisplayName = true;
            } else if (mayBeDirectory &&
                       (type == DT_DIR || isDirectoryAt(files, directoryFd, entry->d_name))) {
                listing.subdirectories.emplace_back(name);
            }
        }
    }
    auto& names = listing.items;
    std::sort(names.offsets_.begin(), names.offsets_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::strcmp(names.text_.data() + a, names.text_.data() + b) < 0;
    });
    std::sort(listing.subdirectories.begin(), listing.subdirectories.end());
    return listing;
}

std::optional<CollectionDirectory> openCollection(FileSystem& files, int parentFd,
                                                  const std::string& name, std::string path,
                                                  bool allItems) {
    UniqueFd fd(files.openAt(parentFd, name.c_str(), directoryFlags, 0));
    if (!fd) return std::nullopt;
    DirectoryListing listing = DirectoryListing::of(files, fd.get(), allItems);
    if (!listing.readable) return std::nullopt;
    return CollectionDirectory{std::move(path), std::move(fd), std::move(listing)};
}

bool isAccountFolder(const DirectoryListing& listing) {
    return listing.items.size() == 0 && !listing.hasDisplayName && !listing.subdirectories.empty();
}

std::optional<StoreRoot> StoreRoot::open(FileSystem& files, const std::filesystem::path& root) {
    UniqueFd fd(files.open(root.c_str(), directoryFlags, 0));
    if (!fd) return std::nullopt;
    DirectoryListing listing = DirectoryListing::of(files, fd.get());
    if (!listing.readable) return std::nullopt;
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
        if (!collection) continue;
        if (!isAccountFolder(collection->listing)) {
            collections.push_back(std::move(*collection));
            continue;
        }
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
    calendar.title = collection.path.substr(collection.path.rfind('/') + 1);
    if (auto displayName = ItemReader(files).read(collection.fd.get(), "displayname")) {
        if (auto title = trimmed(displayName->text); !title.empty()) calendar.title = title;
    }
    calendar.allowsContentModifications =
        files.accessAt(collection.fd.get(), ".", W_OK) == 0 && readOnly.count(collection.path) == 0;
    return calendar;
}

std::string unreadableRootSentence(const std::filesystem::path& root) {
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
    if (files_.stat(fd.get(), info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > maximumItemBytes) {
        return std::nullopt;
    }
    // One byte more than the file holds: a read that comes back short has met the end, so
    // a file that did not grow meanwhile takes a single read.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    std::size_t filled = 0;
    text.resize(capacity);
    for (;;) {
        const ssize_t n = files_.read(fd.get(), text.data() + filled, capacity - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
        if (filled < capacity) break;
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
    ItemReader reader(files);
    std::string text;
    const ItemNames& items = collection.listing.items;
    for (std::size_t i = 0; i < items.size() && !servesAs(type, content, true); ++i) {
        if (!reader.readInto(collection.fd.get(), items.c_str(i), text)) continue;
        content.events = content.events || containsIgnoringAsciiCase(text, "BEGIN:VEVENT");
        content.todos = content.todos || containsIgnoringAsciiCase(text, "BEGIN:VTODO");
    }
    return content;
}

bool servesAs(EntityType type, const CollectionContent& content, bool surely) {
    const bool own = type == EntityType::event ? content.events : content.todos;
    const bool other = type == EntityType::event ? content.todos : content.events;
    return own || (!surely && !other);
}

}  // namespace tollvane::calendar
