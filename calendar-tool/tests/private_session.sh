# What the scripts that run a command against a private desktop service (eds_session.sh,
# akonadi_session.sh) share. Each sources this after `set -euo pipefail`, with its own
# arguments still in "$@":
#
#   A leading --keep is taken off the arguments (keep=1); a command must be left.
#   session_root NAME       makes `root`, a new temporary directory tollvane-NAME.XXXXXX with
#                           the private home, config, data, cache and runtime (mode 0700)
#                           directories, removed when the script exits unless --keep; and
#                           starts `run_env`, an `env -i` command giving only PATH, LANG, TZ
#                           (the caller's, else Europe/Berlin), HOME and the XDG directories
#                           there. The script adds its own variables to run_env.
#   keep_variables [NAME...]
#                           adds the build's and test runner's own settings (sanitizers,
#                           Python, TMPDIR) and the named variables to run_env, those set.
#   run_in_session COMMAND [ARG...]
#                           runs the command in run_env on a fresh private session bus
#                           (dbus-run-session) and sets `status` to its exit status. The
#                           environment is set before the bus starts: services the bus
#                           activates take the bus's environment, not the caller's.

keep=0
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--keep] COMMAND [ARG...]" >&2; exit 2; }

session_root() {
  root=$(mktemp -d "${TMPDIR:-/tmp}/tollvane-$1.XXXXXX")
  trap remove_session_root EXIT
  mkdir -p "$root"/{home,config,data,cache,runtime}
  chmod 0700 "$root"/runtime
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
  )
}

remove_session_root() { [ "$keep" = 1 ] || rm -rf "$root"; }

keep_variables() {
  local name
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS PYTHONPATH PYTHONDONTWRITEBYTECODE TMPDIR \
    "$@"; do
    if [ -n "${!name:-}" ]; then run_env+=("$name=${!name}"); fi
  done
}

run_in_session() {
  status=0
  "${run_env[@]}" dbus-run-session -- "$@" || status=$?
}
