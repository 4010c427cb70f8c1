// Keeps the agent running: launches it from the bundle and relaunches it after every exit,
// with back-off, until the application quits; ends whatever the agent leaves behind.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "agent_process.h"
#include "agent_tree.h"
#include "agent_watchdog.h"
#include "process_launcher.h"
#include "scheduler.h"

namespace tollvane::menubar {

// Main thread only. References must outlive the supervisor.
class AgentSupervisor {
  public:
    struct Settings {
        // The supervisor's environment, passed on to the agent with its own entries set.
        QProcessEnvironment environment;
        // The application bundle: the runtime and the script are in its `resources`.
        QString bundlePath;
        // The data directory, which holds `agent.log`.
        QString home;
        // The supervisor's process id, for TOLLVANE_PARENT_PID.
        qint64 parentPid = 0;
    };

    // What the supervisor tells its owner: a launch failure for the status line, and lines
    // for the person who started the application (starts, exits, the watchdog's steps).
    struct Listener {
        std::function<void(const QString& reason)> launchFailed;
        std::function<void(const QString& line)> report;
    };

    // How long the processes an agent leaves behind get between SIGTERM and SIGKILL, when
    // the agent ends and when the application quits.
    static constexpr std::chrono::seconds kTreeGrace{5};

    AgentSupervisor(ProcessLauncher& launcher, Scheduler& scheduler, AgentTree& tree,
                    Settings settings, Listener listener);
    AgentSupervisor(const AgentSupervisor&) = delete;
    AgentSupervisor& operator=(const AgentSupervisor&) = delete;

    // One launch attempt, unless quitting. What an earlier agent left behind is killed first,
    // so one agent tree at most runs. A failure goes to `launchFailed` and is not retried.
    void start();

    // Quitting: no launch from now on; the agent and everything it started get SIGTERM.
    // Returns at once. Safe to call more than once.
    void stop();

    // After stop(): waits up to kTreeGrace for the agent's tree to end, then kills what is
    // left with SIGKILL. Blocks.
    void finishStopping();

    // The agent gave a healthy answer at `now`: the back-off starts again from its shortest.
    void answeredHealthily(std::chrono::milliseconds now);

    // On every poll tick: collects ended orphans, and stops a hung agent (SIGTERM now,
    // SIGKILL AgentWatchdog::kKillDelay later if it still runs), telling `report`.
    void tick();

    // The agent process launched last, kept after it has ended; replaced at each launch.
    const std::shared_ptr<AgentProcess>& process() const { return proc_; }
    // Agent exits since the last healthy answer.
    qint64 restarts() const { return restarts_; }
    bool quitting() const { return quitting_; }
    // The agent has ended since launch or since its last healthy answer.
    bool exitedSinceHealthy() const { return exitedSinceHealthy_; }
    // The last launch attempt failed.
    bool launchFailed() const { return launchFailed_; }

  private:
    void exited(int exitStatus);
    void report(const QString& line) const;

    ProcessLauncher& launcher_;
    Scheduler& scheduler_;
    AgentTree& tree_;
    Settings settings_;
    Listener listener_;
    AgentWatchdog watchdog_;
    std::shared_ptr<AgentProcess> proc_;
    qint64 restarts_ = 0;
    bool quitting_ = false;
    bool exitedSinceHealthy_ = false;
    bool launchFailed_ = false;
    // Counts launches, so that delayed work meant for one agent leaves the next alone.
    long generation_ = 0;
    // Guards the delayed work against a supervisor that has been destroyed.
    std::shared_ptr<AgentSupervisor*> alive_;
};

}  // namespace tollvane::menubar
