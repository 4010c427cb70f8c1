/*
 * Writes the trace file for the desktop test. An application-wide event filter appends each
 * showing of the App's menu with its items, and a slot on aboutToQuit appends the App's quitting
 * flag. Both are tied to the App, as parent or as connection context.
 */
#include "desktop_trace.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMenu>

#include "app.h"

namespace tollvane::menubar {

namespace {

// Opens and closes the file on each write, so every block goes to the file's current end. When the
// open fails, the text is dropped.
void append(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::Append)) file.write(text.toUtf8());
}

// A checkable, checked, enabled item with a shortcut gives a line such as: item "Stop" enabled
// checked key Ctrl+S.
QString describeItem(const QAction* action) {
    if (action->isSeparator()) return QStringLiteral("separator\n");
    QString line = QStringLiteral("item \"%1\"").arg(action->text());
    line += action->isEnabled() ? QStringLiteral(" enabled") : QStringLiteral(" disabled");
    if (!action->isVisible()) line += QStringLiteral(" hidden");
    if (action->isCheckable()) {
        line += action->isChecked() ? QStringLiteral(" checked") : QStringLiteral(" unchecked");
    }
    if (!action->shortcut().isEmpty())
        line += QStringLiteral(" key ") + action->shortcut().toString();
    return line + u'\n';
}

// Watches for the App's menu being shown: only then is it on screen with a window. The
// menu is made at launch, so the whole application is watched.
class MenuWatcher : public QObject {
  public:
    // Parented to the App, so it is deleted with it. Filtering qApp sees events for every object,
    // the menu included.
    MenuWatcher(App& app, QString path) : QObject(&app), app_(app), path_(std::move(path)) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == app_.menu()) {
            const QMenu* menu = app_.menu();
            QString text = QStringLiteral("menu shown window 0x%1\n").arg(menu->winId(), 0, 16);
            for (const QAction* action : menu->actions())
                text += describeItem(action);
            append(path_, text + QStringLiteral("end\n"));
        }
        // Never consumes the event, so the menu still shows.
        return false;
    }

  private:
    App& app_;
    QString path_;
};

}  // namespace

void traceDesktop(App& app, const QString& path) {
    if (path.isEmpty()) return;
    // The path is copied into the lambda. With the App as context, the connection ends when the
    // App does.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &app, [&app, path] {
        append(path, QStringLiteral("terminated quitting=%1\n").arg(app.quitting() ? 1 : 0));
    });
    new MenuWatcher(app, path);
}

}  // namespace tollvane::menubar
