#include "http_probe.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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

void QtHttpProbe::get(const QUrl& url, std::chrono::milliseconds timeout, Done done) {
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = manager_.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (replyArrived(reply->error())) {
            done(reply->readAll());
        } else {
            done(std::nullopt);
        }
    });
}

}  // namespace tollvane::menubar
