// The launch sequence's later steps: first-launch handling, the agent's start, the poll
// timer and the panel opening, on a fake clock.
#include <gtest/gtest.h>

#include <QAction>

#include "app_harness.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;

// Each test gets its own harness, so nothing moves on the clock until a test calls
// h.scheduler.advance, and every fake starts with no launches, requests or opened addresses.
class LaunchSequenceTest : public ::testing::Test {
  protected:
    // Lets `span` pass on the clock, answering each ping at once (with nothing): the next
    // ping is only sent once the last one has been answered.
    void answerEachPingFor(std::chrono::milliseconds span) {
        // Moves in steps of at most 1 s. For 8 s from the first ping at 4 s, ping one is answered
        // at 5 s, the tick at 8 s sends ping two (answered at 9 s), and the tick at 12 s sends
        // ping three, which makes three requests.
        for (auto left = span; left > 0ms; left -= 1s) {
            h.scheduler.advance(std::min<std::chrono::milliseconds>(left, 1s));
            for (auto& request : h.fakeProbe.requests) {
                // std::exchange empties `done` before calling it, so a request already answered is
                // skipped on later steps instead of being answered twice.
                if (request.done) std::exchange(request.done, nullptr)(std::nullopt);
            }
        }
    }

    // The test writes this address into dashboard.url; the token rides in the query.
    const QUrl panel = QUrl(QStringLiteral("http://127.0.0.1:4321/?token=t"));
    testkit::AppHarness h;
};

TEST_F(LaunchSequenceTest, FirstLaunchRegistersLoginItemThenStartsTheAgent) {
    struct AtLaunch {
        // -1 stays only if onLaunch never ran, so a launch that skipped the callback cannot pass
        // as "registered once".
        int registrations = -1;
        bool homeExists = false;
    } atLaunch;
    // Records the harness state at the moment the agent is started, which is how the test checks
    // what happened before the launch rather than after it.
    h.fakeLauncher.onLaunch = [&](const LaunchRequest&) {
        atLaunch = {h.platform.registerCalls, QDir(h.homePath()).exists()};
    };
    App& app = h.launchedApp();

    ASSERT_EQ(h.fakeLauncher.launches.size(), 1u);
    EXPECT_EQ(atLaunch.registrations, 1) << "registered before the agent starts";
    EXPECT_TRUE(atLaunch.homeExists) << "data directory made before the agent starts";
    EXPECT_EQ(h.platform.loginStatus, LoginItemStatus::enabled);
    EXPECT_FALSE(app.loginItem()->isChecked()) << "brought in line by the first healthy reply";
    EXPECT_EQ(app.proc(), h.fakeLauncher.launches[0].agent);
    // There is exactly one repeating timer, with a 4 s interval, which is the poll timer.
    EXPECT_EQ(h.scheduler.repeatIntervals(), std::vector<std::chrono::milliseconds>{4s});
}

TEST_F(LaunchSequenceTest, PollingStartsOneIntervalAfterLaunch) {
    h.writeHomeFile(QStringLiteral("dashboard.url"), panel.toEncoded());
    App& app = h.launchedApp();

    // At 3999 ms the first tick is still 1 ms away, so the menu keeps its starting text and plain
    // shield icon.
    h.scheduler.advance(3999ms);
    EXPECT_TRUE(h.fakeProbe.requests.empty()) << "no poll before the first tick";
    EXPECT_EQ(app.statusLine()->text(), QStringLiteral("Starting\u2026"));
    EXPECT_EQ(h.platform.tray->imageSymbol, QStringLiteral("shield"));
    h.scheduler.advance(1ms);
    EXPECT_EQ(h.fakeProbe.requests.size(), 1u);
    // After the first ping at 4 s, eight more seconds reach the ticks at 8 s and 12 s, for three
    // pings in all.
    answerEachPingFor(8s);
    EXPECT_EQ(h.fakeProbe.requests.size(), 3u);
}

TEST_F(LaunchSequenceTest, FirstLaunchOpensThePanelAfterTwoAndAHalfSeconds) {
    h.launchedApp();
    h.scheduler.advance(1s);
    // The address appears 1 s in, and the trailing newline must not stop it from being read.
    h.writeHomeFile(QStringLiteral("dashboard.url"), panel.toEncoded() + "\n");
    // 1 s + 1499 ms = 2499 ms, which is still short of the 2.5 s moment; the next 1 ms reaches it.
    h.scheduler.advance(1499ms);
    EXPECT_TRUE(h.platform.openedUrls.empty());
    h.scheduler.advance(1ms);
    EXPECT_EQ(h.platform.openedUrls, std::vector<QUrl>{panel});
    h.scheduler.advance(60s);
    EXPECT_EQ(h.platform.openedUrls.size(), 1u) << "opened once";
}

TEST_F(LaunchSequenceTest, FirstLaunchWithoutPanelAddressInTimeOpensNothing) {
    h.launchedApp();
    // The file appears at 3 s, after the 2.5 s moment has passed, so nothing is opened even though
    // the address later exists.
    h.scheduler.advance(3s);
    h.writeHomeFile(QStringLiteral("dashboard.url"), panel.toEncoded());
    h.scheduler.advance(60s);
    EXPECT_TRUE(h.platform.openedUrls.empty());
}

TEST_F(LaunchSequenceTest, LaterLaunchLeavesLoginItemAndPanelAlone) {
    // With panel.token present, the launch counts as a later one: the login item is not registered
    // and the panel is not opened.
    h.writeHomeFile(QStringLiteral("panel.token"), "");  // present, even empty
    h.writeHomeFile(QStringLiteral("dashboard.url"), panel.toEncoded());
    h.launchedApp();
    answerEachPingFor(10s);

    EXPECT_EQ(h.platform.registerCalls, 0);
    EXPECT_TRUE(h.platform.openedUrls.empty());
    EXPECT_EQ(h.fakeLauncher.launches.size(), 1u);
    // Ten seconds from launch reach the ticks at 4 s and 8 s but not 12 s, so there are two pings.
    EXPECT_EQ(h.fakeProbe.requests.size(), 2u);
}

}  // namespace
}  // namespace tollvane::menubar
