// Turns SIGTERM and SIGINT into a Qt signal delivered on the main thread's event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <vector>

namespace tollvane::menubar {

// While a router exists, each of its signals no longer ends the process: the handler only
// writes the signal number into a pipe, and `received` is emitted from the event loop of
// the thread that made the router. Handled signals are reset to their default action in
// programs this process executes, and the signal mask is not touched, so child processes
// see the usual dispositions.
//
// At most one router may exist at a time; the destructor restores the earlier actions.
class SignalRouter : public QObject {
    Q_OBJECT

  public:
    // Installs the handler for each of `signalNumbers`. Throws std::system_error when the
    // pipe or a handler cannot be set up.
    explicit SignalRouter(std::vector<int> signalNumbers, QObject* parent = nullptr);
    ~SignalRouter() override;

  signals:
    void received(int signalNumber);

  private:
    void drain();

    std::vector<int> signalNumbers_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tollvane::menubar
