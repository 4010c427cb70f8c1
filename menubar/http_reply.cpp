/*
 * Parses an HTTP/1.1 reply that is fed in pieces of any size. take walks the bytes. Line-based
 * parts (status line, headers, chunk sizes, chunk ends, trailers) are gathered in pendingLine_ and
 * dispatched through line. Body parts copy bytes straight into body_ until remaining_ runs out or
 * the connection closes. headersEnded chooses how the body ends, and closed settles a reply that
 * ends with the close itself. Malformed or oversized input sets state_ to failed, and take stops
 * at once.
 */
#include "http_reply.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tollvane::menubar {

namespace {

// The status line and headers of a ping reply take a few hundred bytes.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;

QByteArrayView trimmedView(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A non-negative number in `base` made of digits only, or -1 (also when it would overflow).
qsizetype parseCount(QByteArrayView text, int base) {
    if (text.isEmpty()) return -1;
    qsizetype value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return -1;
        // Checked before multiplying, so a value that would pass the maximum gives -1 instead of
        // wrapping around.
        if (value > (std::numeric_limits<qsizetype>::max() - digit) / base) return -1;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

HttpReplyReader::State HttpReplyReader::take(QByteArrayView bytes) {
    while (state_ == State::reading && !bytes.isEmpty()) {
        if (part_ == Part::sizedBody || part_ == Part::chunkData) {
            const qsizetype n = std::min(remaining_, bytes.size());
            appendBody(bytes.first(n));
            bytes = bytes.sliced(n);
            remaining_ -= n;
            // A piece can end partway through a body; the rest comes with the next take.
            if (remaining_ > 0) continue;
            if (part_ == Part::sizedBody) {
                state_ = State::complete;
            } else {
                part_ = Part::chunkEnd;
            }
            continue;
        }
        if (part_ == Part::bodyToClose) {
            appendBody(bytes);
            break;
        }
        // A line: status line, header, chunk size, chunk end or trailer.
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        // Counts every line byte plus its newline, chunk-size and trailer lines included, so the
        // header limit also bounds all line reading after the headers.
        headerBytes_ += piece.size() + 1;
        if (headerBytes_ > kMaxHeaderBytes) return state_ = State::failed;
        pendingLine_ += piece;
        // With no newline yet, the partial line waits in pendingLine_: "HTTP/1.1 20" followed by
        // "0 OK\r\n" makes one status line.
        if (end < 0) break;
        bytes = bytes.sliced(end + 1);
        if (pendingLine_.endsWith('\r')) pendingLine_.chop(1);
        const QByteArray text = std::exchange(pendingLine_, {});
        line(text);
    }
    return state_;
}

HttpReplyReader::State HttpReplyReader::closed() {
    if (state_ != State::reading) return state_;
    // After the last chunk, trailers are optional to wait for.
    const bool ended = part_ == Part::bodyToClose || part_ == Part::trailers;
    state_ = ended ? State::complete : State::failed;
    return state_;
}

void HttpReplyReader::line(QByteArrayView text) {
    switch (part_) {
        case Part::statusLine:
            return statusLine(text);
        case Part::headers:
            return text.isEmpty() ? headersEnded() : header(text);
        case Part::chunkSize:
            return chunkSize(text);
        case Part::chunkEnd:
            if (!text.isEmpty()) return fail();
            part_ = Part::chunkSize;
            return;
        case Part::trailers:
            if (text.isEmpty()) state_ = State::complete;
            return;
        case Part::sizedBody:
        case Part::chunkData:
        case Part::bodyToClose:
            return;  // bodies are not read as lines
    }
}

void HttpReplyReader::statusLine(QByteArrayView text) {
    // "HTTP/1.1 200 OK": the version, a three-digit status, an optional reason.
    if (!text.startsWith("HTTP/1.") || text.size() < 12 || text[8] != ' ' ||
        (text.size() > 12 && text[12] != ' ')) {
        return fail();
    }
    // Characters 9 to 11 are the status. parseCount gives -1 for non-digits, so "HTTP/1.1 abc"
    // fails, and so does any status below 100.
    status_ = static_cast<int>(parseCount(text.sliced(9, 3), 10));
    if (status_ < 100) return fail();
    part_ = Part::headers;
}

void HttpReplyReader::header(QByteArrayView text) {
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0) return fail();
    const QByteArrayView name = text.first(colon);
    const QByteArrayView value = trimmedView(text.sliced(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
        const qsizetype length = parseCount(value, 10);
        // Repeated Content-Length headers must agree; two different values fail.
        if (length < 0 || (contentLength_ >= 0 && contentLength_ != length)) return fail();
        contentLength_ = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // Only the last coding decides how the body ends.
        const qsizetype comma = value.lastIndexOf(',');
        // lastIndexOf gives -1 when there is no comma, so the whole value is compared; "gzip,
        // chunked" leaves "chunked".
        chunked_ = equalsIgnoringCase(trimmedView(value.sliced(comma + 1)), "chunked");
    }
}

void HttpReplyReader::headersEnded() {
    if (status_ < 200) {
        // An interim reply: the real one follows.
        *this = HttpReplyReader(maxBodyBytes_);
        return;
    }
    // 204 and 304 carry no body. Chunked wins over Content-Length. With neither, the body lasts
    // until the connection closes.
    if (status_ == 204 || status_ == 304) {
        state_ = State::complete;
    } else if (chunked_) {
        part_ = Part::chunkSize;
    } else if (contentLength_ >= 0) {
        if (contentLength_ > maxBodyBytes_) return fail();
        remaining_ = contentLength_;
        part_ = Part::sizedBody;
        if (remaining_ == 0) state_ = State::complete;
    } else {
        part_ = Part::bodyToClose;
    }
}

void HttpReplyReader::chunkSize(QByteArrayView text) {
    const qsizetype semicolon = text.indexOf(';');  // chunk extensions are ignored
    const qsizetype size =
        parseCount(trimmedView(semicolon < 0 ? text : text.first(semicolon)), 16);
    if (size < 0) return fail();
    if (size == 0) {
        part_ = Part::trailers;
        return;
    }
    // Written as a subtraction so that the sum cannot overflow. A chunk that would push the body
    // past the limit fails before any of it is copied.
    if (size > maxBodyBytes_ - body_.size()) return fail();
    remaining_ = size;
    part_ = Part::chunkData;
}

void HttpReplyReader::appendBody(QByteArrayView bytes) {
    // bodyToClose relies on this check alone, since it copies everything until the close.
    if (bytes.size() > maxBodyBytes_ - body_.size()) return fail();
    body_ += bytes;
}

}  // namespace tollvane::menubar
