// Which calendar store serves a run, and the store that a run then uses.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/calendar_store.h"
#include "store/environment.h"

namespace tollvane::calendar {

// What decides the choice. Empty texts count as unset.
struct StoreChoiceInputs {
    std::optional<std::string> variable;  // TOLLVANE_CALENDAR_STORE
    std::optional<std::string> setting;   // "store =" in calendar.conf
    bool calendarDirSet = false;          // TOLLVANE_CALENDAR_DIR
};

struct StoreChoice {
    enum class Way {
        vdir,
        eds,
        edsIfAnswering,  // EDS when its registry answers on the session bus, else vdir
        invalid,
    };
    Way way = Way::vdir;
    std::string error;  // for invalid: the error reply's text, naming the value

    friend bool operator==(const StoreChoice&, const StoreChoice&) = default;
};

// The variable when set, else the setting, else automatic: vdir when TOLLVANE_CALENDAR_DIR
// is set, else edsIfAnswering. A value other than "vdir" or "eds" is invalid.
StoreChoice chooseStore(const StoreChoiceInputs& inputs);

// Makes the store a choice names; `eds` returns null when EDS cannot serve the run, with a
// readable sentence in `why`.
struct StoreFactories {
    std::function<std::unique_ptr<CalendarStore>()> vdir;
    std::function<std::unique_ptr<CalendarStore>(bool probing, std::string& why)> eds;
};

// The store of a run, made when the run first needs it, so that a run ending before (a
// usage error, bad dates) touches no store. Throws std::runtime_error with the error reply's
// text from that first call when the choice is invalid or EDS, chosen explicitly, cannot
// serve; the automatic choice takes vdir then.
class ChosenStore final : public CalendarStore {
  public:
    ChosenStore(StoreChoice choice, StoreFactories factories);

    AuthorizationStatus authorizationStatus(EntityType type) override;
    void requestFullAccess(EntityType type, std::function<void(bool)> completion) override;
    std::vector<Event> events(Instant start, Instant end) override;
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override;
    std::vector<Calendar> calendars(EntityType type) override;
    std::optional<Calendar> firstCalendar(
        EntityType type, const std::function<bool(const Calendar&)>& accept) override;
    std::optional<Calendar> defaultCalendarForNewEvents() override;
    std::optional<Calendar> defaultCalendarForNewReminders() override;
    SaveResult saveEvent(const NewEvent& event) override;
    SaveResult saveReminder(const NewReminder& reminder) override;

    // The store serving the run, made on the first call.
    CalendarStore& store();

  private:
    StoreChoice choice_;
    StoreFactories factories_;
    std::unique_ptr<CalendarStore> store_;
};

// The store of this run: the choice from TOLLVANE_CALENDAR_STORE, the "store" setting and
// TOLLVANE_CALENDAR_DIR, the vdir store with the locations of vdirStoreOptionsFromEnvironment,
// and the EDS store through the module found relative to `executable`.
std::unique_ptr<ChosenStore> storeOfRun(const EnvironmentLookup& lookup,
                                        const std::filesystem::path& executable);

}  // namespace tollvane::calendar
