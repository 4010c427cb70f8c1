// The least a KDE program does to list a range of Akonadi's calendars, the yardstick of
// akonadi_bench.py: fetch every calendar's items with their payloads and expand them with
// KDE's own calendar library.
//
//   akonadi_bench_client <start> <end>     (ISO 8601 local times, e.g. 2024-05-06T00:00)
//
// Prints how many occurrences overlap the range: start before its end and end after its start.
#include <Akonadi/Collection>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/Item>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <KCalendarCore/Event>
#include <KCalendarCore/MemoryCalendar>
#include <KCalendarCore/OccurrenceIterator>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: akonadi_bench_client <start> <end>\n");
        return 2;
    }
    const QDateTime start = QDateTime::fromString(QString::fromUtf8(argv[1]), Qt::ISODate);
    const QDateTime end = QDateTime::fromString(QString::fromUtf8(argv[2]), Qt::ISODate);

    auto* collections = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                                        Akonadi::CollectionFetchJob::Recursive);
    collections->fetchScope().setContentMimeTypes({KCalendarCore::Event::eventMimeType()});
    if (!collections->exec()) return 1;

    auto calendar = KCalendarCore::MemoryCalendar::Ptr::create(QTimeZone::systemTimeZone());
    for (const Akonadi::Collection& collection : collections->collections()) {
        if (!collection.contentMimeTypes().contains(KCalendarCore::Event::eventMimeType())) {
            continue;
        }
        auto* items = new Akonadi::ItemFetchJob(collection);
        items->fetchScope().fetchFullPayload(true);
        if (!items->exec()) continue;
        for (const Akonadi::Item& item : items->items()) {
            if (!item.hasPayload<KCalendarCore::Incidence::Ptr>()) continue;
            const auto incidence = item.payload<KCalendarCore::Incidence::Ptr>();
            if (incidence->type() == KCalendarCore::IncidenceBase::TypeEvent) {
                calendar->addIncidence(incidence);
            }
        }
    }
    // KDE's iterator works in whole days and takes a series' occurrences by their start: it
    // yields every occurrence of the range's first and last days, and none of a series that
    // starts the day before and runs into the range. So it is asked from a day earlier (the
    // benchmark's events last a day at most), and its occurrences are counted only when they
    // overlap the range, all-day ones taken to the end of their last day (KDE's all-day ends
    // are inclusive): both programs then count the same occurrences.
    long count = 0;
    for (KCalendarCore::OccurrenceIterator it(*calendar, start.addDays(-1), end); it.hasNext();) {
        it.next();
        const QDateTime from = it.occurrenceStartDate();
        QDateTime to = it.occurrenceEndDate();
        if (it.incidence()->allDay()) to = to.addDays(1);
        if (from < end && (to > start || (to == from && from >= start))) ++count;
    }
    std::printf("%ld\n", count);
    return 0;
}
