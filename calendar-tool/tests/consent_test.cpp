/*
 * Tests the consent prompt: the question built from the entity type, the record file and the home
 * directory; the line reported when nobody can be asked; the places searched for the dialog
 * program; and the prompt chain built from PromptSettings. The chain test uses small shell scripts
 * as dialogs. Each script writes its arguments to a file named "asked" and exits with a chosen
 * status, so the test can check how the chain reads each status and what it passes to the dialog.
 */
#include "store/consent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/file_util.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;
using testkit::TemporaryDirectory;

// The record path is shortened to ~ only when it lies under the home directory. A home given with
// a trailing slash still gives the ~ form. /home/user2 is not under /home/u even though its text
// starts with that string. An empty home always gives the full path.
TEST(ConsentQuestion, NamesTheProgramTheDataAndWhereTheAnswerIsKept) {
    const struct {
        EntityType type;
        fs::path record;
        fs::path home;
        std::string title;
        std::string data;
        std::string kept;
    } cases[] = {
        {EntityType::event, "/home/u/.config/tollvane/calendar-access", "/home/u",
         "Tollvane: access to your calendar events", "calendar events",
         "~/.config/tollvane/calendar-access"},
        {EntityType::reminder, "/home/u/.config/tollvane/calendar-access", "/home/u/",
         "Tollvane: access to your reminders", "reminders", "~/.config/tollvane/calendar-access"},
        // Outside the home directory, or no home: the whole path.
        {EntityType::event, "/etc/xdg/tollvane/calendar-access", "/home/u",
         "Tollvane: access to your calendar events", "calendar events",
         "/etc/xdg/tollvane/calendar-access"},
        {EntityType::event, "/home/user2/calendar-access", "/home/u",
         "Tollvane: access to your calendar events", "calendar events",
         "/home/user2/calendar-access"},
        {EntityType::event, "/conf/tollvane/calendar-access", "",
         "Tollvane: access to your calendar events", "calendar events",
         "/conf/tollvane/calendar-access"},
    };
    for (const auto& c : cases) {
        const auto question = consentQuestion(c.type, c.record, c.home);
        EXPECT_EQ(question.title, c.title);
        EXPECT_EQ(
            question.text,
            "tollvane-calendar, the calendar tool of Tollvane, asks for access to your " + c.data +
                ": the program that runs it (such as the Tollvane agent) wants to " +
                (c.type == EntityType::event ? "list your events" : "list your open reminders") +
                " and add new ones.\n\nYour answer is remembered in " + c.kept +
                "; to change it later, edit or delete that file.\n");
    }
}

// The boolean selects the reason: false gives "no graphical session", true gives "no dialog could
// be shown". The rest of the line says which file and setting would grant access.
TEST(ConsentQuestion, NobodyToAskSaysWhyAndHowToAllow) {
    EXPECT_EQ(nobodyToAskLine(EntityType::reminder, false,
                              "/home/u/.config/tollvane/calendar-access", "/home/u"),
              "tollvane-calendar: access to your reminders not granted: nobody could be asked "
              "(no graphical session and no terminal); to allow it, write \"reminders = granted\" "
              "in ~/.config/tollvane/calendar-access or set TOLLVANE_CALENDAR_PROMPT");
    EXPECT_NE(nobodyToAskLine(EntityType::event, true, "/c/calendar-access", "/home/u")
                  .find("(no dialog could be shown and no terminal)"),
              std::string::npos);
}

// The first candidate has the dialog's file name in a directory other than the tool's own, and
// only its name and parent are checked. The second sits beside the tool.
TEST(ConsentDialogCandidates, TheLibraryDirectoryThenBesideTheTool) {
    const auto candidates = consentDialogCandidates("/opt/t/bin/tollvane-calendar");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1], "/opt/t/bin/tollvane-calendar-consent");
    EXPECT_EQ(candidates[0].filename(), "tollvane-calendar-consent");
    EXPECT_NE(candidates[0].parent_path(), "/opt/t/bin");
}

// A stand-in for the dialog program: notes its arguments, exits with `status`.
fs::path fakeDialog(const fs::path& dir, int status) {
    // Naming the script after its status lets several fakes share one directory. Each run
    // overwrites "asked", so only the arguments of the last dialog that ran are kept.
    const fs::path script = dir / ("dialog-" + std::to_string(status));
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "asked").string()
                          << "\"\nexit " << status << "\n";
    // owner_all includes execute permission, which the chain needs in order to run the script.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(PromptChain, TheDialogsAnswerAndTheTerminalOrNobodyFollows) {
    const struct {
        const char* name;
        bool graphical;
        std::vector<int> dialogs;  // exit statuses of the dialogs found, in order; -1 missing
        std::optional<bool> answer;
        // One entry per case; `dialogs` decides which fake programs exist and in what order.
        bool reported;  // told that nobody could be asked
    } cases[] = {
        {"allow", true, {0}, true, false},
        {"don't allow", true, {1}, false, false},
        {"dismissed: no answer, no other question", true, {2}, std::nullopt, false},
        {"could not show, nobody else", true, {4}, std::nullopt, true},
        {"a missing dialog is passed over", true, {-1, 0}, true, false},
        {"no graphical session: no dialog", false, {0}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        PromptSettings settings;
        settings.graphicalSession = c.graphical;
        for (const int status : c.dialogs)
            settings.dialogCandidates.push_back(status < 0 ? dir.path() / "missing"
                                                           : fakeDialog(dir.path(), status));
        // Neither the terminal path nor a dialog marked -1 exists, so no case can be answered by
        // the terminal.
        settings.terminal = dir.path() / "no-terminal";
        settings.recordFile = dir.path() / "calendar-access";
        std::vector<std::string> reports;
        settings.report = [&](const std::string& line) { reports.push_back(line); };

        // Status 0 means allow and 1 means refuse. Status 2 gives no answer and no report. Status
        // 4 gives no answer and one report. A missing candidate is skipped for the next one, and
        // without a graphical session no dialog runs at all.
        EXPECT_EQ(makePromptChain(settings)->ask(EntityType::event), c.answer);
        EXPECT_EQ(reports.size(), c.reported ? 1u : 0u);
        // The question is rebuilt with no home, so the record file appears in full, as the chain
        // shows it for this directory.
        if (c.graphical) {
            const auto question = consentQuestion(EntityType::event, settings.recordFile, "");
            SystemFileSystem files;
            // printf writes each argument on its own line, so the title and the multi-line text
            // arrive as two arguments, each followed by a newline.
            EXPECT_EQ(readFile(files, dir.path() / "asked"),
                      question.title + "\n" + question.text + "\n");
        }
    }
}

}  // namespace
}  // namespace tollvane::calendar
