// A scripted HTTP server on 127.0.0.1 and an ephemeral port, for tests of the status poll.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <memory>

namespace tollvane::menubar::testkit {

// Serves each connection according to the current mode, counts each complete request, and keeps
// the last request's text for assertions.
class LocalHttpServer {
  public:
    enum class Mode {
        Answer,  // full reply with `status` and `body`
        Silent,  // read the request, never answer
        HangUp,  // close the connection without answering
    };

    LocalHttpServer() {
        // Port 0 lets the system choose a free port; url() reads the chosen port back.
        server_.listen(QHostAddress::LocalHost, 0);
        // Using server_ as the context object ties the connection's life to the server's, so the
        // lambda and its `this` go away together.
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }

    void answer(const QByteArray& body, int status = 200) {
        mode_ = Mode::Answer;
        body_ = body;
        status_ = status;
    }
    void setMode(Mode mode) { mode_ = mode; }

    // Base address, e.g. "http://127.0.0.1:40123".
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
    }
    int requests() const { return requests_; }
    const QByteArray& lastRequestLine() const { return lastRequestLine_; }
    // The request line and headers of the last request.
    const QByteArray& lastRequest() const { return lastRequest_; }

  private:
    void accept() {
        // One newConnection signal may stand for several queued connections, so the loop drains
        // all of them.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // The buffer is shared by pointer because the lambda is copied into the connection. It
            // collects chunks across readyRead calls until the blank line that ends the headers
            // arrives; any request body is not waited for.
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                *received += socket->readAll();
                if (!received->contains("\r\n\r\n")) return;
                ++requests_;
                lastRequestLine_ = received->left(received->indexOf("\r\n"));
                lastRequest_ = *received;
                // Clearing the buffer lets a second request on the same connection be counted from
                // scratch.
                received->clear();
                respond(socket);
            });
            // Deleting the socket on disconnect frees it. In Silent mode the socket stays open
            // until the client gives up and closes.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void respond(QTcpSocket* socket) {
        switch (mode_) {
            case Mode::Silent:
                return;
            case Mode::HangUp:
                socket->disconnectFromHost();
                return;
            case Mode::Answer:
                // Content-Length comes from the scripted body. `Connection: close` plus the
                // disconnect below means the client sees exactly one reply per connection.
                socket->write("HTTP/1.1 " + QByteArray::number(status_) +
                              " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                              body_);
                socket->disconnectFromHost();
                return;
        }
    }

    QTcpServer server_;
    Mode mode_ = Mode::Answer;
    // The default reply is the smallest healthy one, so tests that never call answer() still get a
    // healthy agent.
    QByteArray body_ = R"({"ok":true})";
    int status_ = 200;
    int requests_ = 0;
    QByteArray lastRequestLine_;
    QByteArray lastRequest_;
};

}  // namespace tollvane::menubar::testkit
