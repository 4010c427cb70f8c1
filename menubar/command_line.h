// What Tollvane makes of its command line and of its environment before it touches the
// desktop: help, version, usage errors, and whether there is a display to show the tray on.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace tollvane::menubar {

struct CommandLine {
    enum class Action {
        run,         // no arguments: run the tray application
        help,        // -h, --help: print the usage on standard output, exit 0
        version,     // --version: print the version on standard output, exit 0
        usageError,  // anything else: print `problem` and the usage on standard error, exit 2
    };
    Action action = Action::run;
    QString problem;  // for usageError, e.g. "unknown option '--x'"
};

// Reads the arguments after the program name. The first argument that is neither -h, --help
// nor --version is a usage error; help and version win in the order given.
CommandLine parseCommandLine(const QStringList& arguments);

// The usage: what the program is, its options, the environment it reads and where its files
// are. Several lines, each ending with a line feed.
QString usageText();

// "Tollvane <version>" and a line feed.
QString versionText();

// Why the tray cannot be shown, as a sentence, or nothing when a display is named: neither
// DISPLAY nor WAYLAND_DISPLAY is set (or both are empty) while QT_QPA_PLATFORM, when set,
// names a platform that needs one (xcb, wayland).
std::optional<QString> displayProblem(const QProcessEnvironment& environment);

// Why Qt could not connect to the display, as a sentence: names Qt's Wayland platform
// plug-in (Debian package qt6-wayland) when a Wayland display is set but
// `waylandPluginInstalled` is false, else names the displays set in `environment`.
QString displayConnectionProblem(const QProcessEnvironment& environment,
                                 bool waylandPluginInstalled);

// `text` with the values of "token=" (in an address's query or anywhere else) replaced by
// "…", so that a message that quotes the panel address keeps the panel token out of logs.
QString withoutSecrets(QString text);

}  // namespace tollvane::menubar
