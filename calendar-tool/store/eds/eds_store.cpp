#include "store/eds/eds_store.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "store/ical/event_listing.h"
#include "store/ical/reminder_listing.h"
#include "store/new_item.h"
#include "store/store_consent.h"

namespace tollvane::calendar {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

template <typename T>
GObjectPtr<T> share(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes a GLib-allocated text.
std::string takeText(gchar* text) {
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// Gives up a conversation with EDS after `limit`: the watcher cancels the cancellable that
// every call of the conversation is passed, which ends a call waiting for its answer.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(adopt(g_cancellable_new())),
          watcher_([cancellable = share(cancellable_.get()), limit](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any stopped;
              std::unique_lock lock(mutex);
              stopped.wait_for(lock, stop, limit, [] { return false; });
              if (!stop.stop_requested()) g_cancellable_cancel(cancellable.get());
          }) {}

    GCancellable* cancellable() const { return cancellable_.get(); }

  private:
    GObjectPtr<GCancellable> cancellable_;
    std::jthread watcher_;  // stopped and joined first
};

// The one place where GLib errors become this tool's sentences.
std::string reasonOf(const GError* error) {
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "";
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "unknown error" : reason;
}

bool timedOut(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

[[noreturn]] void throwUnavailable(const GError* error) {
    if (timedOut(error)) throw StoreUnavailable("Evolution Data Server did not answer in time.");
    throw StoreUnavailable("Evolution Data Server cannot be reached: " + reasonOf(error) + ".");
}

std::string saveErrorSentence(const GError* error) {
    if (timedOut(error)) return "Evolution Data Server did not answer in time.";
    if (g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_PERMISSION_DENIED)) {
        return "The calendar is read-only.";
    }
    if (g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_OUT_OF_SYNC) ||
        g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_REPOSITORY_OFFLINE)) {
        return "The item could not be saved: the calendar is offline.";
    }
    return "The item could not be saved: " + reasonOf(error) + ".";
}

std::string unansweredWriteSentence(EntityType type, const std::string& uid) {
    return std::string("Evolution Data Server did not answer in time; the ") +
           (type == EntityType::event ? "event" : "reminder") + " may still be saved (id " + uid +
           ").";
}

const char* extensionOf(EntityType type) {
    return type == EntityType::event ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
}

ECalClientSourceType clientTypeOf(EntityType type) {
    return type == EntityType::event ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS
                                     : E_CAL_CLIENT_SOURCE_TYPE_TASKS;
}

// EDS's time-range test, in UTC, widened by two days on either side: EDS reads floating
// times in a zone of its own, while the shared expansion code reads them in the process's
// zone and keeps exactly what overlaps the range.
std::string timeRangeQuery(Instant start, Instant end) {
    const auto iso = [](Instant instant) {
        const LocalDateTime utc = utcFromInstant(instant);
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.year, utc.month, utc.day,
                      utc.hour, utc.minute, utc.second);
        return std::string(text);
    };
    constexpr std::chrono::days slack{2};
    return "(occur-in-time-range? (make-time \"" + iso(start - slack) + "\") (make-time \"" +
           iso(end + slack) + "\"))";
}

struct ComponentList {
    GSList* list = nullptr;
    ~ComponentList() { g_slist_free_full(list, g_object_unref); }
};

bool isRecurring(ICalComponent* component) {
    for (ICalPropertyKind kind :
         {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_RECURRENCEID_PROPERTY}) {
        if (i_cal_component_count_properties(component, kind) > 0) return true;
    }
    return false;
}

// Every TZID parameter of the component's properties.
void collectZoneIds(ICalComponent* component, std::set<std::string>& ids) {
    for (auto property = adopt(i_cal_component_get_first_property(component, I_CAL_ANY_PROPERTY));
         property;
         property = adopt(i_cal_component_get_next_property(component, I_CAL_ANY_PROPERTY))) {
        if (auto parameter =
                adopt(i_cal_property_get_first_parameter(property.get(), I_CAL_TZID_PARAMETER))) {
            if (const char* id = i_cal_parameter_get_tzid(parameter.get())) ids.insert(id);
        }
    }
}

