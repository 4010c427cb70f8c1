/*
 * Records and asks for the user's consent to calendar and reminder access. AccessRecord keeps
 * "events" and "reminders" lines in a key = value file, where the last line for a type decides its
 * status. PromptChain asks in turn: a configured command alone, or else the tool's own dialog,
 * zenity and kdialog in a graphical session, then the terminal, printing how to record consent
 * when nobody could be asked. QuestionProgram lets cancel() on another thread end a running dialog
 * without signalling a reused pid.
 */
#include "store/consent.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "store/file_util.h"
#include "util/text.h"

#ifndef TOLLVANE_CONSENT_DIALOG_RELATIVE_DIR
#define TOLLVANE_CONSENT_DIALOG_RELATIVE_DIR "../libexec/tollvane"
#endif

extern char** environ;

namespace tollvane::calendar {
namespace {

constexpr const char* consentDialogName = "tollvane-calendar-consent";

// The record file's key for a type, also the one argument given to a configured prompt command.
const char* keyOf(EntityType type) {
    return type == EntityType::event ? "events" : "reminders";
}

AuthorizationStatus statusOfValue(const std::string& value) {
    if (value == "granted") return AuthorizationStatus::fullAccess;
    if (value == "denied") return AuthorizationStatus::denied;
    if (value == "restricted") return AuthorizationStatus::restricted;
    if (value == "write-only") return AuthorizationStatus::writeOnly;
    // An unknown value gives -1, outside the enum, which callers treat like notDetermined.
    return static_cast<AuthorizationStatus>(-1);
}

// The program that puts the open question, shared with cancel() on other threads. A
// withdrawal that comes while the program is still being started ends it once it runs.
class QuestionProgram {
  public:
    // A new question: earlier withdrawals no longer count.
    void open() {
        std::lock_guard lock(mutex_);
        // With child_ cleared, a withdraw before started() only sets the flag, and started() then
        // sends the signal.
        child_ = 0;
        withdrawn_ = false;
    }
    void started(pid_t child) {
        std::lock_guard lock(mutex_);
        child_ = child;
        // A cancel that arrived while the spawn was under way is acted on here.
        if (withdrawn_) ::kill(child_, SIGTERM);
    }
    // The program has ended (not yet reaped, so its pid cannot have been reused).
    void ended() {
        std::lock_guard lock(mutex_);
        child_ = 0;
    }
    void withdraw() {
        std::lock_guard lock(mutex_);
        withdrawn_ = true;
        // child_ is zero before the start and after ended(), so no signal reaches a process
        // already waited for.
        if (child_ > 0) ::kill(child_, SIGTERM);
    }
    bool withdrawn() {
        std::lock_guard lock(mutex_);
        return withdrawn_;
    }

  private:
    std::mutex mutex_;
    pid_t child_ = 0;
    bool withdrawn_ = false;
};

// Runs `argv` with /dev/null as its standard streams and waits for it, reporting it to
// `program` while it may be signalled. The exit status, or none when it could not start or
// ended by a signal.
std::optional<int> runQuietly(const std::vector<std::string>& argv, bool searchPath,
                              QuestionProgram& program) {
    std::vector<char*> pointers;
    for (const auto& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        // Standard input reads /dev/null and output and error go to it, so a dialog can neither
        // consume the tool's input nor mix text into its output.
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    pid_t child = 0;
    const int error =
        searchPath ? posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ)
                   : posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn error gives none instead of an exit status.
    if (error != 0) return std::nullopt;
    program.started(child);

    // Wait without reaping first, so that cancel() can never signal a reused pid.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its pid stays reserved until ended() has cleared it;
    // EINTR only retries.
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    program.ended();
    int status = 0;
    // Reaps the child; any error other than EINTR gives none.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // A child ended by a signal, such as SIGTERM from withdraw(), gives none.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool isExecutable(const std::filesystem::path& file) {
    return ::access(file.c_str(), X_OK) == 0;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // With PATH unset, /usr/bin and /bin are searched; empty entries are skipped.
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && isExecutable(std::filesystem::path(dir) / program)) return true;
    }
    return false;
}

