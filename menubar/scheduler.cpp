#include "scheduler.h"

#include <QObject>
#include <QTimer>

namespace tollvane::menubar {

// Parent of every timer and context of every single shot, so that destroying the scheduler
// cancels all of them.
class QtScheduler::Context : public QObject {};

QtScheduler::QtScheduler() : context_(new Context) {}

QtScheduler::~QtScheduler() {
    delete context_;
}

void QtScheduler::runAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    QTimer::singleShot(delay, Qt::PreciseTimer, context_, std::move(work));
}

void QtScheduler::repeatEvery(std::chrono::milliseconds interval, std::function<void()> tick) {
    auto* timer = new QTimer(context_);
    QObject::connect(timer, &QTimer::timeout, context_, std::move(tick));
    timer->start(interval);
}

std::chrono::milliseconds QtScheduler::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace tollvane::menubar