Calendar calendarOf(ESource* source, EClient* client) {
    const char* name = e_source_get_display_name(source);
    return {e_source_get_uid(source), name != nullptr ? name : "", !e_client_is_readonly(client)};
}

// The components of one UID that are of `kind`, borrowed.
std::vector<ICalComponent*> ofKind(const std::vector<GObjectPtr<ICalComponent>>& components,
                                   ICalComponentKind kind) {
    std::vector<ICalComponent*> found;
    for (const auto& component : components)
        if (i_cal_component_isa(component.get()) == kind) found.push_back(component.get());
    return found;
}

// Calls for whole series under way at once: they overlap their round trips to EDS, which
// answers them side by side.
constexpr std::size_t parallelSeriesCalls = 4;

// Components grouped by UID, groups in UID order.
using Groups = std::map<std::string, std::vector<GObjectPtr<ICalComponent>>>;

// One source with its client, and what was learned of it during this run.
struct Connection {
    SharedCalendar calendar;
    GObjectPtr<ECalClient> client;
    std::map<std::string, std::string> zoneTexts;  // TZID → VTIMEZONE text; empty: unknown

    // The VTIMEZONE text of `id` as this calendar keeps it, or EDS's built-in zone of that
    // name; empty when EDS knows neither (the expansion code then asks the zone database).
    const std::string& zoneText(const std::string& id, GCancellable* cancellable) {
        auto [place, added] = zoneTexts.try_emplace(id);
        if (!added) return place->second;
        ICalTimezone* zone = nullptr;  // owned by the client
        if (e_cal_client_get_timezone_sync(client.get(), id.c_str(), &zone, cancellable, nullptr) &&
            zone != nullptr) {
            if (auto component = adopt(i_cal_timezone_get_component(zone))) {
                place->second = takeText(i_cal_component_as_ical_string(component.get()));
            }
        }
        return place->second;
    }

    // One iCalendar object holding `components` (one series, or one to-do) and the
    // VTIMEZONEs they name, as an item file of the vdir store would.
    std::string itemText(const std::vector<ICalComponent*>& components, GCancellable* cancellable) {
        std::set<std::string> ids;
        for (ICalComponent* component : components)
            collectZoneIds(component, ids);
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tollvane//EDS//EN\r\n";
        for (const auto& id : ids)
            text += zoneText(id, cancellable);
        for (ICalComponent* component : components)
            text += takeText(i_cal_component_as_ical_string(component));
        text += "END:VCALENDAR\r\n";
        return text;
    }

    // The components that `query` selects, grouped by UID, groups in UID order.
    Groups componentsByUid(const std::string& query, GCancellable* cancellable) {
        ComponentList found;
        ErrorPtr error;
        GError* raw = nullptr;
        if (!e_cal_client_get_object_list_sync(client.get(), query.c_str(), &found.list,
                                               cancellable, &raw)) {
            error.reset(raw);
            if (timedOut(raw)) throwUnavailable(raw);
            return {};
        }
        Groups groups;
        for (GSList* node = found.list; node != nullptr; node = node->next) {
            auto* component = static_cast<ICalComponent*>(node->data);
            const char* uid = i_cal_component_get_uid(component);
            groups[uid != nullptr ? uid : ""].push_back(share(component));
        }
        return groups;
    }

