/*
 * Keeps a bounded heap of the earliest events. Entries rank by start, then item number, then order
 * added, and the heap's front is the entry that would be dropped first. add evicts that entry once
 * the limit is reached, and take sorts the heap into ascending order.
 */
#include "store/ical/earliest_events.h"

#include <algorithm>

namespace tollvane::calendar {

bool EarliestEvents::later(const Entry& a, const Entry& b) {
    if (a.event.startDate != b.event.startDate) return a.event.startDate < b.event.startDate;
    if (a.item != b.item) return a.item < b.item;
    return a.order < b.order;
}

Instant EarliestEvents::bound() const {
    if (kept_.size() < limit_) return Instant::max();
    if (limit_ == 0) return Instant::min();
    const Entry& latest = kept_.front();
    // An equal start is refused too unless its item ranks before the latest one kept.
    if (item_ < latest.item) return latest.event.startDate;
    // An equal start loses the tie to the front's item, which ranks no later than the current one,
    // so the bound steps back one second.
    return latest.event.startDate - std::chrono::seconds{1};
}

Instant EarliestEvents::boundForAnyItem() const {
    if (kept_.size() < limit_) return Instant::max();
    if (limit_ == 0) return Instant::min();
    return kept_.front().event.startDate;
}

void EarliestEvents::add(Event event) {
    if (!admits(event.startDate)) return;
    if (kept_.size() == limit_) {
        // Full: the latest-ranking entry is removed before the new one goes in. admits has already
        // shown that the new entry ranks earlier.
        std::pop_heap(kept_.begin(), kept_.end(), later);
        kept_.pop_back();
    }
    kept_.push_back({std::move(event), item_, added_++});
    std::push_heap(kept_.begin(), kept_.end(), later);
}

std::vector<Event> EarliestEvents::take() && {
    std::sort_heap(kept_.begin(), kept_.end(), later);
    std::vector<Event> events;
    events.reserve(kept_.size());
    for (Entry& entry : kept_)
        events.push_back(std::move(entry.event));
    kept_.clear();
    return events;
}

}  // namespace tollvane::calendar
