// The App's status poll over real HTTP to a scripted local server, one poll per 4 s of the
// fake clock.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>

#include "app_harness.h"
#include "build_settings.h"
#include "event_loop.h"
#include "local_http_server.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;
using testkit::LocalHttpServer;
using testkit::waitUntil;

// The real probe, counting the replies it has handed on and recording the requests.
class CountingProbe : public HttpProbe {
  public:
    // Records the address and deadline of each request, then forwards it to the real socket probe.
    // `completed` is incremented only after `done` has returned, so a test that sees the count
    // rise knows the App has already handled the reply.
    void get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
             Done done) override {
        urls.push_back(url);
        timeouts.push_back(deadline);
        real_.get(url, deadline, maxBodyBytes,
                  [this, done = std::move(done)](std::optional<QByteArray> body) {
                      done(std::move(body));
                      ++completed;
                  });
    }

    std::vector<QUrl> urls;
    std::vector<std::chrono::milliseconds> timeouts;
    int completed = 0;

  private:
    SocketHttpProbe real_;
};

class StatusPollerTest : public ::testing::Test {
  protected:
    // The probe is swapped in before any launch. An existing panel.token makes each launch a later
    // one, so no panel is opened, and dashboard.url points at the scripted server.
    StatusPollerTest() {
        h.probe = &probe;
        h.writeHomeFile(QStringLiteral("panel.token"), "");
        pointPanelAt(server.url());
    }

    // Path, query and fragment are set so that the tests can see which parts the ping address
    // keeps; `base` is taken by value, so the caller's address is unchanged.
    void pointPanelAt(QUrl base) {
        base.setPath(QStringLiteral("/panel/index.html"));
        base.setQuery(QStringLiteral("token=secret"));
        base.setFragment(QStringLiteral("tab=status"));
        h.writeHomeFile(QStringLiteral("dashboard.url"), base.toEncoded() + "\n");
    }

    // One tick of the poll timer; waits until its reply has been shown.
    void poll() {
        const int before = probe.completed;
        // 4 s fires exactly one poll tick; the reply travels over a real socket, so the event loop
        // must run until it is handled.
        h.scheduler.advance(4s);
        ASSERT_TRUE(waitUntil([&] { return probe.completed == before + 1; }))
            << "the poll's reply did not come back";
    }

    // The agent ends `times` times in a row; each exit is handled and its restart pending.
    void agentExits(int times) {
        for (int i = 0; i < times; ++i)
            h.fakeLauncher.exit(1);
        QCoreApplication::processEvents();
    }

    App& app() { return h.app(); }
    // Empty while there is no tray, so the comparisons fail cleanly instead of dereferencing null.
    QString icon() const { return h.platform.tray ? h.platform.tray->imageSymbol : QString(); }

    testkit::AppHarness h;
    CountingProbe probe;
    LocalHttpServer server;
    // Expected updatePage() when a healthy reply gives no usable updatePage.
    const QString downloadPage = QString::fromUtf8(kVendorUrl) + QStringLiteral("/download/");
};

TEST_F(StatusPollerTest, AsksPingAtThePanelsHostWithATwoSecondTimeout) {
    h.launchedApp();
    poll();
    QUrl expected = server.url();
    expected.setPath(QStringLiteral("/api/ping"));
    // The ping keeps scheme, host and port, replaces the path, drops the token query and keeps the
    // fragment; the request line shows that the fragment is never sent.
    expected.setFragment(QStringLiteral("tab=status"));
    ASSERT_EQ(probe.urls.size(), 1u);
    EXPECT_EQ(probe.urls[0], expected);
    EXPECT_EQ(probe.timeouts[0], 2s);
    EXPECT_EQ(server.lastRequestLine(), "GET /api/ping HTTP/1.1");
}

