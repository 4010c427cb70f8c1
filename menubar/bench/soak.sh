#!/usr/bin/env bash
# Soak benchmark: runs the built Tollvane with its real agent, idle, on a private Xvfb display
# with trayer as the system tray, beside a bare Qt tray icon with a 4-second timer (the
# floor), and prints for each, and for Tollvane's agent, the growth of its anonymous memory
# per hour and its CPU time per idle minute. A benchmark that prints figures, not a test: it
# passes or fails nothing.
#   soak.sh <build dir> [minutes, default 60]
# A warm-up (SOAK_WARMUP_SECONDS, default 120) is not measured. Memory is sampled every 30 s;
# growth is the least-squares slope of the samples. Needs Xvfb, trayer and xdotool.
set -euo pipefail
build=$(cd "$1" && pwd)
minutes=${2:-60}
warmup=${SOAK_WARMUP_SECONDS:-120}
tollvane=$build/bundle/bin/Tollvane
bare=$build/menubar/menubar_bare_tray
[ -x "$tollvane" ] && [ -x "$bare" ] || { echo "build $build first" >&2; exit 1; }

logs=(tollvane.log bare.log home/agent.log)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/desktop_session.sh"

# Anonymous memory in kB (heap, stacks, private writes; not the pages of shared libraries and
# files, which a busy machine evicts and reloads), and pages swapped out (a loaded machine swaps
# idle pages, which would otherwise read as memory given back).
anon_kb() { awk '/^(Anonymous|Swap):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"; }
# User and system CPU time in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

mkdir -p -m 700 "$work/home"
TOLLVANE_HOME="$work/home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
  "$tollvane" >"$work/tollvane.log" 2>&1 &
app=$!
pids+=("$app")
QT_QPA_PLATFORM=xcb "$bare" >"$work/bare.log" 2>&1 &
floor=$!
pids+=("$floor")

wait_for test -s "$work/home/dashboard.url" || fail "the agent did not start"
echo "warming up for $warmup s, then measuring for $minutes minutes" >&2
sleep "$warmup"

kill -0 "$app" && kill -0 "$floor" || fail "a tray application ended during the warm-up"
agent=""
for child in $(children_of "$app"); do
  grep -q agent.js "/proc/$child/cmdline" 2>/dev/null && agent=$child
done
[ -n "$agent" ] || fail "no agent under Tollvane"

hz=$(getconf CLK_TCK)
start=$(date +%s)
app_cpu0=$(cpu_ticks "$app")
agent_cpu0=$(cpu_ticks "$agent")
floor_cpu0=$(cpu_ticks "$floor")
: >"$work/samples"
end=$((start + minutes * 60))
while :; do
  now=$(date +%s)
  echo "$((now - start)) $(anon_kb "$app") $(anon_kb "$floor") $(anon_kb "$agent")" >>"$work/samples"
  [ "$now" -ge "$end" ] && break
  sleep $((end - now < 30 ? end - now : 30))
done
kill -0 "$app" && kill -0 "$floor" || fail "a tray application ended during the soak"
kill -0 "$agent" || fail "the agent ($agent) ended during the soak"
elapsed=$(($(date +%s) - start))
app_cpu=$(($(cpu_ticks "$app") - app_cpu0))
floor_cpu=$(($(cpu_ticks "$floor") - floor_cpu0))
agent_cpu=$(($(cpu_ticks "$agent") - agent_cpu0))

# Columns: seconds, kB of one program, in the samples file.
report() {
  local name=$1 column=$2 ticks=$3
  awk -v name="$name" -v c="$column" -v ticks="$ticks" -v hz="$hz" -v secs="$elapsed" '
    { n++; x = $1; y = $c; sx += x; sy += y; sxx += x * x; sxy += x * y
      if (n == 1) first = y; last = y }
    END {
      slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0  # kB per second
      printf "%-10s anonymous memory %7.1f MB -> %7.1f MB, growth %6.2f MB/hour, CPU %6.1f ms per idle minute\n",
             name, first / 1024, last / 1024, slope * 3600 / 1024, ticks * 1000 / hz / (secs / 60)
    }' "$work/samples"
}
echo "idle soak of $((elapsed / 60)) minutes ($(($(wc -l <"$work/samples"))) samples):"
report Tollvane 2 "$app_cpu"
report "  agent" 4 "$agent_cpu"
report "bare Qt" 3 "$floor_cpu"
