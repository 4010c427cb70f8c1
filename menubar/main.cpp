// Tollvane: the tray application that keeps the remote-access agent running.

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QTimer>
#include <csignal>

#include "app.h"
#include "data_directory.h"
#include "desktop_trace.h"
#include "platform/qt_platform.h"
#include "platform/xdg_autostart.h"
#include "signal_router.h"

using namespace tollvane::menubar;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tollvane"));
    // Made before the App so that it outlives it: a signal during shutdown still does not
    // end the process abruptly.
    SignalRouter terminationSignals({SIGTERM, SIGINT});

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString userHome = currentUserHome();
    QtPlatform platform(
        XdgAutostart(configHome(environment, userHome), QCoreApplication::applicationFilePath()));
    QtProcessLauncher launcher;
    QtHttpProbe probe;
    QtScheduler scheduler;
    // The bundle: <bundle>/bin/Tollvane.
    const QString bundlePath =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    App delegate({platform, environment, userHome, launcher, probe, scheduler, bundlePath});

    // Every way the event loop ends (quit command, signal, the session manager's request to
    // die at the end of the desktop session) passes here.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &App::applicationWillTerminate);
    QObject::connect(&terminationSignals, &SignalRouter::received, &delegate,
                     [&platform] { platform.terminate(); });
    traceDesktop(delegate, environment.value(QStringLiteral("TOLLVANE_TRACE")));

    QTimer::singleShot(0, &delegate, &App::applicationDidFinishLaunching);
    application.exec();
    return 0;
}
