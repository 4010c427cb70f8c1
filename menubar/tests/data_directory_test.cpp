/*
 * Tests the helpers around the agent's data directory. resolveDataDirectory picks it from
 * TOLLVANE_HOME or the home directory. createDataDirectory makes missing levels with owner-only
 * permissions. dataDirectoryProblem says why a directory cannot be used. readPanelAddress reads
 * dashboard.url and accepts only a small, single-line file holding an http address on the agent's
 * own loopback host.
 */
#include "data_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tollvane::menubar {
namespace {

// Keeps the permission and special-mode bits, since 07777 drops the file type. It returns 0 when
// stat fails, so a missing path never matches an expected mode.
mode_t permissions(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The value is returned verbatim, with no trimming, tilde expansion or making relative paths
// absolute. An empty value still counts as set and does not fall back to the default.
TEST(ResolveDataDirectory, TakesTollvaneHomeExactlyAsGiven) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"/srv/tollvane", "/srv/tollvane"},
        {" /srv/tollvane ", " /srv/tollvane "},
        {"~/data", "~/data"},
        {"relative/dir", "relative/dir"},
        {"", ""},  // present but empty: not the default
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TOLLVANE_HOME"), QString::fromUtf8(c.value));
        EXPECT_EQ(resolveDataDirectory(environment, QStringLiteral("/home/u")),
                  QString::fromUtf8(c.expected))
            << "TOLLVANE_HOME=\"" << c.value << '"';
    }
}

TEST(ResolveDataDirectory, DefaultsToDotTollvaneInTheUsersHome) {
    EXPECT_EQ(resolveDataDirectory(QProcessEnvironment(), QStringLiteral("/home/u")),
              QStringLiteral("/home/u/.tollvane"));
}

TEST(CreateDataDirectory, CreatesMissingDirectoriesPrivateWhateverTheUmask) {
    QTemporaryDir temp;
    const QString home = temp.filePath(QStringLiteral("x/y/z"));
    // With umask 0, default permissions would come through unmasked. So 0700 at x, x/y and x/y/z
    // shows the mode is set explicitly. The previous mask is restored at once so later tests are
    // unaffected.
    const mode_t previous = ::umask(0);
    const bool created = createDataDirectory(home);
    ::umask(previous);

    EXPECT_TRUE(created);
    for (const char* relative : {"x", "x/y", "x/y/z"}) {
        EXPECT_EQ(permissions(temp.filePath(QString::fromUtf8(relative))), 0700u) << relative;
    }
}

TEST(CreateDataDirectory, LeavesExistingDirectoriesAlone) {
    QTemporaryDir temp;
    const QString existing = temp.filePath(QStringLiteral("shared"));
    // The existing directory is given 0755 to show that only levels created here are made private.
    // The trailing slash in the requested path is tolerated.
    ASSERT_TRUE(QDir().mkdir(existing));
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);

    EXPECT_TRUE(createDataDirectory(existing + QStringLiteral("/data/")));
    EXPECT_EQ(permissions(existing), 0755u);
    EXPECT_EQ(permissions(existing + QStringLiteral("/data")), 0700u);
}

TEST(CreateDataDirectory, FailsQuietlyWhenARegularFileIsInTheWay) {
    QTemporaryDir temp;
    const QString file = temp.filePath(QStringLiteral("file"));
    // A regular file at the path, or standing in as one of its parents, makes creation return
    // false.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(createDataDirectory(file));
    EXPECT_FALSE(createDataDirectory(file + QStringLiteral("/below")));
}

// Only http and https with a valid host pass, and the scheme's case is ignored. Other schemes,
// relative paths, an empty host, a space in the host and leading white space are rejected.
TEST(ParseWebAddress, AcceptsHttpAndHttpsAddressesOnly) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:4100/?token=abc#x", true},
        {"https://tollvane.com/download/", true},
        {"HTTP://LOCALHOST:8080/", true},
        {"", false},
        {"not a url", false},
        {"/relative/path", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"http://exa mple.com/", false},
        {" http://127.0.0.1/", false},  // callers trim where trimming is wanted
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseWebAddress(QString::fromUtf8(c.text)).has_value(), c.accepted)
            << '"' << c.text << '"';
    }
}

