// Writing one new calendar item file so that no reader ever sees it half written and no
// existing item is ever replaced.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/file_util.h"

namespace tollvane::calendar {

enum class WriteOutcome { written, nameTaken, failed };

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::failed;
    std::string error;  // a readable sentence when outcome is failed, else empty
};

// Writes `content` to `<directory>/<uid>.ics`, mode 0600:
//   1. into `.<uid>.tmp` in the same directory (created exclusively; item readers ignore
//      it), fsynced and closed;
//   2. linked to `<uid>.ics`, which fails rather than replace an existing file (a rename
//      that refuses to replace is used where the file system has no hard links);
//   3. the temporary name is removed and the directory fsynced.
// nameTaken: `<uid>.ics` (or its temporary name) already exists; nothing was changed.
// failed: `error` says why (e.g. a full disk) and neither file is left behind.
// `uid` must be a plain file-name part (no '/').
WriteResult writeNewItem(const std::filesystem::path& directory, std::string_view uid,
                         std::string_view content, FileSystem& files);

// The readable sentence for a failed save that ended with `errorNumber`.
std::string saveErrorSentence(int errorNumber);

}  // namespace tollvane::calendar
