/*
 * Implements the FileSystem seam with the real system calls. Each SystemFileSystem method passes
 * its arguments to the call it names and returns that call's result unchanged, leaving errno as
 * the call set it. FileSystem::now is built on whichever nowNs the object provides, so a fake
 * clock also moves the second-level time.
 */
#include "store/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace tollvane::calendar {

Instant FileSystem::now() {
    // Floor rather than truncation: an instant 1.5 s before the epoch becomes -2 s, not -1 s, so
    // each instant maps to the second that contains it.
    return std::chrono::floor<std::chrono::seconds>(
        Instant::clock::time_point(std::chrono::nanoseconds(nowNs())));
}

int SystemFileSystem::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int SystemFileSystem::openAt(int directoryFd, const char* name, int flags, mode_t mode) {
    return ::openat(directoryFd, name, flags, mode);
}
int SystemFileSystem::statAt(int directoryFd, const char* name, struct stat& info) {
    return ::fstatat(directoryFd, name, &info, 0);
}
int SystemFileSystem::stat(int fd, struct stat& info) {
    return ::fstat(fd, &info);
}
int SystemFileSystem::accessAt(int directoryFd, const char* name, int mode) {
    return ::faccessat(directoryFd, name, mode, 0);
}
ssize_t SystemFileSystem::listDirectory(int directoryFd, void* buffer, size_t size) {
    return ::getdents64(directoryFd, buffer, size);
}
int SystemFileSystem::rewindDirectory(int directoryFd) {
    // lseek returns the new offset, which is 0 on success here; any other result, an error
    // included, becomes -1.
    return ::lseek(directoryFd, 0, SEEK_SET) == 0 ? 0 : -1;
}
ssize_t SystemFileSystem::read(int fd, void* data, size_t size) {
    return ::read(fd, data, size);
}
ssize_t SystemFileSystem::write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int SystemFileSystem::fsync(int fd) {
    return ::fsync(fd);
}
int SystemFileSystem::close(int fd) {
    return ::close(fd);
}
int SystemFileSystem::mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int SystemFileSystem::link(const char* from, const char* to) {
    return ::link(from, to);
}
int SystemFileSystem::rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int SystemFileSystem::renameNoReplace(const char* from, const char* to) {
    // RENAME_NOREPLACE checks and renames in one step, so nothing can create `to` between the
    // check and the rename.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int SystemFileSystem::unlink(const char* path) {
    return ::unlink(path);
}
std::int64_t SystemFileSystem::nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The LL literal makes the multiplication happen in long long even where time_t is 32 bits.
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace tollvane::calendar
