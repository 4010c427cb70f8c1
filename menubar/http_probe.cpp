#include "http_probe.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <utility>

#include "http_reply.h"

namespace tollvane::menubar {

namespace {

// A reply arrived when the server answered in full, an HTTP error status included. Transport,
// proxy and protocol errors (refused, timed out, closed early) leave no usable body.
bool replyArrived(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    const bool httpClientError = error >= E::ContentAccessDenied && error <= E::UnknownContentError;
    const bool httpServerError = error >= E::InternalServerError && error <= E::UnknownServerError;
    return error == E::NoError || httpClientError || httpServerError;
}

// What SocketHttpProbe sends itself: everything else needs Qt's HTTP stack.
bool plainHttp(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

// The request for `url`: "Host" names the host and port as the address does, as servers
// that check it expect.
QByteArray requestFor(const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1) host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// One GET over its own connection. Deletes itself once it has called `done`.
class SocketRequest : public QObject {
  public:
    SocketRequest(QObject* parent, qsizetype maxBodyBytes, HttpProbe::Done done)
        : QObject(parent), socket_(this), reader_(maxBodyBytes), done_(std::move(done)) {
        // Bounds what Qt buffers between two reads, however fast the server sends.
        socket_.setReadBufferSize(16 * 1024);
        socket_.setProxy(QNetworkProxy::NoProxy);
    }
    // A socket closed by its destructor still signals this object, which would call `done`.
    ~SocketRequest() override { socket_.disconnect(this); }
    SocketRequest(const SocketRequest&) = delete;
    SocketRequest& operator=(const SocketRequest&) = delete;

    void start(const QUrl& url, std::chrono::milliseconds deadline) {
        QTimer::singleShot(deadline, this, [this] { finish(std::nullopt); });
        connect(&socket_, &QTcpSocket::connected, this,
                [this, request = requestFor(url)] { socket_.write(request); });
        connect(&socket_, &QTcpSocket::readyRead, this, &SocketRequest::read);
        connect(&socket_, &QTcpSocket::disconnected, this, [this] {
            read();
            if (reader_.closed() == HttpReplyReader::State::complete) {
                finish(reader_.body());
            } else {
                finish(std::nullopt);
            }
        });
        connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QTcpSocket::SocketError error) {
            // A server closing the connection is how many replies end; `disconnected` follows.
            if (error != QTcpSocket::RemoteHostClosedError) finish(std::nullopt);
        });
        socket_.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }

  private:
    void read() {
        char buffer[4096];
        while (!finished_) {
            const qint64 n = socket_.read(buffer, sizeof buffer);
            if (n <= 0) return;
            switch (reader_.take(QByteArrayView(buffer, n))) {
                case HttpReplyReader::State::reading:
                    break;
                case HttpReplyReader::State::complete:
                    return finish(reader_.body());
                case HttpReplyReader::State::failed:
                    return finish(std::nullopt);
            }
        }
    }

    void finish(std::optional<QByteArray> body) {
        if (finished_) return;
        finished_ = true;
        // Nothing the socket does from here on reaches this request.
        socket_.disconnect(this);
        socket_.close();
        deleteLater();
        std::exchange(done_, nullptr)(std::move(body));
    }

    QTcpSocket socket_;
    HttpReplyReader reader_;
    HttpProbe::Done done_;
    bool finished_ = false;
};

}  // namespace

void QtHttpProbe::get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
                      Done done) {
    if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = manager_->get(QNetworkRequest(url));
    // Qt stops reading from the socket once this much is buffered, so a huge body never
    // reaches memory: one byte more than allowed is enough to know it is too long.
    reply->setReadBufferSize(maxBodyBytes + 1);
    // The transfer time-out restarts with every byte; this one does not.
    QTimer::singleShot(deadline, reply, &QNetworkReply::abort);

    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
        *body += reply->read(maxBodyBytes + 1 - body->size());
        if (body->size() > maxBodyBytes) {
            *tooLong = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [=, done = std::move(done)] {
        reply->deleteLater();
        if (*tooLong || !replyArrived(reply->error())) return done(std::nullopt);
        *body += reply->read(maxBodyBytes + 1 - body->size());
        if (body->size() > maxBodyBytes) return done(std::nullopt);
        done(std::move(*body));
    });
}

SocketHttpProbe::SocketHttpProbe() : requests_(std::make_unique<QObject>()) {}

SocketHttpProbe::~SocketHttpProbe() = default;

void SocketHttpProbe::get(const QUrl& url, std::chrono::milliseconds deadline,
                          qsizetype maxBodyBytes, Done done) {
    if (!plainHttp(url)) {
        if (!other_) other_ = std::make_unique<QtHttpProbe>();
        return other_->get(url, deadline, maxBodyBytes, std::move(done));
    }
    (new SocketRequest(requests_.get(), maxBodyBytes, std::move(done)))->start(url, deadline);
}

}  // namespace tollvane::menubar