TEST_F(StatusPollerTest, HealthyRepliesAreShown) {
    struct Case {
        int httpStatus;
        QByteArray body;
        QString statusLine;
        QString icon;
        QString updateTitle;                // empty: hidden
        std::optional<QString> updatePage;  // none: the vendor's download page
    };
    // Traced cases: ok:1 counts as healthy; "offline" is shown as reconnecting; an unknown remote
    // value such as "Online" is shown as it is; an empty version adds no suffix; an empty
    // updatePage gives an empty page, not the download page; and a 503 with an ok body is still
    // healthy, with non-string remote and update ignored.
    const Case cases[] = {
        {200,
         R"({"ok":true})",
         QStringLiteral("Remote access: off"),
         QStringLiteral("shield"),
         {},
         {}},
        {200,
         R"({"ok":true,"remote":"online","version":"2.1.0","update":"2.2.0",
             "updatePage":"https://example.org/get/2.2.0"})",
         QStringLiteral("Remote access: online  \u00B7  v2.1.0"),
         QStringLiteral("shield.checkered"), QStringLiteral("Update to 2.2.0\u2026"),
         QStringLiteral("https://example.org/get/2.2.0")},
        {200,
         R"({"ok":1,"remote":"offline","version":""})",
         QStringLiteral("Remote access: reconnecting\u2026"),
         QStringLiteral("shield"),
         {},
         {}},
        {200,
         R"({"ok":true,"remote":"Online"})",
         QStringLiteral("Online"),
         QStringLiteral("shield"),
         {},
         {}},
        {200,
         R"({"ok":true,"remote":"connecting","version":"3","updatePage":""})",
         QStringLiteral("Remote access: connecting\u2026  \u00B7  v3"),
         QStringLiteral("shield"),
         {},
         QString()},
        {503,
         R"({"ok":true,"remote":5,"update":7})",
         QStringLiteral("Remote access: off"),
         QStringLiteral("shield"),
         {},
         {}},
    };
    // With the login item reported enabled, each healthy reply should check the menu's login mark.
    h.platform.loginStatus = LoginItemStatus::enabled;
    App& launched = h.launchedApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.answer(c.body, c.httpStatus);
        // Four pending restarts that a healthy reply must reset to 0.
        agentExits(4);
        ASSERT_EQ(launched.restarts(), 4);
        // Unchecked first, so each case proves that its own reply set the mark.
        launched.loginItem()->setChecked(false);
        poll();
        EXPECT_EQ(launched.statusLine()->text(), c.statusLine);
        EXPECT_EQ(icon(), c.icon);
        EXPECT_EQ(launched.updateItem()->isVisible(), !c.updateTitle.isEmpty());
        if (!c.updateTitle.isEmpty()) {
            EXPECT_EQ(launched.updateItem()->text(), c.updateTitle);
        }
        EXPECT_EQ(launched.updatePage(), c.updatePage.value_or(downloadPage));
        EXPECT_EQ(launched.restarts(), 0);
        EXPECT_TRUE(launched.loginItem()->isChecked());
    }
}

TEST_F(StatusPollerTest, UnhealthyOrMissingRepliesShowNotRunningAndKeepTheRest) {
    QUrl closedPort;
    {
        // The server is destroyed at the end of the scope, so its port is left with nothing
        // listening.
        LocalHttpServer gone;
        closedPort = gone.url();
    }
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Each way a reply can fail: ok false, ok as a string, a non-JSON body, a JSON array, a
    // dropped connection, a closed port, and a server that stays silent past the 2 s deadline.
    const Case cases[] = {
        {"ok false", [&] { server.answer(R"({"ok":false,"remote":"online"})"); }},
        {"ok as text", [&] { server.answer(R"({"ok":"true"})"); }},
        {"malformed", [&] { server.answer("<html>fine</html>"); }},
        {"not an object", [&] { server.answer(R"([{"ok":true}])"); }},
        {"connection closed", [&] { server.setMode(LocalHttpServer::Mode::HangUp); }},
        {"no agent listening", [&] { pointPanelAt(closedPort); }},
        {"slow agent (2 s)", [&] { server.setMode(LocalHttpServer::Mode::Silent); }},
    };
    const QByteArray healthy =
        R"({"ok":true,"remote":"online","update":"9.0","updatePage":"https://example.org/9"})";
    App& launched = h.launchedApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same healthy state: update 9.0 offered, checkered icon and
        // three pending restarts. The login item is reported as not registered during that healthy
        // poll, so the mark is left unchecked.
        pointPanelAt(server.url());
        server.answer(healthy);
        h.platform.loginStatus = LoginItemStatus::notRegistered;
        poll();
        ASSERT_EQ(icon(), QStringLiteral("shield.checkered"));
        agentExits(3);
        ASSERT_EQ(launched.restarts(), 3);
        // Now reported enabled, so a check mark after the unhealthy poll would show that an
        // unhealthy reply updated it.
        h.platform.loginStatus = LoginItemStatus::enabled;

        c.arrange();
        poll();
        EXPECT_EQ(launched.statusLine()->text(), QStringLiteral("Not running"));
        EXPECT_EQ(icon(), QStringLiteral("shield"));
        // An unhealthy reply changes only the status line and icon; restarts and the update offer
        // are kept from the last healthy reply.
        EXPECT_EQ(launched.restarts(), 3);
        EXPECT_TRUE(launched.updateItem()->isVisible());
        EXPECT_EQ(launched.updateItem()->text(), QStringLiteral("Update to 9.0\u2026"));
        EXPECT_EQ(launched.updatePage(), QStringLiteral("https://example.org/9"));
        EXPECT_FALSE(launched.loginItem()->isChecked()) << "the mark follows healthy replies only";
    }
}

