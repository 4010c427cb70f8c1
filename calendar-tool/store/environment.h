// The process environment as the store code reads it: through a lookup that tests replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tollvane::calendar {

// Looks a variable up; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The variable's value; none when it is unset or empty.
inline std::optional<std::string> nonEmptyVariable(const EnvironmentLookup& lookup,
                                                   const std::string& name) {
    auto value = lookup(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace tollvane::calendar
