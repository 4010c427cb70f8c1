#include "http_probe.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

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

}  // namespace

void QtHttpProbe::get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
                      Done done) {
    QNetworkReply* reply = manager_.get(QNetworkRequest(url));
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

}  // namespace tollvane::menubar
