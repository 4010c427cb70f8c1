// The data directory the supervisor shares with the agent, and the panel address the agent
// leaves in it (`dashboard.url`).
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <optional>

namespace tollvane::menubar {

// The current user's home directory: HOME when set and not empty, else the password
// database's entry for the user.
QString currentUserHome();

// The data directory for this run: the value of TOLLVANE_HOME exactly as given when the
// variable is present (not trimmed, `~` not expanded, a relative path stays relative to the
// working directory, and an empty value names the working directory itself), otherwise
// `.tollvane` in `userHome`. Touches nothing on disk.
QString resolveDataDirectory(const QProcessEnvironment& environment, const QString& userHome);

// The path of the file `name` in the data directory `home`.
QString dataFilePath(const QString& home, const QString& name);

// Creates `home` and its missing parents, each directory it creates with mode 0700
// whatever the umask. Existing directories are left as they are. Returns false when `home`
// could not be made a directory (e.g. it names a regular file); callers may ignore that.
bool createDataDirectory(const QString& home);

// Why the agent cannot keep its files in `home`, as a few words ("not a directory", the
// system's reason), or nothing when it is a directory this user can write to.
std::optional<QString> dataDirectoryProblem(const QString& home);

// A web address (http or https, with a host) parsed strictly from `text`, or nothing for
// any other text, the empty text included. Addresses the App hands to the browser pass
// through here, so no other scheme can reach the desktop's URL handlers.
std::optional<QUrl> parseWebAddress(const QString& text);

// The longest `dashboard.url` that is read.
inline constexpr qint64 kMaxPanelFileBytes = 4096;

// Whether `host` (as QUrl::host gives it) names this machine the way the agent's panel
// server answers to: 127.0.0.1, localhost or ::1.
bool isAgentHost(const QString& host);

// The panel address: `dashboard.url` in `home`, read afresh on every call as UTF-8, with
// white space and line ends around it removed. Nothing when the file is missing, not a
// regular file, unreadable, longer than kMaxPanelFileBytes, not valid UTF-8, or holds no
// web address on an agent host (isAgentHost): the address is opened and pinged, so it must
// not lead anywhere else.
std::optional<QUrl> readPanelAddress(const QString& home);

}  // namespace tollvane::menubar
