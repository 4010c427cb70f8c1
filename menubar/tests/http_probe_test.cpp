/*
 * Runs the same contract against both probe implementations using a local test server. The done
 * callback runs exactly once. It gets the body for any status, and nothing on time-out, hang-up,
 * refusal, an unsupported scheme or an oversize body. fetch waits on the event loop for the
 * callback, then pumps a little longer so a duplicate call would be counted.
 */
#include "http_probe.h"

#include <gtest/gtest.h>

#include "event_loop.h"
#include "local_http_server.h"
#include "qt_printers.h"

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;
using testkit::LocalHttpServer;
using testkit::waitUntil;

struct Outcome {
    bool called = false;
    int calls = 0;
    std::optional<QByteArray> body;
};

// Outcome lives in a shared_ptr captured by the callback, so a late callback still writes to live
// memory. The 1024-byte body limit passed here is what the oversize test probes.
Outcome fetch(HttpProbe& probe, const QUrl& url, std::chrono::milliseconds timeout = 2s) {
    auto outcome = std::make_shared<Outcome>();
    probe.get(url, timeout, 1024, [outcome](std::optional<QByteArray> body) {
        outcome->called = true;
        ++outcome->calls;
        outcome->body = std::move(body);
    });
    EXPECT_TRUE(waitUntil([&] { return outcome->called; }));
    testkit::pumpEvents(50ms);  // a second call would show here
    return *outcome;
}

// Both probes make the same promises; the socket one is what the application uses for its
// agent, Qt's for every other kind of address.
template <typename Probe>
class HttpProbeTest : public ::testing::Test {
  protected:
    Probe probe;
};
using Probes = ::testing::Types<SocketHttpProbe, QtHttpProbe>;
TYPED_TEST_SUITE(HttpProbeTest, Probes);

TYPED_TEST(HttpProbeTest, GivesTheBodyWhateverTheHttpStatus) {
    struct Case {
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {200, R"({"ok":true,"remote":"off"})"},
        {500, R"({"ok":true})"},
        {404, "not here"},
        {200, ""},
    };
    LocalHttpServer server;
    for (const Case& c : cases) {
        server.answer(c.body, c.status);
        QUrl url = server.url();
        url.setPath(QStringLiteral("/api/ping"));
        const Outcome outcome = fetch(this->probe, url);
        EXPECT_EQ(outcome.calls, 1) << c.status;
        ASSERT_TRUE(outcome.body.has_value()) << c.status;
        EXPECT_EQ(*outcome.body, c.body) << c.status;
        EXPECT_EQ(server.lastRequestLine(), "GET /api/ping HTTP/1.1");
        // The agent answers only requests that name it by address and port.
        EXPECT_TRUE(server.lastRequest().contains(
            "\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) + "\r\n"))
            << server.lastRequest().toStdString();
    }
}

TYPED_TEST(HttpProbeTest, GivesNothingWhenNoReplyArrives) {
    LocalHttpServer silent;
    silent.setMode(LocalHttpServer::Mode::Silent);
    LocalHttpServer hangsUp;
    hangsUp.setMode(LocalHttpServer::Mode::HangUp);
    // The server in this inner scope closes when destroyed, leaving a port that refuses
    // connections.
    QUrl refused;
    {
        LocalHttpServer gone;
        refused = gone.url();
    }
    const std::pair<const char*, QUrl> cases[] = {
        {"time-out", silent.url()},
        {"connection closed", hangsUp.url()},
        {"connection refused", refused},
        {"unsupported scheme", QUrl(QStringLiteral("gopher://127.0.0.1:1/"))},
    };
    for (const auto& [name, url] : cases) {
        const Outcome outcome = fetch(this->probe, url, 300ms);
        EXPECT_EQ(outcome.calls, 1) << name;
        EXPECT_FALSE(outcome.body.has_value()) << name;
    }
}

// A body of exactly 1024 bytes, the limit fetch passes, is returned; one byte more gives nothing.
TYPED_TEST(HttpProbeTest, ABodyLongerThanAllowedGivesNothing) {
    LocalHttpServer server;
    server.answer(QByteArray(1024, 'x'));
    EXPECT_EQ(fetch(this->probe, server.url()).body, QByteArray(1024, 'x')) << "exactly the limit";
    server.answer(QByteArray(1025, 'x'));
    EXPECT_FALSE(fetch(this->probe, server.url()).body.has_value());
}

// Destroying the probe during a request must drop its callback. The 400ms pumped afterwards is
// longer than the 200ms time-out, so a surviving timer would have fired it.
TEST(SocketHttpProbe, AbandonsRequestsUnderWayWhenDestroyed) {
    LocalHttpServer silent;
    silent.setMode(LocalHttpServer::Mode::Silent);
    bool called = false;
    {
        SocketHttpProbe probe;
        probe.get(silent.url(), 200ms, 1024, [&](std::optional<QByteArray>) { called = true; });
        // Waiting until the server counts the request makes sure the probe is destroyed
        // mid-request, not before connecting.
        EXPECT_TRUE(waitUntil([&] { return silent.requests() == 1; }));
    }
    testkit::pumpEvents(400ms);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tollvane::menubar
