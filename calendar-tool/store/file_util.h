// Reading and writing whole files through the file system seam.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/file_system.h"

namespace tollvane::calendar {

// Creates `path` (which must not exist), mode exactly 0600, with `content`, fsynced and
// closed. On failure the file is gone again and errno tells why (EEXIST: `path` was taken).
bool writeNewFile(FileSystem& files, const std::filesystem::path& path, std::string_view content);

// Fsyncs the directory itself, so that names just made or removed in it last. Returns 0,
// or -1 with errno set.
int syncDirectory(FileSystem& files, const std::filesystem::path& directory);

// The whole content of a regular file, or none when it cannot be read or is anything but a
// regular file (a FIFO, a device, a directory): opening it never blocks.
std::optional<std::string> readFile(FileSystem& files, const std::filesystem::path& file);

// Replaces `file` with `content` so that readers see the old or the new content, never a
// mix: written to a temporary name beside it (mode 0600), fsynced, renamed into place, the
// directory fsynced. Returns false, leaving the old file and no temporary, on failure.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                           FileSystem& files);

}  // namespace tollvane::calendar
