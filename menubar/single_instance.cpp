#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>

#include "data_directory.h"

namespace tollvane::menubar {

namespace {

const QByteArray kOpenPanelRequest = "open-panel\n";

bool fitsSocketAddress(const QString& path) {
    return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

}  // namespace

std::optional<QString> instanceSocketPath(const QString& home, const QString& runtimeDirectory) {
    // Absolute: Qt would take a relative name to mean one in the temporary directory.
    const QString inHome = QDir(home).absoluteFilePath(QStringLiteral("tray.socket"));
    if (fitsSocketAddress(inHome)) return inHome;
    if (runtimeDirectory.isEmpty()) return std::nullopt;
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QDir(home).absolutePath()),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(32);
    const QString inRuntime =
        QDir(runtimeDirectory).filePath(QStringLiteral("tollvane-%1.socket").arg(key));
    if (fitsSocketAddress(inRuntime)) return inRuntime;
    return std::nullopt;
}

SingleInstance::SingleInstance(const QString& home, const QString& runtimeDirectory,
                               QObject* parent)
    : QObject(parent), socketPath_(instanceSocketPath(home, runtimeDirectory)) {
    createDataDirectory(home);
    const QByteArray lockPath = QFile::encodeName(dataFilePath(home, QStringLiteral("tray.lock")));
    // Close-on-exec: an agent holding the lock would keep later copies out after we end.
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        runsElsewhere_ = errno == EWOULDBLOCK;
        ::close(lockFd_);
        lockFd_ = -1;
        return;
    }
    listen();
}

SingleInstance::~SingleInstance() {
    server_.reset();  // removes the socket while the lock still guards it
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::listen() {
    if (!socketPath_) return;
    // The lock is ours, so a socket left at the path belongs to a copy that was killed.
    QLocalServer::removeServer(*socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = server_->nextPendingConnection())
            serve(connection);
    });
    if (!server_->listen(*socketPath_)) server_.reset();
}

void SingleInstance::serve(QLocalSocket* connection) {
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        if (!connection->canReadLine()) {
            // A request is one short line; anything longer is not one of ours.
            if (connection->bytesAvailable() > kOpenPanelRequest.size()) connection->abort();
            return;
        }
        const QByteArray request = connection->readLine(kOpenPanelRequest.size() + 1);
        connection->disconnectFromServer();
        if (request == kOpenPanelRequest) emit openPanelRequested();
    });
}

bool SingleInstance::askToOpenPanel(std::chrono::milliseconds patience) const {
    if (!socketPath_) return false;
    QDeadlineTimer deadline(patience);
    // The running copy takes the lock a moment before it listens.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(*socketPath_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(kOpenPanelRequest);
            const bool sent =
                socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
            socket.disconnectFromServer();
            return sent;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
}

}  // namespace tollvane::menubar