TEST_F(StatusPollerTest, WithoutAPanelAddressNothingIsAskedOrChanged) {
    // A failed launch puts its reason on the status line, which must survive the ticks below
    // because none of them polls.
    h.fakeLauncher.failure = QStringLiteral("no runtime");
    App& launched = h.launchedApp();
    const QString launchFailure = QStringLiteral("Could not start: ") +
                                  h.resourceFile(QStringLiteral("node")) +
                                  QStringLiteral(": no runtime");
    ASSERT_EQ(launched.statusLine()->text(), launchFailure);
    // Empty, blank, unparsable and file: contents all count as no panel address, so no ping is
    // sent.
    for (const QByteArray& content :
         {QByteArray(), QByteArray("  \n"), QByteArray("not an address"),
          QByteArray("file:///etc/passwd")}) {
        h.writeHomeFile(QStringLiteral("dashboard.url"), content);
        h.scheduler.advance(4s);
        EXPECT_TRUE(probe.urls.empty()) << content.toStdString();
    }
    QFile::remove(h.homeFile(QStringLiteral("dashboard.url")));
    h.scheduler.advance(4s);
    EXPECT_TRUE(probe.urls.empty());
    EXPECT_EQ(launched.statusLine()->text(), launchFailure);

    // Once a usable address appears, the next tick polls and the healthy default reply replaces
    // the failure text.
    pointPanelAt(server.url());
    poll();
    EXPECT_EQ(launched.statusLine()->text(), QStringLiteral("Remote access: off"));
}

TEST_F(StatusPollerTest, AlternatingRepliesAlternateTheStatusLine) {
    App& launched = h.launchedApp();
    std::vector<QString> shown;
    for (int tick = 0; tick < 4; ++tick) {
        // Even ticks get the default healthy body, odd ticks a dropped connection; the status line
        // must follow each reply with no lag.
        server.setMode(tick % 2 == 0 ? LocalHttpServer::Mode::Answer
                                     : LocalHttpServer::Mode::HangUp);
        poll();
        shown.push_back(launched.statusLine()->text());
    }
    EXPECT_EQ(shown, (std::vector<QString>{
                         QStringLiteral("Remote access: off"), QStringLiteral("Not running"),
                         QStringLiteral("Remote access: off"), QStringLiteral("Not running")}));
}

TEST_F(StatusPollerTest, AgentTextsWithAmpersandsAreShownLiterally) {
    server.answer(R"({"ok":true,"remote":"R&D only","update":"1&2"})");
    App& launched = h.launchedApp();
    poll();
    // Qt menu texts treat a single & as a shortcut marker, so each & from the agent is doubled to
    // be shown literally.
    EXPECT_EQ(launched.statusLine()->text(), QStringLiteral("R&&D only"));
    EXPECT_EQ(launched.updateItem()->text(), QStringLiteral("Update to 1&&2\u2026"));
}

