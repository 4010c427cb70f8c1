/*
 * Decides which calendar store a run uses and opens it on first use. chooseStore turns the table
 * of StoreRows, the TOLLVANE_CALENDAR_STORE variable, the calendar.conf setting and the
 * environment into a StoreChoice. tableStoreMaker turns a row name into a store, either through
 * the row's own make or by loading its module. ChosenStore holds the choice and the maker, calls
 * the maker only when a store method first needs a store, then forwards every CalendarStore call
 * to it. storeOfRun wires these together for the real environment.
 */
#include "store/store_choice.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "store/akonadi/akonadi_row.h"
#include "store/eds/eds_row.h"
#include "store/module_loader.h"
#include "store/vdir/vdir_store.h"

namespace tollvane::calendar {
namespace {

std::optional<std::string> given(const std::optional<std::string>& value) {
    // An empty value counts as not set, so an empty TOLLVANE_CALENDAR_STORE falls through to the
    // setting.
    if (value && value->empty()) return std::nullopt;
    return value;
}

const StoreRow* rowNamed(const StoreTable& table, const std::string& name) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const StoreRow& row) { return row.name == name; });
    return found == table.end() ? nullptr : &*found;
}

StoreChoice named(const StoreTable& table, const std::string& value, const std::string& where) {
    // The choice names exactly this store; the error names where the value came from and lists the
    // valid names.
    if (rowNamed(table, value) != nullptr) return {StoreChoice::Way::one, {value}, {}};
    return {StoreChoice::Way::invalid,
            {},
            "unknown calendar store \"" + value + "\" in " + where + " (use " + storeNames(table) +
                ")"};
}

std::string lowered(std::string text) {
    // Only ASCII letters are folded.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether XDG_CURRENT_DESKTOP, a list separated by ':', names `desktop` (ignoring case).
bool onDesktop(const EnvironmentLookup& lookup, const std::string& desktop) {
    // An empty home desktop never matches, so its row falls into the second pass of chooseStore.
    if (desktop.empty() || !lookup) return false;
    std::stringstream names(nonEmptyVariable(lookup, "XDG_CURRENT_DESKTOP").value_or(""));
    for (std::string name; std::getline(names, name, ':');) {
        // For example, "ubuntu:GNOME" matches "gnome".
        if (lowered(name) == lowered(desktop)) return true;
    }
    return false;
}

}  // namespace

std::string storeNames(const StoreTable& table) {
    std::string names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Three names give "a, b or c"; one name gives just "a".
        if (i > 0) names += i + 1 == table.size() ? " or " : ", ";
        names += table[i].name;
    }
    return names;
}

StoreChoice chooseStore(const StoreTable& table, const StoreChoiceInputs& inputs) {
    // The variable is looked at first, even when it names an unknown store; such a name is an
    // error and the setting is not consulted.
    if (auto variable = given(inputs.variable)) {
        return named(table, *variable, "TOLLVANE_CALENDAR_STORE");
    }
    if (auto setting = given(inputs.setting)) return named(table, *setting, "calendar.conf");
    const EnvironmentLookup& lookup = inputs.environment;
    // The first row in table order whose claiming variable is set and non-empty is chosen
    // outright.
    for (const auto& row : table) {
        if (!row.claimingVariable.empty() && lookup &&
            nonEmptyVariable(lookup, row.claimingVariable)) {
            return {StoreChoice::Way::one, {row.name}, {}};
        }
    }
    StoreChoice choice{StoreChoice::Way::firstAnswering, {}, {}};
    // Rows with a detect function are listed in two passes: first those whose home desktop is
    // current, then the rest, each pass in table order. For example, detecting rows A, B and C
    // with only C at home give C, A, B.
    for (bool home : {true, false}) {
        for (const auto& row : table) {
            if (row.detect && onDesktop(lookup, row.homeDesktop) == home) {
                choice.stores.push_back(row.name);
            }
        }
    }
    const auto fallback =
        std::find_if(table.begin(), table.end(), [](const StoreRow& row) { return !row.detect; });
    if (fallback != table.end()) choice.stores.push_back(fallback->name);
    return choice;
}

