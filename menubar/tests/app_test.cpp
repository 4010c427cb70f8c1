/*
 * Tests the App's menu bar front end on the harness's fake platform, clock, launcher, probe and
 * process tree: what construction leaves untouched, what launch sets up (data directory, tray
 * icon, menu), how probe replies drive the status line, tooltip and update page, what each menu
 * action does, and how the agent's process tree is ended on exit and on termination. The fixture
 * inherits AppHarness, so each test can set the environment or platform fields first, because the
 * App is built only on the first app() call.
 */
#include "app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>

#include "app_harness.h"

namespace tollvane::menubar {
namespace {

// An App on a fake platform with its data directory in a private temporary directory.
class AppTest : public testing::Test, protected testkit::AppHarness {
  protected:
    // The agent has run before: not a first launch, so launch leaves the login item alone.
    void agentHasRunBefore() { writeHomeFile(QStringLiteral("panel.token"), ""); }

    // Chooses the menu item titled `title`, as a click would.
    void choose(const QString& title) {
        for (QAction* action : app().menu()->actions()) {
            // Triggers the first item with a matching title, just as a click would, and fails if
            // none matches.
            if (action->text() == title) return action->trigger();
        }
        FAIL() << "no menu item " << title.toStdString();
    }

    // The agent answers the next poll with `body`, naming its update page `page`.
    void agentNamesUpdatePage(const QString& page) {
        // The address file makes the next 4 s tick send a ping; the reply names the page, and any
        // scheme is stored, because the filtering happens only when the page is opened.
        writeHomeFile(QStringLiteral("dashboard.url"), "http://127.0.0.1:9/\n");
        scheduler.advance(std::chrono::seconds(4));
        ASSERT_FALSE(fakeProbe.requests.empty());
        fakeProbe.requests.back().done(QByteArray(R"({"ok":true,"update":"2.0","updatePage":")") +
                                       page.toUtf8() + "\"}");
        ASSERT_EQ(app().updatePage(), page);
    }

    // The agent the fake launcher started at launch.
    testkit::FakeAgent& launchedAgent() { return *fakeLauncher.launches.at(0).agent; }
};

TEST_F(AppTest, ConstructionSetsTheInitialStateAndTouchesNothing) {
    // The platform reports the login item as enabled, yet construction still leaves the menu mark
    // off.
    platform.loginStatus = LoginItemStatus::enabled;
    App& constructed = app();

    EXPECT_EQ(constructed.item(), nullptr);
    EXPECT_EQ(constructed.proc(), nullptr);
    EXPECT_EQ(constructed.restarts(), 0);
    EXPECT_EQ(constructed.home(), homePath());
    EXPECT_EQ(constructed.statusLine()->text(), QStringLiteral("Starting\u2026"));
    EXPECT_EQ(constructed.loginItem()->text(), QStringLiteral("Start at login"));
    EXPECT_FALSE(constructed.loginItem()->isChecked()) << "even though the login item is enabled";
    EXPECT_TRUE(constructed.updateItem()->text().isEmpty());
    EXPECT_TRUE(constructed.updatePage().isEmpty());
    EXPECT_FALSE(constructed.quitting());

    // Neither the data directory nor a tray item exists until launch.
    EXPECT_FALSE(QFileInfo::exists(homePath())) << "construction creates nothing";
    EXPECT_EQ(platform.trayItemsCreated, 0);
}

TEST_F(AppTest, LaunchShowsTheOfflineIconAndTheMenuInOrder) {
    App& launched = launchedApp();

    EXPECT_TRUE(platform.accessory);
    ASSERT_EQ(launched.item(), platform.tray);
    EXPECT_EQ(platform.tray->imageSymbol, QStringLiteral("shield"));
    EXPECT_TRUE(platform.tray->image.isMask());
    ASSERT_NE(launched.menu(), nullptr);
    EXPECT_EQ(platform.tray->menu, launched.menu());

    struct Expected {
        const char* title;  // nullptr: a separator
        bool enabled;
        bool visible;
        QKeySequence key;
    };
    // Position 2 is the hidden update item, and the nullptr rows are separators.
    const Expected expected[] = {
        {"Starting\u2026", false, true, {}},
        {"", false, false, {}},  // a hidden action is disabled until shown
        {nullptr, true, true, {}},
        {"Open panel", true, true, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"Help", true, true, {}},
        {nullptr, true, true, {}},
        {"Start at login", true, true, {}},
        {nullptr, true, true, {}},
        {"Quit Tollvane", true, true, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    const QList<QAction*> items = launched.menu()->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(testing::Message() << "menu position " << i + 1);
        const QAction* item = items[static_cast<qsizetype>(i)];
        EXPECT_EQ(item->isSeparator(), expected[i].title == nullptr);
        if (expected[i].title) {
            EXPECT_EQ(item->text(), QString::fromUtf8(expected[i].title));
        }
        EXPECT_EQ(item->isEnabled(), expected[i].enabled);
        EXPECT_EQ(item->isVisible(), expected[i].visible);
        EXPECT_EQ(item->shortcut(), expected[i].key);
    }
    EXPECT_EQ(items[0], launched.statusLine());
    // Pins the accessors to their positions, so that reordering the menu is caught here.
    EXPECT_EQ(items[1], launched.updateItem());
    EXPECT_EQ(items[6], launched.loginItem());
    EXPECT_FALSE(launched.loginItem()->isChecked());

    launched.updateItem()->setVisible(true);
    EXPECT_TRUE(launched.updateItem()->isEnabled()) << "the update item can be chosen once shown";
}

TEST_F(AppTest, LaunchCreatesThePrivateDataDirectoryWithItsParents) {
    // Points the data directory two levels below directories that do not exist yet.
    const QString nested = temp.filePath(QStringLiteral("a/b/data"));
    environment.insert(QStringLiteral("TOLLVANE_HOME"), nested);
    launchedApp();

    for (const QString& created : {temp.filePath(QStringLiteral("a")), nested}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(created).constData(), &info), 0)
            << created.toStdString();
        // Masking with 07777 also checks that the setuid, setgid and sticky bits are clear.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << created.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral(".tollvane"))))
        << "the default in the home directory is left alone";
}

TEST_F(AppTest, WithoutTollvaneHomeTheDataDirectoryIsInTheUsersHome) {
    environment.remove(QStringLiteral("TOLLVANE_HOME"));
    // The harness gives temp.path() as the user's home, so the default lands there.
    EXPECT_EQ(launchedApp().home(), temp.filePath(QStringLiteral(".tollvane")));
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral(".tollvane"))).isDir());
}

