// Which calendar store serves a run, and the store that a run then uses.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/calendar_store.h"
#include "store/environment.h"
#include "store/store_table.h"

namespace tollvane::calendar {

struct VdirStoreOptions;

// What decides the choice. Empty texts count as unset.
struct StoreChoiceInputs {
    std::optional<std::string> variable;  // TOLLVANE_CALENDAR_STORE
    std::optional<std::string> setting;   // "store =" in calendar.conf
    EnvironmentLookup environment;        // the rows' claiming variables, XDG_CURRENT_DESKTOP
};

struct StoreChoice {
    enum class Way {
        one,             // stores[0] serves; when it cannot, the run fails saying why
        firstAnswering,  // the first of `stores` that is detected and made; the last serves
                         // undetected, as if it were named
        invalid,
    };
    Way way = Way::one;
    std::vector<std::string> stores;  // names of rows of the table
    std::string error;                // for invalid: the error reply's text, naming the value

    friend bool operator==(const StoreChoice&, const StoreChoice&) = default;
};

// The variable when set, else the setting, else automatic: the first row whose claiming
// variable is set; else the rows with a detection, those whose home desktop
// XDG_CURRENT_DESKTOP names first, then the first row without one (the fallback). A value
// that names no row is invalid, and its error lists the names of the table.
StoreChoice chooseStore(const StoreTable& table, const StoreChoiceInputs& inputs);

// "a", "a or b", "a, b or c": the names of the table's rows.
std::string storeNames(const StoreTable& table);

// Makes the store of the row `name`. When probing (the automatic choice), a store that is
// not detected, not ready or not made gives null without a sentence; otherwise null comes
// with a readable sentence in `why`.
using StoreMaker = std::function<std::unique_ptr<CalendarStore>(const std::string& name,
                                                                bool probing, std::string& why)>;

// What every row's store is made with.
struct StoreContext {
    StoreModuleOptions options;  // options.environment: the lookup detection and prepare use
    std::vector<std::filesystem::path> moduleDirectories;
};

// The maker over `table`: detection (when probing), then the row's prepare, then the built-in
// store or the module through openStoreModule.
StoreMaker tableStoreMaker(StoreTable table, StoreContext context);

// The store of a run, made when the run first needs it, so that a run ending before (a
// usage error, bad dates) touches no store. Throws std::runtime_error with the error reply's
// text from that first call when the choice is invalid or a store that must serve cannot.
class ChosenStore final : public CalendarStore {
  public:
    ChosenStore(StoreChoice choice, StoreMaker make);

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
    StoreMaker make_;
    std::unique_ptr<CalendarStore> store_;
};

// The stores of this tool: vdir (claimed by TOLLVANE_CALENDAR_DIR, the fallback) with
// `vdir`, then EDS (detected when its registry can answer on the session bus, in a module),
// then Akonadi (first on a KDE desktop, serving when its server runs, in a module).
StoreTable storesOfThisTool(VdirStoreOptions vdir);

// The store of this run: the choice from TOLLVANE_CALENDAR_STORE, the "store" setting and the
// environment over storesOfThisTool, the vdir store with the locations of
// vdirStoreOptionsFromEnvironment, modules found relative to `executable`.
std::unique_ptr<ChosenStore> storeOfRun(const EnvironmentLookup& lookup,
                                        const std::filesystem::path& executable);

}  // namespace tollvane::calendar
