#!/usr/bin/env python3
"""Writes a vdir store of N events, as khal and vdirsyncer would keep it, for benchmarks.

    make_store.py <root> [count]

Two collections ("calendar" 70 %, "work" 30 %); events spread over 2022-2025; most are
timed events in Europe/Berlin with their VTIMEZONE, some UTC, some all-day, one in twenty a
weekly or daily series (a few with an exception or a moved occurrence).
"""
import os
import random
import sys
import uuid
from datetime import datetime, timedelta

BERLIN = """BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:DAYLIGHT
DTSTART:19810329T020000
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3
TZNAME:CEST
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
END:DAYLIGHT
BEGIN:STANDARD
DTSTART:19961027T030000
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10
TZNAME:CET
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
END:STANDARD
END:VTIMEZONE
"""


def item(rng, n):
    uid = str(uuid.UUID(int=rng.getrandbits(128)))
    start = datetime(2022, 1, 1) + timedelta(minutes=15 * rng.randrange(4 * 365 * 96))
    minutes = rng.choice([15, 30, 45, 60, 90, 120])
    end = start + timedelta(minutes=minutes)
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//EN"]
    kind = rng.random()
    head = ["BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20240101T000000Z",
            f"SUMMARY:Event {n}", f"LOCATION:Room {n % 40}",
            "DESCRIPTION:Generated for the listing benchmark."]
    if kind < 0.10:  # all-day
        day = start.date()
        body = head + [f"DTSTART;VALUE=DATE:{day:%Y%m%d}",
                       f"DTEND;VALUE=DATE:{day + timedelta(days=rng.choice([1, 1, 2, 3])):%Y%m%d}"]
    elif kind < 0.25:  # UTC
        body = head + [f"DTSTART:{start:%Y%m%dT%H%M%S}Z", f"DTEND:{end:%Y%m%dT%H%M%S}Z"]
    else:
        lines.append(BERLIN.strip())
        body = head + [f"DTSTART;TZID=Europe/Berlin:{start:%Y%m%dT%H%M%S}",
                       f"DTEND;TZID=Europe/Berlin:{end:%Y%m%dT%H%M%S}"]
    overrides = []
    if rng.random() < 0.05 and kind >= 0.10:
        def at(name, when):
            if kind >= 0.25:
                return f"{name};TZID=Europe/Berlin:{when:%Y%m%dT%H%M%S}"
            return f"{name}:{when:%Y%m%dT%H%M%S}Z"
        body.append(rng.choice(["RRULE:FREQ=WEEKLY", "RRULE:FREQ=DAILY;COUNT=30",
                                f"RRULE:FREQ=WEEKLY;UNTIL={start + timedelta(days=200):%Y%m%dT%H%M%S}Z"]))
        body.append(at("EXDATE", start + timedelta(days=7)))
        moved = start + timedelta(days=14)
        overrides = ["BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20240101T000000Z",
                     f"SUMMARY:Event {n} (moved)", at("RECURRENCE-ID", moved),
                     at("DTSTART", moved + timedelta(hours=2)),
                     at("DTEND", moved + timedelta(hours=3)), "END:VEVENT"]
    lines += body + ["END:VEVENT"] + overrides + ["END:VCALENDAR"]
    return uid, "\r\n".join("\r\n".join(l.split("\n")) for l in lines) + "\r\n"


def main():
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(20240506)
    for name, title in (("calendar", "Calendar"), ("work", "Work")):
        os.makedirs(os.path.join(root, name), exist_ok=True)
        with open(os.path.join(root, name, "displayname"), "w") as f:
            f.write(title + "\n")
    for n in range(count):
        uid, text = item(rng, n)
        collection = "calendar" if n % 10 < 7 else "work"
        with open(os.path.join(root, collection, uid + ".ics"), "w", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()
