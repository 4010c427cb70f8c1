/*
 * Runs one command: run finds the entry of the table whose name equals args_[1], calls its body,
 * and turns every Failure thrown by fail, and any std::exception, into a single {"error": ...}
 * line and an exit status. Commands read their request through input and date and write their one
 * reply through out. access answers a permission from the store's recorded status, or else asks
 * the store and waits on a semaphore that it shares with the completion through a shared pointer.
 */
#include "CalendarHelper.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <iterator>
#include <memory>
#include <semaphore>
#include <utility>

namespace tollvane::calendar {
namespace {

// Shared by access() and the store's completion, which may run after access() has given
// up waiting: whoever is last frees it, and a late write changes nothing anybody reads.
struct AccessAnswer {
    std::atomic<bool> granted{false};
    std::binary_semaphore answered{0};
};

}  // namespace

CalendarHelper::CalendarHelper(CalendarStore& store, std::vector<std::string> args,
                               std::istream& in, std::ostream& out, WaitLimits limits)
    : store_(store), fmt_(), args_(std::move(args)), in_(in), out_(out), limits_(limits) {}

int CalendarHelper::run(std::span<const Command> commands) {
    try {
        // fail throws, so find_if never runs with fewer than two arguments: an empty or
        // one-element args_ gives the "usage" reply and status 1.
        if (args_.size() < 2) fail("usage");
        // The first entry with a matching name wins, so if two entries share a name only the
        // earlier one can ever run.
        const auto command = std::find_if(commands.begin(), commands.end(),
                                          [&](const Command& c) { return c.name == args_[1]; });
        if (command == commands.end()) fail("unknown command");
        command->body(*this);
        return 0;
    } catch (const Failure& failure) {
        out({{"error", failure.text}});
        return failure.status;
    } catch (const std::exception& error) {
        out({{"error", error.what()}});
        return 1;
    }
}

void CalendarHelper::fail(const std::string& text, int status) {
    throw Failure{text, status};
}

void CalendarHelper::out(const nlohmann::json& reply) {
    // An indent of -1 keeps the reply on one line, and the replace handler stops dump from
    // throwing on invalid UTF-8; the flush hands the line to the reader right away.
    out_ << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out_.flush();
}

nlohmann::json CalendarHelper::input() {
    // This reads to end of stream, so the call blocks until the writer closes its end.
    const std::string body{std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>()};
    // With exceptions off, a parse error gives a discarded value; like an array or a number, it is
    // not an object and falls through to the empty object.
    nlohmann::json request = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return nlohmann::json::object();
    return request;
}

std::optional<Instant> CalendarHelper::date(const nlohmann::json& request,
                                            const std::string& member) const {
    const auto found = request.find(member);
    if (found == request.end() || !found->is_string()) return std::nullopt;
    return fmt_.parse(firstCharacters(found->get_ref<const std::string&>(), 16));
}

bool CalendarHelper::access(EntityType type) {
    switch (store_.authorizationStatus(type)) {
        case AuthorizationStatus::fullAccess:
            return true;
        case AuthorizationStatus::restricted:
        case AuthorizationStatus::denied:
            return false;
        // Every other status falls through to asking the store.
        default:
            break;
    }
    // Both this call and the completion own it, so a completion that runs after the wait has timed
    // out still writes into live memory.
    auto answer = std::make_shared<AccessAnswer>();
    store_.requestFullAccess(type, [answer](bool granted) {
        answer->granted.store(granted);
        answer->answered.release();
    });
    (void)answer->answered.try_acquire_for(limits_.accessRequest);
    return answer->granted.load();
}

}  // namespace tollvane::calendar
