// The desktop as the App sees it: the tray item with its menu and icon, the browser, the
// login item and the application's own termination. QtPlatform is the real
// implementation; tests have a fake of their own.
#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>
#include <memory>

class QMenu;

namespace tollvane::menubar {

// Whether the application starts when the user logs in. The numbers are part of the
// contract: only `enabled` (1) means it does.
enum class LoginItemStatus : int {
    notRegistered = 0,
    enabled = 1,
    // Registered, but the desktop will not start it (switched off by the user): it waits
    // for the user's approval, as far as the App is concerned.
    requiresApproval = 2,
};

// The application's item in the desktop's system tray.
class TrayItem {
  public:
    virtual ~TrayItem() = default;

    // Shows the product name and, below it, `status` as the item's tooltip.
    virtual void setToolTip(const QString& status) = 0;

    // Shows `image`; a null icon leaves the item without an image.
    virtual void setImage(const QIcon& image) = 0;

    // A click on the item opens `menu`. The menu is not owned and must outlive the item
    // or be detached first (nullptr).
    virtual void setMenu(QMenu* menu) = 0;
};

// All calls are made on the main thread. Failures are reported through return values
// only; the App ignores them, so no call throws.
class Platform {
  public:
    virtual ~Platform() = default;

    // Makes the application one that lives in the tray only: no window, closing the last
    // window (a menu) does not end it, and the desktop session does not restore it.
    virtual void becomeAccessory() = 0;

    // A new item in the system tray, shown from now on.
    virtual std::unique_ptr<TrayItem> createTrayItem() = 0;

    // The monochrome image of the symbol `name` ("shield", "shield.checkered"), or a null
    // icon for a symbol the application does not have.
    virtual QIcon symbolImage(const QString& name) = 0;

    // Hands `url` to the user's default handler for it. Failures are not reported.
    virtual void openUrl(const QUrl& url) = 0;

    virtual LoginItemStatus loginItemStatus() = 0;
    // Both return false when the desktop refused; the status then stays as it was.
    virtual bool registerLoginItem() = 0;
    virtual bool unregisterLoginItem() = 0;

    // Asks the application to end: its event loop stops, the termination steps run (the
    // App's applicationWillTerminate) and main returns. Returns at once.
    virtual void terminate() = 0;
};

}  // namespace tollvane::menubar
