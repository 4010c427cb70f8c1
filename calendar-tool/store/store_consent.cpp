/*
 * Answers a store's consent questions: the status comes from the access record, and a request asks
 * the prompt on a detached thread, records any answer and reports it.
 */
#include "store/store_consent.h"

#include <optional>
#include <thread>
#include <utility>

namespace tollvane::calendar {

StoreConsent::StoreConsent(std::filesystem::path accessRecordFile,
                           std::shared_ptr<ConsentPrompt> prompt, std::shared_ptr<FileSystem> files)
    : record_(std::move(accessRecordFile), std::move(files)), prompt_(std::move(prompt)) {}

StoreConsent::~StoreConsent() {
    if (prompt_) prompt_->cancel();
}

AuthorizationStatus StoreConsent::status(EntityType type) const {
    return record_.status(type);
}

void StoreConsent::request(EntityType type, std::function<void(bool)> completion) const {
    std::thread([prompt = prompt_, record = record_, type, completion = std::move(completion)] {
        // With no prompt, or no answer, nothing is recorded and the completion gets false.
        const std::optional<bool> answer = prompt ? prompt->ask(type) : std::nullopt;
        if (answer) record.record(type, *answer);
        completion(answer.value_or(false));
    }).detach();
}

}  // namespace tollvane::calendar
