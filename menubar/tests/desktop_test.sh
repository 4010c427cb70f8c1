#!/usr/bin/env bash
# Runs the built Tollvane (with the agent of its bundle) on a private Xvfb display with
# trayer as the system tray: the icon must appear, a click must open the menu with its
# items in order, and SIGTERM must end the application in order and stop the agent. Keeps
# screenshots of the icon and of the open menu.
#   desktop_test.sh <Tollvane executable> <artifacts directory>
set -euo pipefail
tollvane=$1
artifacts=$2

command -v import >/dev/null || { echo "SKIP: import is not installed"; exit 77; }
logs=(xvfb.log trayer.log trace tollvane.log home/agent.log)
source "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"

# Not a first launch (the panel token exists), so no browser is opened and the login item is
# left alone; the bundle's own agent is started.
mkdir -p -m 700 "$work/home"
echo "desktop-test-token" >"$work/home/panel.token"
TOLLVANE_HOME="$work/home" XDG_CONFIG_HOME="$work/config" TOLLVANE_TRACE="$work/trace" \
  QT_QPA_PLATFORM=xcb "$tollvane" >"$work/tollvane.log" 2>&1 &
app=$!
pids+=("$app")

# The tray icon: the one visible window of the application before the menu opens.
wait_for xdotool search --onlyvisible --classname Tollvane || fail "no tray icon window"
icon=$(xdotool search --onlyvisible --classname Tollvane | head -n1)
# Docked: trayer has taken the icon into its own window.
wait_for sh -c "! xwininfo -tree -id $icon | grep -q 'Parent window id: .*(the root window)'" ||
  fail "the icon was not docked into the tray"
geometry=$(xwininfo -id "$icon")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$width" -gt 0 ] && [ "$height" -gt 0 ] || fail "tray icon window has no size"

# The icon shows the shield: the embedded window is not of one flat colour.
mkdir -p "$artifacts"
sleep 0.3  # let trayer finish embedding and the icon paint
import -window "$icon" "$artifacts/tray-icon.png" || fail "icon screenshot failed"
spread=$(convert "$artifacts/tray-icon.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "the tray icon shows no image (spread $spread)"

# A left click on the icon opens the menu. A click while the tray is still settling can
# go astray, so it is tried a few times.
for attempt in 1 2 3; do
  xdotool mousemove --window "$icon" $((width / 2)) $((height / 2)) click 1
  for _ in $(seq 30); do grep -q '^end$' "$work/trace" 2>/dev/null && break 2; sleep 0.1; done
done
grep -q '^end$' "$work/trace" 2>/dev/null || fail "the menu did not open on a click"
[ "$attempt" -eq 1 ] || echo "note: the menu opened on click $attempt"
menu=$(awk '/^menu shown window/ {print $4; exit}' "$work/trace")
wait_for sh -c "xwininfo -id $menu | grep -q 'Map State: IsViewable'" || fail "menu window not mapped"
sleep 0.3  # let the menu paint
import -window root "$artifacts/tray-menu.png" || fail "screenshot failed"

# The status line reads "Starting…" until the first poll, four seconds after launch; on a
# loaded machine the click may come later, when it shows the agent's answer instead and the
# hidden update item has been given its text.
expected='item "Starting…" disabled
item "" disabled hidden
separator
item "Open panel" enabled key Ctrl+O
item "Help" enabled
separator
item "Start at login" enabled unchecked
separator
item "Quit Tollvane" enabled key Ctrl+Q'
actual=$(sed -n '/^menu shown window/,/^end$/p' "$work/trace" | sed '1d;$d' |
  sed -e '1s/^item "Remote access: off  ·  v[0-9][^"]*" disabled$/item "Starting…" disabled/' \
      -e '2s/^item "Update to …" disabled hidden$/item "" disabled hidden/')
[ "$actual" = "$expected" ] || fail "menu items differ:
$actual"

# SIGTERM: the termination steps run and the process ends normally, not by the signal, and
# the agent is asked to stop. The agent is up once it has published its panel address.
wait_for test -s "$work/home/dashboard.url" || fail "the agent did not start"
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q '^terminated quitting=1$' "$work/trace" || fail "termination steps did not run"
wait_for grep -q 'stopping: SIGTERM' "$work/home/agent.log" ||
  fail "the agent was not sent SIGTERM: $(cat "$work/home/agent.log")"
echo "PASS: screenshot in $artifacts/tray-menu.png"
