/*
 * Table-driven checks of the agent rules: restart backoff, the agent's environment, the ping
 * address made from a panel address, reading a ping reply, the status line text and cutting text
 * by characters. Each case streams its inputs into the failure message, so a failing row can be
 * told apart.
 */
#include "agent_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

// The delay doubles from 1 s with each restart and stops at 60 (6 restarts would give 64), for
// statuses 0, 1 and 143 alike. Status 3 waits 30 s every time. Signal numbers such as 15 and 9
// follow the same table, and INT64_MAX restarts still gives 60.
TEST(RestartDelay, FollowsTheBackoffTable) {
    struct Case {
        int exitStatus;
        std::int64_t restarts;
        int seconds;
    };
    const Case cases[] = {
        {0, 0, 1},  {1, 1, 2},  {0, 2, 4},    {143, 3, 8},        {0, 4, 16},
        {0, 5, 32}, {0, 6, 60}, {0, 7, 60},   {0, INT64_MAX, 60}, {3, 0, 30},
        {3, 2, 30}, {3, 6, 30}, {3, 100, 30},  // status 3: fixed
        {15, 0, 1}, {9, 6, 60},                // signal numbers as statuses
    };
    for (const Case& c : cases) {
        EXPECT_EQ(restartDelaySeconds(c.exitStatus, c.restarts), c.seconds)
            << "status " << c.exitStatus << ", restarts " << c.restarts;
    }
}

