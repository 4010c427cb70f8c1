/*
 * Decides what the program does from its arguments and environment, and words the messages it
 * prints. parseCommandLine picks one action from the first argument, and usageText or versionText
 * give the matching output. displayProblem judges from the environment alone whether a display is
 * named. displayConnectionProblem explains a failed connection, given whether the Wayland plug-in
 * is present. withoutSecrets masks token values in any text before it is shown or logged.
 */
#include "command_line.h"

#include <QRegularExpression>

#include "build_settings.h"

namespace tollvane::menubar {

CommandLine parseCommandLine(const QStringList& arguments) {
    // Only the first argument is looked at, because every branch returns: ["--version", "-x"]
    // gives version, and ["x", "--help"] gives a usage error.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            return {CommandLine::Action::help, {}};
        }
        if (argument == QLatin1String("--version")) return {CommandLine::Action::version, {}};
        // Anything starting with a dash counts as an option, "-" and "--" included: "-x" gives
        // "unknown option '-x'", while "x" gives "unexpected argument 'x'".
        const QString kind = argument.startsWith(u'-') ? QStringLiteral("unknown option")
                                                       : QStringLiteral("unexpected argument");
        return {CommandLine::Action::usageError, QStringLiteral("%1 '%2'").arg(kind, argument)};
    }
    // An empty list gives the default, run, with an empty problem.
    return {};
}

QString usageText() {
    return QStringLiteral(
        "Usage: Tollvane [--help | --version]\n"
        "\n"
        "Tollvane keeps the Tollvane remote-access agent running and shows its state in the\n"
        "system tray. Started again for the same data directory, it asks the running copy to\n"
        "open the agent's panel and exits.\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "  --version      show the version and exit\n"
        "\n"
        "Environment:\n"
        "  TOLLVANE_HOME    the data directory shared with the agent (default ~/.tollvane)\n"
        "  XDG_CONFIG_HOME  where the login item goes: autostart/tollvane.desktop\n"
        "                   (default ~/.config)\n"
        "  DISPLAY, WAYLAND_DISPLAY  the desktop to show the tray icon on\n"
        "\n"
        "Files in the data directory:\n"
        "  agent.log      the agent's output, appended run after run\n"
        "  dashboard.url  the address of the agent's web panel\n"
        "  panel.token    the secret that opens the panel\n");
}

QString versionText() {
    return QStringLiteral("Tollvane %1\n").arg(QString::fromUtf8(kVersion));
}

std::optional<QString> displayProblem(const QProcessEnvironment& environment) {
    const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // A list such as "wayland;xcb" falls back in order; the first entry says what is meant.
    const QString first = platform.section(u';', 0, 0).section(u':', 0, 0);
    // An unset or empty variable is treated as needing a display. Any other first entry, such as
    // offscreen, is not checked.
    const bool needsDisplay = first.isEmpty() || first == QLatin1String("xcb") ||
                              first.startsWith(QLatin1String("wayland"));
    if (!needsDisplay) return std::nullopt;
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral(
        "no X11 or Wayland display (neither DISPLAY nor WAYLAND_DISPLAY is set); start "
        "Tollvane from a desktop session");
}

QString displayConnectionProblem(const QProcessEnvironment& environment,
                                 bool waylandPluginInstalled) {
    const QString x11 = environment.value(QStringLiteral("DISPLAY"));
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    // With WAYLAND_DISPLAY=wayland-0, DISPLAY=:0 and no plug-in, the message ends ", and the X11
    // display :0 did not answer either". When DISPLAY is empty, %2 is empty and the sentence stops
    // after the package name.
    if (!wayland.isEmpty() && !waylandPluginInstalled) {
        return QStringLiteral(
                   "cannot use the Wayland display %1: Qt's Wayland platform plug-in is not "
                   "installed (Debian package qt6-wayland)%2")
            .arg(wayland, x11.isEmpty() ? QString()
                                        : QStringLiteral(", and the X11 display %1 did not "
                                                         "answer either")
                                              .arg(x11));
    }
    return QStringLiteral(
               "cannot connect to the X11 or Wayland display (DISPLAY=%1, WAYLAND_DISPLAY=%2)")
        .arg(x11, wayland);
}

QString withoutSecrets(QString text) {
    // Compiled once. Group 1 keeps "token=" in any letter case, and the value runs to the next &,
    // #, white space, quote or angle bracket: "/?token=abc&x=1" becomes "/?token=…&x=1".
    static const QRegularExpression token(QStringLiteral("(token=)[^&#\\s'\"<>]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    return text.replace(token, QStringLiteral("\\1\u2026"));
}

}  // namespace tollvane::menubar
