// A calendar store in memory for the command tests: its answers are set by the test, and it
// records which operations the command called, in order. Threads it starts are joined when it
// goes away.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar::testkit {

// Stands in for the calendar store in the command tests: each override appends its own name to
// `calls`, records its arguments, then answers from public fields the test set beforehand. Access
// requests and reminder fetches answer through completions; by default each completion runs on a
// new std::thread kept in `threads_`, so the answer arrives only after that thread runs. Setting
// `answersRequests` to false, or `delivery` to never or kept, holds the completion back instead,
// so the test can call it at a chosen moment or not at all. The destructor joins every thread it
// started, so no completion is still running once the store is gone.
class FakeStore : public CalendarStore {
  public:
    // How the reminder fetch answers.
    enum class Delivery { onAnotherThread, never, kept };

    // What authorizationStatus reports, per entity type.
    AuthorizationStatus eventStatus = AuthorizationStatus::fullAccess;
    AuthorizationStatus reminderStatus = AuthorizationStatus::fullAccess;
    // How a request is answered: on another thread with `grants`, or never (the completion
    // is kept in `pendingCompletions`).
    bool answersRequests = true;
    bool grants = true;
    std::vector<Event> storedEvents;
    bool eventsThrow = false;
    std::vector<Calendar> calendarList;
    std::optional<Calendar> defaultEvents;
    std::optional<Calendar> defaultReminders;
    std::vector<Reminder> reminders;
    Delivery delivery = Delivery::onAnotherThread;
    // Both saveEvent and saveReminder return this same value, so two saves in one test report the
    // same identifier unless the test changes it between them.
    SaveResult saveAnswer{std::string("new-id"), {}};

    // Operation names in the order they were called, so a test can check sequence, such as the
    // status being queried before access is requested.
    std::vector<std::string> calls;
    int statusQueries = 0;
    std::vector<EntityType> requests;
    std::vector<std::pair<Instant, Instant>> eventQueries;
    std::vector<std::function<void(bool)>> pendingCompletions;
    std::vector<NewEvent> savedEvents;
    std::vector<NewReminder> savedReminders;
    // The completion of the last fetch when delivery is `kept`.
    std::function<void(std::vector<Reminder>)> keptCompletion;

    // Join waits for each completion to return, so a completion that blocks forever would hang the
    // test here at teardown.
    ~FakeStore() override {
        for (auto& thread : threads_)
            thread.join();
    }

    AuthorizationStatus authorizationStatus(EntityType type) override {
        calls.push_back("authorizationStatus");
        ++statusQueries;
        // Any type other than event reads reminderStatus.
        return type == EntityType::event ? eventStatus : reminderStatus;
    }
    void requestFullAccess(EntityType type, std::function<void(bool)> completion) override {
        calls.push_back("requestFullAccess");
        requests.push_back(type);
        if (!answersRequests) {
            pendingCompletions.push_back(std::move(completion));
            return;
        }
        // `grants` is copied when the request is made, so changing it afterwards does not alter an
        // answer already on its way.
        threads_.emplace_back([completion, granted = grants] { completion(granted); });
    }
    std::vector<Event> events(Instant start, Instant end) override {
        calls.push_back("events");
        eventQueries.emplace_back(start, end);
        // The query is recorded in `calls` and `eventQueries` before the throw, so a test still
        // sees the read that failed.
        if (eventsThrow) throw std::runtime_error("The calendar could not be read.");
        return storedEvents;
    }
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override {
        calls.push_back("fetchIncompleteReminders");
        switch (delivery) {
            case Delivery::onAnotherThread:
                // The list is copied at fetch time; later edits to `reminders` do not reach this
                // answer.
                threads_.emplace_back([completion, list = reminders] { completion(list); });
                break;
            // The completion is dropped, so the caller waits for an answer that never comes.
            case Delivery::never:
                break;
            case Delivery::kept:
                // Each kept fetch replaces the previous completion, so only the latest one can
                // still be answered.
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

// writable and readOnly differ only in the third Calendar member, true here and false below.
inline Calendar writable(const std::string& id, const std::string& title) {
    return {id, title, true};
}
inline Calendar readOnly(const std::string& id, const std::string& title) {
    return {id, title, false};
}

}  // namespace tollvane::calendar::testkit
