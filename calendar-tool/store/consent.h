// Access consent: where the user's decisions about this program's access to events and
// reminders are kept, and how the user is asked.
//
// On Linux this is a courtesy to the user, not a security boundary: any program running as
// the user can read the calendar files directly or edit the record.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// Who can be asked, from the environment of the run.
struct PromptSettings {
    std::optional<std::string> command;  // TOLLVANE_CALENDAR_PROMPT
    bool graphicalSession = false;       // DISPLAY or WAYLAND_DISPLAY set
    std::filesystem::path terminal = "/dev/tty";
};

// The chain: the prompt command if set (run without a shell, with one argument, "events"
// or "reminders"; exit status 0 means yes, another exit status no, failing to start or a
// signal no answer); otherwise zenity or kdialog in a graphical session; otherwise a
// question on the terminal; otherwise no answer. The helper programs get /dev/null as
// standard input, output and error, so they cannot disturb the reply.
std::shared_ptr<ConsentPrompt> makePromptChain(PromptSettings settings);

}  // namespace tollvane::calendar
