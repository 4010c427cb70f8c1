// The watchdog over the agent, as a service manager's watchdog does for services: an agent
// that has answered healthily and then stays silent while it still runs is hung.
#pragma once

#include <chrono>
#include <optional>

namespace tollvane::menubar {

// Follows one agent process at a time. Times are on the scheduler's monotonic clock. Main
// thread only.
class AgentWatchdog {
  public:
    // How long an agent that has answered healthily may go without a healthy answer.
    static constexpr std::chrono::minutes kSilenceLimit{5};
    // How long a hung agent gets to end after SIGTERM before it is sent SIGKILL.
    static constexpr std::chrono::seconds kKillDelay{10};

    // A new agent process runs; it has not answered yet, so it may be starting slowly.
    void agentStarted();
    // The agent gave a healthy answer at `now`. Ignored while a hung agent is being stopped.
    void agentAnswered(std::chrono::milliseconds now);
    // The agent process has ended.
    void agentExited();

    // True, once per process, when the running agent answered healthily once and has not
    // since `kSilenceLimit` before `now`: the caller then stops it. Never true for an agent
    // that has not yet answered.
    bool hung(std::chrono::milliseconds now);

    // Between a true `hung` and the agent's exit.
    bool stopping() const { return stopping_; }

  private:
    bool running_ = false;
    bool stopping_ = false;
    std::optional<std::chrono::milliseconds> lastAnswer_;
};

}  // namespace tollvane::menubar