    // Replaces the group of each of `uids` with every component EDS keeps for that UID: the
    // whole series. One call per UID is the cheapest way EDS offers (a query naming many
    // UIDs tests each of them against every item of the calendar); up to
    // parallelSeriesCalls of them are under way at once. A UID whose call fails keeps its
    // group; throws StoreUnavailable when time ran out.
    void fetchWholeSeries(const std::vector<std::string>& uids, Groups& groups,
                          GCancellable* cancellable) {
        std::vector<std::optional<std::vector<GObjectPtr<ICalComponent>>>> fetched(uids.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> outOfTime{false};
        const auto fetchSome = [&] {
            for (std::size_t i = next++; i < uids.size(); i = next++) {
                GSList* found = nullptr;
                GError* raw = nullptr;
                if (!e_cal_client_get_objects_for_uid_sync(client.get(), uids[i].c_str(), &found,
                                                           cancellable, &raw)) {
                    const ErrorPtr error(raw);
                    if (timedOut(raw)) outOfTime = true;
                    continue;
                }
                auto& series = fetched[i].emplace();
                for (GSList* node = found; node != nullptr; node = node->next) {
                    series.push_back(share(e_cal_component_get_icalcomponent(
                        static_cast<ECalComponent*>(node->data))));
                }
                e_client_util_free_object_slist(found);
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (std::size_t n = 1; n < std::min(uids.size(), parallelSeriesCalls); ++n)
                helpers.emplace_back(fetchSome);
            fetchSome();
        }
        if (outOfTime) throw StoreUnavailable("Evolution Data Server did not answer in time.");
        for (std::size_t i = 0; i < uids.size(); ++i) {
            if (fetched[i]) groups[uids[i]] = std::move(*fetched[i]);
        }
    }
};

// Every incomplete VTODO of `lists`, lists in the given order, items by UID. A list that
// cannot be opened is passed over; throws StoreUnavailable when time runs out.
std::vector<Reminder> incompleteReminders(const std::vector<GObjectPtr<ESource>>& lists,
                                          GCancellable* cancellable) {
    std::vector<Reminder> found;
    for (const auto& source : lists) {
        GError* error = nullptr;
        EClient* client = e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                                    static_cast<guint32>(-1), cancellable, &error);
        if (client == nullptr) {
            ErrorPtr owned(error);
            if (timedOut(error)) throwUnavailable(error);
            continue;
        }
        Connection connection;
        connection.client = adopt(E_CAL_CLIENT(client));
        connection.calendar = std::make_shared<const Calendar>(calendarOf(source.get(), client));
        for (const auto& [uid, components] : connection.componentsByUid("#t", cancellable)) {
            const auto todos = ofKind(components, I_CAL_VTODO_COMPONENT);
            if (todos.empty()) continue;
            for (auto& reminder :
                 readIncompleteReminders(connection.itemText(todos, cancellable))) {
                found.push_back({connection.calendar, std::move(reminder.title), reminder.due});
            }
        }
    }
    return found;
}

}  // namespace

struct EdsStore::Impl {
    EdsStoreOptions options;
    StoreConsent consent;
    GObjectPtr<ESourceRegistry> registry;
    std::map<std::pair<std::string, EntityType>, std::unique_ptr<Connection>> connections;
    // The reminder fetch; stopped (its calls cancelled) and joined first when the store ends.
    std::jthread fetcher;

    explicit Impl(EdsStoreOptions given)
        : options(std::move(given)),
          consent(options.accessRecordFile, options.prompt, options.files) {
        Deadline deadline(options.callLimit);
        GError* error = nullptr;
        registry = adopt(e_source_registry_new_sync(deadline.cancellable(), &error));
        if (!registry) {
            ErrorPtr owned(error);
            throwUnavailable(error);
        }
    }

    // The enabled sources of `type` in store order.
    std::vector<GObjectPtr<ESource>> sources(EntityType type) const {
        std::vector<GObjectPtr<ESource>> found;
        GList* list = e_source_registry_list_enabled(registry.get(), extensionOf(type));
        for (GList* node = list; node != nullptr; node = node->next)
            found.push_back(adopt(static_cast<ESource*>(node->data)));
        g_list_free(list);
        const auto key = [](const GObjectPtr<ESource>& source) {
            const char* name = e_source_get_display_name(source.get());
            return std::pair<std::string, std::string>(name != nullptr ? name : "",
                                                       e_source_get_uid(source.get()));
        };
        std::stable_sort(found.begin(), found.end(),
                         [&](const auto& a, const auto& b) { return key(a) < key(b); });
        return found;
    }