// `file` as the user would type it: "~/..." below `home`.
std::string shownPath(const std::filesystem::path& file, const std::filesystem::path& home) {
    if (!home.empty()) {
        const auto below = file.lexically_normal().lexically_relative(home.lexically_normal());
        // With home /home/u, /home/u/.config/t/access shows as "~/.config/t/access"; a file
        // outside home (relative path starting "..") or home itself (".") is shown as given.
        if (!below.empty() && *below.begin() != ".." && below != ".") return "~/" + below.string();
    }
    return file.string();
}

const char* dataOf(EntityType type) {
    return type == EntityType::event ? "calendar events" : "reminders";
}

// A dialog's command line, run without a shell.
struct DialogCommand {
    std::vector<std::string> argv;
    bool searchPath;
};

class PromptChain final : public ConsentPrompt {
  public:
    explicit PromptChain(PromptSettings settings) : settings_(std::move(settings)) {}

    void cancel() override { program_.withdraw(); }

    std::optional<bool> ask(EntityType type) override {
        // Clears the withdrawal so a cancel of an earlier question does not end this one.
        program_.open();
        if (settings_.command) {
            // A path with a slash runs as given; a bare name is looked up on PATH.
            const bool searchPath = settings_.command->find('/') == std::string::npos;
            // The command gets the type key as its argument; exit 0 grants, any other exit denies,
            // and a signal or spawn error gives none.
            const auto status = runQuietly({*settings_.command, keyOf(type)}, searchPath, program_);
            if (!status) return std::nullopt;
            return *status == 0;
        }
        const ConsentQuestion question =
            consentQuestion(type, settings_.recordFile, settings_.home);
        if (settings_.graphicalSession) {
            for (const auto& dialog : dialogs(question)) {
                const auto status = runQuietly(dialog.argv, dialog.searchPath, program_);
                // A withdrawal outranks whatever the signalled dialog returned.
                if (program_.withdrawn()) return std::nullopt;
                // Exit 0 allows, 1 refuses, 2 is a dismissal; any other code or none moves on to
                // the next dialog.
                if (status == 0) return true;
                if (status == 1) return false;
                if (status == 2) return std::nullopt;  // dismissed: asked again next time
                // It could not show the question: the next one may.
            }
        }
        if (program_.withdrawn()) return std::nullopt;
        bool asked = false;
        // Reached when no dialog gave an answer or there is no graphical session.
        const auto answer = askTerminal(question, asked);
        // The hint goes out only when no terminal could be opened and nothing was cancelled; a
        // terminal that reached end of input gives none without the hint.
        if (!asked && !program_.withdrawn()) {
            const std::string line = nobodyToAskLine(type, settings_.graphicalSession,
                                                     settings_.recordFile, settings_.home);
            if (settings_.report) {
                settings_.report(line);
            } else {
                const std::string text = line + "\n";
                [[maybe_unused]] const auto written = ::write(2, text.data(), text.size());
            }
        }
        return answer;
    }

  private:
    // The dialogs that may put the question, in the order they are tried.
    std::vector<DialogCommand> dialogs(const ConsentQuestion& question) const {
        std::vector<DialogCommand> found;
        // Only the first executable candidate of the tool's own dialog is used, run by its full
        // path; zenity and kdialog follow, each only when found on PATH.
        for (const auto& candidate : settings_.dialogCandidates) {
            if (isExecutable(candidate)) {
                found.push_back({{candidate.string(), question.title, question.text}, false});
                break;
            }
        }
        if (onPath("zenity")) {
            found.push_back(
                {{"zenity", "--question", "--no-markup", "--title=" + question.title,
                  "--text=" + question.text, "--ok-label=Allow", "--cancel-label=Don't Allow"},
                 true});
        }
        if (onPath("kdialog")) {
            found.push_back({{"kdialog", "--title", question.title, "--yes-label", "Allow",
                              "--no-label", "Don't Allow", "--yesno", question.text},
                             true});
        }
        return found;
    }

    // `asked` tells whether the question reached a terminal.
    std::optional<bool> askTerminal(const ConsentQuestion& question, bool& asked) const {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal; O_CLOEXEC keeps the
        // descriptor out of later spawned programs.
        const int fd = ::open(settings_.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // Set once the terminal opens, even if the prompt write or the read then fails.
        asked = true;
        const std::string prompt = question.text + "Allow? [y/N] ";
        bool wrote =
            ::write(fd, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
        std::string line;
        char c = 0;
        // Reads one byte at a time up to the newline, so nothing past the answer is consumed; a
        // short prompt write skips reading.
        while (wrote) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                wrote = false;  // end of input: nobody answered
                break;
            }
            if (c == '\n') break;
            line.push_back(c);
        }
        ::close(fd);
        if (!wrote) return std::nullopt;
        line = trimmed(line);
        // Only "y" or "yes", in any case and with blanks around it, allow; an empty line or
        // anything else refuses.
        return equalsIgnoringAsciiCase(line, "y") || equalsIgnoringAsciiCase(line, "yes");
    }

