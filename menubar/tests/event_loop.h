// Waiting in tests for things that happen on the event loop (a process exit, a reply), bounded.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>
#include <functional>

namespace tollvane::menubar::testkit {

// Processes events until `done` holds or `bound` has passed; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(bound);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

// Processes events for `span`, for checking that something does not happen.
inline void pumpEvents(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

}  // namespace tollvane::menubar::testkit