    // The source's client, connected once per run. Connecting does not wait for a remote
    // backend to come online: an offline account serves what EDS has cached. None when the
    // source cannot be opened; throws StoreUnavailable when time ran out.
    Connection* connect(ESource* source, EntityType type, GCancellable* cancellable) {
        const std::string uid = e_source_get_uid(source);
        auto& slot = connections[{uid, type}];
        if (slot) return slot.get();
        GError* error = nullptr;
        EClient* client = e_cal_client_connect_sync(source, clientTypeOf(type),
                                                    static_cast<guint32>(-1), cancellable, &error);
        if (client == nullptr) {
            ErrorPtr owned(error);
            if (timedOut(error)) throwUnavailable(error);
            return nullptr;
        }
        slot = std::make_unique<Connection>();
        slot->client = adopt(E_CAL_CLIENT(client));
        slot->calendar = std::make_shared<const Calendar>(calendarOf(source, client));
        return slot.get();
    }

    std::vector<Connection*> connectAll(EntityType type, GCancellable* cancellable) {
        std::vector<Connection*> found;
        for (const auto& source : sources(type)) {
            if (Connection* connection = connect(source.get(), type, cancellable)) {
                found.push_back(connection);
            }
        }
        return found;
    }

    // Whether `source` (may be null) is an enabled calendar or task list of `type`.
    bool serves(ESource* source, EntityType type) const {
        return source != nullptr && e_source_has_extension(source, extensionOf(type)) &&
               e_source_registry_check_enabled(registry.get(), source);
    }

    std::optional<Calendar> defaultOf(EntityType type) {
        auto source = adopt(type == EntityType::event
                                ? e_source_registry_ref_default_calendar(registry.get())
                                : e_source_registry_ref_default_task_list(registry.get()));
        if (!serves(source.get(), type)) return std::nullopt;
        Deadline deadline(options.callLimit);
        if (Connection* connection = connect(source.get(), type, deadline.cancellable())) {
            return *connection->calendar;
        }
        return std::nullopt;
    }
};

namespace {

ICalComponent* firstChild(ICalComponent* parent, ICalComponentKind kind) {
    return i_cal_component_get_first_component(parent, kind);
}

// A new item's way into EDS: the calendar's client, through which its zones and then the
// item itself are created, all within one deadline.
class EdsItemTransport final : public ItemTransport {
  public:
    explicit EdsItemTransport(EdsStore::Impl& store) : store_(store) {}

    SaveTarget open(EntityType type, const std::string& calendarId) override {
        deadline_.emplace(store_.options.callLimit);
        auto source =
            adopt(e_source_registry_ref_source(store_.registry.get(), calendarId.c_str()));
        if (!store_.serves(source.get(), type)) return SaveTarget::missing;
        connection_ = store_.connect(source.get(), type, deadline_->cancellable());
        if (connection_ == nullptr) return SaveTarget::unopenable;
        return saveTargetOf(*connection_->calendar);
    }

    SaveResult write(EntityType type, const std::string& uid, const std::string& text) override {
        GCancellable* cancellable = deadline_->cancellable();
        auto item = adopt(i_cal_component_new_from_string(text.c_str()));
        const ICalComponentKind kind =
            type == EntityType::event ? I_CAL_VEVENT_COMPONENT : I_CAL_VTODO_COMPONENT;
        auto component = item ? adopt(firstChild(item.get(), kind)) : nullptr;
        if (!component) return {std::nullopt, itemNotMade};

        // The zones first: the event names them, and a zone stored without its event is no
        // item.
        for (auto zoneComponent = adopt(firstChild(item.get(), I_CAL_VTIMEZONE_COMPONENT));
             zoneComponent; zoneComponent = adopt(i_cal_component_get_next_component(
                                item.get(), I_CAL_VTIMEZONE_COMPONENT))) {
            // The zone takes the component it is given; the item keeps its own.
            auto zone = adopt(i_cal_timezone_new());
            auto definition = adopt(i_cal_component_clone(zoneComponent.get()));
            GError* error = nullptr;
            if (!i_cal_timezone_set_component(zone.get(), definition.get()) ||
                !e_cal_client_add_timezone_sync(connection_->client.get(), zone.get(), cancellable,
                                                &error)) {
                ErrorPtr owned(error);
                return {std::nullopt, saveErrorSentence(error)};
            }
        }
        gchar* storedUid = nullptr;
        GError* error = nullptr;
        if (!e_cal_client_create_object_sync(connection_->client.get(), component.get(),
                                             E_CAL_OPERATION_FLAG_NONE, &storedUid, cancellable,
                                             &error)) {
            ErrorPtr owned(error);
            // The item was sent: EDS may store it once it answers again, under this UID.
            if (timedOut(error)) return {std::nullopt, unansweredWriteSentence(type, uid)};
            return {std::nullopt, saveErrorSentence(error)};
        }
        std::string stored = takeText(storedUid);
        return {stored.empty() ? uid : stored, {}};
    }

