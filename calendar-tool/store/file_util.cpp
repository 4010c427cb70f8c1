#include "store/file_util.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tollvane::calendar {

int FileCalls::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileCalls::write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int FileCalls::fsync(int fd) {
    return ::fsync(fd);
}
int FileCalls::close(int fd) {
    return ::close(fd);
}
int FileCalls::link(const char* from, const char* to) {
    return ::link(from, to);
}
int FileCalls::rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int FileCalls::renameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FileCalls::unlink(const char* path) {
    return ::unlink(path);
}

namespace {

bool writeAll(FileCalls& calls, int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = calls.write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // no progress and no errno: treat as a full device
            errno = ENOSPC;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool writeNewFile(FileCalls& calls, const std::filesystem::path& path, std::string_view content) {
    const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask may only narrow the mode; make it exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(calls, fd, content) && calls.fsync(fd) == 0;
    int saved = errno;
    if (calls.close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        calls.unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

int syncDirectory(FileCalls& calls, const std::filesystem::path& directory) {
    const int fd = calls.open(directory.empty() ? "." : directory.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int result = calls.fsync(fd);
    const int saved = errno;
    calls.close(fd);
    errno = saved;
    return result;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    // Reading leaves the access time alone where the owner may ask for that: listing a
    // store then writes nothing to the disk. O_NONBLOCK keeps a FIFO among the items from
    // holding the run up until some writer opens it; regular files read as usual.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(file.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(file.c_str(), flags);
    if (fd < 0) return std::nullopt;
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    } else {
        ::close(fd);
        return std::nullopt;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content) {
    FileCalls system;
    return replaceFileAtomically(file, content, system);
}

bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                           FileCalls& calls) {
    std::random_device random;
    const auto temporary = file.parent_path() / ("." + file.filename().string() + "." +
                                                 std::to_string(random()) + ".tmp");
    if (!writeNewFile(calls, temporary, content)) return false;
    if (calls.rename(temporary.c_str(), file.c_str()) != 0) {
        calls.unlink(temporary.c_str());
        return false;
    }
    syncDirectory(calls, file.parent_path());
    return true;
}

}  // namespace tollvane::calendar
