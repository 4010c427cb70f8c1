/*
 * Saves a new item by writing a temporary file, hard-linking it (or renaming it without replacing)
 * to its final name, and then syncing the directory. The errno value of the step that fails
 * becomes a WriteResult, whose sentence comes from saveErrorSentence.
 */
#include "store/vdir/item_writer.h"

#include <cerrno>
#include <cstring>

namespace tollvane::calendar {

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

}  // namespace

WriteResult writeNewItem(const std::filesystem::path& directory, std::string_view uid,
                         std::string_view content, FileSystem& files) {
    // The temporary name starts with a dot, so for uid "a" it is ".a.tmp" beside "a.ics".
    const std::string temporary = (directory / ("." + std::string(uid) + ".tmp")).string();
    const std::string final = (directory / (std::string(uid) + ".ics")).string();

    if (!writeNewFile(files, temporary, content)) {
        // EEXIST from the exclusive creation means the temporary name is already taken, so
        // nameTaken is reported.
        if (errno == EEXIST) return {WriteOutcome::nameTaken, {}};
        return failure(errno);
    }

    int linked = files.link(temporary.c_str(), final.c_str());
    // Only these errors fall back to the rename; any other link failure is reported as it is.
    if (linked != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        linked = files.renameNoReplace(temporary.c_str(), final.c_str());
    }
    if (linked != 0) {
        // errno is kept first because the unlink below may overwrite it.
        int saved = errno;
        files.unlink(temporary.c_str());
        if (saved == EEXIST) return {WriteOutcome::nameTaken, {}};
        return failure(saved);
    }
    // After a rename the temporary name is already gone; ENOENT is expected then.
    files.unlink(temporary.c_str());

    if (syncDirectory(files, directory) != 0) {
        // The item may not survive a crash; take it back rather than report a save that
        // might not hold.
        int saved = errno;
        files.unlink(final.c_str());
        return failure(saved);
    }
    return {WriteOutcome::written, {}};
}

}  // namespace tollvane::calendar
