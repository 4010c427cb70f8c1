/*
 * Serves calendars from a vdir-style directory tree. The environment decides where the root,
 * settings file and access record live. Construction reads the settings and makes a first-use root
 * holding a "calendar" and a "reminders" collection, and access questions go to the consent
 * object. Each collection lookup and event query lists the directories on disk afresh. events
 * gathers every item file of every collection, has worker threads read and skim them, and parses
 * only the candidates on the calling thread, in collection order and then file-name order.
 */
#include "vdir_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include "event_listing.h"
#include "file_util.h"
#include "item_skim.h"
#include "vdir_walk.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

// Prefers HOME as given by nonEmptyVariable, then the password-database home of the real user id,
// and falls back to "/" so callers always get some path to build under.
fs::path homeDirectory(const EnvironmentLookup& lookup) {
    if (auto home = nonEmptyVariable(lookup, "HOME")) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// Success is judged by the stream state after flushing, so a file that cannot be created or
// written makes the caller discard the half-built root.
bool writeDisplayName(const fs::path& collection, const std::string& title) {
    std::ofstream file(collection / "displayname");
    file << title << "\n";
    return static_cast<bool>(file.flush());
}

// Builds the first-use root beside its final place and renames it there, so that a run
// sees either no root or the complete one, and of two runs that race only one wins.
void createRoot(const fs::path& root) {
    // An error while checking for the root also returns here, so nothing is built while the root's
    // state is unknown.
    std::error_code error;
    if (fs::exists(root, error) || error) return;
    fs::create_directories(root.parent_path(), error);
    // The random suffix keeps the scratch names of racing runs apart, e.g. ".calendars.2814"
    // beside "calendars", and the leading dot makes the scratch tree a hidden entry of the parent.
    std::random_device random;
    const fs::path building =
        root.parent_path() / ("." + root.filename().string() + "." + std::to_string(random()));
    // If the scratch directory cannot be made, the run goes on without a root, and calendars then
    // lists none.
    if (::mkdir(building.c_str(), 0700) != 0) return;
    const bool built = ::mkdir((building / "calendar").c_str(), 0700) == 0 &&
                       ::mkdir((building / "reminders").c_str(), 0700) == 0 &&
                       writeDisplayName(building / "calendar", "Calendar") &&
                       writeDisplayName(building / "reminders", "Reminders");
    // When any step fails, or the rename is refused because a racing run's root already stands
    // there, only the scratch tree is removed and the existing root is left as it is.
    if (!built || ::rename(building.c_str(), root.c_str()) != 0) fs::remove_all(building, error);
}

}  // namespace

// Root precedence: TOLLVANE_CALENDAR_DIR as given, else XDG_DATA_HOME/tollvane/calendars, else the
// home's .local/share/tollvane/calendars. For example, XDG_DATA_HOME=/data gives
// /data/tollvane/calendars.
VdirStoreOptions vdirStoreOptionsFromEnvironment(const EnvironmentLookup& lookup) {
    VdirStoreOptions options;
    const fs::path home = homeDirectory(lookup);
    if (auto dir = nonEmptyVariable(lookup, "TOLLVANE_CALENDAR_DIR")) {
        options.root = *dir;
    } else if (auto data = nonEmptyVariable(lookup, "XDG_DATA_HOME")) {
        options.root = fs::path(*data) / "tollvane" / "calendars";
    } else {
        options.root = home / ".local" / "share" / "tollvane" / "calendars";
    }
    // Settings and access record share one directory. It is XDG_CONFIG_HOME/tollvane; for a home
    // of /home/u with that variable unset, it is /home/u/.config/tollvane.
    const fs::path config =
        fs::path(
            nonEmptyVariable(lookup, "XDG_CONFIG_HOME").value_or((home / ".config").string())) /
        "tollvane";
    options.settingsFile = config / "calendar.conf";
    options.accessRecordFile = config / "calendar-access";

    PromptSettings prompt;
    prompt.command = nonEmptyVariable(lookup, "TOLLVANE_CALENDAR_PROMPT");
    // Either display variable counts as a graphical session. The prompt chain built from these
    // settings is what consent_ receives for asking about access.
    prompt.graphicalSession = nonEmptyVariable(lookup, "DISPLAY").has_value() ||
                              nonEmptyVariable(lookup, "WAYLAND_DISPLAY").has_value();
    options.prompt = makePromptChain(std::move(prompt));
    return options;
}

