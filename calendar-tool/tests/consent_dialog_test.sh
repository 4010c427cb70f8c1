#!/usr/bin/env bash
# The access question in a graphical session, as a user meets it: tollvane-calendar started
# without a terminal on a private Xvfb display puts up its own dialog; xdotool answers it
# (Allow, Don't Allow, Escape; Enter alone answers nothing), and the replies and the access
# record follow. With no dialog program and no terminal, the run says why on standard error.
#   consent_dialog_test.sh <tollvane-calendar> [artifacts directory]
set -euo pipefail
calendar=$(readlink -f "$1")
artifacts=${2:-}
logs=(run.err xvfb.log)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../menubar/tests/desktop_session.sh"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TOLLVANE_CALENDAR_DIR="$work/store" TZ=Europe/Berlin
mkdir -p "$TOLLVANE_CALENDAR_DIR"  # a root that is named must exist
unset TOLLVANE_CALENDAR_PROMPT TOLLVANE_CALENDAR_STORE
record="$XDG_CONFIG_HOME/tollvane/calendar-access"
events_title="Tollvane: access to your calendar events"
reminders_title="Tollvane: access to your reminders"

# start <command>: runs the tool without a terminal (its own session), in the background.
start() {
  setsid "$calendar" "$@" </dev/null >"$work/run.out" 2>"$work/run.err" &
  run=$!
}

# answer <window title> <key>...: waits for the dialog and sends it the keys.
answer() {
  local title=$1 window
  shift
  wait_for xdotool search --onlyvisible --name "^$title\$" || fail "no dialog titled '$title'"
  window=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
  if [ -n "$artifacts" ] && [ -z "${shot:-}" ]; then  # the first dialog, as it opens
    shot=1
    mkdir -p "$artifacts"
    import -window "$window" "$artifacts/consent-dialog.png" 2>/dev/null || true
  fi
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers "$@"
}

# finish <status> <reply> <record>: the run's exit status, its reply and the record after it.
finish() {
  local status=0
  wait "$run" || status=$?
  [ "$status" = "$1" ] || fail "exit status $status, not $1"
  [ "$(cat "$work/run.out")" = "$2" ] || fail "replied $(cat "$work/run.out"), not $2"
  [ "$(cat "$record" 2>/dev/null)" = "$3" ] || fail "record: $(cat "$record" 2>/dev/null)"
  [ ! -s "$work/run.err" ] || fail "wrote to standard error: $(cat "$work/run.err")"
}

# Enter grants nothing (no default button); Allow does, and is remembered.
start events 2026-12-14T00:00 2026-12-21T00:00
answer "$events_title" Return
sleep 0.5
kill -0 "$run" 2>/dev/null || fail "Enter answered the question"
answer "$events_title" alt+a
finish 0 '[]' 'events = granted'

# Don't Allow is a no, remembered beside the yes.
start reminders
answer "$reminders_title" alt+d
finish 3 '{"error":"denied"}' $'events = granted\nreminders = denied'

# Escape (or closing the window) answers nothing: denied this time, asked again next time.
rm "$record"
start reminders
answer "$reminders_title" Escape
finish 3 '{"error":"denied"}' ''

# No dialog program (the tool alone, elsewhere) and no terminal: one line says why.
mkdir "$work/alone"
cp "$calendar" "$work/alone/"
calendar="$work/alone/$(basename "$calendar")"
status=0
PATH=/nonexistent /usr/bin/setsid "$calendar" events 2026-12-14T00:00 2026-12-21T00:00 </dev/null \
  >"$work/run.out" 2>"$work/run.err" || status=$?
[ "$status" = 3 ] || fail "without a dialog: exit status $status"
[ "$(wc -l <"$work/run.err")" = 1 ] || fail "without a dialog: $(cat "$work/run.err")"
grep -q "nobody could be asked" "$work/run.err" || fail "without a dialog: $(cat "$work/run.err")"
echo PASS
