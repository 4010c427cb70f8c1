// The App: the one controller of the tray application. It owns the tray item and its menu,
// knows the data directory, keeps the agent process handle and carries out the menu
// commands. Everything here runs on the main thread; nothing is locked.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "agent_process.h"
#include "agent_supervisor.h"
#include "agent_tree.h"
#include "file_stamp.h"
#include "http_probe.h"
#include "platform/platform.h"
#include "process_launcher.h"
#include "scheduler.h"
#include "status_poller.h"

class QAction;
class QMenu;

namespace tollvane::menubar {

// What the App needs from outside. References must outlive the App.
struct AppDependencies {
    Platform& platform;
    // The process environment, read at construction (TOLLVANE_HOME) and by later users.
    QProcessEnvironment environment;
    // The user's home directory, where the data directory lives by default.
    QString userHome;
    // Starts the agent; ends what it leaves behind; asks it how it is; runs the delayed
    // restarts and the poll timer.
    ProcessLauncher& launcher;
    AgentTree& agentTree;
    HttpProbe& probe;
    Scheduler& scheduler;
    // The application bundle: the agent and its runtime are in its `resources` directory.
    QString bundlePath;
    // Tells the person who started the application something, as one line without its line
    // end (standard error). May be empty: nothing is told.
    std::function<void(const QString& line)> report;
};

class App : public QObject {
    Q_OBJECT

  public:
    // Sets up the App state (below) and resolves `home`; writes nothing to disk and shows
    // nothing. The login item's check mark stays off whatever the login item's status is.
    explicit App(AppDependencies dependencies, QObject* parent = nullptr);
    ~App() override;

    // Called once when the event loop has started: puts the tray item with its menu on
    // screen, creates the data directory (one report line when it cannot be used), registers the
    // login item on a first launch (no `panel.token` yet), starts the agent, polls it every 4 s
    // from 4 s on, and on a first launch opens the panel 2.5 s later. Nothing here fails visibly.
    void applicationDidFinishLaunching();

    // The termination steps, run whenever the application ends (quit command, SIGTERM,
    // SIGINT or SIGHUP, end of the desktop session): sets `quitting`, asks the agent and
    // whatever it started to end, and kills what is left of them after
    // AgentSupervisor::kTreeGrace. Safe to run more than once.
    void applicationWillTerminate();

    // The menu commands. None of them reports an error.
    void openPanel();    // opens the panel address in the browser, if there is one
    void openUpdate();   // opens `updatePage` in the browser, if it is a web address
    void openHelp();     // opens the vendor's help page
    void toggleLogin();  // registers or unregisters the login item, then shows its status
    void quit();         // stops the agent and ends the application

    // Shows the checkered shield when `online`, the plain shield otherwise. Does nothing
    // before launch (no `item` yet).
    void setIcon(bool online);

    // The panel address from `dashboard.url` as the file is now, or nothing. The file is read
    // again whenever a stat shows that it may have changed.
    std::optional<QUrl> panelURL() const;

    // While the menu is open, a key press that matches an item's shortcut chooses the item.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The menu attached to `item`; null until launch.
    QMenu* menu() const { return menu_.get(); }

    // App state, read and written by the App alone, on the main thread.

    // The tray item; null until launch.
    TrayItem* item() const { return item_.get(); }
    // The agent process launched last, kept after it has ended; replaced at each launch.
    const std::shared_ptr<AgentProcess>& proc() const { return supervisor_.process(); }
    // Agent restarts since the last healthy reply.
    qint64 restarts() const { return supervisor_.restarts(); }
    // The data directory, fixed at construction.
    const QString& home() const { return home_; }
    // First menu line: the state of the agent and of remote access. Disabled. The tray
    // item's tooltip shows it too.
    QAction* statusLine() const { return statusLine_; }
    // "Start at login", checkable; the mark shows whether the login item starts this copy.
    QAction* loginItem() const { return loginItem_; }
    // Offer of a new version; hidden until there is one.
    QAction* updateItem() const { return updateItem_; }
    // The page that offers the new version; empty until the agent names one.
    const QString& updatePage() const { return updatePage_; }
    // The application is ending: the agent must not be started again. Never cleared.
    bool quitting() const { return supervisor_.quitting(); }

  private:
    using Command = void (App::*)();

    // Launch: tray item, offline icon, menu, menu targets, menu attached.
    void showStatusItem();
    // Makes a menu item whose choice runs `command` once the App is its target.
    QAction* makeItem(const QString& title, Command command);

    // One attempt to launch the agent, unless quitting. A failure shows "Could not start: "
    // and the program with the reason on the status line and is not retried.
    void startAgent();
    // Asks the agent's /api/ping how it is, when the panel address is known and no earlier
    // ping is still under way; returns at once.
    void poll();
    // Shows a ping reply in the menu and the icon.
    void pingAnswered(const PingReply& reply);
    // The first menu line and the tooltip.
    void showStatus(const QString& text);
    // "Not running" on the status line, with the offline icon.
    void showNotRunning();
    void report(const QString& line) const;

    Platform& platform_;
    Scheduler& scheduler_;
    std::function<void(const QString&)> report_;
    const QString home_;
    std::unique_ptr<TrayItem> item_;
    QAction* statusLine_ = nullptr;
    QAction* loginItem_ = nullptr;
    QAction* updateItem_ = nullptr;
    QString updatePage_;
    std::unique_ptr<QMenu> menu_;
    // The icon shown last (online or not); nothing before the first.
    std::optional<bool> iconOnline_;
    mutable StampedReading<std::optional<QUrl>> panelAddress_;
    AgentSupervisor supervisor_;
    StatusPoller poller_;
    // The command of each menu item that has one.
    std::map<const QAction*, Command> commands_;
};

}  // namespace tollvane::menubar
