#include "store/akonadi/akonadi_store.h"

#include <Akonadi/Collection>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/Item>
#include <Akonadi/ItemCreateJob>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <Akonadi/Session>
#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <KCalendarCore/Todo>
#include <QCoreApplication>
#include <QDataStream>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "store/akonadi/kde_settings.h"
#include "store/akonadi/stored_payloads.h"
#include "store/file_util.h"
#include "store/ical/event_listing.h"
#include "store/ical/item_skim.h"
#include "store/ical/libical_support.h"
#include "store/ical/reminder_listing.h"
#include "store/new_item.h"
#include "store/store_consent.h"

namespace tollvane::calendar {
namespace {

using Clock = std::chrono::steady_clock;

const char notAnswering[] = "Akonadi did not answer in time.";

// A job this code owns: jobs are told not to delete themselves, so that their results can
// be read after the event loop that ran them has handled their deferred deletion.
struct JobDelete {
    void operator()(KJob* job) const { delete job; }
};
template <typename T>
using JobPtr = std::unique_ptr<T, JobDelete>;

template <typename T>
JobPtr<T> own(T* job) {
    job->setAutoDelete(false);
    return JobPtr<T>(job);
}

// One conversation with Akonadi (a listing, a save): all its jobs share one time limit.
class Conversation {
  public:
    explicit Conversation(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {}

    // Runs `jobs` (not yet started) until all have ended. When time runs out first, kills
    // those still running and throws StoreUnavailable.
    void wait(const std::vector<KJob*>& jobs) const {
        std::vector<bool> ended(jobs.size(), false);
        std::size_t pending = jobs.size();
        QEventLoop loop;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            QObject::connect(jobs[i], &KJob::result, &loop, [&, i] {
                ended[i] = true;
                if (--pending == 0) loop.quit();
            });
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (pending > 0 && left.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(static_cast<int>(left.count()));
            loop.exec();
        }
        if (pending == 0) return;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!ended[i]) jobs[i]->kill(KJob::Quietly);
        }
        throw StoreUnavailable(notAnswering);
    }

  private:
    Clock::time_point deadline_;
};

// The one place where Akonadi's errors become this tool's sentences.
std::string reasonOf(const KJob& job) {
    std::string reason = job.errorString().toStdString();
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.pop_back();
    return reason.empty() ? "unknown error" : reason;
}

QString mimeTypeOf(EntityType type) {
    return type == EntityType::event ? KCalendarCore::Event::eventMimeType()
                                     : KCalendarCore::Todo::todoMimeType();
}

// How fetched items carry their payloads: decoded by KDE's serializer plug-in into an
// incidence (KCalendarCore::Incidence::Ptr), or as the bytes stored (QByteArray).
enum class Payload { decoded, stored };

// Whether a stored payload is in KDE's binary form rather than iCalendar text, as KDE's
// serializer plug-in tells them apart.
bool isKdeBinary(const QByteArray& bytes) {
    QDataStream in(bytes);
    quint32 magic = 0;
    in >> magic;
    return in.status() == QDataStream::Ok &&
           magic == KCalendarCore::IncidenceBase::magicSerializationIdentifier();
}

bool writable(const Akonadi::Collection& collection) {
    return (collection.rights() & Akonadi::Collection::CanCreateItem) != 0;
}

// One collection and the calendar it is to this tool.
struct Source {
    Akonadi::Collection collection;
    SharedCalendar calendar;
};

// The zones KDE's library writes are made from the system's zone of the same name (the TZID),
// and less exactly than the zone database the expansion code then reads by that name: their
// definitions are left out.
std::string withoutZones(std::string text) {
    const auto zone = text.find("BEGIN:VTIMEZONE");
    if (zone != std::string::npos) text.resize(zone);
    return text;
}

// The incidences of one collection's items that are of `type`, by UID: a series with its
// overrides, each of which Akonadi keeps as an item of its own.
std::map<std::string, std::vector<KCalendarCore::Incidence::Ptr>> incidencesByUid(
    const Akonadi::Item::List& items, EntityType type) {
    const auto wanted = type == EntityType::event ? KCalendarCore::IncidenceBase::TypeEvent
                                                  : KCalendarCore::IncidenceBase::TypeTodo;
    std::map<std::string, std::vector<KCalendarCore::Incidence::Ptr>> groups;
    for (const Akonadi::Item& item : items) {
        if (!item.hasPayload<KCalendarCore::Incidence::Ptr>()) continue;
        auto incidence = item.payload<KCalendarCore::Incidence::Ptr>();
        if (!incidence || incidence->type() != wanted) continue;
        groups[incidence->uid().toStdString()].push_back(std::move(incidence));
    }
    return groups;
}

}  // namespace

