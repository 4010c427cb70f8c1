// The App asks the agent how it is on every tick of the poll timer and shows the answer:
// the status line, the icon, the update offer and the login item's check mark.

#include <QAction>
#include <QPointer>

#include "agent_rules.h"
#include "app.h"
#include "build_settings.h"

namespace tollvane::menubar {

namespace {

QString downloadPage() {
    return QString::fromUtf8(kVendorUrl) + QStringLiteral("/download/");
}

// Menu texts treat "&" as a mnemonic marker; texts from the agent are shown as they are.
QString literalMenuText(QString text) {
    return text.replace(u'&', QStringLiteral("&&"));
}

}  // namespace

void App::poll() {
    if (pingInFlight_) return;
    const std::optional<QUrl> panel = panelURL();
    const std::optional<QUrl> ping = panel ? pingAddress(*panel) : std::nullopt;
    if (!ping) {
        // Nothing can answer: the agent that was to publish its address has ended (it cannot
        // use the data directory, or it hung at start). A launch failure says more; it stays.
        if (agentExitedSinceHealthy_ && !launchFailed_) showNotRunning();
        return;
    }
    pingInFlight_ = true;
    probe_.get(*ping, kPingDeadline, kMaxPingReplyBytes,
               [self = QPointer<App>(this)](std::optional<QByteArray> body) {
                   if (!self) return;
                   self->pingInFlight_ = false;
                   self->pingAnswered(body);
               });
}

void App::showNotRunning() {
    statusLine->setText(QStringLiteral("Not running"));
    setIcon(false);
}

void App::pingAnswered(const std::optional<QByteArray>& body) {
    const PingReply reply = readPingReply(body, downloadPage());
    if (!reply.healthy) return showNotRunning();
    restarts = 0;
    agentExitedSinceHealthy_ = false;
    watchdog_.agentAnswered(scheduler_.now());
    statusLine->setText(literalMenuText(statusText(reply.remote, reply.version)));
    setIcon(reply.remote == QLatin1String("online"));
    updatePage = reply.updatePage;
    updateItem->setText(literalMenuText(QStringLiteral("Update to ") + reply.update + u'\u2026'));
    updateItem->setVisible(!reply.update.isEmpty());
    loginItem->setChecked(platform_.loginItemStatus() == LoginItemStatus::enabled);
}

}  // namespace tollvane::menubar
