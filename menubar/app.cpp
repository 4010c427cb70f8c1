#include "app.h"

#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include "build_settings.h"
#include "data_directory.h"

namespace tollvane::menubar {

namespace {

const QString kStartingTitle = QStringLiteral("Starting\u2026");
constexpr std::chrono::milliseconds kFirstPanelDelay(2500);

QUrl helpAddress() {
    return QUrl(QString::fromUtf8(kVendorUrl) + QStringLiteral("/download/#app"));
}

}  // namespace

App::App(AppDependencies dependencies, QObject* parent)
    : QObject(parent),
      home(resolveDataDirectory(dependencies.environment, dependencies.userHome)),
      platform_(dependencies.platform),
      environment_(std::move(dependencies.environment)),
      launcher_(dependencies.launcher),
      probe_(dependencies.probe),
      scheduler_(dependencies.scheduler),
      bundlePath_(std::move(dependencies.bundlePath)),
      report_(std::move(dependencies.report)),
      panelAddress_([this](const QString&) { return readPanelAddress(home); }) {
    statusLine = new QAction(kStartingTitle, this);
    loginItem = makeItem(QStringLiteral("Start at login"), &App::toggleLogin);
    updateItem = makeItem(QString(), &App::openUpdate);
    loginItem->setCheckable(true);
    loginItem->setChecked(false);
}

App::~App() {
    // The tray item refers to the menu; take it off screen first.
    if (item) item->setMenu(nullptr);
    item.reset();
}

QAction* App::makeItem(const QString& title, Command command) {
    auto* action = new QAction(title, this);
    commands_[action] = command;
    return action;
}

void App::applicationDidFinishLaunching() {
    showStatusItem();
    createDataDirectory(home);  // a failure leaves the data files missing, nothing more

    // The agent makes panel.token on its first run, so its absence marks a first launch.
    const bool firstLaunch = !QFileInfo::exists(dataFilePath(home, QStringLiteral("panel.token")));
    if (firstLaunch) platform_.registerLoginItem();
    startAgent();
    scheduler_.repeatEvery(kPollInterval, [self = QPointer<App>(this)] {
        if (!self) return;
        self->watchAgent();
        self->poll();
    });
    if (firstLaunch) {
        scheduler_.runAfter(kFirstPanelDelay, [self = QPointer<App>(this)] {
            if (self) self->openPanel();
        });
    }
}

void App::showStatusItem() {
    platform_.becomeAccessory();
    item = platform_.createTrayItem();
    setIcon(false);

    menu_ = std::make_unique<QMenu>();
    statusLine->setEnabled(false);
    menu_->addAction(statusLine);
    updateItem->setVisible(false);
    menu_->addAction(updateItem);
    menu_->addSeparator();
    QAction* openPanelItem = makeItem(QStringLiteral("Open panel"), &App::openPanel);
    openPanelItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu_->addAction(openPanelItem);
    menu_->addAction(makeItem(QStringLiteral("Help"), &App::openHelp));
    menu_->addSeparator();
    menu_->addAction(loginItem);
    menu_->addSeparator();
    QAction* quitItem = makeItem(QStringLiteral("Quit Tollvane"), &App::quit);
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menu_->addAction(quitItem);

    // Every item with a command reaches the App.
    for (QAction* action : menu_->actions()) {
        const auto found = commands_.find(action);
        if (found == commands_.end()) continue;
        connect(action, &QAction::triggered, this, found->second);
    }

    item->setMenu(menu_.get());
}

void App::applicationWillTerminate() {
    quitting = true;
    if (proc) proc->terminate();
}

void App::openPanel() {
    if (const std::optional<QUrl> address = panelURL()) platform_.openUrl(*address);
}

void App::openUpdate() {
    if (const std::optional<QUrl> page = parseWebAddress(updatePage)) platform_.openUrl(*page);
}

void App::openHelp() {
    platform_.openUrl(helpAddress());
}

void App::toggleLogin() {
    if (platform_.loginItemStatus() == LoginItemStatus::enabled) {
        platform_.unregisterLoginItem();
    } else {
        platform_.registerLoginItem();
    }
    loginItem->setChecked(platform_.loginItemStatus() == LoginItemStatus::enabled);
}

void App::quit() {
    quitting = true;
    if (proc) proc->terminate();
    platform_.terminate();
}

void App::setIcon(bool online) {
    // Every poll sets the icon; drawing it anew each time would cost for nothing.
    if (!item || iconOnline_ == online) return;
    iconOnline_ = online;
    QIcon image = platform_.symbolImage(online ? QStringLiteral("shield.checkered")
                                               : QStringLiteral("shield"));
    // A mask follows the tray's light or dark look.
    if (!image.isNull()) image.setIsMask(true);
    item->setImage(image);
}

std::optional<QUrl> App::panelURL() const {
    return panelAddress_.get(dataFilePath(home, QStringLiteral("dashboard.url")));
}

void App::report(const QString& line) const {
    if (report_) report_(line);
}

}  // namespace tollvane::menubar
