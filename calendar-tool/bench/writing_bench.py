#!/usr/bin/env python3
"""Prints how long tollvane-calendar's writing commands and reminder listing take.

    writing_bench.py <path of tollvane-calendar> [reminder count]

Figures: one add-event and one add-reminder run (median of 30, sequential), 100 add-event runs
started together on one calendar (wall time), and one reminders run over a store holding the
given number of reminders (default 2000; one in four completed, half with a due date in a
time zone of their own).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

TODO = """BEGIN:VCALENDAR\r
VERSION:2.0\r
PRODID:-//bench//EN\r
BEGIN:VTODO\r
UID:{uid}\r
DTSTAMP:20240101T000000Z\r
SUMMARY:Task {n}\r
{extra}END:VTODO\r
END:VCALENDAR\r
"""


def main():
    binary = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    with tempfile.TemporaryDirectory(prefix="tollvane-bench-") as base:
        os.makedirs(os.path.join(base, "config", "tollvane"))
        with open(os.path.join(base, "config", "tollvane", "calendar-access"), "w") as f:
            f.write("events = granted\nreminders = granted\n")
        env = {"PATH": "/usr/bin:/bin", "HOME": base, "TZ": "Europe/Berlin",
               "TOLLVANE_CALENDAR_DIR": os.path.join(base, "calendars"),
               "XDG_CONFIG_HOME": os.path.join(base, "config")}

        def run(command, body=b""):
            started = time.perf_counter()
            done = subprocess.run([binary, command], input=body, capture_output=True, env=env)
            elapsed = time.perf_counter() - started
            assert done.returncode == 0, done.stdout
            return elapsed, done.stdout

        event = json.dumps({"title": "Bench", "start": "2024-05-01T09:30",
                            "end": "2024-05-01T10:30", "location": "Room 4"}).encode()
        reminder = json.dumps({"title": "Bench", "due": "2024-05-01T09:30"}).encode()
        run("reminders")  # creates the store
        for command, body in (("add-event", event), ("add-reminder", reminder)):
            times = [run(command, body)[0] for _ in range(30)]
            print(f"{command}: median {statistics.median(times) * 1000:.1f} ms, "
                  f"max {max(times) * 1000:.1f} ms over 30 runs")

        started = time.perf_counter()
        procs = [subprocess.Popen([binary, "add-event"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, env=env) for _ in range(100)]
        for proc in procs:
            proc.stdin.write(event)
            proc.stdin.close()
        assert all(proc.wait() == 0 for proc in procs)
        print(f"100 add-event runs together: {(time.perf_counter() - started) * 1000:.0f} ms")

        lists = os.path.join(base, "calendars")
        for n in range(count):
            extra = ""
            if n % 4 == 0:
                extra += "STATUS:COMPLETED\r\n"
            if n % 2 == 0:
                extra += "DUE;TZID=America/New_York:20240501T093000\r\n"
            collection = ("reminders", "calendar")[n % 2]
            uid = uuid.uuid4()
            with open(os.path.join(lists, collection, f"{uid}.ics"), "w", newline="") as f:
                f.write(TODO.format(uid=uid, n=n, extra=extra))
        times = []
        for _ in range(5):
            elapsed, out = run("reminders")
            times.append(elapsed)
        listed = len(json.loads(out))
        print(f"reminders over {count + 30} items ({listed} listed): "
              f"median {statistics.median(times) * 1000:.0f} ms over 5 runs")


if __name__ == "__main__":
    main()
