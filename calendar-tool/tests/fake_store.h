// A calendar store in memory for the command tests.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar::testing {

class FakeStore : public CalendarStore {
  public:
    // What authorizationStatus reports, per entity type.
    AuthorizationStatus eventStatus = AuthorizationStatus::fullAccess;
    AuthorizationStatus reminderStatus = AuthorizationStatus::fullAccess;
    // How a request is answered: at once on another thread with `answer`, or never (the
    // completion is kept in `pendingCompletions`).
    bool answersRequests = true;
    bool answer = false;
    std::vector<Event> storedEvents;
    bool eventsThrow = false;

    int statusQueries = 0;
    std::vector<EntityType> requests;
    std::vector<std::pair<Instant, Instant>> eventQueries;
    std::vector<std::function<void(bool)>> pendingCompletions;

    AuthorizationStatus authorizationStatus(EntityType type) override {
        ++statusQueries;
        return type == EntityType::event ? eventStatus : reminderStatus;
    }
    void requestFullAccess(EntityType type, std::function<void(bool)> completion) override {
        requests.push_back(type);
        if (!answersRequests) {
            pendingCompletions.push_back(std::move(completion));
            return;
        }
        std::thread([completion = std::move(completion), granted = answer] {
            completion(granted);
        }).detach();
    }
    std::vector<Event> events(Instant start, Instant end) override {
        eventQueries.emplace_back(start, end);
        if (eventsThrow) throw std::runtime_error("The calendar could not be read.");
        return storedEvents;
    }
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override {
        std::thread([completion = std::move(completion)] { completion({}); }).detach();
    }
    std::vector<Calendar> calendars(EntityType) override { return {}; }
    std::optional<Calendar> defaultCalendarForNewEvents() override { return std::nullopt; }
    std::optional<Calendar> defaultCalendarForNewReminders() override { return std::nullopt; }
    SaveResult saveEvent(const NewEvent&) override { return {std::nullopt, "unused"}; }
    SaveResult saveReminder(const NewReminder&) override { return {std::nullopt, "unused"}; }
};

}  // namespace tollvane::calendar::testing
