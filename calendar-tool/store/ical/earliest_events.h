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
// together, those added first. Not thread-safe.
class EarliestEvents final : public OccurrenceSink {
  public:
    explicit EarliestEvents(std::size_t limit) : limit_(limit) {}

    // Whether an event starting at `start`, added now, would be kept (for the moment: later
    // additions may push it out). Once this is false for a start, it stays false for it.
    bool admits(Instant start) const {
        return kept_.size() < limit_ || (limit_ > 0 && start < kept_.front().event.startDate);
    }

    // The latest start that can still be admitted (Instant::max() until the limit is met);
    // every later start is refused from now on.
    Instant bound() const override;

    void add(Event event) override;

    // The events kept, earliest start first, ties in the order they were added.
    std::vector<Event> take() &&;

  private:
    struct Entry {
        Event event;
        std::uint64_t order;
    };
    static bool later(const Entry& a, const Entry& b);

    std::size_t limit_;
    std::uint64_t added_ = 0;
    std::vector<Entry> kept_;  // a heap with the latest-starting entry at the front
};

}  // namespace tollvane::calendar
