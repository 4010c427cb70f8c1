// The consent half of a calendar store, the same whichever store holds the data: the
// access record answers the status, the prompt asks the user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "store/calendar_store.h"
#include "store/consent.h"

namespace tollvane::calendar {

class StoreConsent {
  public:
    // `prompt` may be null: nobody can be asked. The record is read and written through
    // `files`, which must not be null.
    StoreConsent(std::filesystem::path accessRecordFile, std::shared_ptr<ConsentPrompt> prompt,
                 std::shared_ptr<FileSystem> files);
    // Withdraws a question still open, so no dialog outlives the run.
    ~StoreConsent();
    StoreConsent(const StoreConsent&) = delete;
    StoreConsent& operator=(const StoreConsent&) = delete;

    // As CalendarStore::authorizationStatus.
    AuthorizationStatus status(EntityType type) const;
    // As CalendarStore::requestFullAccess: asks on a thread of its own, which owns copies of
    // all it uses (the run may end before the user answers), and records a yes or a no.
    void request(EntityType type, std::function<void(bool)> completion) const;

  private:
    AccessRecord record_;
    std::shared_ptr<ConsentPrompt> prompt_;
};

}  // namespace tollvane::calendar
