// The file system and the clock, as the store code sees them: every open, stat, directory
// listing, read and write it makes, and every reading of the time, goes through the
// FileSystem it was given, so that tests can put a fake one in its place (an unreadable
// directory, a failing stat, a clock in the future) where the real disk makes that hard.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "util/calendar_time.h"

namespace tollvane::calendar {

// One virtual per call: a call per file or per directory block, never per byte, so the
// listing of a large store pays nothing that shows. Each call returns what the system call
// it names returns and leaves errno set on failure. Thread-safe.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;  // open(2)
    virtual int openAt(int directoryFd, const char* name, int flags, mode_t mode) = 0;
    // fstatat(2), following links; `name` "" with AT_FDCWD is not allowed, use stat(fd).
    virtual int statAt(int directoryFd, const char* name, struct stat& info) = 0;
    virtual int stat(int fd, struct stat& info) = 0;                        // fstat(2)
    virtual int accessAt(int directoryFd, const char* name, int mode) = 0;  // faccessat(2)
    // The next entries of an open directory, as getdents64(2) packs them into `buffer`.
    virtual ssize_t listDirectory(int directoryFd, void* buffer, size_t size) = 0;
    // Starts the listing of an open directory again from its first entry; 0 or -1.
    virtual int rewindDirectory(int directoryFd) = 0;
    virtual ssize_t read(int fd, void* data, size_t size) = 0;
    virtual ssize_t write(int fd, const void* data, size_t size) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int mkdir(const char* path, mode_t mode) = 0;
    virtual int link(const char* from, const char* to) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    // Renames without replacing an existing `to`; fails with EEXIST when it exists.
    virtual int renameNoReplace(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;

    // The real-time clock, in nanoseconds since the epoch.
    virtual std::int64_t nowNs() = 0;
    // The same to the second, as items record it.
    Instant now();
};

// The system's own calls. Not final: a test fake overrides the calls it means to change
// and leaves the others to the system.
class SystemFileSystem : public FileSystem {
  public:
    int open(const char* path, int flags, mode_t mode) override;
    int openAt(int directoryFd, const char* name, int flags, mode_t mode) override;
    int statAt(int directoryFd, const char* name, struct stat& info) override;
    int stat(int fd, struct stat& info) override;
    int accessAt(int directoryFd, const char* name, int mode) override;
    ssize_t listDirectory(int directoryFd, void* buffer, size_t size) override;
    int rewindDirectory(int directoryFd) override;
    ssize_t read(int fd, void* data, size_t size) override;
    ssize_t write(int fd, const void* data, size_t size) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int mkdir(const char* path, mode_t mode) override;
    int link(const char* from, const char* to) override;
    int rename(const char* from, const char* to) override;
    int renameNoReplace(const char* from, const char* to) override;
    int unlink(const char* path) override;
    std::int64_t nowNs() override;
};

}  // namespace tollvane::calendar
