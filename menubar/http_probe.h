// One-shot HTTP GET requests with a hard deadline and a bounded body, behind an interface so
// that tests can script the replies.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tollvane::menubar {

class HttpProbe {
  public:
    // Called once on the main thread with the reply's body whatever its HTTP status, or nothing
    // when no complete reply arrived in time (no connection, deadline, transport error) or
    // the body is longer than allowed.
    using Done = std::function<void(std::optional<QByteArray> body)>;

    virtual ~HttpProbe() = default;
    // Sends GET `url` and returns at once. The request is aborted `deadline` after it was
    // sent, however the server trickles its reply, and as soon as the body exceeds
    // `maxBodyBytes`; `done` is then called with nothing.
    virtual void get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
                     Done done) = 0;
};

// Sends every request through one QNetworkAccessManager (made on first use); never holds
// more than about `maxBodyBytes` of a reply in memory. Main thread only. Requests still
// pending when the probe is destroyed are abandoned: their `done` is not called.
class QtHttpProbe : public HttpProbe {
  public:
    void get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
             Done done) override;

  private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

// Sends a plain `http:` request without user information itself, over one new TCP
// connection on the main thread (HTTP/1.1, "Connection: close", redirects not followed), and
// hands every other address to a QtHttpProbe made on first use. A poll every few seconds then
// costs a connection and a few reads, where Qt's HTTP stack adds a thread and its hand-overs.
// Never holds more than about `maxBodyBytes` of body and a bounded header section. Main thread
// only. Requests still pending when the probe is destroyed are abandoned: their `done` is not
// called.
class SocketHttpProbe : public HttpProbe {
  public:
    SocketHttpProbe();
    ~SocketHttpProbe() override;

    void get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
             Done done) override;

  private:
    // Parent of the requests under way, so that they end with the probe.
    std::unique_ptr<QObject> requests_;
    std::unique_ptr<QtHttpProbe> other_;
};

}  // namespace tollvane::menubar