// write() replaces dashboard.url in this test's own temporary directory, and read() asks
// readPanelAddress about that directory. Each case therefore sees only the content it last wrote.
class PanelAddressTest : public testing::Test {
  protected:
    void write(const QByteArray& content) {
        QFile file(temp.filePath(QStringLiteral("dashboard.url")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    std::optional<QUrl> read() const { return readPanelAddress(temp.path()); }

    QTemporaryDir temp;
};

// The last row puts non-ASCII white space at both ends, so trimming goes beyond ASCII spaces and
// line ends.
TEST_F(PanelAddressTest, TrimsWhiteSpaceAndLineEnds) {
    const QUrl expected(QStringLiteral("http://127.0.0.1:4100/panel?token=t0k"));
    for (const QByteArray& content :
         {QByteArray("http://127.0.0.1:4100/panel?token=t0k"),
          QByteArray("http://127.0.0.1:4100/panel?token=t0k\n"),
          QByteArray("  http://127.0.0.1:4100/panel?token=t0k \r\n"),
          QByteArray("\xef\xbb\xbfhttp://127.0.0.1:4100/panel?token=t0k"),  // byte order mark
          QByteArray("\xe2\x80\x83http://127.0.0.1:4100/panel?token=t0k\xc2\x85")}) {
        write(content);
        EXPECT_EQ(read(), expected) << content.toStdString();
    }
}

// A missing file, blank content, invalid UTF-8 bytes and a second line after a valid address all
// give nothing.
TEST_F(PanelAddressTest, NothingWithoutAUsableAddress) {
    EXPECT_EQ(read(), std::nullopt) << "no file";
    for (const QByteArray& content : {QByteArray(""), QByteArray(" \n\t "), QByteArray("\xff\xfe"),
                                      QByteArray("http://127.0.0.1:4100/\nsecond line")}) {
        write(content);
        EXPECT_EQ(read(), std::nullopt) << content.toStdString();
    }
}

TEST_F(PanelAddressTest, OnlyTheAgentsOwnHostsAndOnlyAFewKilobytes) {
    const struct {
        QByteArray content;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:4100/?token=t", true},
        {"http://localhost:4100/?token=t", true},
        {"http://[::1]:4100/?token=t", true},
        {"http://127.0.0.2:4100/?token=t", false},
        {"http://192.168.1.5:4100/?token=t", false},
        {"https://tollvane.com/?token=t", false},
        {"http://127.0.0.1.example.org:4100/", false},
        {"http://127.0.0.1:4100/?pad=" + QByteArray(int(kMaxPanelFileBytes) - 30, 'x'), true},
        {"http://127.0.0.1:4100/?pad=" + QByteArray(int(kMaxPanelFileBytes), 'x'), false},
        {"http://127.0.0.1:4100/\n" + QByteArray(int(kMaxPanelFileBytes), ' '), false},
    };
    for (const auto& c : cases) {
        write(c.content);
        EXPECT_EQ(read().has_value(), c.accepted) << c.content.left(60).toStdString();
    }
}

// A usable directory gives nullopt. A regular file gives exactly 'not a directory'. A missing path
// and an unwritable directory give some reason.
TEST(DataDirectoryProblem, NamesWhyTheAgentCannotUseTheDirectory) {
    QTemporaryDir temp;
    const QString file = temp.filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString readOnly = temp.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));

    EXPECT_EQ(dataDirectoryProblem(temp.path()), std::nullopt);
    EXPECT_EQ(dataDirectoryProblem(file), QStringLiteral("not a directory"));
    EXPECT_TRUE(dataDirectoryProblem(temp.filePath(QStringLiteral("missing"))).has_value());
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_TRUE(dataDirectoryProblem(readOnly).has_value());
    }
}

// A directory or a FIFO under the file's name must give nothing. Opening a FIFO for reading would
// wait for a writer, so it must be turned away before any read.
TEST_F(PanelAddressTest, NothingWhenTheNameIsNotARegularFile) {
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("dashboard.url")));
    EXPECT_EQ(read(), std::nullopt);
    ASSERT_TRUE(QDir(temp.path()).rmdir(QStringLiteral("dashboard.url")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.filePath(QStringLiteral("dashboard.url"))), 0600), 0);
    EXPECT_EQ(read(), std::nullopt) << "a FIFO must not block";
}

}  // namespace
}  // namespace tollvane::menubar
