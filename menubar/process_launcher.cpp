#include "process_launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <csignal>
#include <vector>

namespace tollvane::menubar {

namespace {

// Runs in the child between fork and exec, so only async-signal-safe calls. Dispositions set
// to "ignore" survive exec, and so does the mask: without this, an agent started by a
// supervisor that ignores SIGTERM could not be stopped with it.
void restoreDefaultSignals() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Processes whose handles went away while they still ran. Deleting a running QProcess kills
// it with SIGKILL, so they are kept here, reachable, until our own process ends.
// The list itself is never destroyed, so they stay reachable through exit.
std::vector<QProcess*>& outlivingProcesses() {
    static auto* processes = new std::vector<QProcess*>;
    return *processes;
}

class QtAgentProcess : public AgentProcess {
  public:
    QtAgentProcess(QProcess* process, qint64 pid) : process_(process), pid_(pid) {}
    QtAgentProcess(const QtAgentProcess&) = delete;
    QtAgentProcess& operator=(const QtAgentProcess&) = delete;

    ~QtAgentProcess() override {
        if (process_->state() == QProcess::NotRunning) {
            delete process_;
            return;
        }
        process_->disconnect();
        outlivingProcesses().push_back(process_);
    }

    void terminate() override {
        if (process_->state() == QProcess::Running) process_->terminate();
    }

    void kill() override {
        if (process_->state() == QProcess::Running) process_->kill();
    }

    long long pid() const override { return pid_; }

    bool endedBySignal() const override {
        return process_->state() == QProcess::NotRunning &&
               process_->exitStatus() == QProcess::CrashExit;
    }

  private:
    QProcess* process_;
    qint64 pid_;
};

}  // namespace

QtProcessLauncher::QtProcessLauncher() : running_(std::make_shared<std::set<qint64>>()) {}

bool QtProcessLauncher::manages(qint64 pid) const {
    return running_->count(pid) != 0;
}

ProcessLauncher::Result QtProcessLauncher::launch(const LaunchRequest& request,
                                                  ExitHandler onExit) {
    int outputFd = -1;
    if (!request.outputFile.isEmpty()) {
        outputFd = ::open(QFile::encodeName(request.outputFile).constData(),
                          O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    }

    auto* process = new QProcess;
    process->setProgram(request.program);
    process->setArguments(request.arguments);
    process->setProcessEnvironment(request.environment);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setChildProcessModifier([outputFd] {
        restoreDefaultSignals();
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
            ::dup2(outputFd, STDERR_FILENO);
        }
    });
    // After a crash exit QProcess reports the terminating signal's number as the exit code.
    // The process id is gone from the QProcess by then; it is kept here. The list of running
    // processes may be gone as well when a process outlives its launcher.
    auto pid = std::make_shared<qint64>(0);
    QObject::connect(process, &QProcess::finished, process,
                     [onExit = std::move(onExit), running = std::weak_ptr(running_), pid](
                         int exitCode, QProcess::ExitStatus) {
                         if (auto list = running.lock()) list->erase(*pid);
                         onExit(exitCode);
                     });

    process->start();
    const bool started = process->waitForStarted(-1);
    if (outputFd >= 0) ::close(outputFd);
    if (!started) {
        Result failed{nullptr, process->errorString()};
        delete process;
        return failed;
    }
    *pid = process->processId();
    running_->insert(*pid);
    return {std::make_shared<QtAgentProcess>(process, *pid), {}};
}

}  // namespace tollvane::menubar
