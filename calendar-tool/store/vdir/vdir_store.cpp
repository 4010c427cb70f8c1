/*
 * Builds the store's options from the environment and serves calendars and events from collections
 * under one root directory. The calendars(), firstCalendar(), collectionWithId() and events()
 * methods first call prepareRoot(), which creates a default root holding two collections when that
 * root is missing. Calendars found by firstCalendar() or the default-calendar lookups are
 * remembered in answered_, so collectionToSaveInto() can return them without opening the
 * collection again. events() gives scanItems a filter and a consumer that share an atomic bound,
 * so that items which cannot start early enough to be kept are skipped.
 */
#include "store/vdir/vdir_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "store/file_util.h"
#include "store/ical/earliest_events.h"
#include "store/ical/event_listing.h"
#include "store/vdir/item_scan.h"
#include "store/vdir/vdir_walk.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

fs::path homeDirectory(const EnvironmentLookup& lookup) {
    // HOME wins when it is set and non-empty. Otherwise the password entry of the real user id is
    // used, and "/" is the last resort.
    if (auto home = nonEmptyVariable(lookup, "HOME")) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// Whether `path` is missing, as opposed to there but perhaps unreadable.
bool isMissing(FileSystem& files, const fs::path& path) {
    struct stat info {};
    // Only ENOENT or ENOTDIR count as missing. Any other failure, such as EACCES, is treated as
    // present, so no root is built over it.
    return files.statAt(AT_FDCWD, path.c_str(), info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Builds the first-use root beside its final place and renames it there, so that a run
// sees either no root or the complete one, and of two runs that race only one wins.
void createRoot(FileSystem& files, const fs::path& root) {
    if (!isMissing(files, root)) return;
    std::error_code error;
    // The error is ignored: if the parent cannot be made, the mkdir below fails and nothing is
    // built.
    fs::create_directories(root.parent_path(), error);
    std::random_device random;
    const fs::path building =
        root.parent_path() / ("." + root.filename().string() + "." + std::to_string(random()));
    if (files.mkdir(building.c_str(), 0700) != 0) return;
    const bool built = files.mkdir((building / "calendar").c_str(), 0700) == 0 &&
                       files.mkdir((building / "reminders").c_str(), 0700) == 0 &&
                       writeNewFile(files, building / "calendar" / "displayname", "Calendar\n") &&
                       writeNewFile(files, building / "reminders" / "displayname", "Reminders\n");
    // When building or the rename fails, the partial build is removed and whatever is at the root
    // is left as it was.
    if (!built || files.rename(building.c_str(), root.c_str()) != 0)
        fs::remove_all(building, error);
}

}  // namespace

VdirStoreOptions vdirStoreOptionsFromEnvironment(const EnvironmentLookup& lookup,
                                                 const fs::path& executable) {
    VdirStoreOptions options;
    const fs::path home = homeDirectory(lookup);
    // A root named by TOLLVANE_CALENDAR_DIR is taken as given and must already exist (see the
    // constructor). Only the XDG_DATA_HOME and home fallbacks set defaultRoot, which allows
    // creating the root.
    if (auto dir = nonEmptyVariable(lookup, "TOLLVANE_CALENDAR_DIR")) {
        options.root = *dir;
    } else if (auto data = nonEmptyVariable(lookup, "XDG_DATA_HOME")) {
        options.root = fs::path(*data) / "tollvane" / "calendars";
        options.defaultRoot = true;
    } else {
        options.root = home / ".local" / "share" / "tollvane" / "calendars";
        options.defaultRoot = true;
    }
    const fs::path config =
        fs::path(
            nonEmptyVariable(lookup, "XDG_CONFIG_HOME").value_or((home / ".config").string())) /
        "tollvane";
    options.settingsFile = config / "calendar.conf";
    options.accessRecordFile = config / "calendar-access";

    PromptSettings prompt;
    prompt.command = nonEmptyVariable(lookup, "TOLLVANE_CALENDAR_PROMPT");
    // The session counts as graphical when either DISPLAY or WAYLAND_DISPLAY is non-empty.
    prompt.graphicalSession = nonEmptyVariable(lookup, "DISPLAY").has_value() ||
                              nonEmptyVariable(lookup, "WAYLAND_DISPLAY").has_value();
    // Dialog candidates are only looked up when the executable's path is known.
    if (!executable.empty()) prompt.dialogCandidates = consentDialogCandidates(executable);
    prompt.recordFile = options.accessRecordFile;
    prompt.home = home;
    options.prompt = makePromptChain(std::move(prompt));

    const fs::path cache =
        nonEmptyVariable(lookup, "XDG_CACHE_HOME").value_or((home / ".cache").string());
    // The index file is derived from both the cache directory and the store root, so two roots
    // never share an index.
    options.index =
        std::make_shared<SqliteListingIndex>(SqliteListingIndex::fileFor(cache, options.root));
    // Skimming stays on unless the variable is exactly "off".
    options.skim = lookup("TOLLVANE_CALENDAR_SKIM") != "off";
    return options;
}

VdirStore::VdirStore(VdirStoreOptions options)
    : options_(std::move(options)),
      settings_(readStoreSettings(*options_.files, options_.settingsFile)),
      consent_(options_.accessRecordFile, options_.prompt, options_.files) {
    // A missing root is an error only for a user-named root; default roots are created later by
    // prepareRoot.
    if (!options_.defaultRoot && isMissing(*options_.files, options_.root)) {
        throw std::runtime_error("The calendar folder " + options_.root.string() +
                                 " does not exist.");
    }
}

VdirStore::~VdirStore() {
    stopping_.store(true);
    if (fetch_.joinable()) fetch_.join();
}

void VdirStore::prepareRoot() {
    if (rootPrepared_) return;
    // The flag is set before createRoot runs, so a failed creation is not retried by this store.
    rootPrepared_ = true;
    if (options_.defaultRoot) createRoot(*options_.files, options_.root);
}

AuthorizationStatus VdirStore::authorizationStatus(EntityType type) {
    return consent_.status(type);
}

void VdirStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
    consent_.request(type, std::move(completion));
}

std::vector<Calendar> VdirStore::calendars(EntityType type) {
    prepareRoot();
    FileSystem& files = *options_.files;
    std::vector<Calendar> serving;
    const auto collections = openCollections(files, options_.root, /*allItems=*/false);
    if (!collections) return serving;
    for (const CollectionDirectory& collection : *collections) {
        // A Calendar is built only for collections whose content serves the requested type.
        if (servesAs(type, collectionContent(files, collection, type))) {
            serving.push_back(calendarOf(files, collection, settings_.readOnly));
        }
    }
    return serving;
}

std::optional<Calendar> VdirStore::firstCalendar(
    EntityType type, const std::function<bool(const Calendar&)>& accept) {
    prepareRoot();
    FileSystem& files = *options_.files;
    const auto collections = openCollections(files, options_.root, /*allItems=*/false);
    if (!collections) return std::nullopt;
    for (const CollectionDirectory& collection : *collections) {
        // The Calendar is built before the test because accept judges it. Thanks to &&, the
        // content check runs only for accepted collections.
        Calendar calendar = calendarOf(files, collection, settings_.readOnly);
        if (accept(calendar) && servesAs(type, collectionContent(files, collection, type))) {
            return answered(std::move(calendar), type);
        }
    }
    return std::nullopt;
}

std::optional<Calendar> VdirStore::collectionWithId(const std::string& id, EntityType type) {
    prepareRoot();
    FileSystem& files = *options_.files;
    const auto collection = openCollectionWithId(files, options_.root, id);
    if (!collection || !servesAs(type, collectionContent(files, *collection, type))) {
        return std::nullopt;
    }
    return calendarOf(files, *collection, settings_.readOnly);
}

std::optional<Calendar> VdirStore::answered(std::optional<Calendar> calendar, EntityType type) {
    // insert_or_assign replaces an earlier answer for the same id and type, so the latest one is
    // used for saving.
    if (calendar) answered_.insert_or_assign({calendar->id, type}, *calendar);
    return calendar;
}

std::optional<Calendar> VdirStore::collectionToSaveInto(const std::string& id, EntityType type) {
    // On a miss the fresh lookup is returned but not recorded in answered_.
    if (auto known = answered_.find({id, type}); known != answered_.end()) return known->second;
    return collectionWithId(id, type);
}

std::optional<Calendar> VdirStore::defaultCalendarForNewEvents() {
    return answered(collectionWithId(settings_.defaultCalendar, EntityType::event),
                    EntityType::event);
}

std::optional<Calendar> VdirStore::defaultCalendarForNewReminders() {
    return answered(collectionWithId(settings_.defaultReminderList, EntityType::reminder),
                    EntityType::reminder);
}

fs::path VdirStore::collectionPath(const Calendar& calendar) const {
    return options_.root / calendar.id;
}

std::vector<Event> VdirStore::events(Instant start, Instant end) {
    prepareRoot();
    // Only the earliest occurrences are kept, and an item that cannot start before the latest
    // one kept is neither read nor parsed. Items are taken by where they can start, earliest
    // first, so that the latest one kept falls as early as it can; ties between events that
    // start together go by the items' store order, whatever order they are taken in.
    EarliestEvents found(maximumListedEvents);
    // The bound starts at the largest Instant, so every overlapping item is wanted until found
    // holds enough events. After each item it falls to found.boundForAnyItem(). A stale relaxed
    // read only lets an extra item through, and consume then tests it again.
    std::atomic<Instant::rep> bound{Instant::max().time_since_epoch().count()};
    const auto mayBeKept = [&](const ItemSpan& span) {
        // With skimming off, every item is read and parsed whatever its span.
        if (!options_.skim) return true;
        return span.overlaps(start, end) &&
               span.earliest.time_since_epoch().count() <= bound.load(std::memory_order_relaxed);
    };
    OccurrenceLister lister(start, end);
    std::map<const CollectionDirectory*, SharedCalendar> calendars;
    ItemScanRequest request;
    // This filter is applied to summaries before items are read. consume repeats the test because
    // the bound may have fallen meanwhile.
    request.wanted = [&](const ItemSummary& summary) { return mayBeKept(summary.span); };
    request.orderBy = [](const ItemSummary& summary) {
        return static_cast<std::int64_t>(summary.span.earliest.time_since_epoch().count());
    };
    request.consume = [&](ScannedItem& item) {
        if (!mayBeKept(item.summary.span)) return;
        // Keyed by collection address, so each collection's Calendar is built once, on its first
        // kept item, and shared by its events.
        SharedCalendar& calendar = calendars[&item.collection];
        if (!calendar) {
            calendar = std::make_shared<const Calendar>(
                calendarOf(*options_.files, item.collection, settings_.readOnly));
        }
        // The item's store position is given before its events are appended, so found can rank
        // ties by it.
        found.startItem(item.position);
        lister.append(item.text, calendar, found);
        bound.store(found.boundForAnyItem().time_since_epoch().count(), std::memory_order_relaxed);
    };
    // A false result means the root could not be read, and the listing fails with an exception.
    if (!scanItems(*options_.files, options_.root, options_.index.get(), request,
                   settings_.indexFromItems)) {
        throw std::runtime_error(unreadableRootSentence(options_.root));
    }
    return std::move(found).take();
}

}  // namespace tollvane::calendar
