#!/usr/bin/env python3
"""Writes a vdir store of N items, as khal and vdirsyncer would keep it, for benchmarks.

    make_store.py <root> [count]

Five collections; items spread over 2022-2025: one in ten a to-do (a quarter of them
completed, half with a due date), the others events: one in ten all-day, three in ten timed
in Europe/Berlin with its VTIMEZONE, the rest in UTC. One event in twenty is a weekly series
(open-ended, counted or with UNTIL; some with an exception and a moved occurrence). The same
count always gives the same store.
"""
import os
import random
import sys
import uuid
from datetime import datetime, timedelta

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from cli_support import BERLIN  # noqa: E402

COLLECTIONS = (("calendar", "Calendar"), ("work", "Work"), ("family", "Family"),
               ("holidays", "Holidays"), ("reminders", "Reminders"))


def todo(rng, n, uid, start):
    lines = ["BEGIN:VTODO", f"UID:{uid}", "DTSTAMP:20240101T000000Z", f"SUMMARY:Task {n}"]
    if rng.random() < 0.25:
        lines.append("STATUS:COMPLETED")
    else:
        lines.append("STATUS:NEEDS-ACTION")
    if rng.random() < 0.5:
        lines.append(f"DUE:{start:%Y%m%dT%H%M%S}")
    return lines + ["END:VTODO"]


def item(rng, n):
    uid = str(uuid.UUID(int=rng.getrandbits(128)))
    start = datetime(2022, 1, 1) + timedelta(minutes=15 * rng.randrange(4 * 365 * 96))
    end = start + timedelta(minutes=rng.choice([15, 30, 45, 60, 90, 120]))
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//EN"]
    if rng.random() < 0.10:
        return uid, lines + todo(rng, n, uid, start) + ["END:VCALENDAR"], True
    kind = rng.random()
    head = ["BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20240101T000000Z",
            f"SUMMARY:Event {n}", f"LOCATION:Room {n % 40}",
            "DESCRIPTION:Generated for the listing benchmark."]
    if kind < 0.10:  # all-day
        day = start.date()
        body = head + [f"DTSTART;VALUE=DATE:{day:%Y%m%d}",
                       f"DTEND;VALUE=DATE:{day + timedelta(days=rng.choice([1, 1, 2, 3])):%Y%m%d}"]
    elif kind < 0.40:  # zoned
        lines.append(BERLIN.strip())
        body = head + [f"DTSTART;TZID=Europe/Berlin:{start:%Y%m%dT%H%M%S}",
                       f"DTEND;TZID=Europe/Berlin:{end:%Y%m%dT%H%M%S}"]
    else:  # UTC
        body = head + [f"DTSTART:{start:%Y%m%dT%H%M%S}Z", f"DTEND:{end:%Y%m%dT%H%M%S}Z"]

    overrides = []
    if rng.random() < 0.05 and kind >= 0.10:
        def at(name, when):
            if kind < 0.40:
                return f"{name};TZID=Europe/Berlin:{when:%Y%m%dT%H%M%S}"
            return f"{name}:{when:%Y%m%dT%H%M%S}Z"
        body.append(rng.choice(["RRULE:FREQ=WEEKLY", "RRULE:FREQ=WEEKLY;COUNT=30",
                                f"RRULE:FREQ=WEEKLY;UNTIL={start + timedelta(days=200):%Y%m%dT%H%M%S}Z"]))
        if rng.random() < 0.5:
            body.append(at("EXDATE", start + timedelta(days=7)))
            moved = start + timedelta(days=14)
            overrides = ["BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20240101T000000Z",
                         f"SUMMARY:Event {n} (moved)", at("RECURRENCE-ID", moved),
                         at("DTSTART", moved + timedelta(hours=2)),
                         at("DTEND", moved + timedelta(hours=3)), "END:VEVENT"]
    return uid, lines + body + ["END:VEVENT"] + overrides + ["END:VCALENDAR"], False


def main():
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(20240506)
    for name, title in COLLECTIONS:
        os.makedirs(os.path.join(root, name), exist_ok=True)
        with open(os.path.join(root, name, "displayname"), "w") as f:
            f.write(title + "\n")
    for n in range(count):
        uid, lines, is_todo = item(rng, n)
        collection = COLLECTIONS[rng.randrange(len(COLLECTIONS))][0]
        text = "\r\n".join("\r\n".join(line.split("\n")) for line in lines) + "\r\n"
        with open(os.path.join(root, collection, uid + ".ics"), "w", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()
