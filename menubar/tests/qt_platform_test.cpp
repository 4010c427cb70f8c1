#include "platform/qt_platform.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "fake_agent.h"

namespace tollvane::menubar {
namespace {

// Opaque pixels of `icon` drawn at 16 by 16.
int inkedPixels(const QIcon& icon) {
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128;
    }
    return inked;
}

TEST(QtPlatform, DrawsBothShieldsFromTheBuiltInIcons) {
    QTemporaryDir temp;
    testkit::FakeLauncher launcher;
    QtPlatform platform(XdgAutostart(temp.path(), QStringLiteral("/bin/true")), launcher, {}, {});

    const QIcon shield = platform.symbolImage(QStringLiteral("shield"));
    const QIcon checkered = platform.symbolImage(QStringLiteral("shield.checkered"));
    EXPECT_GT(inkedPixels(shield), 0);
    EXPECT_GT(inkedPixels(checkered), inkedPixels(shield)) << "the checkered one has more ink";
    EXPECT_TRUE(platform.symbolImage(QStringLiteral("no.such.symbol")).isNull());
}

}  // namespace
}  // namespace tollvane::menubar
