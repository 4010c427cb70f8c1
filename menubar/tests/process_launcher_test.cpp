/*
 * Tests the real process launcher against shell scripts written into a temporary directory. Each
 * run goes through the fixture: script() writes the program, request() wraps it with the system
 * environment, and readFile() reads back what the script left behind. Exit callbacks arrive
 * through the event loop, so each check waits with waitUntil or pumpEvents. The launcher must
 * report an exit code or a terminating signal exactly once, and must return an error with no
 * callback when the start fails. It must also reset the signal state it hands to the child, append
 * both output streams to one file, and leave a process running when its handle is dropped.
 */
#include "process_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "event_loop.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;
using testkit::waitUntil;

class QtProcessLauncherTest : public ::testing::Test {
  protected:
    // Writes an executable shell script `name` with `body` into the temporary directory.
    QString script(const QString& name, const QByteArray& body) {
        // Each call overwrites any earlier script of the same name, which the loop in the first
        // test relies on.
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        // Owner execute permission is what lets the launcher run the file directly; the shebang
        // picks /bin/sh.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    LaunchRequest request(const QString& program) {
        LaunchRequest r;
        r.program = program;
        // Uses the test process's own environment, so the scripts find sh tools such as sleep on
        // the usual PATH.
        r.environment = QProcessEnvironment::systemEnvironment();
        return r;
    }

    QString readFile(const QString& name) {
        QFile file(dir_.filePath(name));
        // Returns an empty string while the file does not exist yet, so a waitUntil poll can call
        // it before the script has written anything.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir_;
    QtProcessLauncher launcher_;
};

TEST_F(QtProcessLauncherTest, ReportsExitCodeOrTerminatingSignal) {
    // The expected value is the exit code for a normal exit and the signal number for a script
    // that kills itself; `$$` is the shell's own pid.
    const std::pair<QByteArray, int> cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"kill -QUIT $$", SIGQUIT},
        {"kill -TERM $$", SIGTERM},
        {"kill -KILL $$", SIGKILL},
    };
    for (const auto& [body, expected] : cases) {
        std::optional<int> status;
        int calls = 0;
        const auto result =
            launcher_.launch(request(script(QStringLiteral("agent"), body)), [&](int exitStatus) {
                status = exitStatus;
                ++calls;
            });
        ASSERT_TRUE(result.process) << result.error.toStdString();
        ASSERT_TRUE(waitUntil([&] { return status.has_value(); })) << body.toStdString();
        EXPECT_EQ(*status, expected) << body.toStdString();
        // Terminating after the exit, then pumping events, checks that no second exit report
        // follows.
        result.process->terminate();  // already ended: no effect
        testkit::pumpEvents(50ms);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(QtProcessLauncherTest, FailedStartGivesReasonAndNoExit) {
    QFile plain(dir_.filePath(QStringLiteral("not-executable")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // There are two kinds of failed start: a path that does not exist, and an empty file that was
    // never given execute permission.
    const QString cases[] = {dir_.filePath(QStringLiteral("missing")), plain.fileName()};
    for (const QString& program : cases) {
        bool exited = false;
        const auto result = launcher_.launch(request(program), [&](int) { exited = true; });
        EXPECT_FALSE(result.process) << program.toStdString();
        EXPECT_FALSE(result.error.isEmpty()) << program.toStdString();
        testkit::pumpEvents(50ms);
        EXPECT_FALSE(exited);
    }
}

// Blocks and ignores signals in the launching process for the life of the fixture.
class HostileSignalState {
  public:
    // Ignored dispositions and blocked masks survive fork and exec, so the parent is put in this
    // state just before a launch to see whether the launcher clears it for the child. The old
    // state is saved so that the destructor can put it back.
    HostileSignalState() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTERM, &ignore, &oldTerm_);
        sigaction(SIGHUP, &ignore, &oldHup_);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGTERM);
        // The mask is per thread; it changes only the thread that runs the launch.
        pthread_sigmask(SIG_BLOCK, &blocked, &oldMask_);
    }
    ~HostileSignalState() {
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGHUP, &oldHup_, nullptr);
    }
    HostileSignalState(const HostileSignalState&) = delete;
    HostileSignalState& operator=(const HostileSignalState&) = delete;

  private:
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
    sigset_t oldMask_{};
};

TEST_F(QtProcessLauncherTest, ChildStartsWithDefaultSignalsAndCanBeTerminated) {
    // Builtins only: while the shell waits for a child it blocks signals itself.
    const QString program =
        script(QStringLiteral("agent"),
               "while IFS= read -r line; do case $line in Sig[IB]*) echo \"$line\";; "
               "esac; done < /proc/$$/status > \"$0.signals\"\n"
               "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done");
    std::optional<int> status;
    ProcessLauncher::Result result;
    {
        HostileSignalState hostile;
        result = launcher_.launch(request(program), [&](int exitStatus) { status = exitStatus; });
    }
    ASSERT_TRUE(result.process) << result.error.toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return readFile(QStringLiteral("agent.signals")).count('\n') == 2; }));
    EXPECT_EQ(readFile(QStringLiteral("agent.signals")),
              QStringLiteral("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));

    result.process->terminate();
    ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
    // A child ended by terminate() reports SIGTERM as its status, as in the first test.
    EXPECT_EQ(*status, SIGTERM);
}

TEST_F(QtProcessLauncherTest, BothStreamsAppendToTheOutputFile) {
    QFile log(dir_.filePath(QStringLiteral("agent.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("earlier run\n");
    log.close();
    const QString program = script(QStringLiteral("agent"), "echo out; echo err >&2; echo out2");

    // Runs the same script three times: once with the log file, once with a directory, and once
    // with no output file. The expected content shows that only the first run adds lines, appended
    // after "earlier run" and with stderr interleaved in order.
    for (const QString& output : {log.fileName(), dir_.path(), QString()}) {
        bool exited = false;
        LaunchRequest r = request(program);
        r.outputFile = output;
        const auto result = launcher_.launch(r, [&](int) { exited = true; });
        ASSERT_TRUE(result.process) << "output " << output.toStdString();
        ASSERT_TRUE(waitUntil([&] { return exited; }));
    }
    EXPECT_EQ(readFile(QStringLiteral("agent.log")),
              QStringLiteral("earlier run\nout\nerr\nout2\n"));
}

TEST_F(QtProcessLauncherTest, DroppingTheHandleLeavesTheProcessRunning) {
    // `exec` replaces the shell with sleep, so the pid written is the pid of the process that
    // keeps running.
    const QString program = script(QStringLiteral("agent"), "echo $$ > \"$0.pid\"; exec sleep 30");
    bool exited = false;
    auto result = launcher_.launch(request(program), [&](int) { exited = true; });
    ASSERT_TRUE(result.process);
    ASSERT_TRUE(waitUntil([&] { return readFile(QStringLiteral("agent.pid")).endsWith('\n'); }));
    const pid_t pid = readFile(QStringLiteral("agent.pid")).trimmed().toInt();

    result.process.reset();
    testkit::pumpEvents(100ms);
    // Signal 0 only checks that the pid exists; a result of 0 means the process outlived its
    // dropped handle.
    EXPECT_EQ(::kill(pid, 0), 0) << "the process was stopped with its handle";

    ::kill(pid, SIGKILL);
    testkit::pumpEvents(100ms);
    EXPECT_FALSE(exited) << "exit reported for a dropped handle";
}

}  // namespace
}  // namespace tollvane::menubar
