// Reading the members of a request object as the writing commands do: a member that is
// absent and a member of the wrong type are treated alike.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tollvane::calendar {

// The member's text; none when it is absent or not a JSON text.
std::optional<std::string> textMember(const nlohmann::json& request, const std::string& key);

// The member's text when it is a non-empty JSON text; none otherwise.
std::optional<std::string> nonEmptyTextMember(const nlohmann::json& request,
                                              const std::string& key);

// True only for the JSON literal true or a JSON number equal to 1 (1, 1.0); false for
// everything else, texts that spell "true" included.
bool flagMember(const nlohmann::json& request, const std::string& key);

}  // namespace tollvane::calendar
