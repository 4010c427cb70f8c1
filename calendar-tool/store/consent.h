// Access consent: where the user's decisions about this program's access to events and
// reminders are kept, and how the user is asked.
//
// On Linux this is a courtesy to the user, not a security boundary: any program running as
// the user can read the calendar files directly or edit the record.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/calendar_store.h"
#include "store/file_system.h"

namespace tollvane::calendar {

// The record file: lines "events = VALUE" and "reminders = VALUE", VALUE one of granted,
// denied, restricted, write-only. Other lines are kept as they are when the file is
// rewritten.
class AccessRecord {
  public:
    // The file is read and written through `files`, which must not be null.
    AccessRecord(std::filesystem::path file, std::shared_ptr<FileSystem> files);

    // A missing file or line, or a file that is not a regular file (a FIFO never blocks
    // the run), is notDetermined; a value outside the list maps to a status
    // outside the enumeration. Never throws.
    AuthorizationStatus status(EntityType type) const;

    // Records a yes (granted) or a no (denied), replacing the line of `type`. The file is
    // written to a temporary name, fsynced and renamed into place, mode 0600; its
    // directory is created (0700) when missing. Returns false when it could not be written
    // (the old record then stands).
    bool record(EntityType type, bool granted) const;

  private:
    std::filesystem::path file_;
    std::shared_ptr<FileSystem> files_;
};

// Puts the question to the user and blocks until the answer. Called on a worker thread.
class ConsentPrompt {
  public:
    virtual ~ConsentPrompt() = default;
    // true: yes; false: no; none: nobody could be asked or nobody answered.
    virtual std::optional<bool> ask(EntityType type) = 0;
    // Withdraws a question still open (closes its dialog), from any thread; the pending
    // ask() then gives no answer. Does nothing when no question is open.
    virtual void cancel() {}
};

// What the user is asked: which program asks, for what, and that the answer is kept in
// `recordFile` (shown as "~/..." when it lies below `home`), where it can be changed.
struct ConsentQuestion {
    std::string title;  // the dialog's window title
    std::string text;   // the question, in plain text; lines end in "\n"
};
ConsentQuestion consentQuestion(EntityType type, const std::filesystem::path& recordFile,
                                const std::filesystem::path& home);

// The one line told when nobody could be asked, saying why and how to answer without a
// question; without a line feed.
std::string nobodyToAskLine(EntityType type, bool graphicalSession,
                            const std::filesystem::path& recordFile,
                            const std::filesystem::path& home);

// Where this tool's own dialog program, tollvane-calendar-consent, may be: libexec/tollvane/
// relative to the executable, then the executable's own directory (the build tree).
std::vector<std::filesystem::path> consentDialogCandidates(const std::filesystem::path& executable);

// Who can be asked, from the environment of the run.
struct PromptSettings {
    std::optional<std::string> command;  // TOLLVANE_CALENDAR_PROMPT
    bool graphicalSession = false;       // DISPLAY or WAYLAND_DISPLAY set
    // The tool's own dialog program: the first of these that exists is asked first.
    std::vector<std::filesystem::path> dialogCandidates;
    std::filesystem::path terminal = "/dev/tty";
    std::filesystem::path recordFile;  // named in the question
    std::filesystem::path home;        // shortens recordFile in the question
    // Told nobodyToAskLine(); none writes it, with a line feed, to standard error.
    std::function<void(const std::string&)> report;
};

// The chain: the prompt command if set (run without a shell, with one argument, "events"
// or "reminders"; exit status 0 means yes, another exit status no, failing to start or a
// signal no answer); otherwise, in a graphical session, a dialog: the tool's own, else
// zenity, else kdialog (exit status 0 yes, 1 no, 2 dismissed without an answer; a dialog that
// cannot start, cannot show or ends otherwise hands over to the next); otherwise a question
// on the terminal; otherwise no answer, and settings.report is told why. The helper programs
// get /dev/null as standard input, output and error, so they cannot disturb the reply.
std::shared_ptr<ConsentPrompt> makePromptChain(PromptSettings settings);

}  // namespace tollvane::calendar
