#include "platform/qt_platform.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSessionManager>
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
                             if (reason != QSystemTrayIcon::Trigger || !menu_) return;
                             if (!menu_->isVisible()) menu_->popup(QCursor::pos());
                         });
    }

    // The icon goes on screen with its first image or menu, not empty before.
    void setImage(const QIcon& image) override {
        icon_.setIcon(image);
        icon_.show();
    }

    void setMenu(QMenu* menu) override {
        menu_ = menu;
        icon_.setContextMenu(menu);
        icon_.show();
    }

  private:
    QSystemTrayIcon icon_;
    QPointer<QMenu> menu_;
};

}  // namespace

QtPlatform::QtPlatform(XdgAutostart loginItem) : loginItem_(std::move(loginItem)) {}

void QtPlatform::becomeAccessory() {
    QApplication::setQuitOnLastWindowClosed(false);
    // Starting at login is the login item's business alone: a session manager that also
    // restored us would start a second copy, with a second agent.
    auto neverRestart = [](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    };
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, neverRestart);
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, qApp, neverRestart);
}

std::unique_ptr<TrayItem> QtPlatform::createTrayItem() {
    return std::make_unique<QtTrayItem>();
}

QIcon QtPlatform::symbolImage(const QString& name) {
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    if (!QFile::exists(path)) return {};
    return QIcon(path);
}

void QtPlatform::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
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
    QCoreApplication::exit(0);
}

}  // namespace tollvane::menubar
