#include "store/ical/earliest_events.h"

#include <algorithm>

namespace tollvane::calendar {

bool EarliestEvents::later(const Entry& a, const Entry& b) {
    if (a.event.startDate != b.event.startDate) return a.event.startDate < b.event.startDate;
    return a.order < b.order;
}

Instant EarliestEvents::bound() const {
    if (kept_.size() < limit_) return Instant::max();
    // Equal starts are refused too, as they would come after the one kept.
    if (limit_ == 0) return Instant::min();
    return kept_.front().event.startDate - std::chrono::seconds{1};
}

void EarliestEvents::add(Event event) {
    if (!admits(event.startDate)) return;
    if (kept_.size() == limit_) {
        std::pop_heap(kept_.begin(), kept_.end(), later);
        kept_.pop_back();
    }
    kept_.push_back({std::move(event), added_++});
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
