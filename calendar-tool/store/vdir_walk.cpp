/*
 * Lists a vdir's collections, and the .ics files of one collection, straight from the directories.
 * Names are sorted by bytes, so repeated calls see the same order. Both listings use one helper
 * that returns every name, including "." and "..", and the callers drop those through their
 * leading-dot rule.
 */
#include "store/vdir_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "store/file_util.h"
#include "util/text.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

// An unreadable or missing directory yields no names rather than an error.
std::vector<std::string> sortedEntries(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = ::readdir(stream)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

// stat follows symbolic links, so a link to a directory counts as a collection.
bool isDirectory(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<Calendar> listCollections(const fs::path& root, const std::set<std::string>& readOnly) {
    std::vector<Calendar> calendars;
    for (const auto& name : sortedEntries(root)) {
        if (name.empty() || name[0] == '.') continue;
        const fs::path dir = root / name;
        if (!isDirectory(dir)) continue;
        Calendar calendar;
        calendar.id = name;
        calendar.title = name;
        if (auto displayName = readFile(dir / "displayname")) {
            if (auto title = trimmed(*displayName); !title.empty()) calendar.title = title;
        }
        // Writability comes from access for this process's real ids. A directory name listed in
        // readOnly stays unmodifiable even when the directory is writable.
        calendar.allowsContentModifications =
            ::access(dir.c_str(), W_OK) == 0 && readOnly.count(name) == 0;
        calendars.push_back(std::move(calendar));
    }
    return calendars;
}

std::vector<fs::path> listItemFiles(const fs::path& collection) {
    std::vector<fs::path> files;
    for (const auto& name : sortedEntries(collection)) {
        // Needs at least one character before ".ics": "a.ics" (five characters) is kept, while
        // hidden names like ".x.ics" are skipped.
        if (name.size() > 4 && name[0] != '.' && endsWith(name, ".ics")) {
            files.push_back(collection / name);
        }
    }
    return files;
}

}  // namespace tollvane::calendar