struct AkonadiStore::Impl {
    AkonadiStoreOptions options;
    StoreConsent consent;
    std::unique_ptr<QCoreApplication> application;  // when the process had none
    std::unique_ptr<Akonadi::Session> session;
    KCalendarCore::ICalFormat format;
    std::thread delivery;  // hands a reminder fetch's answer over; joined by the store

    explicit Impl(AkonadiStoreOptions given)
        : options(std::move(given)),
          consent(options.accessRecordFile, options.prompt, options.files) {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "tollvane-calendar";
            static char* argv[] = {name, nullptr};
            application = std::make_unique<QCoreApplication>(argc, argv);
        }
        // One name per process: runs at the same time each have their own session.
        session = std::make_unique<Akonadi::Session>(
            "tollvane-calendar-" + QByteArray::number(QCoreApplication::applicationPid()));
    }

    ~Impl() {
        session.reset();
        application.reset();
    }

    // One iCalendar object holding `incidences` (one series, or one to-do), as an item file of
    // the vdir store would.
    std::string itemText(const std::vector<KCalendarCore::Incidence::Ptr>& incidences) {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tollvane//Akonadi//EN\r\n";
        for (const auto& incidence : incidences)
            text += withoutZones(format.toRawString(incidence).toStdString());
        text += "END:VCALENDAR\r\n";
        return text;
    }

    // Lists the events of one collection's items, given as iCalendar text, each series with
    // its overrides (items of their own): the events of the items taken are parsed and
    // gathered into one object per UID, in the items' order.
    //
    // An item is taken when it may meet the range (see itemSpan), and so is every item that
    // may share a UID with one taken (see uidValues), or whose UIDs only the parser can tell;
    // a UID whose items all lie far from the range lists nothing, so its items are passed
    // over unparsed, as the vdir store passes over its item files.
    void listEvents(const std::vector<std::string>& texts, const SharedCalendar& calendar,
                    Instant start, Instant end, OccurrenceLister& lister,
                    std::vector<Event>& found) {
        std::map<std::size_t, IcalComponent> taken;  // by item
        std::set<std::string, std::less<>> listed;   // the UIDs of the events taken
        const auto take = [&](std::size_t item) {
            IcalComponent& root = taken[item];
            root = parseComponent(texts[item]);
            if (!root) return;
            for (icalcomponent* event : componentsOf(root.get(), ICAL_VEVENT_COMPONENT)) {
                const char* uid = icalcomponent_get_uid(event);
                listed.insert(uid != nullptr ? uid : "");
            }
        };
        std::vector<std::pair<std::size_t, std::vector<std::string_view>>> waiting;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const ItemSpan span = itemSpan(texts[i]);
            if (span.earliest > span.latest) continue;  // no events
            auto uids = uidValues(texts[i]);
            if (!uids || span.overlaps(start, end)) {
                take(i);
            } else {
                waiting.emplace_back(i, std::move(*uids));
            }
        }
        // Taking an item may name more UIDs (an item may hold events of several).
        for (bool more = true; more;) {
            more = false;
            for (auto& [item, uids] : waiting) {
                if (taken.count(item) != 0) continue;
                const bool shares = listed.count("") != 0 ||
                                    std::any_of(uids.begin(), uids.end(),
                                                [&](auto uid) { return listed.count(uid) != 0; });
                if (!shares) continue;
                take(item);
                more = true;
            }
        }

        std::map<std::string, IcalComponent> series;
        for (const auto& [item, root] : taken) {
            if (!root) continue;
            // Zones are left behind: KDE writes them from the system's zone of the same name
            // (the TZID), and less exactly than the zone database the expansion then reads.
            for (icalcomponent* event : componentsOf(root.get(), ICAL_VEVENT_COMPONENT)) {
                icalcomponent_remove_component(root.get(), event);
                const char* uid = icalcomponent_get_uid(event);
                auto& group = series[uid != nullptr ? uid : ""];
                if (!group) group.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
                icalcomponent_add_component(group.get(), event);
            }
        }
        for (const auto& [uid, group] : series)
            lister.append(group.get(), calendar, found);
    }

    // The iCalendar text of every item, as Akonadi stores it (items fetched with
    // Payload::stored). Items stored in KDE's binary form, which its serializer writes when
    // told to, are fetched again, decoded, and written out by KDE's library. An item whose
    // payload cannot be had gives an empty text.
    std::vector<std::vector<std::string>> itemTexts(const std::vector<Akonadi::Item::List>& items,
                                                    const Conversation& talk) {
        std::vector<std::vector<std::string>> texts(items.size());
        std::map<Akonadi::Item::Id, std::string*> undecoded;
        Akonadi::Item::List again;
        for (std::size_t i = 0; i < items.size(); ++i) {
            texts[i].resize(items[i].size());
            for (int j = 0; j < items[i].size(); ++j) {
                const Akonadi::Item& item = items[i][j];
                if (!item.hasPayload<QByteArray>()) continue;
                const QByteArray bytes = item.payload<QByteArray>();
                if (isKdeBinary(bytes)) {
                    undecoded[item.id()] = &texts[i][j];
                    again.push_back(item);
                } else {
                    texts[i][j] = bytes.toStdString();
                }
            }
        }
        if (again.isEmpty()) return texts;
        auto job = own(new Akonadi::ItemFetchJob(again, session.get()));
        job->fetchScope().fetchFullPayload(true);
        talk.wait({job.get()});
        if (job->error() != 0) return texts;
        for (const Akonadi::Item& item : job->items()) {
            const auto text = undecoded.find(item.id());
            if (text == undecoded.end() || !item.hasPayload<KCalendarCore::Incidence::Ptr>())
                continue;
            if (const auto incidence = item.payload<KCalendarCore::Incidence::Ptr>())
                *text->second = itemText({incidence});
        }
        return texts;
    }

    // The collections of `type` in store order. Throws StoreUnavailable when Akonadi does
    // not answer.
    std::vector<Source> sources(EntityType type, const Conversation& talk) {
        auto job = own(new Akonadi::CollectionFetchJob(
            Akonadi::Collection::root(), Akonadi::CollectionFetchJob::Recursive, session.get()));
        job->fetchScope().setContentMimeTypes({mimeTypeOf(type)});
        talk.wait({job.get()});
        if (job->error() != 0) {
            throw StoreUnavailable("Akonadi cannot be reached: " + reasonOf(*job) + ".");
        }
        std::vector<Source> found;
        for (const Akonadi::Collection& collection : job->collections()) {
            if (!collection.contentMimeTypes().contains(mimeTypeOf(type)) ||
                collection.isVirtual() || !collection.enabled()) {
                continue;
            }
            found.push_back(
                {collection, std::make_shared<const Calendar>(Calendar{
                                 std::to_string(collection.id()),
                                 collection.displayName().toStdString(), writable(collection)})});
        }
        std::stable_sort(found.begin(), found.end(), [](const Source& a, const Source& b) {
            return std::pair(a.calendar->title, a.collection.id()) <
                   std::pair(b.calendar->title, b.collection.id());
        });
        return found;
    }

    // The items of every source with their payloads, all fetched at once; a collection
    // whose items cannot be fetched gives none.
    std::vector<Akonadi::Item::List> items(const std::vector<Source>& sources, Payload payload,
                                           const Conversation& talk) {
        std::vector<JobPtr<Akonadi::ItemFetchJob>> jobs;
        std::vector<KJob*> running;
        for (const Source& source : sources) {
            jobs.push_back(own(new Akonadi::ItemFetchJob(source.collection, session.get())));
            Akonadi::ItemFetchScope& scope = jobs.back()->fetchScope();
            scope.fetchFullPayload(true);
            scope.setAncestorRetrieval(Akonadi::ItemFetchScope::None);
            scope.setFetchModificationTime(false);
            scope.setFetchRemoteIdentification(false);
            scope.setFetchGid(false);
            running.push_back(jobs.back().get());
        }
        {
            // Payloads are read as they arrive, while the jobs run.
            std::optional<StoredPayloads> asStored;
            if (payload == Payload::stored) asStored.emplace();
            talk.wait(running);
        }
        std::vector<Akonadi::Item::List> found;
        for (const auto& job : jobs)
            found.push_back(job->error() == 0 ? job->items() : Akonadi::Item::List{});
        return found;
    }

    std::optional<Calendar> defaultOf(EntityType type) {
        Conversation talk(options.callLimit);
        const std::vector<Source> all = sources(type, talk);
        if (const auto id = kdeDefaultCalendarId(
                readFile(*options.files, options.kdeConfigDir / "calendarsupportrc")
                    .value_or(""))) {
            for (const Source& source : all) {
                if (source.collection.id() == *id) return *source.calendar;
            }
        }
        for (const Source& source : all) {
            if (source.calendar->allowsContentModifications) return *source.calendar;
        }
        return std::nullopt;
    }
};

