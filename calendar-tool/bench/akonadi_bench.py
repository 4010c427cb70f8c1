#!/usr/bin/python3
"""Measures `events` over one week on Akonadi beside a minimal KDE client that fetches the
same items and expands them with KDE's calendar library (akonadi_bench_client), in one
hyperfine run per store size so that the ratio holds however busy the machine is. Runs in a
private Akonadi:

    cmake --build build --target tollvane-calendar akonadi_bench_client
    calendar-tool/tests/akonadi_session.sh /usr/bin/python3 calendar-tool/bench/akonadi_bench.py \\
        build/calendar-tool/tollvane-calendar build/calendar-tool/akonadi_bench_client \\
        [--sizes 1000,10000] [--runs N]

Each size is the store of make_store.py, one Akonadi calendar (an iCal file resource) per
collection; the calendars of one size are removed before the next is loaded.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import akonadi_support as akonadi  # noqa: E402

WEEK = ("2024-05-06T00:00", "2024-05-13T00:00")


def load(root):
    started = time.monotonic()
    for name in sorted(os.listdir(root)):
        folder = os.path.join(root, name)
        texts = []
        for item in sorted(os.listdir(folder)):
            if item.endswith(".ics"):
                with open(os.path.join(folder, item), newline="") as f:
                    texts.append(f.read())
        with open(os.path.join(folder, "displayname")) as f:
            title = f.read().strip()
        akonadi.new_calendar(title, *akonadi.one_file(*texts))
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("client")
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    tool, client = os.path.abspath(args.tool), os.path.abspath(args.client)
    with tempfile.TemporaryDirectory(prefix="akonadi-bench-") as base:
        config = os.environ["XDG_CONFIG_HOME"]
        os.makedirs(os.path.join(config, "tollvane"), exist_ok=True)
        with open(os.path.join(config, "tollvane", "calendar-access"), "w") as f:
            f.write("events = granted\nreminders = granted\n")
        env = dict(os.environ, TOLLVANE_CALENDAR_STORE="akonadi", TZ="Europe/Berlin")
        for size in (int(s) for s in args.sizes.split(",")):
            root = os.path.join(base, f"store-{size}")
            subprocess.run([sys.executable, os.path.join(HERE, "make_store.py"), root, str(size)],
                           check=True, stdout=subprocess.DEVNULL)
            akonadi.remove_calendars()
            seconds = load(root)
            ours = json.loads(subprocess.run([tool, "events", *WEEK], env=env, check=True,
                                             capture_output=True).stdout)
            theirs = subprocess.run([client, *WEEK], env=env, check=True, capture_output=True,
                                    text=True).stdout.strip()
            print(f"== {size} items (loaded into Akonadi in {seconds:.1f} s): "
                  f"tool lists {len(ours)} events, the KDE client {theirs} occurrences", flush=True)
            report = os.path.join(base, f"hyperfine-{size}.json")
            subprocess.run(["hyperfine", "--warmup", "2", "--runs", str(args.runs), "--style",
                            "basic", "--export-json", report,
                            "-n", "tollvane-calendar events (week)",
                            " ".join([tool, "events", *WEEK]),
                            "-n", "KDE client (week)", " ".join([client, *WEEK])],
                           env=env, check=True)
            with open(report) as f:
                results = json.load(f)["results"]
            mean = [r["mean"] * 1000 for r in results]
            print(f"   tool {mean[0]:.0f} ms, KDE client {mean[1]:.0f} ms: "
                  f"ratio {mean[0] / mean[1]:.2f}")


if __name__ == "__main__":
    main()
