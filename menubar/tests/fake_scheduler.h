// A Scheduler whose time only moves when the test says so.
#pragma once

#include <algorithm>
#include <vector>

#include "scheduler.h"

namespace tollvane::menubar::testkit {

class FakeScheduler : public Scheduler {
  public:
    using Duration = std::chrono::milliseconds;

    void runAfter(Duration delay, std::function<void()> work) override {
        entries_.push_back({now_ + delay, next_++, Duration::zero(), std::move(work)});
    }
    void repeatEvery(Duration interval, std::function<void()> tick) override {
        entries_.push_back({now_ + interval, next_++, interval, std::move(tick)});
    }

    // Moves time forward by `span`, running everything that falls due on the way in the
    // order of its time (and of scheduling, for equal times).
    void advance(Duration span) {
        const Duration target = now_ + span;
        for (;;) {
            const auto due = std::min_element(
                entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                    return std::tie(a.due, a.order) < std::tie(b.due, b.order);
                });
            if (due == entries_.end() || due->due > target) break;
            Entry entry = std::move(*due);
            entries_.erase(due);
            now_ = entry.due;
            if (entry.interval > Duration::zero()) {
                entries_.push_back(
                    {entry.due + entry.interval, next_++, entry.interval, entry.work});
            }
            entry.work();
        }
        now_ = target;
    }

    Duration now() const override { return now_; }

    // How long from now each pending one-shot piece of work is due, in scheduling order.
    std::vector<Duration> pendingDelays() const {
        std::vector<Duration> delays;
        for (const Entry& entry : entries_) {
            if (entry.interval == Duration::zero()) delays.push_back(entry.due - now_);
        }
        return delays;
    }

    // The intervals of the repeating work.
    std::vector<Duration> repeatIntervals() const {
        std::vector<Duration> intervals;
        for (const Entry& entry : entries_) {
            if (entry.interval > Duration::zero()) intervals.push_back(entry.interval);
        }
        return intervals;
    }

  private:
    struct Entry {
        Duration due;
        long order;
        Duration interval;  // zero for one-shot work
        std::function<void()> work;
    };

    Duration now_{0};
    long next_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace tollvane::menubar::testkit
