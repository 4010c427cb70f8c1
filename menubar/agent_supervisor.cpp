/*
 * Keeps one agent process running. start launches node on the bundled agent script with a log
 * file; exited schedules a relaunch with back-off and signals leftover processes of the agent's
 * tree; tick reaps the tree and stops an agent the watchdog finds hung; stop followed by
 * finishStopping ends everything on quit. Exits reach the supervisor through the main event loop,
 * and every deferred callback holds only a weak pointer to alive_, so it does nothing once the
 * supervisor is gone. restarts_ drives the delay and is reset by answeredHealthily; generation_
 * counts launches so a stale delayed kill can tell a newer agent has started.
 */
#include "agent_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "agent_rules.h"
#include "data_directory.h"

namespace tollvane::menubar {

namespace {

// Creates an empty, private log file when nothing is at `path` yet. Failures are left to
// the launch, which then goes on without the log.
void createLogFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL leaves an existing log alone, so it is never replaced or truncated here.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);  // whatever the umask
    ::close(fd);
}

QString describeExit(int exitStatus, bool bySignal) {
    // For a signal exit the status holds the signal number, named with strsignal.
    if (!bySignal) return QStringLiteral("exited with status %1").arg(exitStatus);
    return QStringLiteral("was ended by signal %1 (%2)")
        .arg(exitStatus)
        .arg(QString::fromLocal8Bit(::strsignal(exitStatus)));
}

// How long to wait for the processes of an agent tree to go after SIGKILL.
constexpr std::chrono::seconds kKillWait{1};

}  // namespace

// alive_ holds the supervisor's own address; callbacks keep weak copies and lock them to find out
// whether it still exists.
AgentSupervisor::AgentSupervisor(ProcessLauncher& launcher, Scheduler& scheduler, AgentTree& tree,
                                 Settings settings, Listener listener)
    : launcher_(launcher),
      scheduler_(scheduler),
      tree_(tree),
      settings_(std::move(settings)),
      listener_(std::move(listener)),
      alive_(std::make_shared<AgentSupervisor*>(this)) {}

void AgentSupervisor::report(const QString& line) const {
    if (listener_.report) listener_.report(line);
}

void AgentSupervisor::start() {
    // Nothing is launched once stop has begun, not even by a restart already scheduled.
    if (quitting_) return;
    // Whatever the last agent left behind has had SIGTERM since it ended; one tree at most.
    if (const int left = tree_.signalAll(SIGKILL); left > 0) {
        report(QStringLiteral("killed %1 processes the last agent left behind").arg(left));
        // Waits at most kKillWait, so the new agent does not start beside the old tree.
        tree_.waitUntilEmpty(kKillWait);
    }

    const QDir resources(QDir(settings_.bundlePath).filePath(QStringLiteral("resources")));
    LaunchRequest request;
    request.program = resources.filePath(QStringLiteral("node"));
    request.arguments = {resources.filePath(QStringLiteral("app/dist/agent.js")),
                         QStringLiteral("--daemon")};
    request.environment =
        agentEnvironment(settings_.environment, settings_.bundlePath, settings_.parentPid);
    request.outputFile = dataFilePath(settings_.home, QStringLiteral("agent.log"));
    // Made before the launch, so the file already exists with mode 0600 when the agent's output
    // goes to it.
    createLogFile(request.outputFile);

    // The exit is only handed to the main loop here, and the supervisor may be gone by then.
    const std::weak_ptr<AgentSupervisor*> alive = alive_;
    // The launcher's callback only queues an invocation on the application object; exited runs
    // later in the main loop, with alive locked there.
    ProcessLauncher::Result launched = launcher_.launch(request, [alive](int exitStatus) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, exitStatus] {
                if (const auto self = alive.lock()) (*self)->exited(exitStatus);
            },
            Qt::QueuedConnection);
    });
    // Counted even when the launch fails, so a delayed SIGKILL from the previous exit no longer
    // applies.
    ++generation_;
    launchFailed_ = !launched.process;
    // A failed launch schedules no retry here; it goes only to the report line and the listener.
    if (launchFailed_) {
        const QString reason =
            QDir::toNativeSeparators(request.program) + QStringLiteral(": ") + launched.error;
        report(QStringLiteral("could not start the agent: ") + reason);
        if (listener_.launchFailed) listener_.launchFailed(reason);
        return;
    }
    // The previous agent's handle is replaced without being waited on or stopped.
    proc_ = std::move(launched.process);
    watchdog_.agentStarted();
    report(QStringLiteral("agent started (process %1)").arg(proc_->pid()));
}

