/*
 * Tests instanceSocketPath and the SingleInstance lock. The socket goes into the data directory
 * when the path fits, otherwise into the runtime directory under a name unique to the data
 * directory, and there is none when neither fits. A second instance on the same directory sees the
 * first and can ask it to open the panel. The lock ends with its holder, and an unusable data
 * directory leaves every copy running unguarded.
 */
#include "single_instance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "event_loop.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;

TEST(InstanceSocketPath, InTheDataDirectoryWhenItFitsElseInTheRuntimeDirectory) {
    // At over a hundred characters, the socket path under this directory is too long to be used.
    const QString longHome = QStringLiteral("/home/someone/") + QString(120, u'd');
    const struct {
        QString home;
        QString runtime;
        std::optional<QString> expectedPrefix;
    } cases[] = {
        {"/home/someone/.tollvane", "/run/user/1000", "/home/someone/.tollvane/tray.socket"},
        {"", "/run/user/1000", QDir::current().absoluteFilePath("tray.socket")},
        {longHome, "/run/user/1000", "/run/user/1000/tollvane-"},
        {longHome, "", std::nullopt},
        {longHome, QStringLiteral("/run/") + QString(120, u'r'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.left(40).toStdString());
        const std::optional<QString> path = instanceSocketPath(c.home, c.runtime);
        // Only a prefix is checked, because the runtime-directory name carries a part that depends
        // on the data directory.
        ASSERT_EQ(path.has_value(), c.expectedPrefix.has_value());
        if (path) {
            EXPECT_TRUE(path->startsWith(*c.expectedPrefix)) << path->toStdString();
        }
    }
    // Two long homes that differ by one character get different socket paths in the same runtime
    // directory.
    EXPECT_NE(instanceSocketPath(longHome, QStringLiteral("/run/user/1000")),
              instanceSocketPath(longHome + u'2', QStringLiteral("/run/user/1000")))
        << "one socket per data directory";
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    QString home(const QString& name = QStringLiteral("home")) const { return temp.filePath(name); }
    QTemporaryDir temp;
};

TEST_F(SingleInstanceTest, ALaterCopyOnTheSameDirectoryAsksTheRunningOneForThePanel) {
    // The temporary directory also serves as the runtime directory.
    SingleInstance running(home(), temp.path());
    int requests = 0;
    QObject::connect(&running, &SingleInstance::openPanelRequested, [&] { ++requests; });
    EXPECT_FALSE(running.runsElsewhere());
    EXPECT_TRUE(QDir(home()).exists()) << "the lock lives in the data directory";

    const SingleInstance later(home(), temp.path());
    ASSERT_TRUE(later.runsElsewhere());
    // The request returns true within the 2 s limit, but the running copy's signal arrives through
    // the event loop, hence the wait below.
    EXPECT_TRUE(later.askToOpenPanel(2s));
    EXPECT_TRUE(testkit::waitUntil([&] { return requests == 1; }));
}

TEST_F(SingleInstanceTest, OtherDataDirectoriesAndLaterRunsAreIndependent) {
    {
        // Both locks are held at once; a different data directory does not count as the same
        // instance.
        const SingleInstance first(home(), temp.path());
        const SingleInstance other(home(QStringLiteral("other")), temp.path());
        EXPECT_FALSE(first.runsElsewhere());
        EXPECT_FALSE(other.runsElsewhere());
    }
    const SingleInstance again(home(), temp.path());
    EXPECT_FALSE(again.runsElsewhere()) << "the lock ends with its holder";
}

TEST_F(SingleInstanceTest, AnUnusableDataDirectoryRunsUnguarded) {
    QFile file(home());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a regular file where the directory goes
    file.close();
    const SingleInstance first(home(), temp.path());
    const SingleInstance second(home(), temp.path());
    // Neither copy can take the lock, and neither treats that as another copy running.
    EXPECT_FALSE(first.runsElsewhere());
    EXPECT_FALSE(second.runsElsewhere());
}

}  // namespace
}  // namespace tollvane::menubar
