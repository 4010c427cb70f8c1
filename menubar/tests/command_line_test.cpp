/*
 * Checks the command-line and environment helpers against tables of cases. parseCommandLine turns
 * arguments into an action and a problem message. displayProblem and displayConnectionProblem
 * decide whether a missing desktop display is reported, and how. withoutSecrets masks token values
 * in messages before they are shown.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using Action = CommandLine::Action;

// The first option met decides. '--version --help' gives version, and '--help --bogus' gives help
// without objecting to '--bogus'. An unknown option or any positional argument met first, even an
// empty one, is a usage error that quotes it. Qt's own '-platform' option is rejected too.
TEST(CommandLine, ArgumentsChooseTheAction) {
    const struct {
        QStringList arguments;
        Action action;
        QString problem;
    } cases[] = {
        {{}, Action::run, {}},
        {{"--help"}, Action::help, {}},
        {{"-h"}, Action::help, {}},
        {{"--version"}, Action::version, {}},
        {{"--version", "--help"}, Action::version, {}},
        {{"--help", "--bogus"}, Action::help, {}},
        {{"--bogus", "--help"}, Action::usageError, "unknown option '--bogus'"},
        {{"-platform", "offscreen"}, Action::usageError, "unknown option '-platform'"},
        {{"panel"}, Action::usageError, "unexpected argument 'panel'"},
        {{""}, Action::usageError, "unexpected argument ''"},
    };
    for (const auto& c : cases) {
        // The table rows have no names, so the joined arguments tag every failure in this
        // iteration.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.problem, c.problem);
    }
}

// Going by the rows, a display is missing when DISPLAY and WAYLAND_DISPLAY are both unset or empty
// and QT_QPA_PLATFORM is unset, xcb or a list such as wayland;xcb. Offscreen and vnc, even with
// options after a colon, need none.
TEST(CommandLine, ADisplayIsNeededUnlessQtIsToldOtherwise) {
    const struct {
        const char* display;
        const char* wayland;
        const char* platform;
        bool problem;
    } cases[] = {
        {nullptr, nullptr, nullptr, true},      {"", "", nullptr, true},
        {":0", nullptr, nullptr, false},        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "xcb", true},        {nullptr, nullptr, "wayland;xcb", true},
        {nullptr, nullptr, "offscreen", false}, {nullptr, nullptr, "vnc:size=800x600", false},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        if (c.display) environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(c.display));
        if (c.wayland) {
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromUtf8(c.wayland));
        }
        if (c.platform) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromUtf8(c.platform));
        }
        const std::optional<QString> problem = displayProblem(environment);
        EXPECT_EQ(problem.has_value(), c.problem)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
        if (problem) {
            EXPECT_TRUE(problem->startsWith(QStringLiteral("no X11 or Wayland display")));
        }
    }
}

// With WAYLAND_DISPLAY set, the plugin package is named only when the second argument is false.
// The X11 row pins the whole text and shows the unset WAYLAND_DISPLAY as empty.
TEST(CommandLine, DisplayConnectionProblemNamesTheMissingWaylandPlugin) {
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    EXPECT_TRUE(displayConnectionProblem(wayland, false).contains(QStringLiteral("qt6-wayland")));
    EXPECT_FALSE(displayConnectionProblem(wayland, true).contains(QStringLiteral("qt6-wayland")));
    QProcessEnvironment x11;
    x11.insert(QStringLiteral("DISPLAY"), QStringLiteral(":5"));
    EXPECT_EQ(displayConnectionProblem(x11, false),
              QStringLiteral("cannot connect to the X11 or Wayland display (DISPLAY=:5, "
                             "WAYLAND_DISPLAY=)"));
}

// The value after 'token=' becomes an ellipsis up to the next quote, '&' or space, and the key
// matches in any case. Text without a token comes back unchanged.
TEST(CommandLine, MessagesLoseTheirTokens) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Unable to detect a web browser to launch 'http://127.0.0.1:45117/?token=ab12'",
         "Unable to detect a web browser to launch 'http://127.0.0.1:45117/?token=\u2026'"},
        {"http://h/?a=1&token=s3cr3t&b=2#x", "http://h/?a=1&token=\u2026&b=2#x"},
        {"TOKEN=abc rest", "TOKEN=\u2026 rest"},
        {"no secret here", "no secret here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutSecrets(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
}

}  // namespace
}  // namespace tollvane::menubar