    PromptSettings settings_;
    QuestionProgram program_;
};

}  // namespace

AccessRecord::AccessRecord(std::filesystem::path file, std::shared_ptr<FileSystem> files)
    : file_(std::move(file)), files_(std::move(files)) {}

AuthorizationStatus AccessRecord::status(EntityType type) const {
    // A missing or unreadable file reads as empty, which gives notDetermined.
    std::istringstream in(readFile(*files_, file_).value_or(std::string()));
    std::string line;
    AuthorizationStatus status = AuthorizationStatus::notDetermined;
    while (std::getline(in, line)) {
        const auto setting = keyValueLine(line);
        if (setting && setting->key == keyOf(type)) status = statusOfValue(setting->value);
    }
    return status;
}

bool AccessRecord::record(EntityType type, bool granted) const {
    std::vector<std::string> lines;
    {
        std::istringstream in(readFile(*files_, file_).value_or(std::string()));
        std::string line;
        while (std::getline(in, line)) {
            const auto setting = keyValueLine(line);
            // Every line for this type is dropped and the others are kept in order; one fresh line
            // such as "events = granted" is then appended.
            if (!(setting && setting->key == keyOf(type))) lines.push_back(line);
        }
    }
    lines.push_back(std::string(keyOf(type)) + " = " + (granted ? "granted" : "denied"));
    std::string content;
    for (const auto& line : lines)
        content += line + "\n";

    std::error_code error;
    const auto dir = file_.parent_path();
    if (!dir.empty() && !std::filesystem::exists(dir, error)) {
        // Parents get default permissions and the record's own directory mode 0700; errors here
        // are not checked, and record returns the replace's result.
        std::filesystem::create_directories(dir.parent_path(), error);
        files_->mkdir(dir.c_str(), 0700);
    }
    return replaceFileAtomically(file_, content, *files_);
}

ConsentQuestion consentQuestion(EntityType type, const std::filesystem::path& recordFile,
                                const std::filesystem::path& home) {
    const std::string data = dataOf(type);
    const char* use = type == EntityType::event ? "list your events and add new ones"
                                                : "list your open reminders and add new ones";
    // The text ends in a newline so the terminal's "Allow? [y/N] " starts a line of its own.
    return {"Tollvane: access to your " + data,
            "tollvane-calendar, the calendar tool of Tollvane, asks for access to your " + data +
                ": the program that runs it (such as the Tollvane agent) wants to " + use +
                ".\n\nYour answer is remembered in " + shownPath(recordFile, home) +
                "; to change it later, edit or delete that file.\n"};
}

std::string nobodyToAskLine(EntityType type, bool graphicalSession,
                            const std::filesystem::path& recordFile,
                            const std::filesystem::path& home) {
    // Names why nobody was asked and the exact record line that grants access, such as events =
    // granted.
    return std::string("tollvane-calendar: access to your ") + dataOf(type) +
           " not granted: nobody could be asked (" +
           (graphicalSession ? "no dialog could be shown" : "no graphical session") +
           " and no terminal); to allow it, write \"" + keyOf(type) + " = granted\" in " +
           shownPath(recordFile, home) + " or set TOLLVANE_CALENDAR_PROMPT";
}

std::vector<std::filesystem::path> consentDialogCandidates(
    const std::filesystem::path& executable) {
    const auto dir = executable.parent_path();
    // The libexec directory relative to the executable comes first, then the executable's own
    // directory.
    return {(dir / TOLLVANE_CONSENT_DIALOG_RELATIVE_DIR / consentDialogName).lexically_normal(),
            dir / consentDialogName};
}

std::shared_ptr<ConsentPrompt> makePromptChain(PromptSettings settings) {
    return std::make_shared<PromptChain>(std::move(settings));
}

}  // namespace tollvane::calendar
