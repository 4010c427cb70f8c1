// The desktop through Qt: QSystemTrayIcon for the tray item, QDesktopServices for the
// browser, an XDG autostart entry for the login item.
#pragma once

#include "platform/platform.h"
#include "platform/xdg_autostart.h"

namespace tollvane::menubar {

// Requires a QApplication. The symbol images come from the application's resources
// (":/icons/<name>.svg").
class QtPlatform : public Platform {
  public:
    explicit QtPlatform(XdgAutostart loginItem);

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
    XdgAutostart loginItem_;
};

}  // namespace tollvane::menubar
