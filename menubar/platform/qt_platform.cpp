/*
 * Implements the desktop for the App with Qt. The tray item wraps a QSystemTrayIcon that pops up
 * its attached menu on a left click. Symbol images come from SVG resources and are wrapped in
 * NamedIconEngine when the icon theme has a matching symbolic icon. openUrl builds a command with
 * openerCommand and starts it through the shared ProcessLauncher, keeping each handle in openers_
 * until its exit callback erases it. Failures go both to report_ and to a desktop notification.
 * The login item calls go straight to XdgAutostart, and terminate only leaves the event loop.
 */
#include "platform/qt_platform.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSessionManager>
#include <QStandardPaths>
#include <QSystemTrayIcon>

namespace tollvane::menubar {

namespace {

class QtTrayItem : public TrayItem {
  public:
    QtTrayItem() {
        icon_.setToolTip(QStringLiteral("Tollvane"));
        // Trays call a left click "Trigger" and open the context menu on a right click
        // only; here any click opens the menu.
        QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Other activation reasons are ignored, so a right click stays with
                             // the tray's own context menu. menu_ is a QPointer, so a menu deleted
                             // without being detached reads as null here instead of being popped
                             // up.
                             if (reason != QSystemTrayIcon::Trigger || !menu_) return;
                             // A click while the menu is already open does not reopen it at the
                             // new cursor position.
                             if (!menu_->isVisible()) menu_->popup(QCursor::pos());
                         });
    }

    // The icon goes on screen with its first image or menu, not empty before.
    void setImage(const QIcon& image) override {
        // Whichever of setImage and setMenu is called first puts the icon on screen.
        icon_.setIcon(image);
        icon_.show();
    }

    void setToolTip(const QString& status) override {
        icon_.setToolTip(QStringLiteral("Tollvane\n") + status);
    }

    void setMenu(QMenu* menu) override {
        menu_ = menu;
        icon_.setContextMenu(menu);
        icon_.show();
    }

  private:
    QSystemTrayIcon icon_;
    // Guarded pointer: it becomes null when the menu is destroyed, which the click handler relies
    // on.
    QPointer<QMenu> menu_;
};

// Our own drawings, carrying the name of the icon theme's symbolic icon: a tray host that
// takes names (StatusNotifierItem) draws the theme's icon in its panel's colours; one that
// takes pixmaps, and Qt's own XEmbed icon, draw ours.
class NamedIconEngine : public QIconEngine {
  public:
    NamedIconEngine(QIcon drawing, QString name)
        : drawing_(std::move(drawing)), name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        drawing_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawing_.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // Passes the scale on as the device pixel ratio, so high-density panels get a sharp
        // drawing.
        return drawing_.pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawing_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return drawing_.availableSizes(mode, state);
    }
    // Only the name comes from the theme; every pixmap, size and paint call above goes to the
    // resource drawing.
    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("tollvane-named"); }
    // QIcon copies call clone when they detach, so the copy must carry both the drawing and the
    // name.
    QIconEngine* clone() const override { return new NamedIconEngine(drawing_, name_); }

  private:
    QIcon drawing_;
    QString name_;
};

}  // namespace

QString themeIconName(const QString& symbol) {
    // The copy is needed because replace works in place and `symbol` is const.
    return QStringLiteral("tollvane-") + QString(symbol).replace(u'.', u'-') +
           QStringLiteral("-symbolic");
}

