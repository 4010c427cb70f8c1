// The App's watch over its agent on the fake clock: the watchdog for a hung agent, the status
// line when nothing can answer, and one ping at a time.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>

#include "app_harness.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;

// The smallest reply body that counts as a healthy answer.
const QByteArray kHealthy = R"({"ok":true})";

// Uses the harness defaults, the fake launcher and the fake probe, so exits and ping replies are
// driven entirely by each test.
class AgentWatchTest : public ::testing::Test {
  protected:
    // An existing panel.token means this is not a first launch.
    AgentWatchTest() { h.writeHomeFile(QStringLiteral("panel.token"), ""); }

    void publishPanel() {
        // Without this address no ping is sent; the status-line test relies on that.
        h.writeHomeFile(QStringLiteral("dashboard.url"), "http://127.0.0.1:4321/?token=t\n");
    }

    // Lets `span` pass tick by tick, answering each ping with `body` (nothing: no answer).
    void passAnswering(std::chrono::milliseconds span, const std::optional<QByteArray>& body) {
        // Advances in 4 s steps, with a shorter final step: for example, 10 s becomes 4 s, 4 s and
        // then 2 s.
        for (auto left = span; left > 0ms; left -= 4s) {
            h.scheduler.advance(std::min<std::chrono::milliseconds>(left, 4s));
            for (auto& request : h.fakeProbe.requests) {
                // std::exchange clears the callback before calling it, so each request is answered
                // at most once; nullopt stands for a ping that got no reply.
                if (request.done) std::exchange(request.done, nullptr)(body);
            }
        }
    }

    // The agent launched last ends; its exit reaches the App through the event loop.
    void agentEnds(int exitStatus) {
        h.fakeLauncher.exit(exitStatus);
        // The fake launcher's exit is delivered through the event loop, so it has to be pumped
        // before the App sees it.
        QCoreApplication::processEvents();
    }

    testkit::FakeAgent& agent(std::size_t launch) {
        // at() throws if that launch never happened, rather than reading past the end.
        return *h.fakeLauncher.launches.at(launch).agent;
    }
    QString statusLine() { return h.app().statusLine()->text(); }

