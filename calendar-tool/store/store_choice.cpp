#include "store/store_choice.h"

#include <stdexcept>
#include <utility>

#include "store/eds_loader.h"
#include "store/vdir/vdir_store.h"

namespace tollvane::calendar {
namespace {

std::optional<std::string> given(const std::optional<std::string>& value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

StoreChoice named(const std::string& value, const std::string& where) {
    if (value == "vdir") return {StoreChoice::Way::vdir, {}};
    if (value == "eds") return {StoreChoice::Way::eds, {}};
    return {StoreChoice::Way::invalid,
            "unknown calendar store \"" + value + "\" in " + where + " (use vdir or eds)"};
}

}  // namespace

StoreChoice chooseStore(const StoreChoiceInputs& inputs) {
    if (auto variable = given(inputs.variable)) return named(*variable, "TOLLVANE_CALENDAR_STORE");
    if (auto setting = given(inputs.setting)) return named(*setting, "calendar.conf");
    if (inputs.calendarDirSet) return {StoreChoice::Way::vdir, {}};
    return {StoreChoice::Way::edsIfAnswering, {}};
}

ChosenStore::ChosenStore(StoreChoice choice, StoreFactories factories)
    : choice_(std::move(choice)), factories_(std::move(factories)) {}

CalendarStore& ChosenStore::store() {
    if (store_) return *store_;
    std::string why;
    switch (choice_.way) {
        case StoreChoice::Way::invalid:
            throw std::runtime_error(choice_.error);
        case StoreChoice::Way::eds:
            store_ = factories_.eds(/*probing=*/false, why);
            if (!store_) throw std::runtime_error(why);
            break;
        case StoreChoice::Way::edsIfAnswering:
            store_ = factories_.eds(/*probing=*/true, why);
            if (!store_) store_ = factories_.vdir();
            break;
        case StoreChoice::Way::vdir:
            store_ = factories_.vdir();
            break;
    }
    return *store_;
}

AuthorizationStatus ChosenStore::authorizationStatus(EntityType type) {
    return store().authorizationStatus(type);
}

void ChosenStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
    store().requestFullAccess(type, std::move(completion));
}

std::vector<Event> ChosenStore::events(Instant start, Instant end) {
    return store().events(start, end);
}

void ChosenStore::fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) {
    store().fetchIncompleteReminders(std::move(completion));
}

std::vector<Calendar> ChosenStore::calendars(EntityType type) {
    return store().calendars(type);
}

std::optional<Calendar> ChosenStore::firstCalendar(
    EntityType type, const std::function<bool(const Calendar&)>& accept) {
    return store().firstCalendar(type, accept);
}

std::optional<Calendar> ChosenStore::defaultCalendarForNewEvents() {
    return store().defaultCalendarForNewEvents();
}

std::optional<Calendar> ChosenStore::defaultCalendarForNewReminders() {
    return store().defaultCalendarForNewReminders();
}

SaveResult ChosenStore::saveEvent(const NewEvent& event) {
    return store().saveEvent(event);
}

SaveResult ChosenStore::saveReminder(const NewReminder& reminder) {
    return store().saveReminder(reminder);
}

std::unique_ptr<ChosenStore> storeOfRun(const EnvironmentLookup& lookup,
                                        const std::filesystem::path& executable) {
    VdirStoreOptions vdir = vdirStoreOptionsFromEnvironment(lookup);
    const StoreChoice choice =
        chooseStore({lookup("TOLLVANE_CALENDAR_STORE"), readStoreSettings(vdir.settingsFile).store,
                     nonEmptyVariable(lookup, "TOLLVANE_CALENDAR_DIR").has_value()});
    EdsStoreOptions eds{vdir.accessRecordFile, vdir.prompt};
    StoreFactories factories{
        [vdir = std::move(vdir)] { return std::make_unique<VdirStore>(vdir); },
        edsStoreFactory(lookup, edsModuleCandidates(executable), std::move(eds))};
    return std::make_unique<ChosenStore>(choice, std::move(factories));
}

}  // namespace tollvane::calendar
