#include "data_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>

namespace tollvane::menubar {

QString currentUserHome() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return QFile::decodeName(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return QFile::decodeName(entry->pw_dir);
    }
    return QStringLiteral("/");
}

QString resolveDataDirectory(const QProcessEnvironment& environment, const QString& userHome) {
    const QString variable = QStringLiteral("TOLLVANE_HOME");
    if (environment.contains(variable)) return environment.value(variable);
    return QDir(userHome).filePath(QStringLiteral(".tollvane"));
}

QString dataFilePath(const QString& home, const QString& name) {
    // QDir("") is the working directory, which is what an empty TOLLVANE_HOME names.
    return QDir(home).filePath(name);
}

namespace {

// mkdir for one level; true when `path` is a directory afterwards.
bool makeOneDirectory(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) == 0) {
        // mkdir honours the umask; the directory must be private whatever it is.
        ::chmod(path.constData(), 0700);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool createDataDirectory(const QString& home) {
    if (home.isEmpty()) return true;  // the working directory
    const QByteArray path = QFile::encodeName(home);
    // Walk from the root (or the working directory) down, one component at a time.
    for (qsizetype slash = path.indexOf('/', 1); slash != -1;
         slash = path.indexOf('/', slash + 1)) {
        if (path[slash - 1] == '/') continue;  // "a//b"
        if (!makeOneDirectory(path.left(slash))) return false;
    }
    if (path.endsWith('/')) return true;
    return makeOneDirectory(path);
}

std::optional<QUrl> parseWebAddress(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return url;
}

std::optional<QUrl> readPanelAddress(const QString& home) {
    const QString path = dataFilePath(home, QStringLiteral("dashboard.url"));
    // A FIFO or device in its place must not block the main thread.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;

    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) return std::nullopt;
    return parseWebAddress(text.trimmed());
}

}  // namespace tollvane::menubar