// settings_ and consent_ read options_ after the move into it. That works only while options_ is
// declared before them, since members are initialised in declaration order. createRoot runs on
// every construction but returns at once when the root already exists.
VdirStore::VdirStore(VdirStoreOptions options)
    : options_(std::move(options)),
      settings_(readStoreSettings(options_.settingsFile)),
      consent_(options_.accessRecordFile, options_.prompt) {
    createRoot(options_.root);
}

VdirStore::~VdirStore() = default;

AuthorizationStatus VdirStore::authorizationStatus(EntityType type) {
    return consent_.status(type);
}

void VdirStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
    consent_.request(type, std::move(completion));
}

// The entity type is ignored, so events and reminders see the same collections. Each is marked
// writable or not from the directory permissions and the settings' read-only set.
std::vector<Calendar> VdirStore::calendars(EntityType /*type*/) {
    return listCollections(options_.root, settings_.readOnly);
}

// Searches a fresh listing linearly. An id that names no current collection, such as a default
// whose directory was removed, gives nullopt.
std::optional<Calendar> VdirStore::collectionWithId(const std::string& id) {
    for (auto& calendar : calendars(EntityType::event)) {
        if (calendar.id == id) return calendar;
    }
    return std::nullopt;
}

std::optional<Calendar> VdirStore::defaultCalendarForNewEvents() {
    return collectionWithId(settings_.defaultCalendar);
}

std::optional<Calendar> VdirStore::defaultCalendarForNewReminders() {
    return collectionWithId(settings_.defaultReminderList);
}

// Collection ids are directory names under the root, so joining one back gives the directory
// listCollections found.
fs::path VdirStore::collectionPath(const Calendar& calendar) const {
    return options_.root / calendar.id;
}

std::vector<fs::path> VdirStore::itemFiles(const Calendar& calendar) const {
    return listItemFiles(collectionPath(calendar));
}

std::vector<Event> VdirStore::events(Instant start, Instant end) {
    struct Item {
        const Calendar* calendar;
        fs::path file;
        std::optional<std::string> text;  // read, and possibly in the range
    };
    // items holds raw pointers into collections, which outlives every use of them in this method.
    const std::vector<Calendar> collections = calendars(EntityType::event);
    std::vector<Item> items;
    for (const auto& calendar : collections) {
        for (auto& file : itemFiles(calendar))
            items.push_back({&calendar, std::move(file), {}});
    }

    // Reading and skimming the files is most of the work and needs no shared state, so
    // other threads do it, in batches taken in store order; this thread parses the few
    // that may matter with libical as they become ready, in store order.
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[items.size()]());
    // Shared cursor: each fetch_add claims the next 32 indexes. With 130 items the batches start
    // at 0, 32, 64, 96 and 128, the last holding two, and a claim at or past the end stops that
    // reader.
    std::atomic<std::size_t> nextBatch{0};
    constexpr std::size_t batch = 32;
    // Every item gets its ready flag set, whether its file was unreadable, skimmed out or kept;
    // only kept items carry text. The release store pairs with the acquire wait below so the text
    // stored first is visible, and notify_one wakes the calling thread if it is already waiting on
    // that flag.
    const auto readSome = [&] {
        for (std::size_t first; (first = nextBatch.fetch_add(batch)) < items.size();) {
            for (std::size_t i = first; i < std::min(first + batch, items.size()); ++i) {
                auto text = readFile(items[i].file);
                if (text && mayOverlap(*text, start, end)) items[i].text = std::move(text);
                ready[i].store(true, std::memory_order_release);
                ready[i].notify_one();
            }
        }
    };
    // Below 128 items no threads start. Otherwise there is one reader per hardware thread, at
    // least one when the count is reported as 0, and at most 8.
    const std::size_t readers =
        items.size() < 4 * batch
            ? 0
            : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    std::vector<std::jthread> threads;  // joined before `items` goes away
    for (std::size_t n = 0; n < readers; ++n)
        threads.emplace_back(readSome);
    // Without readers the calling thread reads everything first, so the wait below never blocks.
    if (readers == 0) readSome();

    std::vector<Event> found;
    OccurrenceLister lister(start, end);
    // Items are taken strictly in index order, so one slow early file holds back later ready ones
    // but the result order stays fixed. Each text is dropped once parsed.
    for (std::size_t i = 0; i < items.size(); ++i) {
        ready[i].wait(false, std::memory_order_acquire);
        if (items[i].text) {
            lister.append(*items[i].text, *items[i].calendar, found);
            items[i].text.reset();
        }
    }
    return found;
}

}  // namespace tollvane::calendar
