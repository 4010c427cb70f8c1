// Running one command of the tool in-process, on a given store and standard input.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CalendarHelper.h"
#include "commands.h"

namespace tollvane::calendar::testkit {

struct CommandRun {
    int status = -1;
    nlohmann::json reply;
    bool inputConsumed = false;  // standard input was read to its end
};

inline CommandRun runCommand(CalendarStore& store, const std::string& command,
                             const std::string& input, WaitLimits limits = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    CalendarHelper helper(store, {"tollvane-calendar", command}, in, out, limits);
    CommandRun run;
    run.status = helper.run(toolCommands);
    run.reply = nlohmann::json::parse(out.str());
    run.inputConsumed = in.peek() == std::char_traits<char>::eof();
    return run;
}

inline nlohmann::json error(const std::string& text) {
    return {{"error", text}};
}

}  // namespace tollvane::calendar::testkit