QString shownAddress(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

std::optional<QStringList> openerCommand(const QProcessEnvironment& environment, const QUrl& url) {
    // Percent-encoded, so the address reaches the opener as one plain ASCII argument.
    const QString address = url.toString(QUrl::FullyEncoded);
    const QString path = environment.value(QStringLiteral("PATH"));
    // Empty PATH entries, which a shell would take as the current directory, are dropped.
    const QStringList directories = path.split(u':', Qt::SkipEmptyParts);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"), directories);
    if (!opener.isEmpty()) return QStringList{opener, address};
    // BROWSER: commands separated by colons, %s standing for the address.
    const QString browser =
        environment.value(QStringLiteral("BROWSER")).section(u':', 0, 0).trimmed();
    // Words are split at spaces only, with no quoting.
    QStringList words = browser.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::nullopt;
    const QString program = QStandardPaths::findExecutable(words.first(), directories);
    if (program.isEmpty()) return std::nullopt;
    // The program word becomes the full path that was found; it is never searched for "%s".
    words.first() = program;
    bool placed = false;
    for (const QString& word : words.mid(1))
        placed |= word.contains(QStringLiteral("%s"));
    for (qsizetype i = 1; i < words.size(); ++i)
        words[i].replace(QStringLiteral("%s"), address);
    // "firefox --new-tab" gives [path, "--new-tab", address]; "firefox %s" gives [path, address].
    if (!placed) words << address;
    return words;
}

QtPlatform::QtPlatform(XdgAutostart loginItem, ProcessLauncher& launcher,
                       QProcessEnvironment environment, std::function<void(const QString&)> report)
    : loginItem_(std::move(loginItem)),
      launcher_(launcher),
      environment_(std::move(environment)),
      report_(std::move(report)) {}

void QtPlatform::becomeAccessory() {
    // Closing the tray menu, the only kind of window here, would otherwise end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // Starting at login is the login item's business alone: a session manager that also
    // restored us would start a second copy, with a second agent.
    auto neverRestart = [](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    };
    // The hint is set on both requests, so the session manager hears RestartNever whichever one it
    // sends.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, neverRestart);
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, qApp, neverRestart);
}

std::unique_ptr<TrayItem> QtPlatform::createTrayItem() {
    return std::make_unique<QtTrayItem>();
}

QIcon QtPlatform::symbolImage(const QString& name) {
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    // The name goes straight into the resource path; an unknown symbol gives the null icon that
    // Platform promises.
    if (!QFile::exists(path)) return {};
    const QString themeName = themeIconName(name);
    // Without a theme icon of that name, the plain SVG icon is enough.
    if (!QIcon::hasThemeIcon(themeName)) return QIcon(path);
    return QIcon(new NamedIconEngine(QIcon(path), themeName));
}

void QtPlatform::openUrl(const QUrl& url) {
    const std::optional<QStringList> command = openerCommand(environment_, url);
    if (!command) return openFailed(url, QStringLiteral("neither xdg-open nor BROWSER is there"));
    LaunchRequest request;
    request.program = command->first();
    request.arguments = command->mid(1);
    request.environment = environment_;
    request.outputFile = QStringLiteral("/dev/null");
    // Pre-increment, so every launch gets a distinct key starting at 1, which the callback uses to
    // find its own handle.
    const long number = ++openerCount_;
    ProcessLauncher::Result launched =
        launcher_.launch(request, [this, number, url, program = request.program](int status) {
            // Drops this opener's handle once it has ended, whatever its status.
            openers_.erase(number);
            if (status != 0) {
                openFailed(url, QStringLiteral("%1 ended with status %2").arg(program).arg(status));
            }
        });
    if (!launched.process)
        return openFailed(url, request.program + QStringLiteral(": ") + launched.error);
    // Only a launched process is stored; when the launch fails, the failure is reported above and
    // nothing is kept.
    openers_[number] = std::move(launched.process);
}

void QtPlatform::openFailed(const QUrl& url, const QString& why) {
    // The query is dropped before the address goes into the log line or the notification.
    const QString address = shownAddress(url);
    if (report_) report_(QStringLiteral("could not open %1 in a browser: %2").arg(address, why));
    // Where no notification service answers, the reply is an error nobody waits for.
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Arguments of the freedesktop Notify call: application name, 0 to open a new notification
    // rather than replace one, icon, summary, body, no actions, no hints, and -1 for the server's
    // default timeout.
    notify << QStringLiteral("Tollvane") << 0u << QStringLiteral("tollvane")
           << QStringLiteral("Could not open a browser")
           << QStringLiteral("Tollvane could not open %1 (%2). Install xdg-utils or set BROWSER.")
                  .arg(address, why)
           << QStringList() << QVariantMap() << -1;
    // send does not wait for a reply, so opening never blocks on the notification service.
    QDBusConnection::sessionBus().send(notify);
}

LoginItemStatus QtPlatform::loginItemStatus() {
    return loginItem_.status();
}

bool QtPlatform::registerLoginItem() {
    return loginItem_.registerEntry();
}

bool QtPlatform::unregisterLoginItem() {
    return loginItem_.unregisterEntry();
}

void QtPlatform::terminate() {
    // Status 0; aboutToQuit then runs the App's termination steps.
    QCoreApplication::exit(0);
}

}  // namespace tollvane::menubar
