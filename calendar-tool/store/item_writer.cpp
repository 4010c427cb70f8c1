/*
 * Saves a new item file without ever replacing one that exists. The text first goes to a hidden
 * temporary file, created exclusively with mode 0600, written in full and synced. It is then
 * hard-linked to uid.ics, or renamed there without replacing when links are unsupported, and the
 * directory is synced. Each system call goes through FileCalls, whose shown members call the
 * system directly. The result is written, nameTaken when a name already exists, or failed with a
 * sentence from saveErrorSentence.
 */
#include "store/item_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
int FileCalls::renameNoReplace(const char* from, const char* to) {
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting an existing
    // target.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FileCalls::unlink(const char* path) {
    return ::unlink(path);
}

// Turns an errno into a sentence for the user. Disk full and quota both read as lack of space,
// permission errors as a read-only calendar, and anything else carries strerror's text.
std::string saveErrorSentence(int errorNumber) {
    switch (errorNumber) {
        case ENOSPC:
        case EDQUOT:
            return "There is not enough disk space to save the item.";
        case EACCES:
        case EPERM:
        case EROFS:
            return "The calendar is read-only.";
        case ENOENT:
        case ENOTDIR:
            return "The calendar no longer exists.";
        default:
            return std::string("The item could not be saved: ") + std::strerror(errorNumber) + ".";
    }
}

namespace {

WriteResult failure(int errorNumber) {
    return {WriteOutcome::failed, saveErrorSentence(errorNumber)};
}

// Loops over partial writes and retries after EINTR. A write that makes no progress sets ENOSPC,
// so callers always see an errno.
bool writeAll(FileCalls& calls, int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = calls.write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // no progress and no errno: treat as a full device
            errno = ENOSPC;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens the temporary file, writes and syncs it. On failure the file is gone and errno
// tells why.
bool writeTemporary(FileCalls& calls, const std::string& path, std::string_view content) {
    // O_EXCL makes an existing temporary file fail with EEXIST, which writeNewItem reports as
    // nameTaken.
    int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask may only narrow the mode; make it exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(calls, fd, content) && calls.fsync(fd) == 0;
    // errno is saved before close can change it. A close failure replaces it only when every
    // earlier step succeeded.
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
    // A directory is synced by opening it read-only and calling fsync on it. Its fsync errno
    // survives the close that follows.
    int fd = calls.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result = calls.fsync(fd);
    int saved = errno;
    calls.close(fd);
    errno = saved;
    return result;
}

}  // namespace

WriteResult writeNewItem(const std::filesystem::path& directory, std::string_view uid,
                         std::string_view content, FileCalls& calls) {
    // The leading dot keeps the temporary file hidden, and the .tmp suffix keeps it apart from
    // .ics items.
    const std::string temporary = (directory / ("." + std::string(uid) + ".tmp")).string();
    const std::string final = (directory / (std::string(uid) + ".ics")).string();

    if (!writeTemporary(calls, temporary, content)) {
        if (errno == EEXIST) return {WriteOutcome::nameTaken, {}};
        return failure(errno);
    }

    // link fails with EEXIST when uid.ics exists, so an existing item is never overwritten. Errors
    // meaning hard links are unsupported fall back to a rename that does not replace.
    int linked = calls.link(temporary.c_str(), final.c_str());
    if (linked != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        linked = calls.renameNoReplace(temporary.c_str(), final.c_str());
    }
    if (linked != 0) {
        int saved = errno;
        calls.unlink(temporary.c_str());
        // An EEXIST from link or rename means another item already has this UID's file name.
        if (saved == EEXIST) return {WriteOutcome::nameTaken, {}};
        return failure(saved);
    }
    // After a rename the temporary name is already gone; ENOENT is expected then.
    calls.unlink(temporary.c_str());

    if (syncDirectory(calls, directory) != 0) {
        // The item may not survive a crash; take it back rather than report a save that
        // might not hold.
        int saved = errno;
        calls.unlink(final.c_str());
        return failure(saved);
    }
    return {WriteOutcome::written, {}};
}

WriteResult writeNewItem(const std::filesystem::path& directory, std::string_view uid,
                         std::string_view content) {
    // Runs the same sequence with the real system calls.
    FileCalls system;
    return writeNewItem(directory, uid, content, system);
}

}  // namespace tollvane::calendar
