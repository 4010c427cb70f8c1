#include "store/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tollvane::calendar {
namespace {

bool writeAll(FileSystem& files, int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = files.write(fd, content.data(), content.size());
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

bool writeNewFile(FileSystem& files, const std::filesystem::path& path, std::string_view content) {
    const int fd = files.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask may only narrow the mode; make it exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(files, fd, content) && files.fsync(fd) == 0;
    int saved = errno;
    if (files.close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        files.unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

int syncDirectory(FileSystem& files, const std::filesystem::path& directory) {
    const int fd = files.open(directory.empty() ? "." : directory.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int result = files.fsync(fd);
    const int saved = errno;
    files.close(fd);
    errno = saved;
    return result;
}

std::optional<std::string> readFile(FileSystem& files, const std::filesystem::path& file) {
    // Reading leaves the access time alone where the owner may ask for that: listing a
    // store then writes nothing to the disk. O_NONBLOCK keeps a FIFO from holding the run up
    // until some writer opens it; O_NOCTTY keeps a terminal from becoming ours.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = files.open(file.c_str(), flags | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM) fd = files.open(file.c_str(), flags, 0);
    if (fd < 0) return std::nullopt;
    std::string content;
    struct stat info {};
    if (files.stat(fd, info) == 0 && S_ISREG(info.st_mode)) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    } else {
        files.close(fd);
        return std::nullopt;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = files.read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            files.close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    files.close(fd);
    return content;
}

bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                           FileSystem& files) {
    std::random_device random;
    const auto temporary = file.parent_path() / ("." + file.filename().string() + "." +
                                                 std::to_string(random()) + ".tmp");
    if (!writeNewFile(files, temporary, content)) return false;
    if (files.rename(temporary.c_str(), file.c_str()) != 0) {
        files.unlink(temporary.c_str());
        return false;
    }
    syncDirectory(files, file.parent_path());
    return true;
}

}  // namespace tollvane::calendar
