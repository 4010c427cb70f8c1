/*
 * Keeps at most one ping in flight. `pingInFlight_` is set when a ping is sent and cleared by the
 * reply callback. That callback holds only a weak pointer to `alive_`, so it does nothing once the
 * poller is gone.
 */
#include "status_poller.h"

namespace tollvane::menubar {

StatusPoller::StatusPoller(HttpProbe& probe, QString defaultUpdatePage)
    : probe_(probe),
      defaultUpdatePage_(std::move(defaultUpdatePage)),
      alive_(std::make_shared<StatusPoller*>(this)) {}

StatusPoller::Outcome StatusPoller::poll(const std::optional<QUrl>& panel, Answered answered) {
    if (pingInFlight_) return Outcome::busy;
    const std::optional<QUrl> ping = panel ? pingAddress(*panel) : std::nullopt;
    if (!ping) return Outcome::noAddress;
    pingInFlight_ = true;
    probe_.get(*ping, kPingDeadline, kMaxPingReplyBytes,
               [alive = std::weak_ptr(alive_),
                answered = std::move(answered)](std::optional<QByteArray> body) {
                   const auto self = alive.lock();
                   if (!self) return;
                   (*self)->pingInFlight_ = false;
                   answered(readPingReply(body, (*self)->defaultUpdatePage_));
               });
    return Outcome::sent;
}

}  // namespace tollvane::menubar
