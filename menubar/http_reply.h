// Reading the reply to an HTTP/1.x GET as its bytes arrive, keeping only a bounded body.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tollvane::menubar {

// Takes the bytes of one reply in the pieces they arrive in and tells when the reply is
// complete. Holds at most about `maxBodyBytes` of body and a bounded header section, however
// much the server sends. Interim (1xx) replies are skipped; the body's end is found from
// Content-Length, chunked transfer coding, or the end of the connection. Not thread-safe.
class HttpReplyReader {
  public:
    enum class State {
        reading,   // more bytes are needed
        complete,  // body() holds the whole body
        failed,    // not HTTP, malformed, ended early, or a body longer than allowed
    };

    explicit HttpReplyReader(qsizetype maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

    // Takes the next bytes received. Once the state is no longer `reading`, more bytes change
    // nothing.
    State take(QByteArrayView bytes);
    // The server has closed the connection: a body that runs to the end of the connection is
    // complete, anything unfinished has failed.
    State closed();

    State state() const { return state_; }
    // The body received so far; the whole body once the state is `complete`.
    const QByteArray& body() const { return body_; }

  private:
    enum class Part {
        statusLine,
        headers,
        sizedBody,
        chunkSize,
        chunkData,
        chunkEnd,
        trailers,
        bodyToClose
    };

    // Handles one line of the header section, chunk sizes or trailers, without its line end.
    void line(QByteArrayView text);
    void statusLine(QByteArrayView text);
    void header(QByteArrayView text);
    void headersEnded();
    void chunkSize(QByteArrayView text);
    // Appends to the body; fails when it grows past the limit.
    void appendBody(QByteArrayView bytes);
    void fail() { state_ = State::failed; }

    qsizetype maxBodyBytes_;
    State state_ = State::reading;
    Part part_ = Part::statusLine;
    QByteArray pendingLine_;
    QByteArray body_;
    int status_ = 0;
    qsizetype headerBytes_ = 0;
    qsizetype contentLength_ = -1;  // -1 when none was given
    bool chunked_ = false;
    qsizetype remaining_ = 0;  // of the sized body or the current chunk
};

}  // namespace tollvane::menubar
