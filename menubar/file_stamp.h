// Telling by a stat whether a file may have changed since it was read, so that work done on
// every tick can skip reading a file that has not changed.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tollvane::menubar {

// What stat says about a file: identity, size and change times. Two equal stamps taken at
// different times mean the file was not changed in between, provided the earlier one was
// settled (see below).
struct FileStamp {
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    std::chrono::nanoseconds modified{0};  // mtime, since the epoch
    std::chrono::nanoseconds changed{0};   // ctime, since the epoch

    // stat(2) of `path`, following links; a stamp with `exists` false when that fails.
    static FileStamp of(const QString& path);

    bool operator==(const FileStamp&) const = default;
};

// True when `stamp`, taken at `now` (wall clock, since the epoch), can vouch for the file:
// its last change lies far enough in the past that a later write must show in a later stamp.
// File times come from a coarse clock, so two writes in quick succession can leave equal
// times and an equal size; a stamp taken that soon after a change is not trusted.
bool stampSettled(const FileStamp& stamp, std::chrono::nanoseconds now);

// A value read from a file, read again only when a stat shows that the file may have changed
// (or the last reading was too soon after a change to be sure). Not thread-safe.
template <typename Value>
class StampedReading {
  public:
    using Read = std::function<Value(const QString& path)>;
    using Clock = std::function<std::chrono::nanoseconds()>;

    // `read` turns the file at a path (which may be missing) into the value. `wallClock`
    // gives the time since the epoch; tests pass their own.
    explicit StampedReading(Read read, Clock wallClock = systemWallClock)
        : read_(std::move(read)), wallClock_(std::move(wallClock)) {}

    // The value for the file at `path` as it is now.
    Value get(const QString& path) {
        const FileStamp stamp = FileStamp::of(path);
        if (last_ && last_->path == path && last_->trusted && last_->stamp == stamp) {
            return last_->value;
        }
        // The stamp is taken before reading: a change during the read shows in the next one.
        const bool trusted = stampSettled(stamp, wallClock_());
        last_ = Last{path, stamp, trusted, read_(path)};
        return last_->value;
    }

    // Forgets the last reading; the next get reads the file.
    void forget() { last_.reset(); }

    static std::chrono::nanoseconds systemWallClock() {
        return std::chrono::system_clock::now().time_since_epoch();
    }

  private:
    struct Last {
        QString path;
        FileStamp stamp;
        bool trusted;
        Value value;
    };
    Read read_;
    Clock wallClock_;
    std::optional<Last> last_;
};

}  // namespace tollvane::menubar
