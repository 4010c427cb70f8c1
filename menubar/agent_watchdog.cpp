/*
 * Tracks whether one agent runs, when it last answered healthily, and whether it is being stopped;
 * hung trips after kSilenceLimit of silence, and agentStarted or agentExited resets all three.
 */
#include "agent_watchdog.h"

namespace tollvane::menubar {

void AgentWatchdog::agentStarted() {
    running_ = true;
    stopping_ = false;
    lastAnswer_.reset();
}

void AgentWatchdog::agentAnswered(std::chrono::milliseconds now) {
    if (running_ && !stopping_) lastAnswer_ = now;
}

void AgentWatchdog::agentExited() {
    running_ = false;
    stopping_ = false;
    lastAnswer_.reset();
}

bool AgentWatchdog::hung(std::chrono::milliseconds now) {
    if (!running_ || stopping_ || !lastAnswer_ || now - *lastAnswer_ < kSilenceLimit) {
        return false;
    }
    // Latches until the next agentStarted or agentExited, so later calls return false and answers
    // are ignored while the hung agent is being stopped.
    stopping_ = true;
    return true;
}

}  // namespace tollvane::menubar
