#include "data_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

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

std::optional<QString> dataDirectoryProblem(const QString& home) {
    const QByteArray path = home.isEmpty() ? QByteArray(".") : QFile::encodeName(home);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("not a directory");
    if (::access(path.constData(), W_OK | X_OK) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return std::nullopt;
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
    // An address is short; a file longer than the limit is not one the agent wrote.
    const QByteArray bytes = file.read(kMaxPanelFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxPanelFileBytes) {
        return std::nullopt;
    }

    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) return std::nullopt;
    std::optional<QUrl> address = parseWebAddress(text.trimmed());
    if (!address || !isAgentHost(address->host())) return std::nullopt;
    return address;
}

bool isAgentHost(const QString& host) {
    // QUrl gives hosts in lower case, and IPv6 addresses without their brackets.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1");
}

}  // namespace tollvane::menubar
