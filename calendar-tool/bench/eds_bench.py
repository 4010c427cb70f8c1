#!/usr/bin/python3
"""Measures tollvane-calendar's `events` on Evolution Data Server beside the least a program
can do for the same answer, in one run.

    eds_bench.py <tollvane-calendar> [--events 10000] [--runs 10] [--baseline OTHER-BUILD]

Starts a private EDS session (tests/eds_session.sh) and fills one calendar with the events of
a store from make_store.py (its to-dos left out). Then, in one hyperfine run per range, with
a client holding the calendar open so that EDS keeps it loaded:
- `tollvane-calendar events` over the range;
- the floor: eds_floor.c (compiled here with cc), which connects to every enabled calendar,
  runs the same time-range query and fetches the whole series of each recurring UID it
  answers (get_objects_for_uid);
- the same program with the time-range queries alone.
With --baseline, the other build lists the same records or the run stops.
Needs python3-gi, gir1.2-ecal-2.0, libecal2.0-dev and hyperfine (scripts/packages.txt).
"""
import argparse
import datetime
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION = os.path.join(HERE, "..", "tests", "eds_session.sh")
RANGES = {
    "day": ("2024-05-08T00:00", "2024-05-09T00:00"),
    "week": ("2024-05-06T00:00", "2024-05-13T00:00"),
    "year": ("2024-01-01T00:00", "2025-01-01T00:00"),
}


def in_session():
    """Runs this script again inside a private EDS session unless it already is in one."""
    if os.environ.get("EDS_SESSION_ROOT"):
        return
    os.execv(SESSION, [SESSION, sys.executable, os.path.abspath(__file__), *sys.argv[1:]])


def component_texts(root):
    """The VEVENT blocks and the distinct VTIMEZONE blocks of every item under `root`."""
    events, zones = [], {}
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith(".ics"):
                continue
            with open(os.path.join(directory, name), newline="") as f:
                text = f.read()
            for kind in ("VTIMEZONE", "VEVENT"):
                at = 0
                while (begin := text.find(f"BEGIN:{kind}\r\n", at)) >= 0:
                    end = text.index(f"END:{kind}\r\n", begin) + len(f"END:{kind}\r\n")
                    block = text[begin:end]
                    if kind == "VEVENT":
                        events.append(block)
                    else:
                        zones[block.split("TZID:", 1)[1].split("\r\n", 1)[0]] = block
                    at = end
    return events, zones


def fill(events, zones):
    """A new calendar "Bench" holding `events`; returns its client, which keeps it open."""
    import gi
    gi.require_version("EDataServer", "1.2")
    gi.require_version("ECal", "2.0")
    gi.require_version("ICalGLib", "3.0")
    from gi.repository import ECal, EDataServer, ICalGLib

    registry = EDataServer.SourceRegistry.new_sync(None)
    source = EDataServer.Source.new(None, None)
    source.set_display_name("Bench")
    source.set_parent("local-stub")
    source.get_extension(EDataServer.SOURCE_EXTENSION_CALENDAR).set_backend_name("local")
    registry.commit_source_sync(source, None)
    client = None
    for _ in range(300):  # the factory learns of a new source a little after the commit
        try:
            client = ECal.Client.connect_sync(registry.ref_source(source.get_uid()),
                                              ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None)
            break
        except Exception as error:  # noqa: BLE001 - GLib.Error: "No such source"
            if "No such source" not in str(error):
                raise
            import time
            time.sleep(0.1)
    head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + "".join(zones.values())
    chunk = 500
    for at in range(0, len(events), chunk):
        text = head + "".join(events[at:at + chunk]) + "END:VCALENDAR\r\n"
        client.receive_objects_sync(ICalGLib.Component.new_from_string(text),
                                    ECal.OperationFlags.NONE, None)
    return client


def floor_program(directory):
    binary = os.path.join(directory, "eds_floor")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libecal-2.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-Wno-deprecated-declarations", "-o", binary,
                    os.path.join(HERE, "eds_floor.c"), *flags],
                   check=True)
    return binary


