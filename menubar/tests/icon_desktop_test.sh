#!/usr/bin/env bash
# Runs the built Tollvane on a private Xvfb display in a light (#f0f0f0) and a dark (#212121)
# panel of two tray hosts: trayer (XEmbed) and, where installed, gtk-sni-tray-standalone on
# a private session bus (StatusNotifierItem). A scripted agent answers "online" from its first
# poll on. In each panel both icons (offline at launch, online after the first poll) must
# keep at least 3:1 contrast with the panel. Keeps a screenshot of each.
#   icon_desktop_test.sh <Tollvane executable> <artifacts directory>
# With ICON_THEME_DIR set to a data directory holding icons/hicolor (an installed prefix's
# share/), the hosts and Tollvane find the installed symbolic icons there.
set -euo pipefail
tollvane=$1
artifacts=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

command -v import >/dev/null || { echo "SKIP: import is not installed"; exit 77; }
logs=(tollvane.log host.log)
TRAY_HOST=none source "$here/desktop_session.sh"
mkdir -p "$artifacts" -m 700 "$work/home"
make_chaos_bundle "$tollvane" "$work/bundle"
echo online >"$work/bundle/resources/chaos.mode"
echo "icon-test-token" >"$work/home/panel.token"
[ -n "${ICON_THEME_DIR:-}" ] && export XDG_DATA_DIRS="$ICON_THEME_DIR:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

# Starts a host with `panel` as its background; sets `host` (its pid) and `bar` (its window).
start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 120 --height 32 --SetDockType true \
    --expand true --transparent true --alpha 0 --tint "0x$1" >"$work/host.log" 2>&1 &
  host=$!
  wait_for xdotool search --onlyvisible --class trayer || fail "trayer did not show up"
  bar=$(xdotool search --onlyvisible --class trayer | head -n1)
}
start_sni() {
  # The watcher first: the host, started with its own, sometimes loses the race for it.
  status-notifier-watcher >"$work/watcher.log" 2>&1 &
  pids+=($!)
  wait_for sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.ListNames | grep -q org.kde.StatusNotifierWatcher' ||
    fail "no StatusNotifierWatcher on the session bus"
  gtk-sni-tray-standalone --top --end --size 32 --color "#$1" >"$work/host.log" 2>&1 &
  host=$!
  wait_for xdotool search --onlyvisible --name gtk-sni-tray || fail "the SNI tray did not show up"
  bar=$(xdotool search --onlyvisible --name gtk-sni-tray | head -n1)
}

hosts=(trayer)
if command -v gtk-sni-tray-standalone >/dev/null && command -v status-notifier-watcher >/dev/null &&
  command -v dbus-daemon >/dev/null; then
  hosts+=(sni)
else
  echo "note: gtk-sni-tray-standalone, status-notifier-watcher or dbus-daemon missing; XEmbed only"
fi

for kind in "${hosts[@]}"; do
  for panel in f0f0f0 212121; do
    if [ "$kind" = sni ]; then
      { read -r DBUS_SESSION_BUS_ADDRESS; read -r bus; } < <(dbus-daemon --session --fork \
        --print-address=1 --print-pid=1)
      export DBUS_SESSION_BUS_ADDRESS
      pids+=("$bus")
      start_sni "$panel"
    else
      export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
      start_trayer "$panel"
    fi
    TOLLVANE_HOME="$work/home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
      "$work/bundle/bin/Tollvane" >"$work/tollvane.log" 2>&1 &
    app=$!
    pids+=("$app" "$host")
    shot="$artifacts/icon-$kind-$panel.png"
    # The icon is drawn once the host has taken it: the bar is then no longer of one colour.
    drawn() {
      import -window "$bar" "$shot" 2>/dev/null &&
        awk -v s="$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)" \
          'BEGIN { exit !(s > 0.01) }'
    }
    wait_for drawn || fail "$kind: no icon on the #$panel panel"
    sleep 0.5  # let the host finish drawing; the first poll comes 4 s after launch
    import -window "$bar" "$shot"
    online="$artifacts/icon-$kind-$panel-online.png"
    changed() {
      import -window "$bar" "$online" 2>/dev/null &&
        [ "$(compare -metric AE "$shot" "$online" null: 2>&1 || true)" != 0 ]
    }
    wait_for changed || fail "$kind: the icon did not change to online on #$panel"
    sleep 0.5
    import -window "$bar" "$online"
    for image in "$shot" "$online"; do
      ratio=$(python3 "$here/icon_contrast.py" "$image" "$panel")
      echo "$kind panel #$panel: icon contrast $ratio:1 ($image)"
      awk -v r="$ratio" 'BEGIN { exit !(r >= 3) }' || fail "$kind: contrast $ratio in $image"
    done
    kill -TERM "$app"
    wait "$app" || fail "$kind: exit status $? after SIGTERM"
    kill "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
    if [ "$kind" = sni ]; then kill "$bus" 2>/dev/null || true; fi
  done
done
echo "PASS: screenshots in $artifacts"
