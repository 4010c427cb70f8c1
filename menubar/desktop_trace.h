// A trace of what the desktop test checks but cannot see from outside: the menu's items as
// they are when it opens, and the App state when the application ends.
#pragma once

#include <QString>

namespace tollvane::menubar {

class App;

// When `path` is not empty, appends to that file one block per opening of the App's menu
// (its window id and its items in order: separators, titles, enabled, hidden, checked)
// and, when the application ends after the termination steps, a line with the App's
// `quitting`. Call after the App's own termination slot is connected. Failures to write
// are ignored.
void traceDesktop(App& app, const QString& path);

}  // namespace tollvane::menubar
