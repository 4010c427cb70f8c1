#!/usr/bin/env bash
# Measures `tollvane-calendar events` over one calendar week of a generated vdir store,
# beside `khal list` on the same store (whole processes, with hyperfine).
#   calendar-tool/bench/events_bench.sh [build-dir] [events]     defaults: build, 10000
# Prints the figures; leaves nothing behind.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
count=${2:-10000}
tool=$(cd "$build" && pwd)/calendar-tool/tollvane-calendar
[ -x "$tool" ] || { echo "no $tool: build first (scripts/build.sh)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_store.py" "$work/store" "$count"

export TZ=Europe/Berlin LANG=C.UTF-8 HOME=$work
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data TOLLVANE_CALENDAR_DIR=$work/store
mkdir -p "$XDG_CONFIG_HOME/tollvane" "$XDG_CONFIG_HOME/khal" "$XDG_DATA_HOME"
echo "events = granted" > "$XDG_CONFIG_HOME/tollvane/calendar-access"
cat > "$XDG_CONFIG_HOME/khal/config" <<CONF
[calendars]
[[calendar]]
path = $work/store/calendar
[[work]]
path = $work/store/work
[locale]
timeformat = %H:%M
dateformat = %Y-%m-%d
longdateformat = %Y-%m-%d
datetimeformat = %Y-%m-%d %H:%M
longdatetimeformat = %Y-%m-%d %H:%M
local_timezone = Europe/Berlin
default_timezone = Europe/Berlin
[sqlite]
path = $work/khal.db
CONF

ours=("$tool" events 2024-05-06T00:00 2024-05-13T00:00)
khal=(khal list --format "{start} {end} {title}" 2024-05-06 7d)

files=$(find "$work/store" -name '*.ics' | wc -l)
listed=$("${ours[@]}" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
# khal's first run fills its cache from every file; later runs read the cache.
start=$(date +%s.%N)
khal_lines=$("${khal[@]}" | grep -vc '^[A-Z][a-z]*, \|^Today\|^Tomorrow' || true)
khal_first=$(echo "$(date +%s.%N) - $start" | bc)

echo "store: $files items; week 2024-05-06: tollvane-calendar lists $listed events," \
     "khal $khal_lines lines"
echo "khal's first run (fills its cache): ${khal_first}s"
hyperfine --shell=none --warmup 3 --runs 20 --style basic \
  --export-json "$work/result.json" \
  -n "tollvane-calendar events (one week)" "${ours[*]}" \
  -n "khal list (one week, cache warm)" "$(printf '%q ' "${khal[@]}")" >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(f'{"command":40} {"mean":>9} {"σ":>8} {"min":>9} {"max":>9}')
for r in results:
    print(f'{r["command"]:40} {r["mean"]*1000:8.1f}ms {r["stddev"]*1000:7.1f}ms '
          f'{r["min"]*1000:8.1f}ms {r["max"]*1000:8.1f}ms')
PY
