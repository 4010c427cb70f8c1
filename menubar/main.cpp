// Tollvane: the tray application that keeps the remote-access agent running.

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "agent_tree.h"
#include "app.h"
#include "command_line.h"
#include "data_directory.h"
#include "desktop_trace.h"
#include "platform/qt_platform.h"
#include "platform/xdg_autostart.h"
#include "signal_router.h"
#include "single_instance.h"

using namespace tollvane::menubar;

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Every line Tollvane writes, and every message of Qt's, passes here: no panel token
// reaches the terminal, the journal or ~/.xsession-errors.
void tell(const QString& line) {
    print(stderr, QStringLiteral("Tollvane: ") + withoutSecrets(line) + u'\n');
}

void printQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    print(stderr, withoutSecrets(qFormatLogMessage(type, context, message)) + u'\n');
    if (type == QtFatalMsg) std::abort();
}

bool waylandPluginInstalled() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

// Answers the command line without touching the desktop; the exit status, or nothing to go on.
std::optional<int> answerCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
        case CommandLine::Action::run:
            return std::nullopt;
        case CommandLine::Action::help:
            print(stdout, usageText());
            return 0;
        case CommandLine::Action::version:
            print(stdout, versionText());
            return 0;
        case CommandLine::Action::usageError:
            print(stderr, QStringLiteral("Tollvane: ") + commandLine.problem + u'\n' + usageText());
            return 2;
    }
    return 2;
}

// Qt ends the process with abort() when it cannot connect to the display it is given. While
// one of these exists (around the making of the application object), that becomes one line
// and exit status 1; Qt's other messages meanwhile are held and printed afterwards.
class DisplayConnectionGuard {
  public:
    DisplayConnectionGuard() { qInstallMessageHandler(&hold); }
    ~DisplayConnectionGuard() {
        qInstallMessageHandler(&printQtMessage);
        for (const QString& message : held())
            print(stderr, withoutSecrets(message) + u'\n');
        held().clear();
    }
    DisplayConnectionGuard(const DisplayConnectionGuard&) = delete;
    DisplayConnectionGuard& operator=(const DisplayConnectionGuard&) = delete;

  private:
    static QStringList& held() {
        static QStringList messages;
        return messages;
    }
    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtFatalMsg) {
            tell(displayConnectionProblem(QProcessEnvironment::systemEnvironment(),
                                          waylandPluginInstalled()));
            std::_Exit(1);
        }
        held() << qFormatLogMessage(type, context, message);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = answerCommandLine(argc, argv)) return *status;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const std::optional<QString> problem = displayProblem(environment)) {
        tell(*problem);
        return 1;
    }

    auto guard = std::make_optional<DisplayConnectionGuard>();
    QApplication application(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("Tollvane"));
    // Made before the App so that it outlives it: a signal during shutdown still does not
    // end the process abruptly.
    // SIGHUP: the terminal or the session that started us has gone.
    SignalRouter terminationSignals({SIGTERM, SIGINT, SIGHUP});

    const QString userHome = currentUserHome();
    const QString home = resolveDataDirectory(environment, userHome);
    SingleInstance instance(home, environment.value(QStringLiteral("XDG_RUNTIME_DIR")));
    if (instance.runsElsewhere()) {
        const bool asked = instance.askToOpenPanel(std::chrono::seconds(5));
        tell(QStringLiteral("already running for the data directory %1; %2")
                 .arg(home.isEmpty() ? QStringLiteral(".") : home,
                      asked ? QStringLiteral("asked it to open the panel")
                            : QStringLiteral("it did not answer")));
        return 0;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        tell(
            QStringLiteral("no system tray yet; the icon appears when one starts (GNOME shows "
                           "tray icons only with the AppIndicator extension)"));
    }

    QtProcessLauncher launcher;
    // Every agent is started with this entry; what it starts inherits it.
    ProcAgentTree agentTree(
        "TOLLVANE_PARENT_PID=" + QByteArray::number(QCoreApplication::applicationPid()),
        [&launcher](pid_t pid) { return launcher.manages(pid); });
    QtPlatform platform(
        XdgAutostart(configHome(environment, userHome), QCoreApplication::applicationFilePath()),
        launcher, environment, tell);
    SocketHttpProbe probe;
    QtScheduler scheduler;
    // The bundle: <bundle>/bin/Tollvane.
    const QString bundlePath =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    App delegate(
        {platform, environment, userHome, launcher, agentTree, probe, scheduler, bundlePath, tell});

    // Every way the event loop ends (quit command, signal, the session manager's request to
    // die at the end of the desktop session) passes here.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &App::applicationWillTerminate);
    QObject::connect(&terminationSignals, &SignalRouter::received, &delegate,
                     [&platform] { platform.terminate(); });
    QObject::connect(&instance, &SingleInstance::openPanelRequested, &delegate, &App::openPanel);
    traceDesktop(delegate, environment.value(QStringLiteral("TOLLVANE_TRACE")));

    QTimer::singleShot(0, &delegate, &App::applicationDidFinishLaunching);
    application.exec();
    return 0;
}