namespace {

// A new item's way into Akonadi: its collection, and the create job that stores the item
// there, within one conversation.
class AkonadiItemTransport final : public ItemTransport {
  public:
    explicit AkonadiItemTransport(AkonadiStore::Impl& store) : store_(store) {}

    SaveTarget open(EntityType type, const std::string& calendarId) override {
        talk_.emplace(store_.options.callLimit);
        Akonadi::Collection::Id id = 0;
        try {
            id = std::stoll(calendarId);
        } catch (const std::exception&) {
            return SaveTarget::missing;
        }
        auto fetch = own(new Akonadi::CollectionFetchJob(
            Akonadi::Collection(id), Akonadi::CollectionFetchJob::Base, store_.session.get()));
        talk_->wait({fetch.get()});
        if (fetch->error() != 0 || fetch->collections().isEmpty() ||
            !fetch->collections().front().contentMimeTypes().contains(mimeTypeOf(type))) {
            return SaveTarget::missing;
        }
        collection_ = fetch->collections().front();
        return writable(collection_) ? SaveTarget::ready : SaveTarget::readOnly;
    }

    SaveResult write(EntityType type, const std::string& uid, const std::string& text) override {
        // The same text the other stores write, read by KDE's own parser with its zones.
        auto parsed = KCalendarCore::MemoryCalendar::Ptr::create(QTimeZone::utc());
        KCalendarCore::Incidence::Ptr incidence;
        if (store_.format.fromString(parsed, QString::fromStdString(text))) {
            incidence = type == EntityType::event
                            ? KCalendarCore::Incidence::Ptr(parsed->events().value(0))
                            : KCalendarCore::Incidence::Ptr(parsed->todos().value(0));
        }
        if (!incidence) return {std::nullopt, itemNotMade};

        Akonadi::Item item;
        item.setMimeType(incidence->mimeType());
        item.setPayload<KCalendarCore::Incidence::Ptr>(incidence);
        auto create = own(new Akonadi::ItemCreateJob(item, collection_, store_.session.get()));
        talk_->wait({create.get()});
        if (create->error() != 0) {
            return {std::nullopt, "The item could not be saved: " + reasonOf(*create) + "."};
        }
        return {uid, {}};
    }

