#include "command_line.h"

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using Action = CommandLine::Action;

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
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.problem, c.problem);
    }
}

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

}  // namespace
}  // namespace tollvane::menubar
