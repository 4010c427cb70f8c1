// The run of one tollvane-calendar command: the store, the wire-date formatter and the
// arguments (made in that order), the operations every command shares (fail, out, input,
// date, access) and the dispatch on the command name over a table of commands (the tool's
// own are in commands.h, which builds on this header).
#pragma once

#include <chrono>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/calendar_store.h"
#include "wire_date.h"

namespace tollvane::calendar {

// How long a run waits for the store's answers on other threads.
struct WaitLimits {
    std::chrono::milliseconds accessRequest{std::chrono::seconds{120}};
    std::chrono::milliseconds reminderFetch{std::chrono::seconds{60}};
};

class CalendarHelper;

// One command: its name on the command line and its body, which ends with exactly one
// helper.out(...) or helper.fail(...).
struct Command {
    std::string_view name;
    void (*body)(CalendarHelper& helper);
};

class CalendarHelper {
  public:
    // `store`, `in` and `out` are borrowed and must outlive the helper. `args` is the whole
    // command line: element 0 the program, element 1 the command, then its arguments.
    CalendarHelper(CalendarStore& store, std::vector<std::string> args, std::istream& in,
                   std::ostream& out, WaitLimits limits = {});

    // Runs the command of `commands` that args()[1] names and writes exactly one JSON
    // document and a line feed to the output ("usage" without a command, "unknown command"
    // for a name not in `commands`). Returns the exit status: 0 success, 1 failure, 3 access
    // refused. Never throws: every failure, including unexpected exceptions from libraries,
    // becomes an error reply here.
    int run(std::span<const Command> commands);

    // Ends the command with the error reply {"error": text} and `status`. Never returns.
    [[noreturn]] void fail(const std::string& text, int status = 1);

    // Writes `reply` as compact UTF-8 JSON and a line feed. Invalid UTF-8 in texts is
    // replaced by U+FFFD. A command calls it once, as its last step.
    void out(const nlohmann::json& reply);

    // Reads the input to its end and parses it as one JSON object. Empty, unparsable or
    // non-object input gives the empty object; nothing is reported.
    nlohmann::json input();

    // The instant of `request`[member]: none when the member is absent or not a text, else
    // its first 16 user-perceived characters parsed as a wire date (so trailing seconds or
    // zone designators are dropped, not applied).
    std::optional<Instant> date(const nlohmann::json& request, const std::string& member) const;

    // Whether the user lets this program use `type`: answered from the recorded status when
    // that settles it, else by asking the store and waiting for the answer at most
    // limits().accessRequest. No answer in time counts as no. Blocks the calling thread.
    bool access(EntityType type);

    CalendarStore& store() { return store_; }
    const WireDateFormatter& fmt() const { return fmt_; }
    const std::vector<std::string>& args() const { return args_; }
    const WaitLimits& limits() const { return limits_; }

  private:
    struct Failure {
        std::string text;
        int status;
    };

    CalendarStore& store_;
    WireDateFormatter fmt_;
    std::vector<std::string> args_;
    std::istream& in_;
    std::ostream& out_;
    WaitLimits limits_;
};

}  // namespace tollvane::calendar
