// Item payloads as Akonadi stores them, without decoding them into KDE's calendar objects.
//
// Akonadi hands every fetched payload to the serializer plug-in of the item's type, which for
// calendars reads the stored iCalendar text into a KCalendarCore incidence; a listing that
// wants iCalendar text would then write it out again. While a StoredPayloads lives, the
// process's items arrive instead with their payload as the bytes stored (a QByteArray
// payload: Akonadi::Item::payload<QByteArray>()). It replaces the plug-in look-up of the
// whole process, through Akonadi's public hook for that, so it is made only around a fetch,
// on the thread that talks to Akonadi, one at a time; saving needs the real plug-ins.
#pragma once

#include <memory>

class QObject;

namespace tollvane::calendar {

class StoredPayloads {
  public:
    StoredPayloads();
    ~StoredPayloads();  // puts back the usual plug-ins
    StoredPayloads(const StoredPayloads&) = delete;
    StoredPayloads& operator=(const StoredPayloads&) = delete;

  private:
    std::unique_ptr<QObject> reader_;
};

}  // namespace tollvane::calendar
