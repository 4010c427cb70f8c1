// Walking a vdir: the collections below its root and the item files of one collection, as
// every reader of the layout sees them. Reads the directories afresh on every call.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// Subdirectories of `root` not starting with ".", in byte order of their names; none when the
// root cannot be read. id is the directory name; title the trimmed displayname file, else the
// name; allowsContentModifications when the directory is writable by this process and its name
// is not in `readOnly`.
std::vector<Calendar> listCollections(const std::filesystem::path& root,
                                      const std::set<std::string>& readOnly);

// The entries of `collection` named "<something>.ics" and not starting with ".", in byte order
// of their names; none when the directory cannot be read. Whether each is a readable regular
// file is left to its reader.
std::vector<std::filesystem::path> listItemFiles(const std::filesystem::path& collection);

}  // namespace tollvane::calendar
