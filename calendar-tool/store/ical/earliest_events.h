// Collecting the earliest-starting events of a listing while it runs, so that a wide range
// never holds every occurrence it finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// Where a listing puts the occurrences it finds.
class OccurrenceSink {
  public:
    virtual ~OccurrenceSink() = default;
    // The latest start an occurrence can have and still be taken. Never grows, so a listing
    // need not look at occurrences starting later.
    virtual Instant bound() const { return Instant::max(); }
    virtual void add(Event event) = 0;
};

// Keeps the `limit` earliest-starting events of those added; among events that start
// together, those of the lowest item number (see startItem), and among those of one item the
// first added. Items may be added in any order: which events are kept does not depend on
// it. Not thread-safe.
class EarliestEvents final : public OccurrenceSink {
  public:
    explicit EarliestEvents(std::size_t limit) : limit_(limit) {}

    // Events added from now on belong to item `number` (0 until this is called).
    void startItem(std::uint64_t number) { item_ = number; }

    // Whether an event of the current item starting at `start`, added now, would be kept (for
    // the moment: later additions may push it out). Once this is false for a start, it stays
    // false for it.
    bool admits(Instant start) const {
        if (kept_.size() < limit_) return true;
        if (limit_ == 0) return false;
        const Entry& latest = kept_.front();
        return start < latest.event.startDate ||
               (start == latest.event.startDate && item_ < latest.item);
    }

    // The latest start that an event of the current item can still be admitted with
    // (Instant::max() until the limit is met); every later start is refused from now on.
    Instant bound() const override;
    // The same for an event of any item, whatever its number.
    Instant boundForAnyItem() const;

    void add(Event event) override;

    // The events kept, earliest start first, ties by item, then in the order they were added.
    std::vector<Event> take() &&;

  private:
    struct Entry {
        Event event;
        std::uint64_t item;
        std::uint64_t order;
    };
    static bool later(const Entry& a, const Entry& b);

    std::size_t limit_;
    std::uint64_t item_ = 0;
    std::uint64_t added_ = 0;
    std::vector<Entry> kept_;  // a heap with the latest-ranking entry at the front
};

}  // namespace tollvane::calendar
