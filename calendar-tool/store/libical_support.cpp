#include "store/libical_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "store/content_lines.h"

namespace tollvane::calendar {

void setUpLibical() {
    static const bool done = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)done;
}

namespace {

// Hands libical's parser the lines of a text a piece at a time, as its own string reader
// does, but looks for a line's end only within the piece: libical's reader searches the rest
// of the whole line for every piece, which makes a long line cost the square of its length.
struct PieceSource {
    const char* next;
    const char* end;
};

char* nextPiece(char* out, size_t size, void* data) {
    auto* source = static_cast<PieceSource*>(data);
    if (source->next == source->end || size < 2) return nullptr;
    const size_t room = std::min(size - 1, static_cast<size_t>(source->end - source->next));
    const auto* newline = static_cast<const char*>(std::memchr(source->next, '\n', room));
    const size_t length =
        newline != nullptr ? static_cast<size_t>(newline - source->next) + 1 : room;
    std::memcpy(out, source->next, length);
    out[length] = '\0';
    source->next += length;
    return out;
}

}  // namespace

IcalComponent parseComponent(std::string_view text) {
    setUpLibical();
    const std::optional<std::string> lines = essentialContentLines(text);
    if (!lines) return nullptr;
    PieceSource source{lines->data(), lines->data() + lines->size()};
    icalparser* parser = icalparser_new();
    if (parser == nullptr) return nullptr;
    icalparser_set_gen_data(parser, &source);
    IcalComponent root(icalparser_parse(parser, nextPiece));
    icalparser_free(parser);
    return root;
}

std::optional<std::string> componentText(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

}  // namespace tollvane::calendar