    // The lines the watchdog has told, leaving out the agent's starts and exits.
    std::vector<QString> watchdogReports() const {
        std::vector<QString> lines;
        for (const QString& line : h.reports) {
            if (line.contains(QStringLiteral("healthy answer")) ||
                line.contains(QStringLiteral("of SIGTERM; killing"))) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    testkit::AppHarness h;
};

// The healthy answers come during the first 8 s; five minutes of silence after that triggers
// SIGTERM, and ten seconds later SIGKILL. The kill lands inside the fourth 4 s tick after the
// termination, since no kill has come by 8 s and one has come by 12 s.
TEST_F(AgentWatchTest, AHealthyAgentThatTurnsSilentIsStoppedAfterFiveMinutesAndRestarted) {
    publishPanel();
    h.launchedApp();
    passAnswering(8s, kHealthy);

    passAnswering(5min - 4s, std::nullopt);
    EXPECT_EQ(agent(0).terminations, 0) << "not yet five minutes without a healthy answer";
    passAnswering(4s, std::nullopt);
    EXPECT_EQ(agent(0).terminations, 1);
    ASSERT_EQ(watchdogReports().size(), 1u);
    EXPECT_TRUE(watchdogReports()[0].contains(QStringLiteral("no healthy answer for 5 minutes")))
        << watchdogReports()[0].toStdString();

    passAnswering(8s, std::nullopt);
    EXPECT_EQ(agent(0).terminations, 1) << "one stop at a time";
    EXPECT_EQ(agent(0).kills, 0);
    passAnswering(4s, std::nullopt);
    EXPECT_EQ(agent(0).kills, 1) << "SIGKILL 10 s after SIGTERM";
    EXPECT_EQ(watchdogReports().size(), 2u);

    agentEnds(9);
    // Restarts is still 0, so the back-off delay is 1 s and this second is enough for the
    // relaunch.
    passAnswering(1s, std::nullopt);
    ASSERT_EQ(h.fakeLauncher.launches.size(), 2u) << "restarted by the usual rules";

    // The new agent is watched afresh: it has not answered yet.
    passAnswering(10min, std::nullopt);
    EXPECT_EQ(agent(1).terminations, 0);
}

TEST_F(AgentWatchTest, AnAgentThatEndsAfterSigtermIsNotKilled) {
    publishPanel();
    h.launchedApp();
    passAnswering(4s, kHealthy);
    // Five minutes of silence gives the single SIGTERM; the agent then exits by itself, and the
    // SIGKILL must not follow.
    passAnswering(5min, std::nullopt);
    ASSERT_EQ(agent(0).terminations, 1);
    agentEnds(0);
    passAnswering(20s, std::nullopt);
    EXPECT_EQ(agent(0).kills, 0);
    EXPECT_EQ(watchdogReports().size(), 1u);
}

TEST_F(AgentWatchTest, AnAgentThatNeverAnsweredIsLeftAlone) {
    publishPanel();
    h.launchedApp();
    // An agent that never answered healthily is never stopped, however long it stays silent.
    passAnswering(30min, std::nullopt);
    EXPECT_EQ(agent(0).terminations, 0);
    EXPECT_TRUE(watchdogReports().empty());
}

TEST_F(AgentWatchTest, AgentThatAnswersNowAndThenIsLeftAlone) {
    publishPanel();
    h.launchedApp();
    // Each silence is 4 minutes after an answer, shorter than five minutes, so the watchdog never
    // fires.
    for (int round = 0; round < 5; ++round) {
        passAnswering(4s, kHealthy);
        passAnswering(4min, std::nullopt);
    }
    EXPECT_EQ(agent(0).terminations, 0);
}

TEST_F(AgentWatchTest, NotRunningOnceTheAgentHasEndedWithoutPublishingItsAddress) {
    h.launchedApp();
    passAnswering(1min, std::nullopt);
    EXPECT_EQ(statusLine(), QStringLiteral("Starting\u2026")) << "before the first exit";

    // Status 3 gets the fixed 30 s delay, which is why the second launch appears only after the
    // further 30 s.
    agentEnds(3);  // cannot use the data directory
    passAnswering(4s, std::nullopt);
    EXPECT_EQ(statusLine(), QStringLiteral("Not running"));
    passAnswering(30s, std::nullopt);
    ASSERT_EQ(h.fakeLauncher.launches.size(), 2u);
    EXPECT_EQ(statusLine(), QStringLiteral("Not running")) << "restarted, still nothing answers";

    publishPanel();
    // A healthy reply with no remote field shows access as off.
    passAnswering(4s, kHealthy);
    EXPECT_EQ(statusLine(), QStringLiteral("Remote access: off"));
    QFile::remove(h.homeFile(QStringLiteral("dashboard.url")));
    passAnswering(8s, std::nullopt);
    // Only an exit ends a healthy status, so losing the address alone changes nothing.
    EXPECT_EQ(statusLine(), QStringLiteral("Remote access: off"))
        << "no exit since the healthy answer";
}

TEST_F(AgentWatchTest, ALaunchFailureStaysShownAfterTheAgentHasEnded) {
    h.launchedApp();
    // Set before the exit, so the relaunch that follows fails with this reason.
    h.fakeLauncher.failure = QStringLiteral("no runtime");
    agentEnds(1);
    passAnswering(1min, std::nullopt);
    EXPECT_EQ(statusLine(), QStringLiteral("Could not start: ") +
                                h.resourceFile(QStringLiteral("node")) +
                                QStringLiteral(": no runtime"));
}

TEST_F(AgentWatchTest, OnlyOnePingIsInFlight) {
    publishPanel();
    h.launchedApp();
    // 12 s spans three ping ticks, but the first ping is still unanswered.
    h.scheduler.advance(12s);
    ASSERT_EQ(h.fakeProbe.requests.size(), 1u) << "no ping while the first is unanswered";
    h.fakeProbe.requests[0].done(kHealthy);
    h.scheduler.advance(4s);
    EXPECT_EQ(h.fakeProbe.requests.size(), 2u);
}

}  // namespace
}  // namespace tollvane::menubar
