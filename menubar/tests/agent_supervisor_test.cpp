// The App's agent supervision with real processes: a scripted stand-in for the Node.js
// runtime in a temporary bundle, and a fake clock for the restart delays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>

#include "app_harness.h"
#include "event_loop.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;
using testkit::waitUntil;

// Stand-in for resources/node: records each run (arguments, environment, output on both
// streams), then runs resources/behaviour.<run>, else resources/behaviour, else exits 0.
constexpr char kScriptedNode[] = R"(#!/bin/sh
here=$(dirname "$0")
run=$(( $(cat "$here/runs" 2>/dev/null || echo 0) + 1 ))
printf '%s\n' "$@" > "$here/args.$run"
env > "$here/env.$run"
echo $$ > "$here/pid.$run"
echo "$run" > "$here/runs"
echo "run $run on stdout"
echo "run $run on stderr" >&2
behaviour="$here/behaviour.$run"
[ -f "$behaviour" ] || behaviour="$here/behaviour"
[ -f "$behaviour" ] && . "$behaviour"
exit 0
)";

// Runs until stopped, for at most ten seconds.
constexpr char kKeepRunning[] = "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done";

// Fixture that runs the App with the real QtProcessLauncher against the scripted runtime, while
// restarts still wait on the harness's fake scheduler and polls still go to its fake probe.
class AgentSupervisorTest : public ::testing::Test {
  protected:
    // The harness builds the App on first use with whatever launcher it points at by then, so the
    // launcher must be swapped in here, before any test calls app() or launchedApp().
    AgentSupervisorTest() {
        h.launcher = &launcher;
        QDir().mkpath(h.resourceFile(QStringLiteral("app/dist")));
        writeResource(QStringLiteral("node"), kScriptedNode);
        // Owner read, write and execute (mode 0700); without the execute bit the launcher could
        // not start the script at all.
        QFile::setPermissions(h.resourceFile(QStringLiteral("node")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script never runs this file; it only has to exist so the launch gets this far, and
        // its path is what the argument check compares against.
        writeResource(QStringLiteral("app/dist/agent.js"), "// not run\n");
        // Not a first launch: the only delayed work is then the agent's restart.
        h.writeHomeFile(QStringLiteral("panel.token"), "");
    }

    // Truncate makes a second write of the same behaviour file replace the first rather than
    // extend it.
    void writeResource(const QString& name, const QByteArray& content) {
        QFile file(h.resourceFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // A missing or unreadable file yields an empty array, so callers can poll for files that the
    // script has not written yet.
    QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Keeps only the permission bits; a failed stat gives 0, which fails any comparison with a
    // real mode instead of aborting the test.
    static unsigned permissions(const QString& path) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
        return info.st_mode & 0777;
    }

    // The script's own counter; before the first run the file is missing, the empty text converts
    // to 0, and so this returns 0.
    int runs() { return read(h.resourceFile(QStringLiteral("runs"))).trimmed().toInt(); }

    // Waits for the exit of the last run to be handled; returns the restart delay chosen.
    std::chrono::milliseconds nextRestartDelay() {
        // The exit reaches the App asynchronously from a real process, so this waits; the newest
        // entry is the delay chosen for the latest exit, and 0ms stands in when nothing was
        // scheduled so that the caller's comparison fails instead of crashing.
        EXPECT_TRUE(waitUntil([&] { return !h.scheduler.pendingDelays().empty(); }))
            << "no restart scheduled after run " << runs();
        const auto delays = h.scheduler.pendingDelays();
        return delays.empty() ? 0ms : delays.back();
    }

    // The last restart's delay passes; waits until the relaunched agent has run.
    void restartAfter(std::chrono::milliseconds delay) {
        const int before = runs();
        // Firing the fake clock only starts the launch; the new process writes its run count
        // later, hence the wait for exactly one more run.
        h.scheduler.advance(delay);
        EXPECT_TRUE(waitUntil([&] { return runs() == before + 1; })) << "no run after " << before;
    }

    testkit::AppHarness h;
    QtProcessLauncher launcher;
};

// Seeds stale TOLLVANE_APP and TOLLVANE_PARENT_PID values to show that the App overrides them,
// while unrelated variables pass through unchanged.
TEST_F(AgentSupervisorTest, LaunchesTheBundledRuntimeWithItsScriptAndEnvironment) {
    h.environment.insert(QStringLiteral("TOLLVANE_APP"), QStringLiteral("/stale/bundle"));
    h.environment.insert(QStringLiteral("TOLLVANE_PARENT_PID"), QStringLiteral("1"));
    h.environment.insert(QStringLiteral("SOME_SETTING"), QStringLiteral("passed on"));
    // A long-running behaviour keeps the agent alive, so proc() is still set and terminate has a
    // live process to stop.
    writeResource(QStringLiteral("behaviour"), kKeepRunning);
    App& app = h.launchedApp();
    ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));

    // printf '%s\n' writes each argument on its own line: first the script path, then --daemon.
    EXPECT_EQ(read(h.resourceFile(QStringLiteral("args.1"))),
              h.resourceFile(QStringLiteral("app/dist/agent.js")).toUtf8() + "\n--daemon\n");
    const QList<QByteArray> env = read(h.resourceFile(QStringLiteral("env.1"))).split('\n');
    const auto has = [&](const QString& entry) { return env.count(entry.toUtf8()); };
    // The harness sets PATH to /opt/tools/bin alone; the App keeps that first and appends the
    // system directories.
    EXPECT_EQ(has(QStringLiteral("PATH=/opt/tools/bin:/usr/bin:/bin:/usr/sbin:/sbin")), 1);
    EXPECT_EQ(has(QStringLiteral("TOLLVANE_APP=") + h.bundlePath()), 1);
    EXPECT_EQ(has(QStringLiteral("TOLLVANE_PARENT_PID=%1").arg(QCoreApplication::applicationPid())),
              1);
    EXPECT_EQ(has(QStringLiteral("TOLLVANE_HOME=") + h.homePath()), 1);
    EXPECT_EQ(has(QStringLiteral("SOME_SETTING=passed on")), 1);
    // Exactly one TOLLVANE_APP line, so the stale value was replaced rather than added alongside
    // the new one.
    EXPECT_EQ(
        std::count_if(env.begin(), env.end(),
                      [](const QByteArray& line) { return line.startsWith("TOLLVANE_APP="); }),
        1);
    EXPECT_NE(app.proc(), nullptr);

    // The fake platform's terminate runs applicationWillTerminate through the harness hook.
    h.platform.terminate();  // the agent is told to stop
    const pid_t pid = read(h.resourceFile(QStringLiteral("pid.1"))).trimmed().toInt();
    // kill with signal 0 only probes the pid; it fails once the process is gone.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(AgentSupervisorTest, LogIsCreatedPrivateAndAppendedAcrossRuns) {
    // Every run exits with status 1, so each exit schedules a back-off restart.
    writeResource(QStringLiteral("behaviour"), "exit 1");
    h.launchedApp();
    const QString log = h.homeFile(QStringLiteral("agent.log"));
    EXPECT_EQ(nextRestartDelay(), 1s);
    // A log that did not exist before is created with owner-only access.
    EXPECT_EQ(permissions(log), 0600u);

    restartAfter(1s);
    EXPECT_EQ(nextRestartDelay(), 2s);
    // Both streams go to the same file, and a second run appends after the first instead of
    // truncating it.
    EXPECT_EQ(read(log), "run 1 on stdout\nrun 1 on stderr\nrun 2 on stdout\nrun 2 on stderr\n");
}

// A pre-existing log is reused as it is: neither chmod-ed back to 0600 nor truncated.
TEST_F(AgentSupervisorTest, ExistingLogKeepsItsModeAndContent) {
    h.writeHomeFile(QStringLiteral("agent.log"), "earlier\n");
    const QString log = h.homeFile(QStringLiteral("agent.log"));
    ::chmod(QFile::encodeName(log).constData(), 0640);
    writeResource(QStringLiteral("behaviour"), "exit 1");
    h.launchedApp();
    nextRestartDelay();

    EXPECT_EQ(permissions(log), 0640u);
    EXPECT_EQ(read(log), QByteArray("earlier\nrun 1 on stdout\nrun 1 on stderr\n"));
}

TEST_F(AgentSupervisorTest, AgentStartsWithoutALogThatCannotBeOpened) {
    // A directory at the log's path makes opening it fail; the agent must still start and still be
    // rescheduled.
    QDir().mkpath(h.homeFile(QStringLiteral("agent.log")));  // a directory in its way
    writeResource(QStringLiteral("behaviour"), "exit 1");
    h.launchedApp();
    EXPECT_TRUE(waitUntil([&] { return runs() == 1; }));
    EXPECT_EQ(nextRestartDelay(), 1s);
}

// Nine exits with status 1: each delay doubles from 1 s, and 64 s is capped at 60 s. The dashboard
// address makes the App poll the fake probe, which is what lets a healthy reply arrive.
TEST_F(AgentSupervisorTest, RestartsBackOffUntilAHealthyReply) {
    writeResource(QStringLiteral("behaviour"), "exit 1");
    h.writeHomeFile(QStringLiteral("dashboard.url"), "http://127.0.0.1:9/");
    App& app = h.launchedApp();

    std::vector<std::chrono::milliseconds> delays;
    for (int exit = 0; exit < 9; ++exit) {
        delays.push_back(nextRestartDelay());
        if (exit < 8) restartAfter(delays.back());
    }
    EXPECT_EQ(delays,
              (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
    EXPECT_EQ(app.restarts(), 9);

    // The poll timer has been asking all along; a healthy answer resets the back-off.
    ASSERT_FALSE(h.fakeProbe.requests.empty());
    // A healthy reply resets the restart count at once, but it does not cancel the restart already
    // scheduled.
    h.fakeProbe.requests.back().done(QByteArray(R"({"ok":true})"));
    EXPECT_EQ(app.restarts(), 0);
    restartAfter(60s);  // the restart already pending
    EXPECT_EQ(nextRestartDelay(), 1s);
}

TEST_F(AgentSupervisorTest, SignalNumbersAndStatusThreeChooseTheDelay) {
    struct Step {
        const char* behaviour;
        std::chrono::milliseconds delay;
    };
    // The script picks behaviour.N on run N, so step i drives run i + 1. Status 1 pairs with
    // restarts 1 for 2 s, restarts 3 gives 8 s and restarts 5 gives 32 s: doubling, for signals
    // and for exit 0 alike.
    const Step steps[] = {
        // Delay chosen by the exit status and `restarts` before the exit.
        {"kill -KILL $$", 1s},   // 0
        {"kill -TERM $$", 2s},   // 1
        {"exit 3", 30s},         // 2: fixed delay, and `restarts` still grows
        {"exit 0", 8s},          // 3
        {"kill -QUIT $$", 30s},  // 4: signal 3 reads as status 3
        {"exit 9", 32s},         // 5
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        writeResource(QStringLiteral("behaviour.%1").arg(i + 1), steps[i].behaviour);
    }
    App& app = h.launchedApp();
    for (const Step& step : steps) {
        const auto delay = nextRestartDelay();
        EXPECT_EQ(delay, step.delay) << step.behaviour;
        // The element just before end() is the last step; the final delay is only read, never
        // fired.
        if (&step != &std::end(steps)[-1]) restartAfter(delay);
    }
    // Every exit counts, including the fixed-delay ones, so six exits make six restarts.
    EXPECT_EQ(app.restarts(), static_cast<qint64>(std::size(steps)));
}

TEST_F(AgentSupervisorTest, QuittingWhileARestartIsPendingStopsTheRestarts) {
    writeResource(QStringLiteral("behaviour"), "exit 1");
    App& app = h.launchedApp();
    nextRestartDelay();
    const std::shared_ptr<AgentProcess> exited = app.proc();

    // Quit calls the platform's terminate once even though the agent has already exited.
    app.quit();  // terminates the ended agent: harmless
    EXPECT_TRUE(app.quitting());
    EXPECT_EQ(h.platform.terminateCalls, 1);
    // 120 s is well beyond the 60 s cap, so any restart still pending would have fired by now.
    h.scheduler.advance(120s);
    // Gives a process that had been launched time to record its run.
    testkit::pumpEvents(100ms);
    EXPECT_EQ(runs(), 1);
    // The exited agent stays recorded; quitting does not clear it.
    EXPECT_EQ(app.proc(), exited);
}

// The agent's exit arrives only after quit, and must then neither schedule a restart nor count
// one.
TEST_F(AgentSupervisorTest, ExitAfterQuittingChangesNothing) {
    writeResource(QStringLiteral("behaviour"), kKeepRunning);
    App& app = h.launchedApp();
    ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));
    const pid_t pid = read(h.resourceFile(QStringLiteral("pid.1"))).trimmed().toInt();

    app.quit();
    ASSERT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; })) << "agent not terminated";
    testkit::pumpEvents(100ms);
    EXPECT_TRUE(h.scheduler.pendingDelays().empty());
    EXPECT_EQ(app.restarts(), 0);
}

