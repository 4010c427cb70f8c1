// What every store that reaches its calendars through a desktop service (EDS, Akonadi) is
// given, whichever service it is.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "store/consent.h"
#include "store/file_system.h"

namespace tollvane::calendar {

struct ServiceStoreOptions {
    std::filesystem::path accessRecordFile;  // the same record guards every store
    std::shared_ptr<ConsentPrompt> prompt;   // none: nobody can be asked
    // Every conversation with the service (one listing, one save, one fetch) is given up
    // after this.
    std::chrono::milliseconds callLimit{std::chrono::seconds{30}};
    // The access record and the service's settings are read, and new items are stamped,
    // through this.
    std::shared_ptr<FileSystem> files = std::make_shared<SystemFileSystem>();
};

}  // namespace tollvane::calendar
