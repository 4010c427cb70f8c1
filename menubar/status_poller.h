// Asks the agent how it is: one GET of its /api/ping at a time, read into a PingReply.
#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "agent_rules.h"
#include "http_probe.h"

namespace tollvane::menubar {

// Main thread only. The probe must outlive the poller.
class StatusPoller {
  public:
    // A ping every kPollInterval, each aborted kPingDeadline after it was sent (shorter than
    // the interval, so pings do not pile up); a reply longer than kMaxPingReplyBytes counts
    // as no reply (a healthy one is tiny).
    static constexpr std::chrono::seconds kPollInterval{4};
    static constexpr std::chrono::seconds kPingDeadline{2};
    static constexpr qsizetype kMaxPingReplyBytes = 8 * 1024;

    using Answered = std::function<void(const PingReply& reply)>;

    enum class Outcome {
        sent,       // a ping is on its way; `answered` will be called once
        busy,       // the last ping has not been answered yet: nothing sent
        noAddress,  // no ping address can be made from the panel address: nothing sent
    };

    // `defaultUpdatePage` is what a healthy reply that names no update page gives.
    StatusPoller(HttpProbe& probe, QString defaultUpdatePage);
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    // Sends one ping to the agent whose panel is at `panel`, unless one is under way; returns
    // at once. `answered` is not called once the poller has been destroyed.
    Outcome poll(const std::optional<QUrl>& panel, Answered answered);

  private:
    HttpProbe& probe_;
    QString defaultUpdatePage_;
    bool pingInFlight_ = false;
    std::shared_ptr<StatusPoller*> alive_;
};

}  // namespace tollvane::menubar
