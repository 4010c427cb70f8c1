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

source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"

session_root eds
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

run_env+=(
  # No dconf and no GVFS: settings stay in memory, files are plain files.
  GSETTINGS_BACKEND=memory
  GIO_USE_VFS=local
  EDS_SESSION_ROOT="$root"
)
# The build's and test runner's own settings, and the tool's access question and store choice.
keep_variables TOLLVANE_CALENDAR_PROMPT TOLLVANE_CALENDAR_STORE

run_in_session "$@"
exit "$status"
