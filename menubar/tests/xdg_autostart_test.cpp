/*
 * Tests the XDG autostart helpers against real files. configHome chooses the configuration root
 * from an environment. quotedExecArgument and execProgram write and read the Exec value.
 * XdgAutostart registers, reports and removes a desktop entry under that root's autostart
 * directory. The fixture gives every test its own temporary directory as the root, so each test
 * starts with no entry, and writeEntry plants hand-written files for status() to judge.
 */
#include "platform/xdg_autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace tollvane::menubar {
namespace {

// Only an absolute XDG_CONFIG_HOME is used. Unset, empty or relative values fall back to the home
// directory plus "/.config", so "relative/cfg" yields "/home/u/.config".
TEST(ConfigHome, UsesAnAbsoluteXdgConfigHomeElseDotConfig) {
    const struct {
        const char* value;  // nullptr: unset
        const char* expected;
    } cases[] = {
        {"/cfg", "/cfg"},
        {nullptr, "/home/u/.config"},
        {"", "/home/u/.config"},
        {"relative/cfg", "/home/u/.config"},
    };
    for (const auto& c : cases) {
        // A fresh environment per case keeps an earlier value from leaking in. The nullptr case
        // leaves the variable unset, which differs from setting it to the empty string.
        QProcessEnvironment environment;
        if (c.value)
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromUtf8(c.value));
        EXPECT_EQ(configHome(environment, QStringLiteral("/home/u")), QString::fromUtf8(c.expected))
            << (c.value ? c.value : "(unset)");
    }
}

