// The calendar store on a vdir: the directory layout that khal, todoman and vdirsyncer
// share. Each subdirectory of the root is a collection, serving as both a calendar and a
// reminder list; each *.ics file in it is one item.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/calendar_store.h"
#include "store/consent.h"
#include "store/environment.h"
#include "store/file_system.h"
#include "store/store_consent.h"
#include "store/store_settings.h"
#include "store/vdir/listing_index.h"

namespace tollvane::calendar {

struct VdirStoreOptions {
    std::filesystem::path root;              // the directory holding the collections
    std::filesystem::path settingsFile;      // calendar.conf; may be missing
    std::filesystem::path accessRecordFile;  // calendar-access
    std::shared_ptr<ConsentPrompt> prompt;   // asks the user; none: nobody can be asked
    // What listings learnt about the items, kept between runs; none: every listing reads
    // the whole store.
    std::shared_ptr<ListingIndexStorage> index;
    // Whether listings pass over the items that the skim shows cannot hold what is asked
    // for (see itemSpan, mayHoldTodo). Off only to check the skim: every item is parsed.
    bool skim = true;
    // Every file and the clock are reached through this.
    std::shared_ptr<FileSystem> files = std::make_shared<SystemFileSystem>();
    // Whether `root` is the default one, made on first use; a root the user named must exist.
    bool defaultRoot = false;
};

// The locations of a run: root $TOLLVANE_CALENDAR_DIR, else $XDG_DATA_HOME/tollvane/calendars,
// else ~/.local/share/tollvane/calendars; settings and access record in
// $XDG_CONFIG_HOME/tollvane (default ~/.config/tollvane); the prompt chain from
// TOLLVANE_CALENDAR_PROMPT, DISPLAY and WAYLAND_DISPLAY, with the consent dialog found
// relative to `executable` (none when empty); the listing index in $XDG_CACHE_HOME/tollvane
// (default ~/.cache/tollvane). Empty variables count as unset. The
// root is the default one unless TOLLVANE_CALENDAR_DIR names it.
// TOLLVANE_CALENDAR_SKIM=off, for tests only, turns the skim off.
VdirStoreOptions vdirStoreOptionsFromEnvironment(const EnvironmentLookup& lookup,
                                                 const std::filesystem::path& executable = {});

class VdirStore final : public CalendarStore {
  public:
    // Reads the settings file once. Throws std::runtime_error, naming it, when the root is
    // not the default one and does not exist; nothing is created then.
    //
    // The default root, when it does not exist yet, is created by the first call that reads
    // or writes items (so not before the run was granted access), with the collections
    // "calendar" (Calendar) and "reminders" (Reminders); an existing root is never populated.
    // The creation is atomic: other runs see no root or the whole new one. A root that cannot
    // be created reads as one that cannot be read.
    explicit VdirStore(VdirStoreOptions options);
    // Withdraws a question to the user still open, so no dialog outlives the run, and stops
    // and joins a reminder fetch still running.
    ~VdirStore() override;

    AuthorizationStatus authorizationStatus(EntityType type) override;
    // Asks through the prompt on a thread of its own and records a yes or a no.
    void requestFullAccess(EntityType type, std::function<void(bool)> completion) override;

    // The maximumListedEvents earliest occurrences overlapping [start, end) of every
    // collection's events, earliest first; among those starting together, collections in
    // store order, files in name order. Files that cannot be read or parsed are skipped.
    // Throws std::runtime_error, saying so, when the root cannot be read.
    std::vector<Event> events(Instant start, Instant end) override;
    // Throws std::runtime_error, on the calling thread, when the root cannot be read. Reads
    // on a thread of its own, which the store stops and joins when it is destroyed (the
    // completion is then not called). One fetch at a time.
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override;

    // The collections of the root (see openCollections in vdir_walk.h), read-only as the settings
    // say, that serve as calendars or reminder lists for new items (see servesAs): a collection of
    // to-dos only is no calendar, one of events only no reminder list. Reads the item files
    // of each collection until what it holds settles that.
    std::vector<Calendar> calendars(EntityType type) override;
    // Reads the item files only of the collections that `accept` takes, in store order,
    // until one serves as `type`.
    std::optional<Calendar> firstCalendar(
        EntityType type, const std::function<bool(const Calendar&)>& accept) override;
    // The collection the settings name, opened directly: the rest of the store is not read.
    std::optional<Calendar> defaultCalendarForNewEvents() override;
    std::optional<Calendar> defaultCalendarForNewReminders() override;

    // A save into a collection that this store has just answered with (firstCalendar, a
    // default) takes that answer; another is looked at afresh.
    SaveResult saveEvent(const NewEvent& event) override;
    SaveResult saveReminder(const NewReminder& reminder) override;

  private:
    // Creates the default root when it does not exist yet, once per store.
    void prepareRoot();
    // The directory of a collection, from its id.
    std::filesystem::path collectionPath(const Calendar& calendar) const;
    // The collection with this id as it is now, when it serves as `type`; none otherwise.
    std::optional<Calendar> collectionWithId(const std::string& id, EntityType type);
    // `calendar`, remembered as what this store answered for new items of `type`.
    std::optional<Calendar> answered(std::optional<Calendar> calendar, EntityType type);
    // The collection `id` for a save: the answer given before, else as it is now.
    std::optional<Calendar> collectionToSaveInto(const std::string& id, EntityType type);

    VdirStoreOptions options_;
    StoreSettings settings_;
    StoreConsent consent_;
    bool rootPrepared_ = false;
    std::atomic<bool> stopping_{false};  // tells the reminder fetch to end
    std::thread fetch_;
    // What this store answered for new items, by collection id and type. A run makes one
    // choice and one save a moment apart: the save need not read the store again.
    std::map<std::pair<std::string, EntityType>, Calendar> answered_;
};

}  // namespace tollvane::calendar