TEST_F(AgentSupervisorTest, FailedLaunchIsShownAndNotRetried) {
    writeResource(QStringLiteral("behaviour"), "exit 1");
    App& app = h.launchedApp();
    const auto delay = nextRestartDelay();
    const std::shared_ptr<AgentProcess> exited = app.proc();
    ASSERT_NE(exited, nullptr);

    // Removing the runtime before the pending restart fires makes that relaunch fail.
    QFile::remove(h.resourceFile(QStringLiteral("node")));
    h.scheduler.advance(delay);
    EXPECT_TRUE(app.statusLine()->text().startsWith(QStringLiteral("Could not start: ")))
        << app.statusLine()->text().toStdString();
    // Something follows the prefix: the launcher's reason for the failure.
    EXPECT_GT(app.statusLine()->text().size(), QStringLiteral("Could not start: ").size());
    EXPECT_EQ(app.proc(), exited) << "a failed launch keeps the previous agent";

    h.scheduler.advance(10min);
    testkit::pumpEvents(100ms);
    // After a failed launch nothing is rescheduled, so the runtime stays at its single run even
    // ten minutes later.
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(h.scheduler.pendingDelays().empty());
}

TEST_F(AgentSupervisorTest, FirstLaunchWithoutRuntimeShowsTheReason) {
    QFile::remove(h.resourceFile(QStringLiteral("node")));
    App& app = h.launchedApp();
    const QString shown = app.statusLine()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Could not start: "))) << shown.toStdString();
    // The launcher's error text ends the line; for a missing runtime that is the system's message
    // for a file that does not exist.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("No such file or directory"))) << shown.toStdString();
    // No agent was ever started, so there is no process to keep.
    EXPECT_EQ(app.proc(), nullptr);
    h.scheduler.advance(10min);
    EXPECT_TRUE(h.scheduler.pendingDelays().empty());
}

}  // namespace
}  // namespace tollvane::menubar