// The whole path goes in double quotes. A quote, backtick or dollar gets a backslash, and every
// backslash is then doubled once more for the file's own escaping, so /a"b becomes "/a\\"b". A
// percent sign is doubled, and a tab is written as backslash and t.
TEST(QuotedExecArgument, QuotesAndEscapesAsDesktopEntriesRequire) {
    const struct {
        const char* path;
        const char* line;  // as it stands in the file
    } cases[] = {
        {"/usr/lib/tollvane/bin/Tollvane", R"("/usr/lib/tollvane/bin/Tollvane")"},
        {"/opt/my apps/Tollvane", R"("/opt/my apps/Tollvane")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a`b$c", R"("/a\\`b\\$c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/T", R"("/100%%/T")"},
        {"/a\tb", R"("/a\tb")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quotedExecArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.line))
            << c.path;
    }
}

// Every entry() shares one entry path under configDirectory(), whatever executable it is given.
class XdgAutostartTest : public testing::Test {
  protected:
    // The directory does not exist until writeEntry or registerEntry makes it.
    QString configDirectory() const { return temp.filePath(QStringLiteral("config")); }
    // The default executable contains a space, so its Exec value must be quoted.
    XdgAutostart entry(
        const QString& executable = QStringLiteral("/opt/Tollvane app/bin/Tollvane")) const {
        return XdgAutostart(configDirectory(), executable);
    }
    // Truncate lets each case replace the previous file completely. A failed ASSERT here only
    // returns from this helper, not from the test.
    void writeEntry(const QByteArray& content) {
        QDir().mkpath(configDirectory() + QStringLiteral("/autostart"));
        QFile file(entry().entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir temp;
};

TEST_F(XdgAutostartTest, RoundTripsThroughARealAutostartFile) {
    const XdgAutostart login = entry();
    EXPECT_EQ(login.entryPath(), configDirectory() + QStringLiteral("/autostart/tollvane.desktop"));
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(login.registerEntry()) << "creates the autostart directory too";
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    QFile file(login.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Exec holds the quoted path, while TryExec holds the bare path.
    EXPECT_TRUE(written.contains("\nExec=\"/opt/Tollvane app/bin/Tollvane\"\n"));
    EXPECT_TRUE(written.contains("\nTryExec=/opt/Tollvane app/bin/Tollvane\n"))
        << "a removed program is not started at login";

    ASSERT_TRUE(login.registerEntry()) << "registering again replaces the entry";
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    // A count of one shows the second registration replaced the file in place and left nothing
    // else behind.
    EXPECT_EQ(QDir(configDirectory() + QStringLiteral("/autostart")).entryList(QDir::Files).size(),
              1)
        << "no temporary files left behind";

    ASSERT_TRUE(login.unregisterEntry());
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    // Unregistering when no file exists still reports success.
    EXPECT_TRUE(login.unregisterEntry()) << "nothing left to remove is no failure";
}

TEST_F(XdgAutostartTest, WrittenEntryPassesDesktopFileValidate) {
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The second path packs in a space, quotes, dollar, backticks, a backslash and a percent sign,
    // so every escaping rule is checked by the validator.
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const QString& executable :
         {QStringLiteral("/usr/lib/tollvane/bin/Tollvane"),
          QStringLiteral("/home/a b/\"q\" $x `y` \\z 100%/bin/Tollvane")}) {
        ASSERT_TRUE(entry(executable).registerEntry());
        QProcess validate;
        // entry() here has the default executable, but the path is the same, so this validates the
        // file just written.
        validate.start(validator, {entry().entryPath()});
        ASSERT_TRUE(validate.waitForFinished());
        EXPECT_EQ(validate.exitCode(), 0)
            << executable.toStdString() << ": " << validate.readAllStandardOutput().toStdString();
    }
}

// Status reads only keys in the [Desktop Entry] group. Hidden=true or
// X-GNOME-Autostart-enabled=false turns it off. Spaces around '=' and a CRLF ending still match,
// while comment lines and keys in other groups are ignored.
TEST_F(XdgAutostartTest, SwitchedOffEntriesAreRegisteredButNotEnabled) {
    // Each entry starts this copy, as the fixture's executable.
    const QByteArray exec = "Exec=\"/opt/Tollvane app/bin/Tollvane\"\n";
    const struct {
        QByteArray content;
        LoginItemStatus expected;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\n" + exec, LoginItemStatus::enabled},
        {"[Desktop Entry]\nHidden=true\n" + exec, LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nHidden = true\r\n" + exec, LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n" + exec,
         LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n" + exec,
         LoginItemStatus::enabled},
        {"# Hidden=true\n[Desktop Entry]\n" + exec, LoginItemStatus::enabled},
        {"[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n",
         LoginItemStatus::enabled},
    };
    for (const auto& c : cases) {
        writeEntry(c.content);
        EXPECT_EQ(entry().status(), c.expected) << c.content.toStdString();
    }
}

TEST_F(XdgAutostartTest, OnlyAnEntryThatStartsThisCopyIsEnabled) {
    // Another copy of Tollvane: the program a package installs, beside a build tree's.
    QDir().mkpath(temp.filePath(QStringLiteral("build/bin")));
    QDir().mkpath(temp.filePath(QStringLiteral("installed/bin")));
    const QString built = temp.filePath(QStringLiteral("build/bin/Tollvane"));
    const QString installed = temp.filePath(QStringLiteral("installed/bin/Tollvane"));
    for (const QString& path : {built, installed}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A symlink to the installed program must count as this copy, so the path comparison sees
    // through links.
    ASSERT_TRUE(QFile::link(installed, temp.filePath(QStringLiteral("tollvane"))));

    // Entries naming another copy, a missing file, or no program at all, and an empty file, all
    // exist but need approval. Arguments after the program are ignored.
    const struct {
        QByteArray content;
        LoginItemStatus expected;
    } cases[] = {
        {"[Desktop Entry]\nExec=\"" + built.toUtf8() + "\"\n", LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nExec=" + temp.filePath(QStringLiteral("gone/Tollvane")).toUtf8() + "\n",
         LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nType=Application\n", LoginItemStatus::requiresApproval},
        {"", LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nExec=\"" + installed.toUtf8() + "\"\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=" + installed.toUtf8() + " --flag\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=" + temp.filePath(QStringLiteral("tollvane")).toUtf8() + "\n",
         LoginItemStatus::enabled},
    };
    const XdgAutostart login(configDirectory(), installed);
    for (const auto& c : cases) {
        writeEntry(c.content);
        EXPECT_EQ(XdgAutostart(configDirectory(), installed).status(), c.expected)
            << c.content.toStdString();
    }

    // Choosing the item then writes the entry for this copy.
    writeEntry("[Desktop Entry]\nExec=\"" + built.toUtf8() + "\"\n");
    // Registering overwrites an entry that started another copy.
    ASSERT_TRUE(login.registerEntry());
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
}

// Only the first argument is returned. Inside quotes, a backslash pair becomes one backslash and
// "%%" becomes "%". An unterminated quote or an empty value gives the empty string.
TEST(ExecProgram, ReadsTheFirstArgumentOfTheExecValue) {
    const struct {
        const char* value;
        const char* program;
    } cases[] = {
        {"/usr/bin/tollvane", "/usr/bin/tollvane"},
        {"/usr/bin/tollvane --x %u", "/usr/bin/tollvane"},
        {R"("/opt/Tollvane app/bin/Tollvane")", "/opt/Tollvane app/bin/Tollvane"},
        {R"("/a/\\"q\\" \\$x 100%%/T" --y)", R"(/a/"q" $x 100%/T)"},
        {R"("/no/closing/quote)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(execProgram(QString::fromUtf8(c.value)), QString::fromUtf8(c.program)) << c.value;
    }
}

TEST_F(XdgAutostartTest, RegisteringTurnsASwitchedOffEntryOn) {
    // Both the stale Exec and Hidden=true must be gone after registering.
    writeEntry("[Desktop Entry]\nType=Application\nExec=old\nHidden=true\n");
    ASSERT_TRUE(entry().registerEntry());
    EXPECT_EQ(entry().status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartTest, RegisterFailsWhenTheAutostartDirectoryCannotBeMade) {
    // A plain file at the configuration path makes creating the autostart directory fail, so
    // registerEntry returns false and no entry appears.
    QFile(configDirectory()).open(QIODevice::WriteOnly);  // a file where the directory belongs
    EXPECT_FALSE(entry().registerEntry());
    EXPECT_EQ(entry().status(), LoginItemStatus::notRegistered);
}

}  // namespace
}  // namespace tollvane::menubar