void AgentSupervisor::exited(int exitStatus) {
    watchdog_.agentExited();
    exitedSinceHealthy_ = true;
    // proc_ still points at the ended agent here, so its pid and signal state describe this exit.
    const QString how = QStringLiteral("agent (process %1) ").arg(proc_ ? proc_->pid() : 0) +
                        describeExit(exitStatus, proc_ && proc_->endedBySignal());
    // While quitting only the exit is reported: no restart and no leftover cleanup, which stop and
    // finishStopping handle.
    if (quitting_) return report(how);

    // Uses the count before this exit: the first exit after a healthy reply waits 2^0 = 1 s, the
    // next 2 s, unless the status asks for the slow delay.
    const std::chrono::seconds delay(restartDelaySeconds(exitStatus, restarts_));
    ++restarts_;
    report(how + QStringLiteral("; starting it again in %1 s").arg(delay.count()));

    // What it left behind goes now; what does not go in time is killed before the next start.
    if (const int left = tree_.signalAll(SIGTERM); left > 0) {
        report(QStringLiteral("sent SIGTERM to %1 processes the agent left behind").arg(left));
        const std::weak_ptr<AgentSupervisor*> alive = alive_;
        // If a new start has happened since, generation_ differs and this kill is skipped; that
        // start has already sent SIGKILL to what was left.
        scheduler_.runAfter(kTreeGrace, [alive, generation = generation_] {
            const auto self = alive.lock();
            if (!self || (*self)->generation_ != generation) return;
            if (const int stayed = (*self)->tree_.signalAll(SIGKILL); stayed > 0) {
                (*self)->report(
                    QStringLiteral("killed %1 processes the last agent left behind").arg(stayed));
            }
        });
    }
    const std::weak_ptr<AgentSupervisor*> alive = alive_;
    // The relaunch runs even when leftovers remain, since start kills them first.
    scheduler_.runAfter(delay, [alive] {
        if (const auto self = alive.lock()) (*self)->start();
    });
}

void AgentSupervisor::stop() {
    // Set first, so an exit arriving after this point schedules no restart.
    quitting_ = true;
    if (proc_) proc_->terminate();
    tree_.signalAll(SIGTERM);
}

void AgentSupervisor::finishStopping() {
    // Returns early when the tree empties within kTreeGrace.
    if (tree_.waitUntilEmpty(kTreeGrace)) return;
    const int left = tree_.signalAll(SIGKILL);
    report(QStringLiteral("killed %1 agent processes that did not end within %2 s of SIGTERM")
               .arg(left)
               .arg(kTreeGrace.count()));
    tree_.waitUntilEmpty(kKillWait);
}

void AgentSupervisor::answeredHealthily(std::chrono::milliseconds now) {
    // A healthy answer resets the back-off, so the next exit restarts after 1 s again.
    restarts_ = 0;
    exitedSinceHealthy_ = false;
    watchdog_.agentAnswered(now);
}

void AgentSupervisor::tick() {
    // Ended processes of the tree are reaped on every tick, also while quitting.
    tree_.reap();
    if (quitting_ || !watchdog_.hung(scheduler_.now())) return;
    report(QStringLiteral("the agent has given no healthy answer for %1 minutes while running; "
                          "stopping it (SIGTERM, then SIGKILL after %2 s)")
               .arg(std::chrono::minutes(AgentWatchdog::kSilenceLimit).count())
               .arg(std::chrono::seconds(AgentWatchdog::kKillDelay).count()));
    // The hung agent gets SIGTERM first; SIGKILL follows kKillDelay later if it is still there.
    proc_->terminate();
    // A weak handle, so the pending kill neither keeps the process object alive nor hits a newer
    // agent.
    const std::weak_ptr<AgentProcess> hung = proc_;
    const std::weak_ptr<AgentSupervisor*> alive = alive_;
    scheduler_.runAfter(AgentWatchdog::kKillDelay, [alive, hung] {
        const auto self = alive.lock();
        const std::shared_ptr<AgentProcess> stillHung = hung.lock();
        // Skips the kill when quitting, when the process object is gone or no longer current, or
        // when the watchdog no longer reports a stop in progress.
        if (!self || (*self)->quitting_ || !stillHung || stillHung != (*self)->proc_ ||
            !(*self)->watchdog_.stopping()) {
            return;
        }
        (*self)->report(QStringLiteral("the agent did not end within %1 s of SIGTERM; killing it")
                            .arg(std::chrono::seconds(AgentWatchdog::kKillDelay).count()));
        stillHung->kill();
    });
}

}  // namespace tollvane::menubar
