// A Platform for tests: records what the App asks of the desktop and answers as told.
#pragma once

#include <functional>
#include <vector>

#include "platform/platform.h"

namespace tollvane::menubar::testkit {

class FakeTrayItem : public TrayItem {
  public:
    void setImage(const QIcon& image) override;
    void setMenu(QMenu* shown) override { menu = shown; }
    void setToolTip(const QString& status) override { toolTip = status; }

    QIcon image;
    // The symbol of the image shown, or empty for none.
    QString imageSymbol;
    QMenu* menu = nullptr;
    // The status the tooltip shows.
    QString toolTip;
};

class FakePlatform : public Platform {
  public:
    void becomeAccessory() override { accessory = true; }
    std::unique_ptr<TrayItem> createTrayItem() override;
    QIcon symbolImage(const QString& name) override;
    void openUrl(const QUrl& url) override { openedUrls.push_back(url); }
    LoginItemStatus loginItemStatus() override { return loginStatus; }
    bool registerLoginItem() override;
    bool unregisterLoginItem() override;
    void terminate() override;

    // The symbol behind an image this platform made, or empty.
    static QString symbolOf(const QIcon& image);

    bool accessory = false;
    // The last tray item made; owned by whoever asked for it.
    FakeTrayItem* tray = nullptr;
    int trayItemsCreated = 0;
    // Symbols that have images (of "shield" and "shield.checkered").
    std::vector<QString> symbols{QStringLiteral("shield"), QStringLiteral("shield.checkered")};
    std::vector<QUrl> openedUrls;

    LoginItemStatus loginStatus = LoginItemStatus::notRegistered;
    // When false, register and unregister fail and leave loginStatus alone.
    bool loginChangesWork = true;
    // The status a successful registration leaves (the desktop may want approval).
    LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
    int registerCalls = 0;
    int unregisterCalls = 0;

    int terminateCalls = 0;
    // Run by terminate(), standing in for the event loop ending.
    std::function<void()> onTerminate;
};

}  // namespace tollvane::menubar::testkit
