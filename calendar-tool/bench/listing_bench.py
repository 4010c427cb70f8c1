#!/usr/bin/env python3
"""Measures tollvane-calendar's listings beside khal and todoman on generated stores.

    listing_bench.py <tollvane-calendar> [--stores DIR] [--sizes 1000,10000,100000]
                     [--baseline OTHER-BUILD] [--runs N]

For each store size: `events` over one day, one week and one year, and `reminders`, each as a
first run (no listing index yet) and a warm run, measured in one hyperfine run beside `khal
list` with its cache filled (todoman list for reminders), so the ratios hold however busy the
machine is; peak RSS from /usr/bin/time. `--baseline` adds another build of the tool to each
comparison. Stores, khal's and todoman's caches are kept under --stores (default: a temporary
directory) and reused by later runs: generating the 100k store and khal's first pass over it
take minutes.
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RANGES = {  # name: (our start, our end, khal's start and span)
    "day": ("2024-05-08T00:00", "2024-05-09T00:00", ("2024-05-08", "1d")),
    "week": ("2024-05-06T00:00", "2024-05-13T00:00", ("2024-05-06", "7d")),
    "year": ("2024-01-01T00:00", "2025-01-01T00:00", ("2024-01-01", "366d")),
}
COLLECTIONS = ("calendar", "family", "holidays", "reminders", "work")


class Store:
    def __init__(self, base, size):
        self.dir = os.path.join(base, f"store-{size}")
        self.root = os.path.join(self.dir, "calendars")
        self.cache = os.path.join(self.dir, "cache")
        config = os.path.join(self.dir, "config")
        self.env = dict(os.environ, TZ="Europe/Berlin", LANG="C.UTF-8", HOME=self.dir,
                        XDG_CONFIG_HOME=config, XDG_CACHE_HOME=self.cache,
                        XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        TOLLVANE_CALENDAR_DIR=self.root, TOLLVANE_CALENDAR_STORE="vdir")
        if not os.path.isdir(self.root):
            print(f"generating {size} items in {self.root}", file=sys.stderr)
            subprocess.run([sys.executable, os.path.join(HERE, "make_store.py"),
                            self.root, str(size)], check=True)
        os.makedirs(os.path.join(config, "tollvane"), exist_ok=True)
        os.makedirs(os.path.join(config, "khal"), exist_ok=True)
        os.makedirs(os.path.join(config, "todoman"), exist_ok=True)
        with open(os.path.join(config, "tollvane", "calendar-access"), "w") as f:
            f.write("events = granted\nreminders = granted\n")
        with open(os.path.join(config, "khal", "config"), "w") as f:
            f.write("[calendars]\n")
            for name in COLLECTIONS:
                f.write(f"[[{name}]]\npath = {self.root}/{name}\n")
            f.write("[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                    "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%d %H:%M\n"
                    "longdatetimeformat = %Y-%m-%d %H:%M\nlocal_timezone = Europe/Berlin\n"
                    "default_timezone = Europe/Berlin\n"
                    f"[sqlite]\npath = {self.dir}/khal.db\n")
        with open(os.path.join(config, "todoman", "config.py"), "w") as f:
            f.write(f'path = "{self.root}/*"\ndate_format = "%Y-%m-%d"\ntime_format = "%H:%M"\n'
                    f'cache_path = "{self.dir}/todoman.sqlite3"\n')

    def fill_peer_caches(self):
        """khal's and todoman's first runs fill their caches from every file."""
        for name, command in (("khal", ["khal", "list", "2024-05-06", "1d"]),
                              ("todoman", ["todoman", "--porcelain", "list"])):
            marker = os.path.join(self.dir, f".{name}-filled")
            if os.path.exists(marker):
                continue
            print(f"{name}: first run over {self.root} (fills its cache)", file=sys.stderr)
            subprocess.run(command, env=self.env, stdout=subprocess.DEVNULL, check=True)
            open(marker, "w").close()

    def forget_index(self):
        return f"rm -rf {shlex.quote(os.path.join(self.cache, 'tollvane'))}"


def peak_rss_mb(command, env):
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.strip().splitlines()[-1]) / 1024


def compare(store, entries, runs):
    """entries: (label, argv, prepare or None). Returns {label: (median s, min s)}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as result:
        command = ["hyperfine", "--shell=none", "--style", "none", "--warmup", "1",
                   "--min-runs", str(runs), "--max-runs", str(runs),
                   "--export-json", result.name]
        for label, argv, prepare in entries:
            if prepare:
                command += ["--prepare", prepare]
            else:
                command += ["--prepare", "true"]
            command += ["-n", label, shlex.join(argv)]
        subprocess.run(command, env=store.env, check=True, stdout=subprocess.DEVNULL)
        return {r["command"]: (r["median"], r["min"]) for r in json.load(result)["results"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--stores")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    for needed in ("hyperfine", "khal", "todoman", "/usr/bin/time"):
        if shutil.which(needed) is None:
            sys.exit(f"{needed} is not installed (scripts/packages.txt lists it)")
    base = args.stores or tempfile.mkdtemp(prefix="tollvane-bench-")
    load = os.getloadavg()

    rows = []
    for size in (int(s) for s in args.sizes.split(",")):
        store = Store(base, size)
        store.fill_peer_caches()
        cases = [(name, [tool, "events", start, end], ["khal", "list", "--format",
                  "{start} {end} {title}", *khal]) for name, (start, end, khal) in RANGES.items()]
        cases.append(("reminders", [tool, "reminders"], ["todoman", "--porcelain", "list"]))
        for name, ours, peer in cases:
            peer_name = "todoman" if name == "reminders" else "khal"
            entries = [("first", ours, store.forget_index()), ("warm", ours, None),
                       (peer_name, peer, None)]
            if args.baseline:
                entries.append(("baseline", [os.path.abspath(args.baseline), *ours[1:]], None))
            subprocess.run(ours, env=store.env, stdout=subprocess.DEVNULL, check=True)
            times = compare(store, entries, args.runs)
            subprocess.run(ours, env=store.env, stdout=subprocess.DEVNULL, check=True)
            rss = {"warm": peak_rss_mb(ours, store.env), peer_name: peak_rss_mb(peer, store.env)}
            subprocess.run(store.forget_index(), shell=True, check=True)
            rss["first"] = peak_rss_mb(ours, store.env)
            if args.baseline:
                rss["baseline"] = peak_rss_mb([os.path.abspath(args.baseline), *ours[1:]],
                                              store.env)
            rows.append((size, name, peer_name, times, rss))
            print(f"{size} {name}: " + ", ".join(
                f"{k} {v[0] * 1000:.0f} ms" for k, v in times.items()), file=sys.stderr)

    header = ("| store | range | first run | warm | peer (warm cache) | peer/first | peer/warm |"
              + (" today's scan |" if args.baseline else ""))
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for size, name, peer_name, times, rss in rows:
        ms = lambda key: f"{times[key][0] * 1000:.0f} ms, {rss[key]:.0f} MB"
        line = (f"| {size // 1000}k | {name} | {ms('first')} | {ms('warm')} | "
                f"{peer_name} {ms(peer_name)} | {times[peer_name][0] / times['first'][0]:.1f} | "
                f"{times[peer_name][0] / times['warm'][0]:.1f} |")
        if args.baseline:
            line += f" {ms('baseline')} |"
        print(line)
    print(f"(medians of {args.runs} runs; load average {load[0]:.1f} before, "
          f"{os.getloadavg()[0]:.1f} after, {os.cpu_count()} cores)")
    if not args.stores:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
