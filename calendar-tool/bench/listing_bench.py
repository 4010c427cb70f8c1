#!/usr/bin/env python3
"""Measures tollvane-calendar's listings beside khal and todoman on generated stores.

    listing_bench.py <tollvane-calendar> [--stores DIR] [--sizes 1000,10000,100000]
                     [--baseline OTHER-BUILD] [--runs N] [--cases day,week,year,reminders]
                     [--no-peers] [--floor calendar_stat_floor] [--index-modes]

For each store size: `events` over one day, one week and one year, and `reminders`, each as a
first run (no listing index yet) and a warm run, measured in one hyperfine run beside `khal
list` with its cache filled (todoman list for reminders), so the ratios hold however busy the
machine is; peak RSS from /usr/bin/time. `--baseline` adds another build of the tool to each
comparison (each build with an index of its own). Each line also runs the floor for a warm
listing, calendar_stat_floor (list the store, stat every item file on 8 threads), and prints
the load average before and after it. `--index-modes` adds, for each build, a warm run told
to keep an index whatever the store's size ("index") and one told never to ("no index"), and
prints their ratio. Stores, khal's and todoman's caches are kept under
--stores (default: a temporary directory) and reused by later runs: generating the 100k store
and khal's first pass over it take minutes.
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
        for folder, index_from in ((config, None), (config + "-index", 1),
                                   (config + "-no-index", 1 << 40)):
            os.makedirs(os.path.join(folder, "tollvane"), exist_ok=True)
            with open(os.path.join(folder, "tollvane", "calendar-access"), "w") as f:
                f.write("events = granted\nreminders = granted\n")
            if index_from is not None:
                with open(os.path.join(folder, "tollvane", "calendar.conf"), "w") as f:
                    f.write(f"index-from = {index_from}\n")
        self.config = config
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
    parser.add_argument("--cases", default="day,week,year,reminders",
                        help="which of day, week, year, reminders to measure")
    parser.add_argument("--no-peers", action="store_true",
                        help="leave out khal and todoman (khal's year at 100k takes minutes)")
    parser.add_argument("--index-modes", action="store_true",
                        help="add warm runs with an index whatever the size and without any")
    parser.add_argument("--floor", help="the stat floor program (default: calendar_stat_floor "
                        "beside the tool)")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(tool),
                                                       "calendar_stat_floor"))
    for needed in ("hyperfine", "khal", "todoman", "/usr/bin/time", floor):
        if shutil.which(needed) is None:
            sys.exit(f"{needed} is not installed (scripts/packages.txt lists it, or build "
                     "the calendar_stat_floor target)")
    base = args.stores or tempfile.mkdtemp(prefix="tollvane-bench-")

    rows = []
    for size in (int(s) for s in args.sizes.split(",")):
        store = Store(base, size)
        if not args.no_peers:
            store.fill_peer_caches()
        cases = [(name, ["events", start, end], ["khal", "list", "--format",
                  "{start} {end} {title}", *khal]) for name, (start, end, khal) in RANGES.items()]
        cases.append(("reminders", ["reminders"], ["todoman", "--porcelain", "list"]))
        builds = [("", tool, "cache")]
        if args.baseline:
            builds.append(("base ", os.path.abspath(args.baseline), "cache-baseline"))
        for name, words, peer in cases:
            if name not in args.cases.split(","):
                continue
            peer_name = "todoman" if name == "reminders" else "khal"
            entries = []
            for label, binary, cache in builds:
                # Each build keeps its own index, so that neither finds the other's.
                ours = ["env", f"XDG_CACHE_HOME={os.path.join(store.dir, cache)}", binary, *words]
                forget = f"rm -rf {shlex.quote(os.path.join(store.dir, cache, 'tollvane'))}"
                entries += [(label + "first", ours, forget), (label + "warm", ours, None)]
                if args.index_modes:
                    for mode, suffix in (("index", "-index"), ("no index", "-no-index")):
                        entries.append((label + mode, [
                            "env", f"XDG_CONFIG_HOME={store.config + suffix}",
                            f"XDG_CACHE_HOME={os.path.join(store.dir, cache + suffix)}",
                            binary, *words], None))
            if not args.no_peers:
                entries.append((peer_name, peer, None))
            entries.append(("stat floor", [floor, store.root], None))
            load = os.getloadavg()[0]
            for _, argv, _ in entries:  # fills each build's index
                subprocess.run(argv, env=store.env, stdout=subprocess.DEVNULL, check=True)
            times = compare(store, entries, args.runs)
            rss = {}
            for label, argv, forget in entries:
                if forget:
                    subprocess.run(forget, shell=True, check=True)
                else:
                    subprocess.run(argv, env=store.env, stdout=subprocess.DEVNULL, check=True)
                rss[label] = peak_rss_mb(argv, store.env)
            rows.append((size, name, peer_name, times, rss, (load, os.getloadavg()[0])))
            print(f"{size} {name}: " + ", ".join(
                f"{k} {v[0] * 1000:.0f} ms" for k, v in times.items()), file=sys.stderr)

    labels = [label for label in rows[0][3] if label not in ("khal", "todoman")] if rows else []
    header = ("| store | range | " + " | ".join(labels) +
              ("" if args.no_peers else " | peer (warm cache) | peer/warm") +
              (" | no index/index" if args.index_modes else "") +
              " | warm/floor | load before, after |")
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for size, name, peer_name, times, rss, load in rows:
        ms = lambda key: f"{times[key][0] * 1000:.0f} ms, {rss[key]:.0f} MB"
        cells = [ms(label) for label in labels]
        if not args.no_peers:
            cells += [f"{peer_name} {ms(peer_name)}",
                      f"{times[peer_name][0] / times['warm'][0]:.1f}"]
        if args.index_modes:
            cells.append(f"{times['no index'][0] / times['index'][0]:.2f}")
        cells += [f"{times['warm'][0] / times['stat floor'][0]:.2f}",
                  f"{load[0]:.1f}, {load[1]:.1f}"]
        print(f"| {size // 1000}k | {name} | " + " | ".join(cells) + " |")
    print(f"(medians of {args.runs} runs, one hyperfine run per line, {os.cpu_count()} cores)")
    if not args.stores:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
