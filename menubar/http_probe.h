// One-shot HTTP GET requests, behind an interface so that tests can script the replies.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace tollvane::menubar {

class HttpProbe {
  public:
    // Called once on the main thread with the reply's body whatever its HTTP status, or nothing
    // when no reply arrived (no connection, time-out, transport error).
    using Done = std::function<void(std::optional<QByteArray> body)>;

    virtual ~HttpProbe() = default;
    // Sends GET `url` and returns at once; the request is given up after `timeout`.
    virtual void get(const QUrl& url, std::chrono::milliseconds timeout, Done done) = 0;
};

// Sends every request through one QNetworkAccessManager. Main thread only. Requests still
// pending when the probe is destroyed are abandoned: their `done` is not called.
class QtHttpProbe : public HttpProbe {
  public:
    void get(const QUrl& url, std::chrono::milliseconds timeout, Done done) override;

  private:
    QNetworkAccessManager manager_;
};

}  // namespace tollvane::menubar
