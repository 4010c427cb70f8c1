// Deferred and repeated work on the main thread, behind an interface so that tests control time.
#pragma once

#include <chrono>
#include <functional>

namespace tollvane::menubar {

class Scheduler {
  public:
    virtual ~Scheduler() = default;
    // Runs `work` once on the main thread, `delay` from now.
    virtual void runAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Runs `tick` on the main thread every `interval`, the first time one interval from now.
    virtual void repeatEvery(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    // The time on the clock that delays are measured with: monotonic, from an arbitrary start.
    virtual std::chrono::milliseconds now() const = 0;
};

// Qt timers on the calling thread's event loop. Work not yet run when the scheduler is
// destroyed is dropped, and repeating work stops.
class QtScheduler : public Scheduler {
  public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    void runAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    void repeatEvery(std::chrono::milliseconds interval, std::function<void()> tick) override;
    std::chrono::milliseconds now() const override;

  private:
    class Context;
    Context* context_;
};

}  // namespace tollvane::menubar
