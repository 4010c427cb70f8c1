/*
 * Routes POSIX signals into the Qt event loop through a pipe: the handler writes each signal's
 * number as one byte, a socket notifier on the read end wakes `drain`, and `drain` emits
 * `received` once per byte. The pipe ends and the earlier actions are file-level state that any
 * router uses, which is why only one router may exist at a time.
 */
#include "signal_router.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <system_error>

namespace tollvane::menubar {

namespace {

// The pipe the handler writes into: [0] read end, [1] write end.
int pipeEnds[2] = {-1, -1};
std::map<int, struct sigaction> previousActions;

// Saves and restores errno, because `write` may change it under the code the signal interrupted.
extern "C" void writeSignalNumber(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: when the pipe is full, enough wake-ups are queued already.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SignalRouter::SignalRouter(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent), signalNumbers_(std::move(signalNumbers)) {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) fail("signal pipe");
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalRouter::drain);

    for (int signalNumber : signalNumbers_) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // SA_RESTART: system calls that the signal interrupts are restarted instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        if (::sigaction(signalNumber, &action, &previous) != 0) fail("sigaction");
        previousActions[signalNumber] = previous;
    }
}

// The earlier handlers are put back before the pipe closes, so a late signal never writes into a
// closed or reused descriptor.
SignalRouter::~SignalRouter() {
    for (int signalNumber : signalNumbers_) {
        ::sigaction(signalNumber, &previousActions[signalNumber], nullptr);
        previousActions.erase(signalNumber);
    }
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void SignalRouter::drain() {
    unsigned char bytes[64];
    ssize_t count;
    while ((count = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[i]);
    }
}

}  // namespace tollvane::menubar