StoreMaker tableStoreMaker(StoreTable table, StoreContext context) {
    return [table = std::move(table), context = std::move(context)](
               const std::string& name, bool probing,
               std::string& why) -> std::unique_ptr<CalendarStore> {
        const StoreRow* row = rowNamed(table, name);
        if (row == nullptr) {
            why = "unknown calendar store \"" + name + "\"";
            return nullptr;
        }
        const EnvironmentLookup& lookup = context.options.environment;
        // While probing, a row whose detect fails gives null with no reason.
        if (probing && row->detect && !row->detect(lookup)) return nullptr;
        if (row->prepare) {
            // prepare may refuse with a sentence, such as one from useSessionBus; for the last
            // candidate that sentence becomes the error.
            if (auto reason = row->prepare(lookup)) {
                why = std::move(*reason);
                return nullptr;
            }
        }
        // A row with its own make is built directly; otherwise its module is loaded from the
        // context's directories.
        if (row->make) return row->make();
        return openStoreModule(row->module, row->title, context.moduleDirectories, context.options,
                               why);
    };
}

ChosenStore::ChosenStore(StoreChoice choice, StoreMaker make)
    : choice_(std::move(choice)), make_(std::move(make)) {}

CalendarStore& ChosenStore::store() {
    // The store is made once and then reused.
    if (store_) return *store_;
    if (choice_.way == StoreChoice::Way::invalid || choice_.stores.empty()) {
        // For an invalid choice the message is chooseStore's sentence.
        throw std::runtime_error(choice_.error);
    }
    std::string why;
    if (choice_.way == StoreChoice::Way::firstAnswering) {
        // Every candidate but the last is probed and its reason dropped. The last is always made
        // without probing, so its reason is the one reported; with a single candidate the loop
        // does not run.
        for (std::size_t i = 0; i + 1 < choice_.stores.size() && !store_; ++i) {
            std::string ignored;
            store_ = make_(choice_.stores[i], /*probing=*/true, ignored);
        }
    }
    if (!store_) store_ = make_(choice_.stores.back(), /*probing=*/false, why);
    // store_ stays null, so a later call tries again.
    if (!store_) throw std::runtime_error(why);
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

StoreTable storesOfThisTool(VdirStoreOptions vdir) {
    // The vdir row has no detect, so it is the fallback; TOLLVANE_CALENDAR_DIR claims it outright.
    StoreRow vdirRow{
        .name = "vdir",
        .title = "The vdir store",
        .claimingVariable = "TOLLVANE_CALENDAR_DIR",
        .make = [vdir = std::move(vdir)] { return std::make_unique<VdirStore>(vdir); }};
    // One row per store; the automatic choice tries them in this order (see chooseStore).
    return {std::move(vdirRow), edsStoreRow(), akonadiStoreRow()};
}

std::unique_ptr<ChosenStore> storeOfRun(const EnvironmentLookup& lookup,
                                        const std::filesystem::path& executable) {
    VdirStoreOptions vdir = vdirStoreOptionsFromEnvironment(lookup, executable);
    // Built from vdir before vdir is moved into the table, so the service stores share its access
    // record, prompt and file system.
    StoreContext context{{vdir.accessRecordFile, vdir.prompt, lookup, vdir.files},
                         moduleDirectories(executable)};
    // Read before vdir is moved, since its file system and settings file are needed here.
    const std::optional<std::string> setting =
        readStoreSettings(*vdir.files, vdir.settingsFile).store;
    StoreTable table = storesOfThisTool(std::move(vdir));
    StoreChoice choice = chooseStore(table, {lookup("TOLLVANE_CALENDAR_STORE"), setting, lookup});
    return std::make_unique<ChosenStore>(std::move(choice),
                                         tableStoreMaker(std::move(table), std::move(context)));
}

}  // namespace tollvane::calendar