// The status poll against a misbehaving agent: a scripted stand-in for the runtime in a
// temporary bundle, started by the real launcher and asked by the real probe.
class ChaosAgentTest : public ::testing::Test {
  protected:
    // Uses the real launcher and real probe. The bundle's `node` becomes a shell script that runs
    // python3 on TOLLVANE_CHAOS_AGENT with the bundle directory and the launch arguments, and a
    // placeholder agent.js is put where the App looks for it.
    ChaosAgentTest() {
        h.launcher = &launcher;
        h.probe = &probe;
        h.writeHomeFile(QStringLiteral("panel.token"), "");
        QDir().mkpath(h.resourceFile(QStringLiteral("app/dist")));
        writeResource(QStringLiteral("app/dist/agent.js"), "// not run\n");
        writeResource(QStringLiteral("node"), QByteArray("#!/bin/sh\nexec python3 ") +
                                                  TOLLVANE_CHAOS_AGENT +
                                                  " \"$(dirname \"$0\")\" \"$@\"\n");
        QFile::setPermissions(h.resourceFile(QStringLiteral("node")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The App is told it is terminating in the destructor body, which runs before the harness,
    // launcher and probe members are destroyed.
    ~ChaosAgentTest() override { h.app().applicationWillTerminate(); }

    void writeResource(const QString& name, const QByteArray& content) {
        QFile file(h.resourceFile(name));
        // Truncate makes a shorter mode fully replace a longer one written earlier.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Launches the App with the agent in `mode` and waits until the agent has published its
    // address.
    void launchWith(const char* mode) {
        writeResource(QStringLiteral("chaos.mode"), mode);
        h.launchedApp();
        // The scripted agent writes dashboard.url once it is serving; before that, a poll would
        // have no address to ask.
        ASSERT_TRUE(waitUntil([&] {
            return QFileInfo::exists(h.homeFile(QStringLiteral("dashboard.url")));
        })) << "the chaos agent did not start";
    }

    // One tick of the poll timer; returns how long its reply took to be shown (real time).
    std::chrono::milliseconds poll() {
        const int before = probe.completed;
        QElapsedTimer elapsed;
        elapsed.start();
        h.scheduler.advance(4s);
        // The 15 s bound only stops a hung test; the timing itself is checked by the caller.
        EXPECT_TRUE(waitUntil([&] { return probe.completed == before + 1; }, 15s))
            << "no outcome within 15 s";
        return std::chrono::milliseconds(elapsed.elapsed());
    }

    testkit::AppHarness h;
    QtProcessLauncher launcher;
    CountingProbe probe;
};

TEST_F(ChaosAgentTest, EachMisbehaviourShowsNotRunningWithinTheDeadline) {
    const QString healthy = QStringLiteral("Remote access: off  \u00B7  v1.0");
    launchWith("healthy");
    poll();
    ASSERT_EQ(h.app().statusLine()->text(), healthy);
    // Each after a healthy reply: the first is a healthy agent that starts trickling.
    for (const char* mode : {"trickle", "huge-body", "huge-texts", "garbage", "silence"}) {
        SCOPED_TRACE(mode);
        writeResource(QStringLiteral("chaos.mode"), mode);
        // The deadline is 2 s; the bound leaves room for a loaded machine, and a trickled
        // reply would take half a minute.
        EXPECT_LT(poll(), 8s) << "the 2 s deadline was not kept";
        EXPECT_EQ(h.app().statusLine()->text(), QStringLiteral("Not running"));

        // Back to health; a loaded machine may make the stand-in miss one deadline itself.
        writeResource(QStringLiteral("chaos.mode"), "healthy");
        // Up to three polls to return to the healthy text; the loop stops at the first poll that
        // shows it.
        for (int attempt = 0; attempt < 3 && h.app().statusLine()->text() != healthy; ++attempt) {
            poll();
        }
        EXPECT_EQ(h.app().statusLine()->text(), healthy) << "after " << mode;
    }
}

TEST_F(ChaosAgentTest, LongAgentTextsAreCutBeforeTheMenu) {
    launchWith("long-texts");
    poll();
    const QString shown = h.app().statusLine()->text();
    // Agent texts are cut to 39 characters plus an ellipsis: the remote text, and the version
    // after its "v".
    EXPECT_TRUE(shown.startsWith(QString(39, u'r') + u'\u2026')) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("v") + QString(39, u'9') + u'\u2026'))
        << shown.toStdString();
    // The update item shows the cut version, which ends in its own ellipsis, followed by the
    // title's ellipsis.
    EXPECT_EQ(h.app().updateItem()->text(),
              QStringLiteral("Update to ") + QString(39, u'u') + u'\u2026' + u'\u2026');
}

}  // namespace
}  // namespace tollvane::menubar
