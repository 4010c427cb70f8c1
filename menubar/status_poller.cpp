// The App asks the agent how it is on every tick of the poll timer and shows the answer:
// the status line, the icon, the update offer and the login item's check mark.

#include <QAction>
#include <QPointer>

#include "agent_rules.h"
#include "app.h"
#include "build_settings.h"

namespace tollvane::menubar {

namespace {

// Shorter than the 4 s poll interval, so requests do not pile up.
constexpr std::chrono::seconds kPingTimeout(2);

QString downloadPage() {
    return QString::fromUtf8(kVendorUrl) + QStringLiteral("/download/");
}

// Menu texts treat "&" as a mnemonic marker; texts from the agent are shown as they are.
QString literalMenuText(QString text) {
    return text.replace(u'&', QStringLiteral("&&"));
}

}  // namespace

void App::poll() {
    const std::optional<QUrl> panel = panelURL();
    if (!panel) return;
    const std::optional<QUrl> ping = pingAddress(*panel);
    if (!ping) return;
    probe_.get(*ping, kPingTimeout, [self = QPointer<App>(this)](std::optional<QByteArray> body) {
        if (self) self->pingAnswered(body);
    });
}

void App::pingAnswered(const std::optional<QByteArray>& body) {
    const PingReply reply = readPingReply(body, downloadPage());
    if (!reply.healthy) {
        statusLine->setText(QStringLiteral("Not running"));
        setIcon(false);
        return;
    }
    restarts = 0;
    statusLine->setText(literalMenuText(statusText(reply.remote, reply.version)));
    setIcon(reply.remote == QLatin1String("online"));
    updatePage = reply.updatePage;
    updateItem->setText(literalMenuText(QStringLiteral("Update to ") + reply.update + u'\u2026'));
    updateItem->setVisible(!reply.update.isEmpty());
    loginItem->setChecked(platform_.loginItemStatus() == LoginItemStatus::enabled);
}

}  // namespace tollvane::menubar
