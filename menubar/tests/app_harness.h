// An App wired to a fake desktop and a fake clock, with its data directory and bundle in a
// private temporary directory. Tests choose the real or a fake launcher and probe.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app.h"
#include "fake_agent.h"
#include "fake_platform.h"
#include "fake_scheduler.h"

namespace tollvane::menubar::testkit {

class AppHarness {
  public:
    AppHarness() {
        environment.insert(QStringLiteral("TOLLVANE_HOME"), homePath());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/opt/tools/bin"));
        platform.onTerminate = [this] { app().applicationWillTerminate(); };
    }

    QString homePath() const { return temp.filePath(QStringLiteral("home")); }
    QString homeFile(const QString& name) const { return QDir(homePath()).filePath(name); }
    QString bundlePath() const { return temp.filePath(QStringLiteral("Tollvane")); }
    QString resourceFile(const QString& name) const {
        return QDir(bundlePath()).filePath(QStringLiteral("resources/") + name);
    }

    // Made on first use, with whatever launcher and probe are chosen by then.
    App& app() {
        if (!app_) {
            app_ = std::make_unique<App>(AppDependencies{
                platform, environment, temp.path(), *launcher, *tree, *probe, scheduler,
                bundlePath(), [this](const QString& line) { reports.push_back(line); }});
        }
        return *app_;
    }

    App& launchedApp() {
        app().applicationDidFinishLaunching();
        return app();
    }

    // Writes `content` to the file `name` in the data directory, creating the directory.
    void writeHomeFile(const QString& name, const QByteArray& content) {
        QDir().mkpath(homePath());
        QFile file(homeFile(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }

    QTemporaryDir temp;
    QProcessEnvironment environment;
    FakePlatform platform;
    FakeScheduler scheduler;
    FakeLauncher fakeLauncher;
    FakeProbe fakeProbe;
    FakeAgentTree fakeTree;
    ProcessLauncher* launcher = &fakeLauncher;
    AgentTree* tree = &fakeTree;
    HttpProbe* probe = &fakeProbe;
    // The lines the App has told the user.
    std::vector<QString> reports;

  private:
    std::unique_ptr<App> app_;
};

}  // namespace tollvane::menubar::testkit
