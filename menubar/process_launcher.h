// Launching the agent as a child process, behind an interface so that tests can script it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>

#include "agent_process.h"

namespace tollvane::menubar {

struct LaunchRequest {
    QString program;  // absolute path; PATH is not searched
    QStringList arguments;
    QProcessEnvironment environment;
    // File that both output streams are appended to through one shared descriptor. Empty, or
    // not openable for writing: the child inherits the launcher's own output streams.
    QString outputFile;
};

class ProcessLauncher {
  public:
    // Called once on the main thread with the exit status: the exit code, or the number of the
    // signal that ended the process.
    using ExitHandler = std::function<void(int exitStatus)>;

    struct Result {
        std::shared_ptr<AgentProcess> process;  // set on success
        QString error;                          // readable reason on failure
    };

    virtual ~ProcessLauncher() = default;
    // Starts the process and returns once it runs or has failed to start. `onExit` is called
    // only for a process that started, and not after its handle has been destroyed.
    // The child starts with default signal dispositions and an empty signal mask, whatever the
    // launching process ignores or blocks; standard input and working directory are inherited.
    virtual Result launch(const LaunchRequest& request, ExitHandler onExit) = 0;
};

// QProcess-based launcher; use on the main thread, with a running Qt event loop for exits.
class QtProcessLauncher : public ProcessLauncher {
  public:
    QtProcessLauncher();
    Result launch(const LaunchRequest& request, ExitHandler onExit) override;

    // Whether `pid` is a process this launcher started whose exit it has not yet collected:
    // nothing else may wait for it.
    bool manages(qint64 pid) const;

  private:
    std::shared_ptr<std::set<qint64>> running_;
};

}  // namespace tollvane::menubar
