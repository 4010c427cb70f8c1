/*
 * Implements the fake platform's drawing and login-item behaviour. symbolImage draws a black
 * square whose side marks which known symbol it stands for, and symbolOf reads that side back.
 * This lets FakeTrayItem::setImage record the symbol behind whatever icon is shown. Login-item
 * changes and terminate count calls and apply the outcome the test set.
 */
#include "fake_platform.h"

#include <QPixmap>
#include <algorithm>

namespace tollvane::menubar::testkit {

namespace {

// The symbols the fake can draw; images are told apart by size: symbol i is 16 + i pixels.
const QString kKnownSymbols[] = {QStringLiteral("shield"), QStringLiteral("shield.checkered")};
constexpr int kBaseSize = 16;

}  // namespace

void FakeTrayItem::setImage(const QIcon& shown) {
    image = shown;
    imageSymbol = FakePlatform::symbolOf(shown);
}

std::unique_ptr<TrayItem> FakePlatform::createTrayItem() {
    auto item = std::make_unique<FakeTrayItem>();
    tray = item.get();
    ++trayItemsCreated;
    return item;
}

QIcon FakePlatform::symbolImage(const QString& name) {
    // A name the test removed from symbols gets a null icon, which simulates a missing image.
    if (std::find(symbols.begin(), symbols.end(), name) == symbols.end()) return {};
    for (int i = 0; i < static_cast<int>(std::size(kKnownSymbols)); ++i) {
        if (kKnownSymbols[i] != name) continue;
        QPixmap pixmap(kBaseSize + i, kBaseSize + i);
        pixmap.fill(Qt::black);
        return QIcon(pixmap);
    }
    return {};
}

QString FakePlatform::symbolOf(const QIcon& image) {
    if (image.isNull() || image.availableSizes().isEmpty()) return {};
    // For example, a 17-pixel image gives index 1, 'shield.checkered'. Any width outside 16 to 17
    // gives empty.
    const int index = image.availableSizes().front().width() - kBaseSize;
    if (index < 0 || index >= static_cast<int>(std::size(kKnownSymbols))) return {};
    return kKnownSymbols[index];
}

bool FakePlatform::registerLoginItem() {
    ++registerCalls;
    if (!loginChangesWork) return false;
    loginStatus = statusAfterRegister;
    return true;
}

bool FakePlatform::unregisterLoginItem() {
    ++unregisterCalls;
    if (!loginChangesWork) return false;
    loginStatus = LoginItemStatus::notRegistered;
    return true;
}

void FakePlatform::terminate() {
    ++terminateCalls;
    if (onTerminate) onTerminate();
}

}  // namespace tollvane::menubar::testkit