  private:
    AkonadiStore::Impl& store_;
    std::optional<Conversation> talk_;  // from open() on
    Akonadi::Collection collection_;
};

}  // namespace

AkonadiStore::AkonadiStore(AkonadiStoreOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

AkonadiStore::~AkonadiStore() {
    if (impl_->delivery.joinable()) impl_->delivery.join();
}

AuthorizationStatus AkonadiStore::authorizationStatus(EntityType type) {
    return impl_->consent.status(type);
}

void AkonadiStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
    impl_->consent.request(type, std::move(completion));
}

std::vector<Event> AkonadiStore::events(Instant start, Instant end) {
    Conversation talk(impl_->options.callLimit);
    const std::vector<Source> sources = impl_->sources(EntityType::event, talk);
    const std::vector<std::vector<std::string>> texts =
        impl_->itemTexts(impl_->items(sources, Payload::stored, talk), talk);
    std::vector<Event> found;
    OccurrenceLister lister(start, end);
    for (std::size_t i = 0; i < sources.size(); ++i)
        impl_->listEvents(texts[i], sources[i].calendar, start, end, lister, found);
    return found;
}

void AkonadiStore::fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) {
    Conversation talk(impl_->options.callLimit);
    const std::vector<Source> sources = impl_->sources(EntityType::reminder, talk);
    const std::vector<Akonadi::Item::List> items = impl_->items(sources, Payload::decoded, talk);
    std::vector<Reminder> found;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        for (const auto& [uid, incidences] : incidencesByUid(items[i], EntityType::reminder)) {
            for (auto& reminder : readIncompleteReminders(impl_->itemText(incidences)))
                found.push_back({sources[i].calendar, std::move(reminder.title), reminder.due});
        }
    }
    if (impl_->delivery.joinable()) impl_->delivery.join();
    impl_->delivery =
        std::thread([completion = std::move(completion), found = std::move(found)]() mutable {
            completion(std::move(found));
        });
}

std::vector<Calendar> AkonadiStore::calendars(EntityType type) {
    Conversation talk(impl_->options.callLimit);
    std::vector<Calendar> found;
    for (const Source& source : impl_->sources(type, talk))
        found.push_back(*source.calendar);
    return found;
}

std::optional<Calendar> AkonadiStore::defaultCalendarForNewEvents() {
    return impl_->defaultOf(EntityType::event);
}

std::optional<Calendar> AkonadiStore::defaultCalendarForNewReminders() {
    return impl_->defaultOf(EntityType::reminder);
}

SaveResult AkonadiStore::saveEvent(const NewEvent& event) {
    AkonadiItemTransport transport(*impl_);
    return saveNewEvent(transport, event, *impl_->options.files);
}

SaveResult AkonadiStore::saveReminder(const NewReminder& reminder) {
    AkonadiItemTransport transport(*impl_);
    return saveNewReminder(transport, reminder, *impl_->options.files);
}

}  // namespace tollvane::calendar
