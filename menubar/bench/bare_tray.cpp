// The floor for the tray application's idle cost: a bare Qt tray icon with a menu and a
// 4-second timer that does nothing. The soak benchmark measures it beside Tollvane.

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BareTray"));
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QCoreApplication::quit);
    QSystemTrayIcon icon(QIcon(QStringLiteral(":/icons/shield.svg")));
    icon.setContextMenu(&menu);
    icon.show();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(4000);
    return application.exec();
}
