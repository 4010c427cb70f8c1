#include "agent_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace tollvane::menubar {

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    bool ended = false;  // a zombie: its exit has not been collected yet
};

// Reads a small /proc file whole, or at most `limit` bytes of it.
QByteArray readProcFile(const QByteArray& path, qint64 limit) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return file.read(limit);
}

std::optional<ProcessEntry> readEntry(pid_t pid) {
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const QByteArray stat = readProcFile("/proc/" + QByteArray::number(pid) + "/stat", 1024);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2) return std::nullopt;
    return ProcessEntry{pid, static_cast<pid_t>(fields[1].toInt()), fields[0] == "Z"};
}

std::vector<ProcessEntry> processTable() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (!proc) return table;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (std::optional<ProcessEntry> read = readEntry(static_cast<pid_t>(pid))) {
            table.push_back(*read);
        }
    }
    ::closedir(proc);
    return table;
}

bool carriesMarker(pid_t pid, const QByteArray& marker) {
    const QByteArray environ =
        readProcFile("/proc/" + QByteArray::number(pid) + "/environ", 1024 * 1024);
    for (const QByteArray& entry : environ.split('\0')) {
        if (entry == marker) return true;
    }
    return false;
}

// The live processes of the tree below `self`.
std::vector<pid_t> liveMembers(pid_t self, const QByteArray& marker) {
    std::multimap<pid_t, const ProcessEntry*> children;
    const std::vector<ProcessEntry> table = processTable();
    for (const ProcessEntry& entry : table)
        children.emplace(entry.parent, &entry);

    std::vector<pid_t> members;
    // Depth-first from `self`: (process, whether an ancestor below `self` is in the tree).
    std::vector<std::pair<pid_t, bool>> pending{{self, false}};
    while (!pending.empty()) {
        const auto [parent, parentInTree] = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            const ProcessEntry& child = *it->second;
            if (child.ended) continue;
            const bool inTree = parentInTree || carriesMarker(child.pid, marker);
            if (inTree) members.push_back(child.pid);
            pending.emplace_back(child.pid, inTree);
        }
    }
    return members;
}

}  // namespace

ProcAgentTree::ProcAgentTree(QByteArray marker, std::function<bool(pid_t)> ownedElsewhere)
    : marker_(std::move(marker)), ownedElsewhere_(std::move(ownedElsewhere)) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int ProcAgentTree::signalAll(int signalNumber) {
    const std::vector<pid_t> members = liveMembers(::getpid(), marker_);
    for (pid_t pid : members)
        ::kill(pid, signalNumber);
    return static_cast<int>(members.size());
}

void ProcAgentTree::reap() {
    // One call answers the usual question, whether any child has ended at all.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            return;
        }
        if (ownedElsewhere_ && ownedElsewhere_(info.si_pid)) break;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
    // The first ended child is waited for elsewhere; look for the others one by one.
    const pid_t self = ::getpid();
    for (const ProcessEntry& entry : processTable()) {
        if (entry.parent != self || !entry.ended) continue;
        if (ownedElsewhere_ && ownedElsewhere_(entry.pid)) continue;
        ::waitpid(entry.pid, nullptr, WNOHANG);
    }
}

bool ProcAgentTree::waitUntilEmpty(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        reap();
        if (liveMembers(::getpid(), marker_).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tollvane::menubar
