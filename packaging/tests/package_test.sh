#!/usr/bin/env bash
# Checks the Debian packages as a user gets them, on this machine (needs root; CI runs it on
# a machine of its own): tollvane and, beside it, tollvane-akonadi (the Akonadi module).
# lintian finds no error or warning in either, `apt-get install` installs them,
# the installed tollvane-calendar answers on a private store and asks for access in its own
# dialog (answered on a private display), the installed Tollvane runs
# its agent in a tray until the agent answers, the manual pages and the menu entry are in
# place, tollvane-calendar loads the Akonadi module once installed, and `apt-get remove`
# leaves none of the packages' files behind.
#   package_test.sh <tollvane_<version>_<architecture>.deb>
set -euo pipefail
deb=$(readlink -f "$1")
akonadi_deb=$(dirname "$deb")/$(basename "$deb" | sed 's/^tollvane_/tollvane-akonadi_/')
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
[ -f "$akonadi_deb" ] || fail "no $akonadi_deb beside the main package"
for package in tollvane tollvane-akonadi; do
  dpkg-query -W -f='${db:Status-Status}' $package 2>/dev/null | grep -qx installed &&
    fail "$package is installed already; remove it first"
done

work=$(mktemp -d)
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)
cleanup() {
  for package in tollvane-akonadi tollvane; do
    if dpkg-query -W -f='${db:Status-Status}' $package 2>/dev/null | grep -qx installed; then
      "${apt[@]}" remove $package >/dev/null 2>&1 || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Lintian: every tag is shown; errors and warnings fail the test.
echo "== lintian"
lintian --display-info --fail-on error,warning "$deb" "$akonadi_deb" \
  2> >(grep -v 'running with root privileges' >&2) || fail "lintian reports errors or warnings"

echo "== apt-get install"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
mapfile -t installed < <(dpkg -L tollvane)

echo "== installed files"
for program in tollvane-calendar tollvane; do
  [ "$(command -v $program)" = /usr/bin/$program ] || fail "$program is not in /usr/bin"
done
[ "$(readlink -f /usr/bin/tollvane)" = /usr/lib/tollvane/bin/Tollvane ] ||
  fail "/usr/bin/tollvane does not lead to the bundle"
[ "$(readlink -f /usr/lib/tollvane/resources/node)" = "$(readlink -f /usr/bin/node)" ] ||
  fail "the bundle's runtime is not the system's node"
entry=/usr/share/applications/tollvane.desktop
desktop-file-validate "$entry" || fail "the menu entry does not validate"
grep -qx 'Exec="/usr/lib/tollvane/bin/Tollvane"' "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
grep -qx 'TryExec=/usr/lib/tollvane/bin/Tollvane' "$entry" || fail "no TryExec naming the bundle"
if grep -Eqs '^path-exclude[= ]+/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg leaves manual pages out on this machine (minimal image); man not checked"
else
  for page in tollvane-calendar tollvane; do
    [ "$(man -w $page)" = /usr/share/man/man1/$page.1.gz ] || fail "man $page finds no page"
    [ -n "$(MANWIDTH=80 man $page 2>"$work/man.err")" ] && [ ! -s "$work/man.err" ] ||
      fail "man $page: $(cat "$work/man.err")"
  done
fi

echo "== tollvane-calendar on a private store (the default one, made on first use)"
mkdir -p "$work/config/tollvane"
printf 'events = granted\nreminders = granted\n' >"$work/config/tollvane/calendar-access"
calendar() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" TZ=Europe/Berlin \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    TOLLVANE_CALENDAR_STORE="${TOLLVANE_CALENDAR_STORE:-}" tollvane-calendar "$@"
}
added=$(echo '{"title":"Dentist","start":"2026-12-18T09:30","end":"2026-12-18T10:15"}' |
  calendar add-event) || fail "add-event: $added"
[[ $added == '{"calendar":"Calendar","id":"'*'"}' ]] || fail "add-event replied $added"
listed=$(calendar events 2026-12-14T00:00 2026-12-21T00:00) || fail "events: $listed"
expected='[{"allDay":false,"calendar":"Calendar","end":"2026-12-18T10:15","location":"",'
expected+='"recurring":false,"start":"2026-12-18T09:30","title":"Dentist"}]'
[ "$listed" = "$expected" ] || fail "events replied $listed"
# The EDS module is installed and its libraries are there: chosen with no bus to reach EDS,
# the run fails at the connection.
reply=$(TOLLVANE_CALENDAR_STORE=eds calendar reminders) && fail "EDS without a bus: $reply"
[[ $reply == '{"error":"Evolution Data Server cannot be reached: '* ]] ||
  fail "the installed EDS module: $reply"

echo "== the calendar access question in a graphical session"
[ -x /usr/libexec/tollvane/tollvane-calendar-consent ] ||
  fail "no consent dialog installed"
"$here/../../calendar-tool/tests/consent_dialog_test.sh" /usr/bin/tollvane-calendar ||
  fail "the installed tollvane-calendar's access question"

echo "== tollvane-akonadi"
# Akonadi named with no bus is an error reply, module or not.
reply=$(TOLLVANE_CALENDAR_STORE=akonadi calendar reminders) && fail "Akonadi without a bus: $reply"
[[ $reply == '{"error":"Akonadi cannot be reached: '* ]] || fail "Akonadi without a bus: $reply"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$akonadi_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install of tollvane-akonadi failed"; }
mapfile -t installed_akonadi < <(dpkg -L tollvane-akonadi)
module=$(printf '%s\n' "${installed_akonadi[@]}" | grep '/tollvane-calendar-akonadi\.so$') ||
  fail "tollvane-akonadi holds no module"
ldd "$module" | grep -q 'not found' && fail "the module's libraries are missing: $(ldd "$module")"
# Loading it (as the tool does) resolves every symbol, without starting anything.
python3 -c 'import ctypes, os, sys; ctypes.CDLL(sys.argv[1], os.RTLD_NOW)' "$module" ||
  fail "the module does not load"
"${apt[@]}" remove tollvane-akonadi >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove tollvane-akonadi failed"; }
for path in "${installed_akonadi[@]}"; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then fail "left after removal: $path"; fi
done
[ ! -e /usr/share/doc/tollvane-akonadi ] || fail "left after removal: /usr/share/doc/tollvane-akonadi"
command -v tollvane-calendar >/dev/null || fail "removing tollvane-akonadi removed tollvane"

echo "== Tollvane with its agent in a tray"
"$here/../../menubar/tests/agent_desktop_test.sh" /usr/bin/tollvane ||
  fail "the installed Tollvane did not run its agent"

echo "== apt-get remove"
"${apt[@]}" remove tollvane >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get remove failed"; }
status=$(dpkg-query -W -f='${db:Status-Status}' tollvane 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "package status after removal: $status"
for path in "${installed[@]}"; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then continue; fi  # directories: below
  if [ -e "$path" ] || [ -L "$path" ]; then fail "left after removal: $path"; fi
done
for directory in /usr/lib/tollvane /usr/share/doc/tollvane; do
  [ ! -e "$directory" ] || fail "left after removal: $directory"
done
echo PASS
