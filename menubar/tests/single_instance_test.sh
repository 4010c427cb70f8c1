#!/usr/bin/env bash
# Runs the built Tollvane (with the agent of its bundle) on a private Xvfb display with trayer
# as the system tray: a second launch on the same data directory asks the first to open the
# panel and exits 0, leaving one icon and one agent; after the first is killed with SIGKILL a
# new launch starts normally; a launch on another data directory runs beside it.
#   single_instance_test.sh <Tollvane executable>
set -euo pipefail
tollvane=$1

logs=(first.log second.log third.log other.log browser)
source "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"

# What the application opens in a browser is written down instead.
cat >"$work/browser.sh" <<SCRIPT
#!/bin/sh
echo "\$@" >>"$work/browser"
SCRIPT
chmod +x "$work/browser.sh"
export BROWSER="$work/browser.sh" XDG_CONFIG_HOME="$work/config"

icons() { xdotool search --onlyvisible --classname Tollvane 2>/dev/null | wc -l; }

# Starts Tollvane on data directory $1 with its output in $2; sets `launched`.
launch() {
  mkdir -p -m 700 "$1"
  [ -f "$1/panel.token" ] || echo "single-instance-test-token-000000000000" >"$1/panel.token"
  TOLLVANE_HOME="$1" QT_QPA_PLATFORM=xcb "$tollvane" >"$work/$2" 2>&1 &
  launched=$!
  pids+=("$launched")
}

# Waits until Tollvane $1 runs an agent that has published its address in $2; prints its pid.
agent_of() {
  wait_for test -s "$2/dashboard.url" || fail "no agent published its address in $2"
  local agent=""
  for _ in $(seq 100); do
    agent=$(children_of "$1" | head -n1)
    [ -n "$agent" ] && break
    sleep 0.1
  done
  [ -n "$agent" ] || fail "no agent under $1"
  echo "$agent"
}

home="$work/home"
launch "$home" first.log
first=$launched
agent=$(agent_of "$first" "$home")
wait_for sh -c "[ \$(xdotool search --onlyvisible --classname Tollvane | wc -l) -ge 1 ]" ||
  fail "no tray icon"
url=$(cat "$home/dashboard.url")

# Second launch, same data directory: exits 0 at once and the first opens the panel.
status=0
TOLLVANE_HOME="$home" QT_QPA_PLATFORM=xcb timeout 20 "$tollvane" >"$work/second.log" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "second launch ended with status $status"
grep -q "already running" "$work/second.log" || fail "second launch did not say why it ended"
wait_for -n 100 grep -qF "$url" "$work/browser" || fail "the first copy did not open the panel"
sleep 1
[ "$(icons)" -eq 1 ] || fail "$(icons) tray icons after the second launch"
[ "$(children_of "$first" | wc -l)" -eq 1 ] || fail "the first copy runs more than one agent"
[ "$(cat "$home/dashboard.url")" = "$url" ] || fail "dashboard.url was rewritten"
kill -0 "$agent" || fail "the first agent is gone"

# SIGKILL: the lock goes with the process, so the next launch runs normally.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
wait_for -n 100 sh -c "! kill -0 $agent" || fail "the orphaned agent did not end"
rm -f "$home/dashboard.url"
launch "$home" third.log
third=$launched
agent_of "$third" "$home" >/dev/null
wait_for sh -c "[ \$(xdotool search --onlyvisible --classname Tollvane | wc -l) -eq 1 ]" ||
  fail "no tray icon after the relaunch"

# Another data directory: a copy of its own beside the first.
launch "$work/other" other.log
other=$launched
agent_of "$other" "$work/other" >/dev/null
wait_for sh -c "[ \$(xdotool search --onlyvisible --classname Tollvane | wc -l) -eq 2 ]" ||
  fail "the copy for another data directory shows no icon of its own"

for app in "$third" "$other"; do
  kill -TERM "$app"
  status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
done
echo "PASS: one copy per data directory; a killed copy leaves no lock behind"
