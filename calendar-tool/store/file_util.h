// Small file and text helpers of the store.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollvane::calendar {

// The file-system calls the store's writers make, one virtual per call so tests can make
// any of them fail with a chosen errno. The defaults call the system. Each returns what the
// system call returns and leaves errno set on failure.
class FileCalls {
  public:
    virtual ~FileCalls() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int link(const char* from, const char* to);
    virtual int rename(const char* from, const char* to);
    // Renames without replacing an existing `to`; fails with EEXIST when it exists.
    virtual int renameNoReplace(const char* from, const char* to);
    virtual int unlink(const char* path);
};

// Creates `path` (which must not exist), mode exactly 0600, with `content`, fsynced and
// closed. On failure the file is gone again and errno tells why (EEXIST: `path` was taken).
bool writeNewFile(FileCalls& calls, const std::filesystem::path& path, std::string_view content);

// Fsyncs the directory itself, so that names just made or removed in it last. Returns 0,
// or -1 with errno set.
int syncDirectory(FileCalls& calls, const std::filesystem::path& directory);

// The whole content of a regular file, or none when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// Replaces `file` with `content` so that readers see the old or the new content, never a
// mix: written to a temporary name beside it (mode 0600), fsynced, renamed into place, the
// directory fsynced. Returns false, leaving the old file and no temporary, on failure.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content);
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                           FileCalls& calls);

}  // namespace tollvane::calendar
