// One running copy of Tollvane per data directory.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace tollvane::menubar {

// The local socket a running copy listens on for the data directory `home`:
// `<home>/tray.socket` (made absolute) when that path fits a socket address, otherwise a name
// made from the directory's absolute path in `runtimeDirectory` (XDG_RUNTIME_DIR, private to
// the user).
// Nothing when neither fits.
std::optional<QString> instanceSocketPath(const QString& home, const QString& runtimeDirectory);

// The first copy to lock `<home>/tray.lock` (flock, held until the process ends, so a copy
// that was killed never leaves a lock behind) is the running one: it listens on the
// instance socket and reports requests from later copies. A later copy finds the lock taken
// and asks the running one to open its panel.
//
// When the lock cannot be taken for another reason (the data directory cannot be made or
// written), this copy runs unguarded: an agent could not use such a directory either.
// Main thread only; needs a Qt application object.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // Creates the data directory when missing (private, as the launch does), then tries to
    // take the lock and, when taken, listens.
    SingleInstance(const QString& home, const QString& runtimeDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Another copy holds the lock of this data directory.
    bool runsElsewhere() const { return runsElsewhere_; }

    // From a copy that runs elsewhere: asks the running copy to open its panel, retrying
    // while it may still be starting, for at most `patience`. False when it was not reached.
    bool askToOpenPanel(std::chrono::milliseconds patience) const;

  signals:
    // In the running copy: a later copy asked for the panel.
    void openPanelRequested();

  private:
    void listen();
    void serve(class QLocalSocket* connection);

    int lockFd_ = -1;
    bool runsElsewhere_ = false;
    std::optional<QString> socketPath_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tollvane::menubar
