// Small file and text helpers of the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollvane::calendar {

// `text` without leading and trailing ASCII white space.
std::string trimmed(std::string_view text);

// The whole content of a regular file, or none when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// Replaces `file` with `content` so that readers see the old or the new content, never a
// mix: written to a temporary name beside it (mode 0600), fsynced, renamed into place, the
// directory fsynced. Returns false, leaving the old file and no temporary, on failure.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content);

}  // namespace tollvane::calendar
