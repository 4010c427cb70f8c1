#include "app.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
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

QString downloadPage() {
    return QString::fromUtf8(kVendorUrl) + QStringLiteral("/download/");
}

// Menu texts treat "&" as a mnemonic marker; texts from the agent are shown as they are.
QString literalMenuText(QString text) {
    return text.replace(u'&', QStringLiteral("&&"));
}

}  // namespace

App::App(AppDependencies dependencies, QObject* parent)
    : QObject(parent),
      platform_(dependencies.platform),
      scheduler_(dependencies.scheduler),
      report_(std::move(dependencies.report)),
      home_(resolveDataDirectory(dependencies.environment, dependencies.userHome)),
      panelAddress_([this](const QString&) { return readPanelAddress(home_); }),
      supervisor_(dependencies.launcher, dependencies.scheduler, dependencies.agentTree,
                  {std::move(dependencies.environment), std::move(dependencies.bundlePath), home_,
                   QCoreApplication::applicationPid()},
                  {[this](const QString& reason) {
                       showStatus(QStringLiteral("Could not start: ") + reason);
                   },
                   [this](const QString& line) { report(line); }}),
      poller_(dependencies.probe, downloadPage()) {
    statusLine_ = new QAction(kStartingTitle, this);
    loginItem_ = makeItem(QStringLiteral("Start at login"), &App::toggleLogin);
    updateItem_ = makeItem(QString(), &App::openUpdate);
    loginItem_->setCheckable(true);
    loginItem_->setChecked(false);
}

App::~App() {
    // The tray item refers to the menu; take it off screen first.
    if (item_) item_->setMenu(nullptr);
    item_.reset();
}

QAction* App::makeItem(const QString& title, Command command) {
    auto* action = new QAction(title, this);
    commands_[action] = command;
    return action;
}

void App::applicationDidFinishLaunching() {
    showStatusItem();
    // A failure leaves the data files missing and the agent unable to start; it is told once.
    createDataDirectory(home_);
    if (const std::optional<QString> problem = dataDirectoryProblem(home_)) {
        report(QStringLiteral("cannot use the data directory %1: %2")
                   .arg(home_.isEmpty() ? QStringLiteral(".") : home_, *problem));
    }

    // The agent makes panel.token on its first run, so its absence marks a first launch.
    const bool firstLaunch = !QFileInfo::exists(dataFilePath(home_, QStringLiteral("panel.token")));
    if (firstLaunch) platform_.registerLoginItem();
    startAgent();
    scheduler_.repeatEvery(StatusPoller::kPollInterval, [self = QPointer<App>(this)] {
        if (!self) return;
        self->supervisor_.tick();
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
    item_ = platform_.createTrayItem();
    setIcon(false);
    item_->setToolTip(statusLine_->text());

    menu_ = std::make_unique<QMenu>();
    statusLine_->setEnabled(false);
    menu_->addAction(statusLine_);
    updateItem_->setVisible(false);
    menu_->addAction(updateItem_);
    menu_->addSeparator();
    QAction* openPanelItem = makeItem(QStringLiteral("Open panel"), &App::openPanel);
    openPanelItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu_->addAction(openPanelItem);
    menu_->addAction(makeItem(QStringLiteral("Help"), &App::openHelp));
    menu_->addSeparator();
    menu_->addAction(loginItem_);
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

    // A tray menu is a popup of no window's: Qt finds no context in which the items'
    // shortcuts apply. While it is open, its key presses are matched here.
    menu_->installEventFilter(this);
    item_->setMenu(menu_.get());
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched != menu_.get() || event->type() != QEvent::KeyPress) return false;
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : menu_->actions()) {
        if (action->shortcut().isEmpty() || action->shortcut() != pressed) continue;
        if (!action->isEnabled() || !action->isVisible()) continue;
        menu_->close();
        action->trigger();
        return true;
    }
    return false;
}

void App::applicationWillTerminate() {
    supervisor_.stop();
    supervisor_.finishStopping();
}

void App::openPanel() {
    if (const std::optional<QUrl> address = panelURL()) platform_.openUrl(*address);
}

void App::openUpdate() {
    if (const std::optional<QUrl> page = parseWebAddress(updatePage_)) platform_.openUrl(*page);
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
    loginItem_->setChecked(platform_.loginItemStatus() == LoginItemStatus::enabled);
}

void App::quit() {
    supervisor_.stop();
    platform_.terminate();
}

void App::setIcon(bool online) {
    // Every poll sets the icon; drawing it anew each time would cost for nothing.
    if (!item_ || iconOnline_ == online) return;
    iconOnline_ = online;
    QIcon image = platform_.symbolImage(online ? QStringLiteral("shield.checkered")
                                               : QStringLiteral("shield"));
    // A mask follows the tray's light or dark look.
    if (!image.isNull()) image.setIsMask(true);
    item_->setImage(image);
}

std::optional<QUrl> App::panelURL() const {
    return panelAddress_.get(dataFilePath(home_, QStringLiteral("dashboard.url")));
}

void App::startAgent() {
    supervisor_.start();
}

void App::poll() {
    const StatusPoller::Outcome outcome =
        poller_.poll(panelURL(), [self = QPointer<App>(this)](const PingReply& reply) {
            if (self) self->pingAnswered(reply);
        });
    // Nothing can answer: the agent that was to publish its address has ended (it cannot
    // use the data directory, or it hung at start). A launch failure says more; it stays.
    if (outcome == StatusPoller::Outcome::noAddress && supervisor_.exitedSinceHealthy() &&
        !supervisor_.launchFailed()) {
        showNotRunning();
    }
}

void App::showStatus(const QString& text) {
    statusLine_->setText(literalMenuText(text));
    if (item_) item_->setToolTip(text);
}

void App::showNotRunning() {
    showStatus(QStringLiteral("Not running"));
    setIcon(false);
}

void App::pingAnswered(const PingReply& reply) {
    if (!reply.healthy) return showNotRunning();
    supervisor_.answeredHealthily(scheduler_.now());
    showStatus(statusText(reply.remote, reply.version));
    setIcon(reply.remote == QLatin1String("online"));
    updatePage_ = reply.updatePage;
    updateItem_->setText(literalMenuText(QStringLiteral("Update to ") + reply.update + u'\u2026'));
    updateItem_->setVisible(!reply.update.isEmpty());
    loginItem_->setChecked(platform_.loginItemStatus() == LoginItemStatus::enabled);
}

void App::report(const QString& line) const {
    if (report_) report_(line);
}

}  // namespace tollvane::menubar
