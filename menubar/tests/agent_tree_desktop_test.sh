#!/usr/bin/env bash
# Runs the built Tollvane on a private Xvfb display with trayer, with a scripted agent that
# leaves processes behind: what an ended agent left is ended with it (SIGTERM, then SIGKILL),
# a daemon that forks twice is not multiplied by the restarts, one line on standard error
# tells each start and each exit, and quitting (SIGTERM, SIGHUP) ends the agent's whole tree.
#   agent_tree_desktop_test.sh <Tollvane executable>
set -euo pipefail
tollvane=$1
logs=(tollvane.log home/agent.log)
source "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"

bundle="$work/bundle"
make_chaos_bundle "$tollvane" "$bundle"
mkdir -p -m 700 "$work/home"
echo "tree-test-token" >"$work/home/panel.token"

# The processes that carry the agent's mark for the application $1.
tree_of() {
  { grep -laz "^TOLLVANE_PARENT_PID=$1\$" /proc/[0-9]*/environ 2>/dev/null || true; } |
    sed 's|^/proc/\([0-9]*\)/environ$|\1|'
}
count_tree() { tree_of "$1" | wc -l; }

start_app() {
  echo "$1" >"$bundle/resources/chaos.fork"
  TOLLVANE_HOME="$work/home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
    "$bundle/bin/Tollvane" >"$work/tollvane.log" 2>&1 &
  app=$!
  pids+=("$app")
  wait_for grep -q 'agent started' "$work/tollvane.log" || fail "no agent started"
}

stop_app() {
  local started=$SECONDS status=0
  kill "-${1:-TERM}" "$app"
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after SIG${1:-TERM}"
  [ "$(count_tree "$app")" -eq 0 ] || fail "agent processes outlived the application: $(tree_of "$app")"
  echo "quit took $((SECONDS - started)) s"
}

# 1. An agent that leaves a child which ignores SIGTERM, then is killed.
start_app leave-child
tree_has() { [ "$(count_tree "$app")" -eq "$1" ]; }
wait_for tree_has 2 ||
  fail "expected the agent and its child, found: $(tree_of "$app")"
agent=$(grep -o 'agent started (process [0-9]*)' "$work/tollvane.log" | grep -o '[0-9]*' | tail -n1)
left=$(tree_of "$app" | grep -vx "$agent")
kill -KILL "$agent" || fail "cannot kill the agent $agent (tree: $(tree_of "$app"))"
wait_for grep -q "agent (process $agent) was ended by signal 9 (Killed); starting it again in 1 s" \
  "$work/tollvane.log" || fail "the agent's exit was not told"
wait_for -n 100 sh -c "! kill -0 $left 2>/dev/null" || fail "the left child $left still runs"
wait_for -n 100 sh -c "[ \$(grep -c 'agent started' '$work/tollvane.log') -ge 2 ]" ||
  fail "the agent was not started again"
# The left child ignores SIGTERM: it goes with SIGKILL at the next start, one tree at most.
grep -q 'killed 1 processes the last agent left behind' "$work/tollvane.log" ||
  fail "the left child was not killed before the next start"
# Quitting: the new agent's child ignores SIGTERM too and is killed after the grace period.
wait_for tree_has 2 || fail "no new tree: $(tree_of "$app")"
stop_app

# 2. An agent that becomes a daemon by forking twice: its starter exits 0 at once.
start_app double-fork
# Restarts after 1, 2 and 4 s; at no point more than one tree: while it forks, the started
# process, its child and the daemon (without the reaping, every restart added a daemon).
most=0
for _ in $(seq 300); do
  daemons=$(count_tree "$app")
  [ "$daemons" -gt "$most" ] && most=$daemons
  starts=$(grep -c 'agent started' "$work/tollvane.log")
  [ "$starts" -ge 4 ] && break
  sleep 0.1
done
[ "$starts" -ge 4 ] || fail "expected restarts, saw $starts starts"
[ "$most" -le 3 ] || fail "$most agent processes at once"
sleep 1
[ "$(count_tree "$app")" -le 1 ] || fail "more than one daemon: $(tree_of "$app")"
stop_app HUP  # the session that started it has gone: the same orderly end

if grep -q 'tree-test-token\|token=chaos' "$work/tollvane.log"; then fail "a token reached stderr"; fi
echo "PASS: left processes ended, $starts starts of a double-forking agent kept one tree"
