// The handle the App keeps on the agent process it launched last.
#pragma once

namespace tollvane::menubar {

// A launched agent process, running or already ended. Used on the main thread only.
//
// Destroying a handle must leave the process alone: it neither waits for it nor stops it,
// so that replacing or dropping a handle never kills an agent.
class AgentProcess {
  public:
    virtual ~AgentProcess() = default;

    // Asks the process to end (SIGTERM) without waiting for it. Harmless on a process that
    // has already ended.
    virtual void terminate() = 0;

    // Ends the process at once (SIGKILL). Harmless on a process that has already ended.
    virtual void kill() = 0;

    // The process id, or 0 when unknown.
    virtual long long pid() const = 0;

    // After the process has ended: whether a signal ended it (its exit status is then the
    // signal's number) rather than its own exit.
    virtual bool endedBySignal() const = 0;
};

}  // namespace tollvane::menubar
