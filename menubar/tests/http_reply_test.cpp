/*
 * Tests HttpReplyReader, an incremental HTTP/1.x reply parser. It is fed with take(), told of the
 * connection's end with closed(), and is reading, complete or failed, with its body capped by a
 * limit. readReply feeds a reply in fixed-size pieces. Each case runs whole and byte by byte,
 * showing the outcome does not depend on where the bytes are split.
 */
#include "http_reply.h"

#include <gtest/gtest.h>

#include <optional>

namespace tollvane::menubar {
namespace {

using State = HttpReplyReader::State;

struct Outcome {
    State state;
    QByteArray body;
};

// Feeds `reply` in pieces of `pieceSize` bytes, then the end of the connection when
// `serverCloses`.
Outcome readReply(const QByteArray& reply, qsizetype pieceSize, bool serverCloses,
                  qsizetype maxBody) {
    HttpReplyReader reader(maxBody);
    for (qsizetype at = 0; at < reply.size(); at += pieceSize) {
        // When fewer than pieceSize bytes remain, the last slice takes just those: 5 bytes in
        // pieces of 2 go in as 2, 2, 1.
        reader.take(QByteArrayView(reply).sliced(at, std::min(pieceSize, reply.size() - at)));
    }
    if (serverCloses) reader.closed();
    return {reader.state(), reader.body()};
}

// Content-Length bodies end at that length. Chunked encoding wins over a length and may carry
// extensions and trailers. A 100 interim reply is skipped, and a reply with neither length nor
// chunks ends when the connection closes. The status code must be numeric but is not judged.
// Malformed lines, conflicting lengths, anything over the limit and a header section that never
// ends all fail.
TEST(HttpReplyReader, ReadsOnlyWholeRepliesWithinTheLimit) {
    struct Case {
        const char* name;
        QByteArray reply;
        bool serverCloses;
        State expected;
        QByteArray body = {};
    };
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {"sized", ok + "Content-Length: 11\r\n\r\n{\"ok\":true}", false, State::complete,
         "{\"ok\":true}"},
        {"sized, closed after", ok + "content-length:  3 \r\n\r\nabc", true, State::complete,
         "abc"},
        {"status not examined", "HTTP/1.0 503 Busy\r\nContent-Length: 2\r\n\r\nno", false,
         State::complete, "no"},
        {"reason left out", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false, State::complete,
         "x"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", false, State::complete,
         "hi"},
        {"sized, exactly the limit", ok + "Content-Length: 16\r\n\r\n" + QByteArray(16, 'x'), false,
         State::complete, QByteArray(16, 'x')},
        {"empty body", ok + "Content-Length: 0\r\n\r\n", false, State::complete},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::complete},
        {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 1\r\n\r\n1",
         false, State::complete, "1"},
        {"chunked",
         ok + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"ok\r\n7;ext=1\r\n\":true}\r\n0\r\n\r\n",
         false, State::complete, "{\"ok\":true}"},
        {"chunked, trailers",
         ok + "Transfer-Encoding: gzip, chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX: y\r\n\r\n", false,
         State::complete, "0123456789"},
        {"chunked, closed after the last chunk",
         ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n", true, State::complete, "a"},
        {"chunked wins over length",
         ok + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n0\r\n\r\n", false,
         State::complete, "b"},
        {"to the end of the connection", ok + "\r\n{}", true, State::complete, "{}"},
        {"to the end, not yet closed", ok + "\r\n{}", false, State::reading, "{}"},
        {"sized, still coming", ok + "Content-Length: 5\r\n\r\nab", false, State::reading, "ab"},

        {"sized, closed early", ok + "Content-Length: 5\r\n\r\nab", true, State::failed},
        {"closed in the headers", ok + "Content-Length: 5\r\n", true, State::failed},
        {"closed before the last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n", true,
         State::failed},
        {"nothing at all", "", true, State::failed},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false, State::failed},
        {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::failed},
        {"header without a colon", ok + "Content-Length 2\r\n\r\nhi", false, State::failed},
        {"length not a number", ok + "Content-Length: 2x\r\n\r\nhi", false, State::failed},
        {"two different lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nhi", false,
         State::failed},
        {"length beyond the limit", ok + "Content-Length: 17\r\n\r\n", false, State::failed},
        {"length overflows", ok + "Content-Length: 99999999999999999999999\r\n\r\n", false,
         State::failed},
        {"chunks beyond the limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n", false, State::failed},
        {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::failed},
        {"chunk without its line end", ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false,
         State::failed},
        {"unsized body beyond the limit", ok + "\r\n" + QByteArray(17, 'x'), true, State::failed},
        {"endless header section", ok + "X: " + QByteArray(20000, 'h'), false, State::failed},
    };
    // With 16 bytes allowed, a length of 16 completes. A length of 17 fails as soon as the headers
    // end, before any body arrives.
    constexpr qsizetype kMaxBody = 16;
    for (const Case& c : cases) {
        // Whole, and one byte at a time: where the network splits a reply must not matter.
        for (const qsizetype pieceSize : {c.reply.size() + 1, qsizetype{1}}) {
            const Outcome outcome = readReply(c.reply, pieceSize, c.serverCloses, kMaxBody);
            EXPECT_EQ(outcome.state, c.expected) << c.name << ", pieces of " << pieceSize;
            // Failed rows list no body, so only their state is compared.
            if (c.expected != State::failed) {
                EXPECT_EQ(outcome.body, c.body) << c.name << ", pieces of " << pieceSize;
            }
        }
    }
}

// Once complete, the reader ignores further bytes, even the start of a second reply, and a later
// close. It keeps the first body.
TEST(HttpReplyReader, BytesAfterTheEndChangeNothing) {
    HttpReplyReader reader(16);
    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    EXPECT_EQ(reader.take(reply + "HTTP/1.1 500 Oops\r\n"), State::complete);
    EXPECT_EQ(reader.take("more"), State::complete);
    EXPECT_EQ(reader.closed(), State::complete);
    EXPECT_EQ(reader.body(), "hi");
}

}  // namespace
}  // namespace tollvane::menubar
