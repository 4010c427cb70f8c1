#!/usr/bin/env bash
# Runs a command against a private Evolution Data Server:
#
#   eds_session.sh [--keep] COMMAND [ARG...]
#
# A fresh private session bus (dbus-run-session) and private HOME, XDG_CONFIG_HOME,
# XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR, all under one temporary directory.
# EDS starts by D-Bus activation on first use and creates its built-in "Personal" calendar
# and task list there. Before the command runs, these extra sources are defined as EDS
# source files (UID: display name):
#
#   tv-work      "Work"        calendar, local
#   tv-a-work    "Work"        calendar, local (same title as tv-work, before it by UID)
#   tv-archive   "Archive"     calendar, local
#   tv-hidden    "Hidden"      calendar, local, disabled
#   tv-errands   "Errands"     task list, local
#
# EDS's built-in "Birthdays & Anniversaries" calendar is the read-only one (file modes do not
# make a local calendar read-only for root, as on CI).
#
# The command sees EDS_SESSION_ROOT (the temporary directory), and TOLLVANE_CALENDAR_PROMPT and
# TOLLVANE_CALENDAR_STORE when they are set. Everything, including the
# EDS processes, ends with the command (unless --keep, which leaves the directory).
# Exit status: the command's.
set -euo pipefail

keep=0
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--keep] COMMAND [ARG...]" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/tollvane-eds.XXXXXX")
cleanup() { [ "$keep" = 1 ] || rm -rf "$root"; }
trap cleanup EXIT

mkdir -p "$root"/{home,config,data,cache,runtime}
chmod 0700 "$root"/runtime
sources="$root/config/evolution/sources"
mkdir -p "$sources"

# define_source UID NAME EXTENSION ENABLED
define_source() {
  printf '[Data Source]\nDisplayName=%s\nEnabled=%s\nParent=local-stub\n\n[%s]\nBackendName=local\n' \
    "$2" "$4" "$3" >"$sources/$1.source"
}

define_source tv-work Work Calendar true
define_source tv-a-work Work Calendar true
define_source tv-archive Archive Calendar true
define_source tv-hidden Hidden Calendar false
define_source tv-errands Errands "Task List" true

run_env=(
  env -i
  PATH="$PATH"
  LANG=C.UTF-8
  TZ="${TZ:-Europe/Berlin}"
  HOME="$root/home"
  XDG_CONFIG_HOME="$root/config"
  XDG_DATA_HOME="$root/data"
  XDG_CACHE_HOME="$root/cache"
  XDG_RUNTIME_DIR="$root/runtime"
  # No dconf and no GVFS: settings stay in memory, files are plain files.
  GSETTINGS_BACKEND=memory
  GIO_USE_VFS=local
  EDS_SESSION_ROOT="$root"
)
# Keep the build's and test runner's own settings (sanitizers, Python) visible, and the
# tool's access question and store choice.
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS PYTHONPATH PYTHONDONTWRITEBYTECODE TMPDIR \
  TOLLVANE_CALENDAR_PROMPT TOLLVANE_CALENDAR_STORE; do
  [ -n "${!name:-}" ] && run_env+=("$name=${!name}")
done

status=0
"${run_env[@]}" dbus-run-session -- "$@" || status=$?
exit "$status"
