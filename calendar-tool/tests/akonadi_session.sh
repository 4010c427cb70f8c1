#!/usr/bin/env bash
# Runs a command against a private Akonadi server:
#
#   akonadi_session.sh [--keep] COMMAND [ARG...]
#
# A fresh private session bus (dbus-run-session) and private HOME, XDG_CONFIG_HOME,
# XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR, all under one temporary directory, with
# Akonadi on its SQLite driver. The environment is set before the bus starts: services the bus
# activates (akonadi_control, kwalletd) take the bus's environment, not the caller's.
#
# The server is started with akonadictl and the command runs once both the control process
# and the server own their bus names. Calendars are made by the command itself (see
# akonadi_support.py). Afterwards the server is stopped and the session waits until nothing
# of it is left. The command sees AKONADI_SESSION_ROOT (the temporary directory); --keep
# leaves that directory. Exit status: the command's.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"

if [ "${AKONADI_SESSION_INSIDE:-}" = 1 ]; then
  # Inside the private bus: start the server, run the command, stop the server.
  log="$AKONADI_SESSION_ROOT/akonadi.log"
  akonadictl start >>"$log" 2>&1 &
  bus_has() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
  }
  for _ in $(seq 1 600); do
    bus_has org.freedesktop.Akonadi.Control && bus_has org.freedesktop.Akonadi && break
    sleep 0.05
  done
  if ! bus_has org.freedesktop.Akonadi; then
    echo "akonadi_session.sh: the Akonadi server did not start; its log:" >&2
    cat "$log" >&2
    exit 1
  fi
  status=0
  "$@" || status=$?
  akonadictl stop >>"$log" 2>&1 || true
  for _ in $(seq 1 400); do
    bus_has org.freedesktop.Akonadi.Control || break
    sleep 0.05
  done
  exit "$status"
fi

session_root akonadi
mkdir -p "$root/config/akonadi"
printf '[%%General]\nDriver=QSQLITE3\n' >"$root/config/akonadi/akonadiserverrc"

run_env+=(
  QT_QPA_PLATFORM=offscreen
  # No wallet: the resources used here keep no secrets.
  KDE_FORK_SLAVES=1
  AKONADI_SESSION_ROOT="$root"
  AKONADI_SESSION_INSIDE=1
)
keep_variables

# The processes of this session still running: those whose environment names its root.
leftovers() {
  grep -lsaF "AKONADI_SESSION_ROOT=$root" /proc/[0-9]*/environ 2>/dev/null |
    sed 's,^/proc/,,; s,/environ$,,'
}

run_in_session "$0" "$@"
# An agent stuck in its shutdown ends here, by its id.
for _ in $(seq 1 40); do
  [ -z "$(leftovers)" ] && break
  sleep 0.05
done
for pid in $(leftovers); do kill -KILL "$pid" 2>/dev/null || true; done
exit "$status"
