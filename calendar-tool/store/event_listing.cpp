#include "event_listing.h"

namespace tollvane::calendar {

bool appendOccurrences(std::string_view, const Calendar&, Instant, Instant, std::vector<Event>&) {
    return false;
}

}  // namespace tollvane::calendar
