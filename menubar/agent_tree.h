// The processes that belong to the agent: the agent itself and whatever it started, even
// after they have left it (a daemon that forks twice and lets its parent end).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <chrono>
#include <functional>

namespace tollvane::menubar {

// Main thread only.
class AgentTree {
  public:
    virtual ~AgentTree() = default;

    // Sends `signalNumber` to every live process of the tree; returns how many there were.
    virtual int signalAll(int signalNumber) = 0;

    // Collects the exit of ended processes that were left to this process. Cheap when there
    // are none: call it freely.
    virtual void reap() = 0;

    // Waits until no live process of the tree is left, for at most `limit`, reaping on the
    // way; true when none is left. Blocks the calling thread.
    virtual bool waitUntilEmpty(std::chrono::milliseconds limit) = 0;
};

// The tree as the kernel's process table shows it. Making one makes this process the reaper
// of its descendants' orphans (PR_SET_CHILD_SUBREAPER): a process the agent leaves behind
// stays below this process instead of going to init. A process belongs to the tree when it
// descends from this process and it, or a process between it and this one, has the entry
// `marker` (e.g. "TOLLVANE_PARENT_PID=1234") in its environment, as every agent is started
// with. Processes this one starts otherwise (a browser opener) carry no marker and are
// left alone.
class ProcAgentTree : public AgentTree {
  public:
    // `ownedElsewhere` tells which of this process's children another part of it waits for
    // (the process launcher's): their exits are left to it.
    ProcAgentTree(QByteArray marker, std::function<bool(pid_t)> ownedElsewhere);

    int signalAll(int signalNumber) override;
    void reap() override;
    bool waitUntilEmpty(std::chrono::milliseconds limit) override;

  private:
    QByteArray marker_;
    std::function<bool(pid_t)> ownedElsewhere_;
};

}  // namespace tollvane::menubar