// The agent's PATH is the inherited one followed by `/usr/bin:/bin:/usr/sbin:/sbin`, with
// duplicates left in place. An absent or empty PATH gives the fixed list alone, with no leading
// colon.
TEST(AgentEnvironment, SetsOwnEntriesAndExtendsPath) {
    struct Case {
        const char* name;
        std::optional<QString> inheritedPath;
        QString agentPath;
    };
    const Case cases[] = {
        {"ordinary", QStringLiteral("/home/u/bin:/usr/local/bin"),
         QStringLiteral("/home/u/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
        {"duplicates kept", QStringLiteral("/usr/bin:/bin"),
         QStringLiteral("/usr/bin:/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
        {"absent", std::nullopt, QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
        {"empty", QString(), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
    };
    for (const Case& c : cases) {
        QProcessEnvironment inherited;
        inherited.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
        inherited.insert(QStringLiteral("TOLLVANE_HOME"), QStringLiteral("/data"));
        inherited.insert(QStringLiteral("TOLLVANE_APP"), QStringLiteral("/stale"));
        inherited.insert(QStringLiteral("TOLLVANE_PARENT_PID"), QStringLiteral("1"));
        if (c.inheritedPath) inherited.insert(QStringLiteral("PATH"), *c.inheritedPath);

        const QProcessEnvironment env =
            agentEnvironment(inherited, QStringLiteral("/opt/Tollvane"), 4242);

        EXPECT_EQ(env.value(QStringLiteral("PATH")), c.agentPath) << c.name;
        EXPECT_EQ(env.value(QStringLiteral("TOLLVANE_APP")), QStringLiteral("/opt/Tollvane"));
        EXPECT_EQ(env.value(QStringLiteral("TOLLVANE_PARENT_PID")), QStringLiteral("4242"));
        EXPECT_EQ(env.value(QStringLiteral("TOLLVANE_HOME")), QStringLiteral("/data"));
        EXPECT_EQ(env.value(QStringLiteral("HOME")), QStringLiteral("/home/u"));
        // The stale TOLLVANE_APP is replaced rather than added beside it: exactly one such entry
        // remains.
        EXPECT_EQ(env.toStringList().filter(QStringLiteral("TOLLVANE_APP=")).size(), 1);
    }
}

// The panel address's path becomes `/api/ping` and its query is dropped, even an empty one.
// Scheme, user info, host, port and fragment stay. An empty address, or one with a space in the
// host, gives no ping address.
TEST(PingAddress, ReplacesPathAndDropsQuery) {
    struct Case {
        const char* panel;
        const char* ping;  // nullptr: none
    };
    const Case cases[] = {
        {"http://127.0.0.1:41234/#token=abc", "http://127.0.0.1:41234/api/ping#token=abc"},
        {"http://127.0.0.1:41234/panel/index.html?token=abc&x=1",
         "http://127.0.0.1:41234/api/ping"},
        {"http://localhost:8080", "http://localhost:8080/api/ping"},
        {"https://user:pw@example.org:8443/a/b?q#frag",
         "https://user:pw@example.org:8443/api/ping#frag"},
        {"http://[::1]:9000/x?", "http://[::1]:9000/api/ping"},
        {"", nullptr},
        {"http://exa mple.org/", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> ping = pingAddress(QUrl(QString::fromUtf8(c.panel)));
        if (c.ping == nullptr) {
            // The message is streamed only when the expectation fails, that is when `ping` holds a
            // value, so the dereference here is reached only then.
            EXPECT_FALSE(ping.has_value()) << c.panel << " gave " << ping->toString().toStdString();
        } else {
            ASSERT_TRUE(ping.has_value()) << c.panel;
            EXPECT_EQ(ping->toString().toStdString(), c.ping) << c.panel;
        }
    }
}

// `ok` must be JSON true or a number equal to 1, inside a top-level object. Other numbers,
// strings, null, a missing key, an array wrapper, a bare value, truncated JSON, HTML, an empty
// body and no reply all count as unhealthy.
TEST(PingReply, HealthyOnlyWithOkTrueInAnObject) {
    struct Case {
        std::optional<QByteArray> body;
        bool healthy;
    };
    const Case cases[] = {
        {QByteArray(R"({"ok":true})"), true},
        {QByteArray(R"({"ok":1})"), true},
        {QByteArray(R"({"ok":1.0,"remote":"online"})"), true},
        {QByteArray(R"({"ok":false})"), false},
        {QByteArray(R"({"ok":0})"), false},
        {QByteArray(R"({"ok":2})"), false},
        {QByteArray(R"({"ok":"true"})"), false},
        {QByteArray(R"({"ok":null})"), false},
        {QByteArray(R"({})"), false},
        {QByteArray(R"([{"ok":true}])"), false},
        {QByteArray("true"), false},
        {QByteArray(R"({"ok":true)"), false},
        {QByteArray("<html>ok</html>"), false},
        {QByteArray(), false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readPingReply(c.body, QStringLiteral("https://d/")).healthy, c.healthy)
            << (c.body ? c.body->toStdString() : "(no reply)");
    }
}

// A missing or non-string key takes its default: `off` for remote, empty for version and update,
// and the given download page for updatePage. A present empty string is kept as it is, as the last
// case shows, and unknown keys are ignored.
TEST(PingReply, TextKeysTakeTheirDefaultsUnlessText) {
    const QString download = QStringLiteral("https://vendor.example/download/");
    struct Case {
        const char* body;
        const char* remote;
        const char* version;
        const char* update;
        const char* updatePage;
    };
    const Case cases[] = {
        {R"({"ok":true})", "off", "", "", "https://vendor.example/download/"},
        {R"({"ok":true,"remote":"online","version":"1.4.2","update":"1.5.0",
             "updatePage":"https://u.example/new","extra":[1]})",
         "online", "1.4.2", "1.5.0", "https://u.example/new"},
        {R"({"ok":true,"remote":7,"version":null,"update":{},"updatePage":[]})", "off", "", "",
         "https://vendor.example/download/"},
        {R"({"ok":true,"remote":"","updatePage":""})", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const PingReply reply = readPingReply(QByteArray(c.body), download);
        EXPECT_TRUE(reply.healthy) << c.body;
        EXPECT_EQ(reply.remote, QString::fromUtf8(c.remote)) << c.body;
        EXPECT_EQ(reply.version, QString::fromUtf8(c.version)) << c.body;
        EXPECT_EQ(reply.update, QString::fromUtf8(c.update)) << c.body;
        EXPECT_EQ(reply.updatePage, QString::fromUtf8(c.updatePage)) << c.body;
    }
}

// Only the four exact lowercase states become labels (`offline` reads as reconnecting). Any other
// text, `Online` included, is shown as it stands. A non-empty version is appended after two
// spaces, a middle dot and two spaces, prefixed with `v`.
TEST(StatusText, MapsRemoteStateAndAppendsVersion) {
    struct Case {
        const char* remote;
        const char* version;
        QString text;
    };
    const Case cases[] = {
        {"off", "", QStringLiteral("Remote access: off")},
        {"connecting", "", QStringLiteral("Remote access: connecting\u2026")},
        {"online", "", QStringLiteral("Remote access: online")},
        {"offline", "", QStringLiteral("Remote access: reconnecting\u2026")},
        {"Online", "", QStringLiteral("Online")},
        {"paused by admin", "", QStringLiteral("paused by admin")},
        {"online", "2.3.1", QStringLiteral("Remote access: online  \u00B7  v2.3.1")},
        {"off", "0.1.0-beta", QStringLiteral("Remote access: off  \u00B7  v0.1.0-beta")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusText(QString::fromUtf8(c.remote), QString::fromUtf8(c.version)), c.text)
            << c.remote << " / " << c.version;
    }
}

TEST(CutText, KeepsShortTextsAndCutsLongOnesBetweenCharacters) {
    const QString accented = QStringLiteral("e\u0301");           // one character, two code units
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");  // one character, four units
    const struct {
        QString text;
        qsizetype max;
        QString expected;
    } cases[] = {
        {"", 5, ""},
        {"1.2.3", 5, "1.2.3"},
        {"1.2.3.4", 5, QStringLiteral("1.2.\u2026")},
        {accented.repeated(5), 5, accented.repeated(5)},  // 10 code units, 5 characters
        {accented.repeated(6), 5, accented.repeated(4) + u'\u2026'},
        {flag.repeated(3), 2, flag + u'\u2026'},
        {QString(20'000'000, u'v'), 40, QString(39, u'v') + u'\u2026'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cutText(c.text, c.max), c.expected) << c.text.left(20).toStdString();
    }
}

// remote, version and update are cut to 40 characters (39 plus the ellipsis), while the
// 220-character update page comes through whole.
TEST(PingReply, AgentTextsAreCutButTheUpdatePageIsNot) {
    const QByteArray page = "https://example.org/" + QByteArray(200, 'p');
    const PingReply reply =
        readPingReply(QByteArray(R"({"ok":true,"remote":")") + QByteArray(100, 'r') +
                          R"(","version":")" + QByteArray(100, '9') + R"(","update":")" +
                          QByteArray(100, 'u') + R"(","updatePage":")" + page + R"("})",
                      QStringLiteral("https://tollvane.com/download/"));
    ASSERT_TRUE(reply.healthy);
    EXPECT_EQ(reply.remote, QString(39, u'r') + u'\u2026');
    EXPECT_EQ(reply.version, QString(39, u'9') + u'\u2026');
    EXPECT_EQ(reply.update, QString(39, u'u') + u'\u2026');
    EXPECT_EQ(reply.updatePage, QString::fromUtf8(page));
}

}  // namespace
}  // namespace tollvane::menubar
