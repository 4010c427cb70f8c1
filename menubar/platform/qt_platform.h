// The desktop through Qt: QSystemTrayIcon for the tray item, xdg-open for the browser, an
// XDG autostart entry for the login item.
#pragma once

#include <QProcessEnvironment>
#include <functional>
#include <map>
#include <optional>

#include "platform/platform.h"
#include "platform/xdg_autostart.h"
#include "process_launcher.h"

namespace tollvane::menubar {

// The icon theme's name for the symbol `name`: "shield.checkered" is
// "tollvane-shield-checkered-symbolic".
QString themeIconName(const QString& symbol);

// `url` as it may be shown or logged: without user information, query and fragment, where
// a secret such as the panel token would be.
QString shownAddress(const QUrl& url);

// The command that opens `url` in the user's browser: xdg-open found along the PATH of
// `environment`, else the first command of BROWSER (colon-separated commands, "%s" standing
// for the address, appended when absent) when its program is found. Nothing when neither.
std::optional<QStringList> openerCommand(const QProcessEnvironment& environment, const QUrl& url);

// Requires a QApplication. The symbol images are drawn from the application's resources
// (":/icons/<name>.svg": a white face with a dark rim, readable on light and dark panels);
// where the icon theme has the installed "tollvane-<name>-symbolic" icon, the image carries
// that name too, which tray hosts that take names draw in their panel's colours.
//
// Addresses are opened with xdg-open (or the first command of BROWSER when xdg-open is
// missing), started through `launcher` with its output discarded: a web address may carry
// the panel token, and what a helper prints must not carry it into a log. When the address
// cannot be opened, `report` gets one line without the address's query, and a desktop
// notification says so where a notification service answers.
class QtPlatform : public Platform {
  public:
    QtPlatform(XdgAutostart loginItem, ProcessLauncher& launcher, QProcessEnvironment environment,
               std::function<void(const QString&)> report);

    void becomeAccessory() override;
    std::unique_ptr<TrayItem> createTrayItem() override;
    QIcon symbolImage(const QString& name) override;
    void openUrl(const QUrl& url) override;
    LoginItemStatus loginItemStatus() override;
    bool registerLoginItem() override;
    bool unregisterLoginItem() override;
    // Ends the event loop with status 0; QCoreApplication::aboutToQuit follows.
    void terminate() override;

  private:
    void openFailed(const QUrl& url, const QString& why);

    XdgAutostart loginItem_;
    ProcessLauncher& launcher_;
    QProcessEnvironment environment_;
    std::function<void(const QString&)> report_;
    // Openers still running, by launch number: their handles must live until they end.
    std::map<long, std::shared_ptr<AgentProcess>> openers_;
    long openerCount_ = 0;
};

}  // namespace tollvane::menubar
