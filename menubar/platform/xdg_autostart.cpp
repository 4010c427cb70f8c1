/*
 * Keeps the XDG autostart entry "autostart/tollvane.desktop" under the config directory.
 * registerEntry writes the entry in one step, with Exec quoted and escaped by the Desktop Entry
 * rules. unregisterEntry removes it. status reads it back through status_ and reports enabled only
 * when the main group starts this executable and does not switch it off. quotedExecArgument and
 * escapedStringValue encode the path, and execProgram decodes it in the reverse order, so an entry
 * written here reads back as the same program.
 */
#include "platform/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace tollvane::menubar {

QString configHome(const QProcessEnvironment& environment, const QString& userHome) {
    const QString configured = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // An empty or relative XDG_CONFIG_HOME is ignored; with none, the result is
    // <userHome>/.config.
    if (QDir::isAbsolutePath(configured)) return configured;
    return QDir(userHome).filePath(QStringLiteral(".config"));
}

QString quotedExecArgument(const QString& path) {
    // Quoting rule of the Exec key: inside double quotes, these four need a backslash.
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        // Doubled, so "50%" in a path is not read as a field code such as %f.
        if (c == u'%') quoted += u'%';  // a literal percent sign is not a field code
        quoted += c;
    }
    quoted += u'"';

    // The escapes of string values apply to the whole line before the quoting rule.
    return escapedStringValue(quoted);
}

// Escapes only backslash, newline, tab and carriage return; the newline escape keeps the value on
// its one line of the entry.
QString escapedStringValue(const QString& value) {
    QString line;
    for (QChar c : value) {
        switch (c.unicode()) {
            case u'\\':
                line += QStringLiteral("\\\\");
                break;
            case u'\n':
                line += QStringLiteral("\\n");
                break;
            case u'\t':
                line += QStringLiteral("\\t");
                break;
            case u'\r':
                line += QStringLiteral("\\r");
                break;
            default:
                line += c;
        }
    }
    return line;
}

QString execProgram(const QString& execValue) {
    // Undo the string-value escapes first, then read the first argument of the command line.
    QString line;
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        QChar c = execValue[i];
        // A backslash at the very end is kept as it is; an unknown escape such as "\;" gives the
        // character after it.
        if (c == u'\\' && i + 1 < execValue.size()) {
            const QChar next = execValue[++i];
            c = next == u's'   ? u' '
                : next == u'n' ? u'\n'
                : next == u't' ? u'\t'
                : next == u'r' ? u'\r'
                               : next;
        }
        line += c;
    }
    line = line.trimmed();
    if (!line.startsWith(u'"'))
        return line.section(u' ', 0, 0).replace(QStringLiteral("%%"), QStringLiteral("%"));
    QString program;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line[i] == u'"') return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
        // Inside the quotes, a backslash takes the next character literally, which undoes the
        // escapes of quotedExecArgument.
        if (line[i] == u'\\' && i + 1 < line.size()) ++i;
        program += line[i];
    }
    // The empty result never matches in sameProgram, so the entry reads as not enabled.
    return {};  // no closing quote
}

namespace {

// Whether `program` (from an Exec key) is the executable at `executablePath`.
bool sameProgram(const QString& program, const QString& executablePath) {
    if (program.isEmpty()) return false;
    if (program == executablePath) return true;
    const QString canonical = QFileInfo(program).canonicalFilePath();
    // Canonical paths resolve symlinks. They are empty for a missing file, so two missing paths do
    // not count as the same program.
    return !canonical.isEmpty() && canonical == QFileInfo(executablePath).canonicalFilePath();
}

LoginItemStatus readEntryStatus(const QString& entryPath, const QString& executablePath) {
    const QFileInfo info(entryPath);
    // A dangling link passes this test and reads as requiresApproval below, because isFile is
    // false for it.
    if (!info.exists() && !info.isSymLink()) return LoginItemStatus::notRegistered;

    QFile file(entryPath);
    // A directory or an unreadable file stands where the entry belongs, so it is registered in
    // some form but not usable.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) return LoginItemStatus::requiresApproval;
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(file.readAll());

    bool inMainGroup = false;
    bool startsThisCopy = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // Trimming also drops the carriage return of CRLF line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            // Keys in any other group, such as a desktop action, are skipped until the main group
            // comes back.
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        const QStringView key = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1).trimmed();
        // Either switch ends the reading at once, even when it comes after the Exec line.
        if ((key == u"Hidden" && value == u"true") ||
            (key == u"X-GNOME-Autostart-enabled" && value == u"false")) {
            return LoginItemStatus::requiresApproval;
        }
        if (key == u"Exec")
            startsThisCopy = sameProgram(execProgram(value.toString()), executablePath);
    }
    // No Exec key at all, or one that starts another program, reads as waiting for approval.
    return startsThisCopy ? LoginItemStatus::enabled : LoginItemStatus::requiresApproval;
}

}  // namespace

XdgAutostart::XdgAutostart(QString configDirectory, QString executablePath)
    : executablePath_(std::move(executablePath)),
      entryPath_(QDir(configDirectory).filePath(QStringLiteral("autostart/tollvane.desktop"))),
      status_([executable = executablePath_](const QString& path) {
          return readEntryStatus(path, executable);
      }) {}

// Asked after every healthy ping: a stat tells whether the entry needs reading again. A
// dangling link and no entry give the same stamp, and both read as not enabled.
LoginItemStatus XdgAutostart::status() const {
    return status_.get(entryPath_);
}

bool XdgAutostart::registerEntry() const {
    // mkpath also succeeds when the autostart directory already exists.
    if (!QDir().mkpath(QFileInfo(entryPath_).path())) return false;

    const QString entry =
        QStringLiteral(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tollvane\n"
            "Comment=Keeps remote access to this computer running\n"
            "Exec=%1\n"
            "TryExec=%2\n"
            "Icon=tollvane\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n")
            .arg(quotedExecArgument(executablePath_), escapedStringValue(executablePath_));
    // QSaveFile writes a temporary file and replaces the entry only on commit, so a failed write
    // leaves the old entry as it was.
    QSaveFile file(entryPath_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(entry.toUtf8());
    return file.commit();
}

bool XdgAutostart::unregisterEntry() const {
    const QFileInfo info(entryPath_);
    // An entry that is already gone counts as removed. A dangling link is removed itself.
    if (!info.exists() && !info.isSymLink()) return true;
    return QFile::remove(entryPath_);
}

}  // namespace tollvane::menubar