  private:
    EdsStore::Impl& store_;
    std::optional<Deadline> deadline_;  // from open() on
    Connection* connection_ = nullptr;  // owned by the store
};

}  // namespace

EdsStore::EdsStore(EdsStoreOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

EdsStore::~EdsStore() = default;

AuthorizationStatus EdsStore::authorizationStatus(EntityType type) {
    return impl_->consent.status(type);
}

void EdsStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
    impl_->consent.request(type, std::move(completion));
}

std::vector<Event> EdsStore::events(Instant start, Instant end) {
    Deadline deadline(impl_->options.callLimit);
    GCancellable* cancellable = deadline.cancellable();
    std::vector<Event> found;
    OccurrenceLister lister(start, end);
    for (Connection* connection : impl_->connectAll(EntityType::event, cancellable)) {
        auto groups = connection->componentsByUid(timeRangeQuery(start, end), cancellable);
        // EDS answers a time range with the master and those overrides that touch it; an
        // override moved out of the range must still replace its occurrence, so a series
        // comes whole. An event that is neither a series nor part of one needs nothing more.
        std::vector<std::string> series;
        for (const auto& [uid, components] : groups) {
            if (std::any_of(components.begin(), components.end(),
                            [](const auto& component) { return isRecurring(component.get()); })) {
                series.push_back(uid);
            }
        }
        connection->fetchWholeSeries(series, groups, cancellable);
        for (const auto& [uid, components] : groups) {
            const auto items = ofKind(components, I_CAL_VEVENT_COMPONENT);
            if (!items.empty()) {
                lister.append(connection->itemText(items, cancellable), connection->calendar,
                              found);
            }
        }
    }
    return found;
}

void EdsStore::fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) {
    // The worker has its own connections and the registry reference keeps what it uses
    // alive; the store joins it, so it never outlives the run.
    if (impl_->fetcher.joinable()) impl_->fetcher.join();
    impl_->fetcher = std::jthread([registry = share(impl_->registry.get()),
                                   lists = impl_->sources(EntityType::reminder),
                                   limit = impl_->options.callLimit,
                                   completion = std::move(completion)](std::stop_token stop) {
        try {
            Deadline deadline(limit);
            GCancellable* cancellable = deadline.cancellable();
            std::stop_callback giveUp(stop, [cancellable] { g_cancellable_cancel(cancellable); });
            std::vector<Reminder> found = incompleteReminders(lists, cancellable);
            // A zone asked for in vain would give wrong due times: no answer instead.
            if (g_cancellable_is_cancelled(cancellable)) return;
            completion(std::move(found));
        } catch (...) {
            // EDS failed or did not answer in time: no answer, so the caller's wait ends
            // without one.
        }
    });
}

std::vector<Calendar> EdsStore::calendars(EntityType type) {
    Deadline deadline(impl_->options.callLimit);
    std::vector<Calendar> found;
    for (Connection* connection : impl_->connectAll(type, deadline.cancellable()))
        found.push_back(*connection->calendar);
    return found;
}

std::optional<Calendar> EdsStore::defaultCalendarForNewEvents() {
    return impl_->defaultOf(EntityType::event);
}

std::optional<Calendar> EdsStore::defaultCalendarForNewReminders() {
    return impl_->defaultOf(EntityType::reminder);
}

SaveResult EdsStore::saveEvent(const NewEvent& event) {
    EdsItemTransport transport(*impl_);
    return saveNewEvent(transport, event, *impl_->options.files);
}

SaveResult EdsStore::saveReminder(const NewReminder& reminder) {
    EdsItemTransport transport(*impl_);
    return saveNewReminder(transport, reminder, *impl_->options.files);
}

}  // namespace tollvane::calendar
