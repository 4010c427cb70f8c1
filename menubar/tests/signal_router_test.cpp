/*
 * Tests that SignalRouter turns raised SIGTERM and SIGINT into `received` signals emitted later
 * from the Qt event loop, in the order they were raised. It also checks that the default SIGTERM
 * disposition is back once the router is destroyed.
 */
#include "signal_router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <vector>

namespace tollvane::menubar {
namespace {

// Runs the event loop until `done` or the deadline; the deadline only guards a failure.
template <typename Done>
void processEventsUntil(Done done) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The 5000 ms cap ends the loop if delivery never happens, so the assertions below report the
    // failure instead of the test hanging.
    while (!done() && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents();
}

TEST(SignalRouter, DeliversTerminationSignalsThroughTheEventLoop) {
    std::vector<int> received;
    {
        SignalRouter router({SIGTERM, SIGINT});
        QObject::connect(&router, &SignalRouter::received,
                         [&received](int signalNumber) { received.push_back(signalNumber); });

        ASSERT_EQ(::raise(SIGTERM), 0);  // the process survives it
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(received.empty()) << "nothing is delivered inside the signal handler";
        processEventsUntil([&] { return received.size() == 2; });
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));

    struct sigaction restored {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &restored), 0);
    // After destruction the router must leave the default handler in place, not its own handler
    // and not SIG_IGN.
    EXPECT_EQ(restored.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tollvane::menubar
