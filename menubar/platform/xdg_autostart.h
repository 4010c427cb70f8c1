// The login item as an XDG autostart entry: `<config home>/autostart/tollvane.desktop`,
// which desktops following the XDG Autostart specification start at login.
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "file_stamp.h"
#include "platform/platform.h"

namespace tollvane::menubar {

// The user's configuration directory: XDG_CONFIG_HOME when it holds an absolute path
// (relative ones are invalid and ignored), else `.config` in `userHome`.
QString configHome(const QProcessEnvironment& environment, const QString& userHome);

// `value` ready to be written into a desktop entry as a string value: backslashes, line
// feeds, tabs and carriage returns escaped (`\\`, `\n`, `\t`, `\r`).
QString escapedStringValue(const QString& value);

// `path` as one argument of a desktop entry's Exec key, ready to be written into the file:
// double-quoted with `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%` doubled, then
// backslashes and control characters escaped as the file's string values require.
QString quotedExecArgument(const QString& path);

// The program an Exec value (as it stands in the file) starts: its first argument, with the
// file's escapes and the Exec quoting undone. Empty when there is none.
QString execProgram(const QString& execValue);

class XdgAutostart {
  public:
    // `executablePath` is what the entry starts; `configDirectory` is where the autostart
    // directory lives (see configHome).
    XdgAutostart(QString configDirectory, QString executablePath);

    // The entry's file path.
    QString entryPath() const { return entryPath_; }

    // notRegistered when no entry exists; enabled when it exists, starts this executable
    // (its Exec names it, or a path that resolves to it) and is not switched off (Hidden=true
    // or X-GNOME-Autostart-enabled=false in its [Desktop Entry] group); requiresApproval
    // when it is switched off, cannot be read or starts another program: registering then
    // writes the entry for this executable.
    LoginItemStatus status() const;

    // Writes an enabled entry atomically (Exec and TryExec naming the executable, so that
    // desktops skip the entry once the executable is gone; a temporary file renamed into
    // place), replacing
    // any entry there, and creates the autostart directory when missing. False on failure,
    // leaving any earlier entry as it was.
    bool registerEntry() const;

    // Removes the entry. True when no entry is left.
    bool unregisterEntry() const;

  private:
    QString executablePath_;
    QString entryPath_;
    mutable StampedReading<LoginItemStatus> status_;
};

}  // namespace tollvane::menubar
