#include "store/libical_support.h"

#include <cstdlib>

namespace tollvane::calendar {

void setUpLibical() {
    static const bool done = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)done;
}

IcalComponent parseComponent(const std::string& text) {
    setUpLibical();
    return IcalComponent(icalparser_parse_string(text.c_str()));
}

std::optional<std::string> componentText(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

}  // namespace tollvane::calendar