def utc_query_time(wire, slack_days):
    """The widened UTC bound the tool's time-range query uses for a wire date."""
    local = datetime.datetime.strptime(wire, "%Y-%m-%dT%H:%M").astimezone()
    moment = local + datetime.timedelta(days=slack_days)
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def main():
    in_session()
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--events", type=int, default=10000)
    parser.add_argument("--ranges", default="week")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--baseline")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if shutil.which("hyperfine") is None:
        sys.exit("hyperfine is not installed (scripts/packages.txt lists it)")

    with tempfile.TemporaryDirectory(prefix="tollvane-eds-bench-") as base:
        # make_store.py makes one item in ten a to-do; enough items for the events asked.
        items = args.events * 10 // 9 + 1
        subprocess.run([sys.executable, os.path.join(HERE, "make_store.py"),
                        os.path.join(base, "store"), str(items)], check=True)
        events, zones = component_texts(os.path.join(base, "store"))
        series = sum(1 for e in events if "\r\nRRULE:" in e)
        keeper = fill(events, zones)  # noqa: F841 - holds the calendar open
        floor = floor_program(base)
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "tollvane")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "calendar-access"), "w") as f:
            f.write("events = granted\nreminders = granted\n")
        env = dict(os.environ, TOLLVANE_CALENDAR_STORE="eds")
        load = os.getloadavg()
        print(f"{len(events)} events ({series} series) in EDS", file=sys.stderr)

        rows = []
        for name in args.ranges.split(","):
            start, end = RANGES[name]
            ours = [tool, "events", start, end]
            bounds = [utc_query_time(start, -2), utc_query_time(end, 2)]
            listed = json.loads(subprocess.run(ours, env=env, check=True,
                                               capture_output=True).stdout)
            if args.baseline:
                theirs = json.loads(subprocess.run([os.path.abspath(args.baseline), *ours[1:]],
                                                   env=env, check=True,
                                                   capture_output=True).stdout)
                if theirs != listed:
                    sys.exit(f"{name}: the baseline lists other records")
            counts = subprocess.run([floor, *bounds], env=env, check=True, capture_output=True,
                                    text=True).stdout.strip()
            entries = [("tollvane-calendar", ours), ("floor", [floor, *bounds]),
                       ("range query alone", [floor, *bounds, "--range-only"])]
            if args.baseline:
                entries.append(("baseline", [os.path.abspath(args.baseline), *ours[1:]]))
            with tempfile.NamedTemporaryFile(suffix=".json") as result:
                command = ["hyperfine", "--shell=none", "--style", "none", "--warmup", "2",
                           "--min-runs", str(args.runs), "--max-runs", str(args.runs),
                           "--export-json", result.name]
                for label, argv in entries:
                    command += ["-n", label, shlex.join(argv)]
                subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL)
                times = {r["command"]: r["median"] for r in json.load(result)["results"]}
            rows.append((name, len(listed), counts, times))

        header = "| range | rows | tollvane-calendar | floor | tool/floor | range query alone |"
        if args.baseline:
            header += " baseline |"
        print(header)
        print("|" + "---|" * (header.count("|") - 1))
        for name, listed, counts, times in rows:
            ms = lambda key: f"{times[key] * 1000:.0f} ms"
            line = (f"| {name} | {listed} | {ms('tollvane-calendar')} | {ms('floor')} | "
                    f"{times['tollvane-calendar'] / times['floor']:.2f} | "
                    f"{ms('range query alone')} |")
            if args.baseline:
                line += f" {ms('baseline')} |"
            print(line)
            print(f"(floor: {counts})")
        print(f"({len(events)} events, {series} series, in one calendar beside EDS's own; "
              f"medians of {args.runs} runs; load average {load[0]:.1f} before, "
              f"{os.getloadavg()[0]:.1f} after, {os.cpu_count()} cores)")


if __name__ == "__main__":
    main()
