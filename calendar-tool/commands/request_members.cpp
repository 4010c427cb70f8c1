/*
 * Reads typed members from a request object. A non-object request, a missing key or the wrong JSON
 * type gives none or false instead of throwing.
 */
#include "commands/request_members.h"

namespace tollvane::calendar {

std::optional<std::string> textMember(const nlohmann::json& request, const std::string& key) {
    if (!request.is_object()) return std::nullopt;
    auto found = request.find(key);
    if (found == request.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> nonEmptyTextMember(const nlohmann::json& request,
                                              const std::string& key) {
    auto text = textMember(request, key);
    // An empty text is treated like an absent member, so callers' defaults and value_or("") apply.
    if (text && text->empty()) return std::nullopt;
    return text;
}

bool flagMember(const nlohmann::json& request, const std::string& key) {
    if (!request.is_object()) return false;
    auto found = request.find(key);
    if (found == request.end()) return false;
    const nlohmann::json& value = *found;
    if (value.is_boolean()) return value.get<bool>();
    // Unsigned is tested before signed because non-negative integers are tagged unsigned; for
    // example, 1 and 1.0 give true, while 0, 2 and -1 give false.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
    if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
    if (value.is_number_float()) return value.get<double>() == 1.0;
    return false;
}

}  // namespace tollvane::calendar
