#!/usr/bin/env bash
# Installs the build with `cmake --install` into prefixes other than the configured one,
# directly and under DESTDIR, and checks what lands there: both programs (`tollvane` a link
# to the bundle's Tollvane; tollvane-calendar's EDS module loads, its consent dialog is beside
# it), the bundle with a runtime that runs, a valid desktop entry whose Exec and TryExec name
# the installed program, the icon, the manual pages (naming the places at the prefix
# installed to) and the documentation; that the README's uninstall command leaves nothing
# below the prefix; and that `--strip` installs programs without symbols or debugging data.
#   install_test.sh <build directory>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The value of `key` in the desktop entry's main group, as the program would see it: for
# Exec, the single quoted argument without its quotes and with `%%` read as `%`.
entry_value() {
  local value
  value=$(sed -n "s/^$2=//p" "$1")
  if [ "$2" = Exec ]; then
    [[ $value == \"*\" ]] || fail "Exec is not one quoted argument: $value"
    value=${value#\"}
    value=${value%\"}
    value=${value//%%/%}
  fi
  printf '%s' "$value"
}

# check_install <DESTDIR> <prefix>
check_install() {
  local destdir=$1 prefix=$2
  local root="$destdir$prefix"
  local bundle="$root/lib/tollvane"
  [ -x "$root/bin/tollvane-calendar" ] || fail "no tollvane-calendar in bin"
  local reply
  reply=$("$root/bin/tollvane-calendar" 2>&1) && fail "tollvane-calendar without a command succeeded"
  [ "$reply" = '{"error":"usage"}' ] || fail "the installed tollvane-calendar replied $reply"
  # Its EDS module is found and loads at this prefix: with EDS chosen and no bus to reach it,
  # the run fails at the connection.
  reply=$(env -i HOME="$work" TOLLVANE_CALENDAR_STORE=eds DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    "$root/bin/tollvane-calendar" reminders 2>&1) || true
  [[ $reply == '{"error":"Evolution Data Server cannot be reached: '* ]] ||
    fail "the installed EDS module: $reply"
  [ -x "$bundle/bin/Tollvane" ] || fail "no bundle executable"
  [ -d "$bundle/resources" ] || fail "no bundle resource directory"
  [ -x "$bundle/resources/node" ] || fail "no Node.js runtime in the bundle"
  "$bundle/resources/node" --version >/dev/null || fail "the bundle's runtime does not run"
  [ -s "$bundle/resources/app/dist/agent.js" ] || fail "no agent in the bundle"
  [ -L "$root/bin/tollvane" ] || fail "bin/tollvane is not a link"
  [ "$(readlink -f "$root/bin/tollvane")" = "$(readlink -f "$bundle/bin/Tollvane")" ] ||
    fail "bin/tollvane does not lead to the bundle's Tollvane"
  [ -s "$root/share/icons/hicolor/scalable/apps/tollvane.svg" ] || fail "no icon"
  [ -x "$root/libexec/tollvane/tollvane-calendar-consent" ] || fail "no consent dialog"
  for page in tollvane-calendar tollvane; do
    gzip -t "$root/share/man/man1/$page.1.gz" 2>/dev/null || fail "no manual page $page(1)"
  done
  # The pages name the installed places, never the configured prefix.
  local page_text
  page_text=$(gzip -dc "$root/share/man/man1/tollvane.1.gz")
  [[ $page_text == *"\"$prefix/lib/tollvane/bin/Tollvane\""* ]] ||
    fail "tollvane(1) does not name the bundle at $prefix"
  page_text=$(gzip -dc "$root/share/man/man1/tollvane-calendar.1.gz")
  [[ $page_text == *"\"$prefix/$libdir/tollvane/tollvane\\-calendar\\-eds.so\""* ]] ||
    fail "tollvane-calendar(1) does not name the EDS module at $prefix"
  if [ "$prefix" != "$configured" ] &&
    gzip -dc "$root"/share/man/man1/*.1.gz | grep -qF "$configured/"; then
    fail "a manual page names the configured prefix $configured"
  fi
  for doc in README.md copyright changelog.gz; do
    [ -s "$root/share/doc/tollvane/$doc" ] || fail "no $doc in share/doc/tollvane"
  done

  local entry="$root/share/applications/tollvane.desktop"
  [ -f "$entry" ] || fail "no desktop entry"
  desktop-file-validate "$entry" || fail "desktop entry does not validate"
  grep -qx 'Icon=tollvane' "$entry" || fail "Icon is not the installed icon"
  local key program
  for key in Exec TryExec; do
    program=$(entry_value "$entry" $key)
    [ "$program" = "$prefix/lib/tollvane/bin/Tollvane" ] ||
      fail "$key names $program, not the bundle at $prefix"
    [ -x "$destdir$program" ] || fail "$key names no installed program"
  done
}

command -v desktop-file-validate >/dev/null || { echo "SKIP: no desktop-file-validate"; exit 77; }
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

# A prefix given at install time, with a space and a percent sign in it.
prefix="$work/install 100%"
[ "$prefix" != "$configured" ] || fail "the prefix is the configured one"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_install "" "$prefix"

# Uninstalling as the README says: the manifest lists every installed file, links included;
# the directories emptied below the prefix go too.
while IFS= read -r file || [ -n "$file" ]; do  # the last line has no line feed
  [ -e "$file" ] || [ -L "$file" ] || fail "the manifest lists a missing file: $file"
done <"$build/install_manifest.txt"
# The README's lines after its `prefix=` line, reading this build's manifest.
command=$(sed -n '/^## Uninstall/,/^## Layout/p' "$here/../../README.md" |
  sed -n '/^    prefix=/,/^$/p' | sed -e 's/^    //' -e '1d')
[ -n "$command" ] || fail "no uninstall command in the README"
command=${command//build\/install_manifest.txt/\"\$manifest\"}
prefix=$prefix manifest=$build/install_manifest.txt bash -euo pipefail -c "$command" ||
  fail "the README's uninstall command failed"
left=$(find "$prefix" -mindepth 1)
[ -z "$left" ] || fail "left after the README's uninstall command: $left"
[ -d "$prefix" ] || fail "the uninstall command removed the prefix itself"

# Staged under DESTDIR, as packagers do: the entries name the final place.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/tollvane >/dev/null
check_install "$work/stage" /opt/tollvane

# --strip: the programs and the module lose their symbol tables and debugging data.
cmake --install "$build" --prefix "$work/stripped" --strip >/dev/null
check_install "" "$work/stripped"
for binary in bin/tollvane-calendar lib/tollvane/bin/Tollvane "$libdir/tollvane/tollvane-calendar-eds.so" \
  libexec/tollvane/tollvane-calendar-consent; do
  sections=$(readelf -SW "$work/stripped/$binary") || fail "readelf $binary"
  if grep -qE ' \.(symtab|debug_info) ' <<<"$sections"; then
    fail "--strip left symbols or debugging data in $binary"
  fi
done
echo PASS
