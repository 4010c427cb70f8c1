// The rules of the agent supervisor and the status poller, as pure functions: restart back-off,
// the agent's environment, the ping address and the reading of a ping reply.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace tollvane::menubar {

// Exit status that asks for the long, fixed restart delay.
inline constexpr int kSlowRestartStatus = 3;

// Seconds to wait before relaunching an agent that ended with `exitStatus` (its exit code, or
// the number of the signal that ended it) after `restarts` earlier exits since the last healthy
// reply: 30 for status 3, otherwise 2^min(restarts, 6) limited to 60 (1, 2, 4, ... 32, 60).
int restartDelaySeconds(int exitStatus, std::int64_t restarts);

// The agent's environment: `inherited` with TOLLVANE_APP set to `bundlePath`,
// TOLLVANE_PARENT_PID to `parentPid` in decimal, and PATH extended by the system directories.
// A missing or empty inherited PATH gives just the system directories, never an empty entry
// (which would search the working directory).
QProcessEnvironment agentEnvironment(const QProcessEnvironment& inherited,
                                     const QString& bundlePath, qint64 parentPid);

// The address of the agent's /api/ping for the panel address `panel`: its path replaced by
// "/api/ping" and its query removed; scheme, user info, host, port and fragment kept.
// Nothing when `panel` is not a valid address.
std::optional<QUrl> pingAddress(const QUrl& panel);

// The longest text from the agent that reaches the menu, in characters as the user sees them.
inline constexpr qsizetype kMaxAgentTextLength = 40;

// `text` when it has at most `maxCharacters` user-perceived characters, otherwise its first
// `maxCharacters - 1` of them followed by "…" (never splitting a character).
QString cutText(const QString& text, qsizetype maxCharacters);

// What a /api/ping reply says. The texts hold their defaults when the reply lacks them or
// gives another type; they mean nothing when `healthy` is false.
struct PingReply {
    bool healthy = false;
    QString remote;      // remote-access state, default "off"; cut to kMaxAgentTextLength
    QString version;     // agent version, default empty; cut likewise
    QString update;      // version of an available update, empty for none; cut likewise
    QString updatePage;  // page that offers the update, default `defaultUpdatePage`
};

// Reads a reply body (nothing when no reply arrived). Healthy exactly when the body is a JSON
// object whose "ok" is true or the number 1.
PingReply readPingReply(const std::optional<QByteArray>& body, const QString& defaultUpdatePage);

// The status line for a healthy reply: the text for the remote-access state ("off",
// "connecting", "online", "offline"; any other state shown as it is), followed by
// "  ·  v<version>" when the version is not empty.
QString statusText(const QString& remote, const QString& version);

}  // namespace tollvane::menubar