TEST_F(AppTest, LaunchGoesOnWhenTheDataDirectoryIsARegularFile) {
    // A regular file where the data directory should be.
    QFile file(homePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    App& launched = launchedApp();
    EXPECT_NE(launched.item(), nullptr);
    EXPECT_TRUE(QFileInfo(homePath()).isFile());
    ASSERT_FALSE(reports.empty());
    // Launch goes on, leaves the file in place and reports the problem first.
    EXPECT_EQ(reports[0],
              QStringLiteral("cannot use the data directory %1: not a directory").arg(homePath()));
}

TEST_F(AppTest, TooltipShowsTheStatusLine) {
    agentHasRunBefore();
    App& launched = launchedApp();
    EXPECT_EQ(platform.tray->toolTip, QStringLiteral("Starting\u2026"));
    writeHomeFile(QStringLiteral("dashboard.url"), "http://127.0.0.1:9/\n");
    scheduler.advance(std::chrono::seconds(4));
    ASSERT_EQ(fakeProbe.requests.size(), 1u);
    // A reply with remote and version fields becomes a status line joined by a middle dot, and the
    // tooltip copies it.
    fakeProbe.requests[0].done(QByteArray(R"({"ok":true,"remote":"online","version":"2"})"));
    EXPECT_EQ(platform.tray->toolTip, QStringLiteral("Remote access: online  \u00B7  v2"));
    EXPECT_EQ(launched.statusLine()->text(), platform.tray->toolTip);
}

TEST_F(AppTest, ShortcutsChooseTheirItemsWhileTheMenuIsOpen) {
    agentHasRunBefore();
    App& launched = launchedApp();
    writeHomeFile(QStringLiteral("dashboard.url"), "http://127.0.0.1:9/?token=t\n");
    // The shortcuts are sent to the open menu: Ctrl+O opens the panel, Ctrl+W is bound to nothing,
    // and Ctrl+Q quits.
    QKeyEvent open(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
    QCoreApplication::sendEvent(launched.menu(), &open);
    ASSERT_EQ(platform.openedUrls.size(), 1u);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::sendEvent(launched.menu(), &other);
    EXPECT_EQ(platform.terminateCalls, 0);
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::sendEvent(launched.menu(), &quit);
    EXPECT_EQ(platform.terminateCalls, 1);
}

TEST_F(AppTest, WhatAnEndedAgentLeftIsEndedBeforeTheNextStart) {
    agentHasRunBefore();
    launchedApp();
    fakeTree.signalsSent.clear();
    // Two children remain alive and ignore SIGTERM, so only the restart's SIGKILL ends them.
    fakeTree.live = 2;  // the agent's children, deaf to SIGTERM
    fakeTree.endOnTerm = false;
    fakeLauncher.killBy(SIGKILL);
    QCoreApplication::processEvents();
    EXPECT_EQ(fakeTree.signalsSent, (std::vector<int>{SIGTERM}));
    ASSERT_GE(reports.size(), 2u);
    // The report just before the last one; the restart announcement comes only when the delay
    // passes.
    EXPECT_EQ(reports[reports.size() - 2],
              QStringLiteral("agent (process 0) was ended by signal 9 (Killed); starting it "
                             "again in 1 s"));

    scheduler.advance(std::chrono::seconds(1));  // the restart kills them first
    EXPECT_EQ(fakeTree.signalsSent, (std::vector<int>{SIGTERM, SIGKILL}));
    ASSERT_EQ(fakeLauncher.launches.size(), 2u);
    EXPECT_EQ(reports.back(), QStringLiteral("agent started (process 0)"));
    // Advancing by the grace period sends nothing further, so the kill timer for the old tree does
    // not fall on the newly started agent.
    scheduler.advance(AgentSupervisor::kTreeGrace);
    EXPECT_EQ(fakeTree.signalsSent.size(), 2u) << "the grace period's end leaves the new agent";
}

TEST_F(AppTest, QuitEndsTheAgentsTreeAndKillsWhatStaysAfterTheGracePeriod) {
    App& launched = launchedApp();
    fakeTree.signalsSent.clear();
    fakeTree.live = 3;
    fakeTree.endOnTerm = false;
    // The tree outlives SIGTERM, so termination waits kTreeGrace and then sends SIGKILL.
    launched.applicationWillTerminate();
    EXPECT_EQ(fakeTree.signalsSent, (std::vector<int>{SIGTERM, SIGKILL}));
    ASSERT_FALSE(fakeTree.waits.empty());
    EXPECT_EQ(fakeTree.waits[0], AgentSupervisor::kTreeGrace);
}

TEST_F(AppTest, IconFollowsTheOnlineState) {
    App& launched = launchedApp();
    launched.setIcon(true);
    EXPECT_EQ(platform.tray->imageSymbol, QStringLiteral("shield.checkered"));
    EXPECT_TRUE(platform.tray->image.isMask());
    launched.setIcon(false);
    EXPECT_EQ(platform.tray->imageSymbol, QStringLiteral("shield"));
}

TEST_F(AppTest, MissingSymbolLeavesTheTrayWithoutAnImage) {
    App& launched = launchedApp();
    launched.setIcon(true);
    // With no symbols available, setIcon clears the image instead of keeping the old one.
    platform.symbols.clear();
    launched.setIcon(false);
    EXPECT_TRUE(platform.tray->image.isNull());
}

TEST_F(AppTest, OpenPanelReadsTheAddressAfreshEachTime) {
    App& launched = launchedApp();

    choose(QStringLiteral("Open panel"));
    EXPECT_TRUE(platform.openedUrls.empty()) << "no dashboard.url yet";

    writeHomeFile(QStringLiteral("dashboard.url"), "http://127.0.0.1:4100/?token=abc\n");
    choose(QStringLiteral("Open panel"));
    // Surrounding whitespace is trimmed; the address is read again on every open.
    writeHomeFile(QStringLiteral("dashboard.url"), "  http://127.0.0.1:4200/  ");
    launched.openPanel();

    ASSERT_EQ(platform.openedUrls.size(), 2u);
    EXPECT_EQ(platform.openedUrls[0], QUrl(QStringLiteral("http://127.0.0.1:4100/?token=abc")));
    EXPECT_EQ(platform.openedUrls[1], QUrl(QStringLiteral("http://127.0.0.1:4200/")));
}

TEST_F(AppTest, OpenPanelDoesNothingWithoutAUsableAddress) {
    App& launched = launchedApp();
    for (const QByteArray& content :
         {QByteArray(""), QByteArray(" \n\t"), QByteArray("not a url")}) {
        writeHomeFile(QStringLiteral("dashboard.url"), content);
        launched.openPanel();
    }
    EXPECT_TRUE(platform.openedUrls.empty());
}

TEST_F(AppTest, OpenUpdateOpensOnlyAWebAddress) {
    agentHasRunBefore();
    App& launched = launchedApp();
    launched.openUpdate();  // updatePage still empty
    // A file: URL from the agent is stored but not opened; the https page is.
    agentNamesUpdatePage(QStringLiteral("file:///home/user/Downloads/x.desktop"));
    launched.openUpdate();
    EXPECT_TRUE(platform.openedUrls.empty());

    agentNamesUpdatePage(QStringLiteral("https://tollvane.com/download/"));
    launched.updateItem()->trigger();
    ASSERT_EQ(platform.openedUrls.size(), 1u);
    EXPECT_EQ(platform.openedUrls[0], QUrl(QStringLiteral("https://tollvane.com/download/")));
}

TEST_F(AppTest, HelpOpensTheVendorsHelpPage) {
    launchedApp();
    choose(QStringLiteral("Help"));
    ASSERT_EQ(platform.openedUrls.size(), 1u);
    const QUrl help = platform.openedUrls[0];
    EXPECT_EQ(help.scheme(), QStringLiteral("https"));
    EXPECT_EQ(help.path(), QStringLiteral("/download/"));
    EXPECT_EQ(help.fragment(), QStringLiteral("app"));
}

TEST_F(AppTest, ToggleLoginTwiceSwitchesTheMarkOnThenOff) {
    agentHasRunBefore();
    App& launched = launchedApp();
    choose(QStringLiteral("Start at login"));
    EXPECT_TRUE(launched.loginItem()->isChecked());
    EXPECT_EQ(platform.loginStatus, LoginItemStatus::enabled);
    choose(QStringLiteral("Start at login"));
    EXPECT_FALSE(launched.loginItem()->isChecked());
    EXPECT_EQ(platform.loginStatus, LoginItemStatus::notRegistered);
    // The toggle first registers, then unregisters, exactly once each.
    EXPECT_EQ(platform.registerCalls, 1);
    EXPECT_EQ(platform.unregisterCalls, 1);
}

TEST_F(AppTest, ToggleLoginRegistersAgainWhileApprovalIsAwaited) {
    agentHasRunBefore();
    App& launched = launchedApp();
    // Awaiting approval counts as off, so the toggle registers again, and the mark stays off
    // because the status read back is still awaiting approval.
    platform.loginStatus = LoginItemStatus::requiresApproval;
    platform.statusAfterRegister = LoginItemStatus::requiresApproval;
    launched.toggleLogin();
    EXPECT_EQ(platform.registerCalls, 1);
    EXPECT_EQ(platform.unregisterCalls, 0);
    EXPECT_FALSE(launched.loginItem()->isChecked());
}

TEST_F(AppTest, ToggleLoginShowsTheStatusReadBackAfterAFailure) {
    agentHasRunBefore();
    App& launched = launchedApp();
    // With changes failing, the mark follows the status read back rather than the state requested.
    platform.loginChangesWork = false;
    launched.toggleLogin();
    EXPECT_FALSE(launched.loginItem()->isChecked()) << "failed registration";

    platform.loginStatus = LoginItemStatus::enabled;
    launched.toggleLogin();
    EXPECT_TRUE(launched.loginItem()->isChecked()) << "failed unregistration";
}

TEST_F(AppTest, QuitStopsTheAgentAndEndsTheApplication) {
    App& launched = launchedApp();
    // A reference into the fake agent, which the launcher keeps, so the count can be read after
    // the quit.
    const int& terminations = launchedAgent().terminations;

    choose(QStringLiteral("Quit Tollvane"));

    EXPECT_TRUE(launched.quitting());
    EXPECT_EQ(platform.terminateCalls, 1);
    // Once by quit, once more by the termination steps.
    EXPECT_EQ(terminations, 2);
}

TEST_F(AppTest, QuitWithoutAnAgentStillEndsTheApplication) {
    App& launched = launchedApp();
    // With no agent set up, quit still calls the platform's terminate.
    launched.quit();
    EXPECT_TRUE(launched.quitting());
    EXPECT_EQ(platform.terminateCalls, 1);
}

TEST_F(AppTest, TerminationStepsRunOnAnyTermination) {
    App& launched = launchedApp();
    const int& terminations = launchedAgent().terminations;

    launched.applicationWillTerminate();
    // Each call terminates the agent again, so two calls count two terminations.
    launched.applicationWillTerminate();

    EXPECT_TRUE(launched.quitting());
    EXPECT_EQ(terminations, 2);
}

}  // namespace
}  // namespace tollvane::menubar
