#!/usr/bin/env bash
# Runs the built Tollvane with its real agent on a private Xvfb display with trayer as the
# system tray, on an empty data directory: the directory must be made, the agent started
# from the bundle, the menu's status line must show the agent's answer after the first
# poll, Ctrl+O in the open menu must open the panel in the browser, a failed opening must be
# told without the panel token, and SIGTERM must end the application with the agent and leave
# no process behind.
#   agent_desktop_test.sh <Tollvane executable, or a link to it>
set -euo pipefail
tollvane=$1
bundle=$(cd "$(dirname "$(readlink -f "$tollvane")")/.." && pwd)  # through a link, as /usr/bin/tollvane

logs=(trace tollvane.log home/agent.log)
source "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"

home="$work/home"
# The browser: records what it is asked to open, or fails once told to.
cat >"$work/browser" <<'SCRIPT'
#!/bin/sh
[ -e "$0.fails" ] && exit 3
printf '%s\n' "$1" >>"$0.opened"
SCRIPT
chmod +x "$work/browser"
export BROWSER="$work/browser"
version=$("$bundle/resources/node" "$bundle/resources/app/dist/agent.js" --version)
TOLLVANE_HOME="$home" XDG_CONFIG_HOME="$work/config" TOLLVANE_TRACE="$work/trace" \
  QT_QPA_PLATFORM=xcb "$tollvane" >"$work/tollvane.log" 2>&1 &
app=$!
pids+=("$app")
launched=$(date +%s%N)

# The agent: the application's child, run from the bundle, publishing its panel.
wait_for test -s "$home/dashboard.url" || fail "the agent did not write dashboard.url"
agent=$(children_of "$app" | head -n1)
[ -n "$agent" ] || fail "no agent process under the application"
args=$(tr '\0' ' ' <"/proc/$agent/cmdline")
[ "$args" = "$bundle/resources/node $bundle/resources/app/dist/agent.js --daemon " ] ||
  fail "agent started as: $args"
[ -f "$home/panel.token" ] || fail "no panel.token"
[ "$(stat -c %a "$home")" = 700 ] || fail "data directory is not private"
[ "$(stat -c %a "$home/agent.log")" = 600 ] || fail "agent.log is not private"
grep -q "version $version" "$home/agent.log" || fail "agent output is not in agent.log"
if grep -qF "$(cat "$home/panel.token")" "$home/agent.log"; then fail "the token is in the log"; fi

# The first poll comes 4 s after launch; open the menu just after it and read its first line.
wait_for xdotool search --onlyvisible --classname Tollvane || fail "no tray icon window"
icon=$(xdotool search --onlyvisible --classname Tollvane | head -n1)
elapsed_ms=$((($(date +%s%N) - launched) / 1000000))
[ "$elapsed_ms" -lt 4500 ] && sleep "$(awk -v ms="$elapsed_ms" 'BEGIN { print (4500 - ms) / 1000 }')"
expected="Remote access: off  ·  v$version"
status_line=""
for attempt in 1 2 3; do
  shown=$(grep -c '^end$' "$work/trace" 2>/dev/null || true)
  xdotool mousemove --window "$icon" 5 5 click 1
  wait_for sh -c "[ \$(grep -c '^end\$' '$work/trace') -gt ${shown:-0} ]" ||
    fail "the menu did not open on a click"
  status_line=$(awk '/^menu shown window/ { getline; line = $0 } END { print line }' "$work/trace")
  [ "$status_line" = "item \"$expected\" disabled" ] && break
  xdotool key Escape
  sleep 4  # the next poll
done
[ "$status_line" = "item \"$expected\" disabled" ] || fail "status line: $status_line"
[ "$attempt" -eq 1 ] || echo "note: status shown after $attempt polls"
# The menu is open: its shortcut opens the panel.
xdotool key ctrl+o
wait_for grep -qF "$(cat "$home/dashboard.url")" "$work/browser.opened" ||
  fail "Ctrl+O in the open menu did not open the panel"

# A second launch asks this one to open the panel; the browser fails this time.
touch "$work/browser.fails"
TOLLVANE_HOME="$home" QT_QPA_PLATFORM=xcb "$tollvane" >"$work/second.log" 2>&1 ||
  fail "the second launch failed"
wait_for grep -q "could not open http://127.0.0.1:[0-9]*/ in a browser: .* ended with status 3" \
  "$work/tollvane.log" || fail "the failed opening was not told"
token=$(cat "$home/panel.token")
for log in tollvane.log second.log; do
  if grep -qF "$token" "$work/$log"; then fail "the panel token is in $log"; fi
done

# SIGTERM: the application ends in order and takes its agent with it.
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
wait_for -n 100 sh -c "! kill -0 $agent" || fail "the agent ($agent) outlived the application"
echo "PASS: agent $agent answered \"$expected\" and ended with the application"
