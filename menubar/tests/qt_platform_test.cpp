/*
 * Tests the desktop platform layer. QtPlatform must draw the two shield tray icons from built-in
 * resources and give a null icon for unknown names. The free functions openerCommand and
 * shownAddress choose the browser command from PATH and BROWSER and give an address fit to show.
 * openUrl must launch the opener through the fake launcher with output discarded, and report a
 * failed opening once, without the token.
 */
#include "platform/qt_platform.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "fake_agent.h"

namespace tollvane::menubar {
namespace {

// Opaque dark pixels of `icon` drawn at 16 by 16 (the icons have a white face).
int inkedPixels(const QIcon& icon) {
    // ARGB32 makes qAlpha and qGray read each pixel the same way whatever format the pixmap came
    // in.
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 128;
    }
    return inked;
}

TEST(QtPlatform, DrawsBothShieldsFromTheBuiltInIcons) {
    QTemporaryDir temp;
    testkit::FakeLauncher launcher;
    // The autostart entry lives in the temporary directory; the environment and the failure
    // reporter are left empty here.
    QtPlatform platform(XdgAutostart(temp.path(), QStringLiteral("/bin/true")), launcher, {}, {});

    const QIcon shield = platform.symbolImage(QStringLiteral("shield"));
    const QIcon checkered = platform.symbolImage(QStringLiteral("shield.checkered"));
    EXPECT_GT(inkedPixels(shield), 0);
    EXPECT_GT(inkedPixels(checkered), inkedPixels(shield)) << "the checkered one has more ink";
    EXPECT_TRUE(platform.symbolImage(QStringLiteral("no.such.symbol")).isNull());
}

TEST(QtPlatform, OpensAddressesWithXdgOpenOrBrowserWithoutShowingTheToken) {
    QTemporaryDir bin;
    // Creates an empty executable in `bin`; the tests need only that it can be found on PATH.
    const auto tool = [&](const QString& name) {
        QFile file(bin.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        return bin.filePath(name);
    };
    const QUrl panel(QStringLiteral("http://127.0.0.1:4100/?token=s3cr3t"));
    const QString address = panel.toString(QUrl::FullyEncoded);
    QProcessEnvironment environment;
    // PATH holds only `bin`, so the only programs found are those that tool() has created.
    environment.insert(QStringLiteral("PATH"), bin.path());
    EXPECT_EQ(openerCommand(environment, panel), std::nullopt) << "neither";
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("firefox"));
    EXPECT_EQ(openerCommand(environment, panel), std::nullopt) << "BROWSER's program is missing";
    const QString firefox = tool(QStringLiteral("firefox"));
    EXPECT_EQ(openerCommand(environment, panel), (QStringList{firefox, address}));
    // BROWSER as a colon-separated list: the first entry whose program exists is split into words,
    // and %s is replaced by the address.
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("firefox --new-tab %s:lynx"));
    EXPECT_EQ(openerCommand(environment, panel),
              (QStringList{firefox, QStringLiteral("--new-tab"), address}));
    const QString xdgOpen = tool(QStringLiteral("xdg-open"));
    // Once xdg-open exists it is chosen over BROWSER.
    EXPECT_EQ(openerCommand(environment, panel), (QStringList{xdgOpen, address}));

    // User, password, query and fragment are all dropped, which leaves scheme, host, port and
    // path.
    EXPECT_EQ(shownAddress(QUrl(QStringLiteral("http://u:p@127.0.0.1:4100/a?token=s3cr3t#f"))),
              QStringLiteral("http://127.0.0.1:4100/a"));

    // A failed opening is told once, without the token.
    QTemporaryDir temp;
    testkit::FakeLauncher launcher;
    std::vector<QString> told;
    QtPlatform platform(XdgAutostart(temp.path(), QStringLiteral("/bin/true")), launcher,
                        environment, [&](const QString& line) { told.push_back(line); });
    platform.openUrl(panel);
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].request.program, xdgOpen);
    // The opener's output is discarded rather than logged.
    EXPECT_EQ(launcher.launches[0].request.outputFile, QStringLiteral("/dev/null"));
    // Exit code 3 makes the opening fail; the one line told must name the host but not the token.
    launcher.exit(3);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains(QStringLiteral("http://127.0.0.1:4100/")))
        << told[0].toStdString();
    EXPECT_FALSE(told[0].contains(QStringLiteral("s3cr3t"))) << told[0].toStdString();
}

}  // namespace
}  // namespace tollvane::menubar
