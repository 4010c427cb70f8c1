// The App keeps the agent running: it launches it from the bundle and relaunches it after
// every exit, with back-off, until the application quits.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

#include "agent_rules.h"
#include "app.h"
#include "data_directory.h"

namespace tollvane::menubar {

namespace {

// Creates an empty, private log file when nothing is at `path` yet. Failures are left to
// the launch, which then goes on without the log.
void createLogFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);  // whatever the umask
    ::close(fd);
}

}  // namespace

void App::startAgent() {
    if (quitting) return;
    const QDir resources(QDir(bundlePath_).filePath(QStringLiteral("resources")));
    LaunchRequest request;
    request.program = resources.filePath(QStringLiteral("node"));
    request.arguments = {resources.filePath(QStringLiteral("app/dist/agent.js")),
                         QStringLiteral("--daemon")};
    request.environment =
        agentEnvironment(environment_, bundlePath_, QCoreApplication::applicationPid());
    request.outputFile = dataFilePath(home, QStringLiteral("agent.log"));
    createLogFile(request.outputFile);

    // The exit is only handed to the main loop here, and the App may be gone by then.
    const QPointer<App> self(this);
    ProcessLauncher::Result launched = launcher_.launch(request, [self](int exitStatus) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, exitStatus] {
                if (self) self->agentExited(exitStatus);
            },
            Qt::QueuedConnection);
    });
    launchFailed_ = !launched.process;
    if (launchFailed_) {
        statusLine->setText(QStringLiteral("Could not start: ") + launched.error);
        return;
    }
    proc = std::move(launched.process);
    watchdog_.agentStarted();
}

void App::agentExited(int exitStatus) {
    watchdog_.agentExited();
    agentExitedSinceHealthy_ = true;
    if (quitting) return;
    const std::chrono::seconds delay(restartDelaySeconds(exitStatus, restarts));
    ++restarts;
    scheduler_.runAfter(delay, [self = QPointer<App>(this)] {
        if (self) self->startAgent();
    });
}

void App::watchAgent() {
    if (quitting || !watchdog_.hung(scheduler_.now())) return;
    report(QStringLiteral("the agent has given no healthy answer for %1 minutes while running; "
                          "stopping it (SIGTERM, then SIGKILL after %2 s)")
               .arg(std::chrono::minutes(AgentWatchdog::kSilenceLimit).count())
               .arg(std::chrono::seconds(AgentWatchdog::kKillDelay).count()));
    proc->terminate();
    const std::weak_ptr<AgentProcess> hung = proc;
    scheduler_.runAfter(AgentWatchdog::kKillDelay, [self = QPointer<App>(this), hung] {
        const std::shared_ptr<AgentProcess> stillHung = hung.lock();
        if (!self || self->quitting || !stillHung || stillHung != self->proc ||
            !self->watchdog_.stopping()) {
            return;
        }
        self->report(QStringLiteral("the agent did not end within %1 s of SIGTERM; killing it")
                         .arg(std::chrono::seconds(AgentWatchdog::kKillDelay).count()));
        stillHung->kill();
    });
}

}  // namespace tollvane::menubar
