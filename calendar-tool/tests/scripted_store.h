// A calendar store for command tests: its answers are set by the test, and it records
// which operations the command called, in order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar::testing {

// Each override appends its own name to calls before answering, so a test can assert both which
// operations ran and in what order.
class ScriptedStore : public CalendarStore {
  public:
    // How the reminder fetch answers.
    enum class Delivery { onAnotherThread, never, kept };

    AuthorizationStatus status = AuthorizationStatus::fullAccess;
    bool grants = true;
    std::vector<Calendar> calendarList;
    std::optional<Calendar> defaultEvents;
    std::optional<Calendar> defaultReminders;
    std::vector<Reminder> reminders;
    Delivery delivery = Delivery::onAnotherThread;
    // saveEvent and saveReminder both return this same answer while recording what was passed to
    // them.
    SaveResult saveAnswer{std::string("new-id"), {}};

    std::vector<std::string> calls;
    std::vector<NewEvent> savedEvents;
    std::vector<NewReminder> savedReminders;
    // The completion of the last fetch when delivery is `kept`.
    std::function<void(std::vector<Reminder>)> keptCompletion;

    // Joins every thread started for a completion, so destroying the store waits until each
    // delivered completion has returned.
    ~ScriptedStore() override {
        for (auto& thread : threads_)
            thread.join();
    }

    AuthorizationStatus authorizationStatus(EntityType) override {
        calls.push_back("authorizationStatus");
        return status;
    }
    void requestFullAccess(EntityType, std::function<void(bool)> completion) override {
        calls.push_back("requestFullAccess");
        // The grant is copied when the request is made; changing grants afterwards does not affect
        // a request already started.
        threads_.emplace_back([completion, granted = grants] { completion(granted); });
    }
    std::vector<Event> events(Instant, Instant) override {
        calls.push_back("events");
        return {};
    }
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override {
        calls.push_back("fetchIncompleteReminders");
        switch (delivery) {
            case Delivery::onAnotherThread:
                // Delivers a copy of reminders as it stood at the time of the call.
                threads_.emplace_back([completion, list = reminders] { completion(list); });
                break;
            case Delivery::never:
                // The completion is dropped and never called, which leaves the caller waiting.
                break;
            case Delivery::kept:
                // Only the latest completion is kept; a test calls keptCompletion itself to
                // deliver at a moment it chooses.
                keptCompletion = completion;
                break;
        }
    }
    std::vector<Calendar> calendars(EntityType) override {
        calls.push_back("calendars");
        return calendarList;
    }
    std::optional<Calendar> defaultCalendarForNewEvents() override {
        calls.push_back("defaultCalendarForNewEvents");
        return defaultEvents;
    }
    std::optional<Calendar> defaultCalendarForNewReminders() override {
        calls.push_back("defaultCalendarForNewReminders");
        return defaultReminders;
    }
    SaveResult saveEvent(const NewEvent& event) override {
        calls.push_back("saveEvent");
        savedEvents.push_back(event);
        return saveAnswer;
    }
    SaveResult saveReminder(const NewReminder& reminder) override {
        calls.push_back("saveReminder");
        savedReminders.push_back(reminder);
        return saveAnswer;
    }

  private:
    std::vector<std::thread> threads_;
};

// writable and readOnly differ only in the third Calendar field, true or false.
inline Calendar writable(const std::string& id, const std::string& title) {
    return {id, title, true};
}
inline Calendar readOnly(const std::string& id, const std::string& title) {
    return {id, title, false};
}

}  // namespace tollvane::calendar::testing
