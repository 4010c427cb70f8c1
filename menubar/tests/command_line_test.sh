#!/usr/bin/env bash
# The built Tollvane's command line: --help and --version answer on standard output and exit
# 0, an unknown option gives the usage on standard error and status 2, and without a display
# one line says so and the status is 1. None of them touches the tray, the data directory or
# the login item.
#   command_line_test.sh <Tollvane executable>
set -euo pipefail
tollvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TOLLVANE_HOME="$work/home" XDG_CONFIG_HOME="$work/config"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check <name> <expected status> <stdout pattern or -> <stderr pattern or -> [env -u ...] args
check() {
  local name=$1 expected=$2 out_pattern=$3 err_pattern=$4
  shift 4
  local status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected"
  if [ "$out_pattern" = - ]; then
    [ ! -s "$work/out" ] || fail "$name: unexpected standard output: $(head -3 "$work/out")"
  else
    grep -qE "$out_pattern" "$work/out" || fail "$name: standard output lacks /$out_pattern/"
  fi
  if [ "$err_pattern" = - ]; then
    [ ! -s "$work/err" ] || fail "$name: unexpected standard error: $(head -3 "$work/err")"
  else
    grep -qE "$err_pattern" "$work/err" || fail "$name: standard error lacks /$err_pattern/"
  fi
  [ ! -e "$work/home" ] || fail "$name: the data directory was made"
  [ ! -e "$work/config" ] || fail "$name: the login item was touched"
}

check "--help" 0 '^Usage: Tollvane' - "$tollvane" --help
grep -q TOLLVANE_HOME "$work/out" || fail "--help does not name TOLLVANE_HOME"
grep -q agent.log "$work/out" || fail "--help does not name the agent's log"
check "-h" 0 '^Usage: Tollvane' - "$tollvane" -h
check "--version" 0 '^Tollvane [0-9]+\.[0-9]+\.[0-9]+$' - "$tollvane" --version
check "unknown option" 2 - "unknown option '--frobnicate'" "$tollvane" --frobnicate
grep -q '^Usage: Tollvane' "$work/err" || fail "unknown option: no usage on standard error"
check "stray argument" 2 - "unexpected argument 'panel'" "$tollvane" panel
check "no display" 1 - '^Tollvane: no X11 or Wayland display' \
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tollvane"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "no display: more than one line: $(cat "$work/err")"
# A display that is named but cannot be reached: Qt would abort; one line and status 1.
check "unreachable display" 1 - '^Tollvane: cannot connect to the X11 or Wayland display' \
  env -u WAYLAND_DISPLAY DISPLAY=:64999 QT_QPA_PLATFORM=xcb "$tollvane"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "unreachable display: more than one line: $(cat "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: help, version, usage errors and missing displays"
