# Sourced by the desktop tests: a private work directory, a private Xvfb display with trayer
# as the system tray, and the helpers the tests share. Sets `work`, `DISPLAY` and `pids`
# (processes ended on exit). Needs the test's own `logs` array for `fail`.

for tool in Xvfb trayer xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Ends the test, showing the tail of each of the test's logs that exists.
fail() {
  echo "FAIL: $*" >&2
  for log in "${logs[@]}"; do
    [ -f "$work/$log" ] && tail -n 40 "$work/$log" | sed "s|^|$log: |" >&2
  done
  exit 1
}

# Waits up to `tries` tenths of a second (default 300: loaded machines start X clients
# slowly) for a command to succeed.
wait_for() {
  local tries=300
  if [ "$1" = -n ]; then tries=$2; shift 2; fi
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# The process ids whose parent is $1 (bash alone: processes may end while we look).
children_of() {
  local status key value
  for status in /proc/[0-9]*/status; do
    { while read -r key value; do
      if [ "$key" = PPid: ]; then
        [ "$value" = "$1" ] && { status=${status#/proc/}; echo "${status%/status}"; }
        break
      fi
    done <"$status"; } 2>/dev/null || true
  done
}

# Lays out a bundle in $2 around a copy of the Tollvane executable $1 whose "runtime" runs
# chaos_agent.py (answering as the file resources/chaos.mode says) instead of the agent.
make_chaos_bundle() {
  mkdir -p "$2/bin" "$2/resources/app/dist"
  cp "$1" "$2/bin/Tollvane"
  local python
  python=$(command -v /usr/bin/python3 || command -v python3)
  printf '#!/bin/sh\nexec %s %s "$(dirname "$0")" "$@"\n' "$python" \
    "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/chaos_agent.py" >"$2/resources/node"
  chmod +x "$2/resources/node"
  echo healthy >"$2/resources/chaos.mode"
}

# A display at a random number: the lowest free number would often be one that another run
# has just given up, whose server may still be removing its socket. A number in use makes
# Xvfb exit at once, and another is tried; -displayfd reports readiness.
for _ in $(seq 20); do
  number=$((1000 + RANDOM % 29000))
  rm -f "$work/display"
  exec 3>"$work/display"
  Xvfb ":$number" -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do
    { [ -s "$work/display" ] || ! kill -0 "$xvfb" 2>/dev/null; } && break
    sleep 0.1
  done
  [ -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null && break
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done
[ -s "$work/display" ] || fail "Xvfb did not start"
pids+=("$xvfb")
export DISPLAY=":$number"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# No session bus: Qt then docks the icon the XEmbed way, into trayer.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
# Whatever the application opens in a browser goes nowhere.
export BROWSER=true

# The test starts its own tray host when it sets TRAY_HOST=none.
[ "${TRAY_HOST:-trayer}" = none ] && return 0
trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
  --SetDockType true --expand true --transparent false --tint 0xdddddd \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for xdotool search --onlyvisible --class trayer || fail "trayer did not show up"
