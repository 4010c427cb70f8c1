/*
 * Pure helpers for the menu-bar agent supervisor and status poller: the restart back-off, the
 * agent's environment and ping address, reading the JSON ping reply, trimming agent text to a
 * number of visible characters and building the status line. readPingReply starts from defaults
 * and overrides a field only when the reply carries a string for it, passing the texts shown in
 * the menu through cutText.
 */
#include "agent_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace tollvane::menubar {

namespace {

constexpr int kSlowRestartSeconds = 30;
constexpr std::int64_t kMaxBackoffExponent = 6;
constexpr int kMaxRestartSeconds = 60;
// Appended after the inherited PATH, so inherited entries are searched first.
const QString kSystemPath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");

QString textOr(const QJsonObject& object, const QString& key, const QString& fallback) {
    const QJsonValue value = object.value(key);
    // Any non-string value, including null or a number, gives the fallback.
    return value.isString() ? value.toString() : fallback;
}

QString menuTextOr(const QJsonObject& object, const QString& key, const QString& fallback) {
    return cutText(textOr(object, key, fallback), kMaxAgentTextLength);
}

bool isTrue(const QJsonValue& ok) {
    if (ok.isBool()) return ok.toBool();
    // Accepts JSON true or a number equal to 1; JSON 1 and 1.0 both read as the double 1.0.
    return ok.isDouble() && ok.toDouble() == 1.0;
}

}  // namespace

int restartDelaySeconds(int exitStatus, std::int64_t restarts) {
    if (exitStatus == kSlowRestartStatus) return kSlowRestartSeconds;
    // Negative counts act as 0 and large ones as 6, which also keeps the shift small: 1 << 6 = 64,
    // then cut to 60.
    const std::int64_t exponent = std::clamp<std::int64_t>(restarts, 0, kMaxBackoffExponent);
    return std::min(1 << exponent, kMaxRestartSeconds);
}

QProcessEnvironment agentEnvironment(const QProcessEnvironment& inherited,
                                     const QString& bundlePath, qint64 parentPid) {
    QProcessEnvironment env = inherited;
    env.insert(QStringLiteral("TOLLVANE_APP"), bundlePath);
    env.insert(QStringLiteral("TOLLVANE_PARENT_PID"), QString::number(parentPid));
    const QString path = inherited.value(QStringLiteral("PATH"));
    env.insert(QStringLiteral("PATH"),
               path.isEmpty() ? kSystemPath : path + QLatin1Char(':') + kSystemPath);
    return env;
}

std::optional<QUrl> pingAddress(const QUrl& panel) {
    if (!panel.isValid() || panel.isEmpty()) return std::nullopt;
    QUrl ping = panel;
    ping.setPath(QStringLiteral("/api/ping"));
    ping.setQuery(QString());
    if (!ping.isValid()) return std::nullopt;
    return ping;
}

PingReply readPingReply(const std::optional<QByteArray>& body, const QString& defaultUpdatePage) {
    PingReply reply;
    reply.remote = QStringLiteral("off");
    reply.updatePage = defaultUpdatePage;
    // No body: unhealthy, with remote "off" and the default update page.
    if (!body) return reply;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*body, &error);
    // Malformed JSON or a top level other than an object also leaves the defaults and healthy
    // false.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return reply;
    const QJsonObject object = document.object();
    reply.healthy = isTrue(object.value(QStringLiteral("ok")));
    reply.remote = menuTextOr(object, QStringLiteral("remote"), reply.remote);
    reply.version = menuTextOr(object, QStringLiteral("version"), reply.version);
    reply.update = menuTextOr(object, QStringLiteral("update"), reply.update);
    // updatePage keeps its full length; only the texts shown in the menu pass through cutText.
    reply.updatePage = textOr(object, QStringLiteral("updatePage"), reply.updatePage);
    return reply;
}

QString cutText(const QString& text, qsizetype maxCharacters) {
    if (text.size() <= maxCharacters) return text;  // never more characters than code units
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;  // code units of the first maxCharacters - 1 characters
    // Walks up to maxCharacters grapheme boundaries, remembering where the one before the last
    // ends; e.g. "abcde" with 3 keeps 2 code units and gives "ab…".
    for (qsizetype count = 0; count < maxCharacters; ++count) {
        const qsizetype next = characters.toNextBoundary();
        if (next == -1) return text;  // short enough after all
        if (count < maxCharacters - 1) kept = next;
    }
    // Any further boundary means more than maxCharacters characters, so the text is cut.
    if (characters.toNextBoundary() == -1) return text;  // exactly maxCharacters
    return text.left(kept) + u'\u2026';
}

QString statusText(const QString& remote, const QString& version) {
    QString text;
    // The known states get fixed wording; "offline" is shown as reconnecting.
    if (remote == QLatin1String("off")) {
        text = QStringLiteral("Remote access: off");
    } else if (remote == QLatin1String("connecting")) {
        text = QStringLiteral("Remote access: connecting\u2026");
    } else if (remote == QLatin1String("online")) {
        text = QStringLiteral("Remote access: online");
    } else if (remote == QLatin1String("offline")) {
        text = QStringLiteral("Remote access: reconnecting\u2026");
    } else {
        text = remote;
    }
    if (!version.isEmpty()) text += QStringLiteral("  \u00B7  v") + version;
    return text;
}

}  // namespace tollvane::menubar
