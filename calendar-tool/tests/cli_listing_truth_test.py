#!/usr/bin/python3
"""Runs tollvane-calendar as a user would on items that once listed wrongly while the run
looked complete: shapes the item skim misread, a nesting deep enough to overflow libical's
stack, series dropped as too costly although their answer is cheap, local times skipped by a
move to daylight-saving time, and zones with offsets beyond a day.

    cli_listing_truth_test.py <path of tollvane-calendar> [unittest arguments]
"""
import os
import shutil
import time
import unittest

import cli_support
from cli_support import BERLIN, TempStore

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
# A file changed this close to a run is not trusted to the listing index.
SETTLE_SECONDS = 2.2


def lines(*parts, end="\r\n"):
    """Content lines (texts, or lists of texts) joined with `end` after each."""
    flat = []
    for part in parts:
        flat += part if isinstance(part, list) else part.strip("\n").split("\n")
    return "".join(line + end for line in flat)


def calendar(*parts, end="\r\n"):
    return lines("BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", *parts, "END:VCALENDAR",
                 end=end)


def vevent(*properties, uid="e1", summary="Meeting", begin="BEGIN:VEVENT"):
    return [begin, f"UID:{uid}", "DTSTAMP:20240101T000000Z", f"SUMMARY:{summary}", *properties,
            "END:VEVENT"]


def vtodo(*properties, uid="t1", summary="Task", begin="BEGIN:VTODO"):
    return [begin, f"UID:{uid}", "DTSTAMP:20240101T000000Z", f"SUMMARY:{summary}", *properties,
            "END:VTODO"]


IN_WEEK = "DTSTART:20240507T100000Z"

# Items that the skim misread, some found by a fuzzer, and neighbours of theirs. Names are
# file names in one collection; names in LISTED are items that the parser reads.
SKIM_SHAPES = {
    "cr-cr-lf.ics": calendar(vevent(IN_WEEK), end="\r\r\n"),
    "blanks-after-begin.ics": calendar(vevent(IN_WEEK, begin="BEGIN:VEVENT  ")),
    "begin-folded.ics": calendar(vevent(IN_WEEK, begin="BEGIN:VEV\r\n ENT")),
    "begin-semicolon.ics": calendar(vevent(IN_WEEK, begin="BEGIN;VEVENT")),
    "byte-order-mark.ics": "\ufeff" + lines(vevent(IN_WEEK)),
    "byte-order-mark-calendar.ics": "\ufeff" + calendar(vevent(IN_WEEK)),
    "stray-end.ics": lines("END:VTODO", vevent(IN_WEEK)),
    "stray-end-inside.ics": calendar("END:VJOURNAL", vevent(IN_WEEK)),
    "two-starts.ics": calendar(vevent("DTSTART:20240101T090000Z", "DTEND:20241201T090000Z",
                                      "DTSTART:20241130T090000Z")),
    "two-ends.ics": calendar(vevent("DTSTART:20240101T090000Z", "DTEND:20241201T090000Z",
                                    "DTEND:20240102T090000Z")),
    "end-of-another.ics": calendar(vevent(IN_WEEK, "END:VALARM")),
    "nul-after-start.ics": calendar(vevent(IN_WEEK)).replace("END:VEVENT", "\0END:VEVENT"),
    "todo-cr-cr-lf.ics": calendar(vtodo("DUE:20240507T100000Z"), end="\r\r\n"),
    "todo-folded-cr-cr-lf.ics": calendar(vtodo(begin="BEGIN:VT\r\r\n ODO"), end="\r\r\n"),
    "todo-byte-order-mark.ics": "\ufeff" + lines(vtodo(uid="t2")),
    "todo-begin-semicolon.ics": calendar(vtodo(uid="t3", begin="BEGIN;VTODO")),
}
LISTED = set(SKIM_SHAPES) - {"stray-end-inside.ics", "nul-after-start.ics",
                             "todo-folded-cr-cr-lf.ics"}


class Store(TempStore):
    """A private store with access granted, a listing index from the first item on, and a
    cache of its own."""

    def __init__(self, test):
        super().__init__(test, "tollvane-cli-truth-", prompt="/bin/false")
        self.write_config("calendar-access", "events = granted\nreminders = granted\n")
        self.write_config("calendar.conf", "index-from = 0\n")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.base, "cache")
        os.makedirs(self.root)

    def item(self, text, name="item.ics", collection="calendar"):
        os.makedirs(os.path.join(self.root, collection), exist_ok=True)
        with open(os.path.join(self.root, collection, name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())

    def answers(self, requests, env=None):
        return [self.run(*request, env=env) for request in requests]


def starts(records):
    return [(r["start"], r["end"], r["title"]) for r in records]


class SkimAgainstTheParser(unittest.TestCase):
    """With the skim switched off every item is parsed: whatever the store holds, the answer
    with the skim, with or without the listing index, is the same."""

    REQUESTS = [
        ("events", "2024-05-07T00:00", "2024-05-08T00:00"),
        ("events", "2024-05-06T00:00", "2024-05-13T00:00"),
        ("events", "2024-06-10T00:00", "2024-06-11T00:00"),
        ("events", "2023-01-01T00:00", "2026-01-01T00:00"),
        ("events", "1900-01-01T00:00", "2100-01-01T00:00"),
        ("reminders",),
    ]

    def test_fixture_hostile_and_misread_items(self):
        store = Store(self)
        shutil.copytree(os.path.join(FIXTURES, "events-store"), store.root, dirs_exist_ok=True)
        for name in sorted(os.listdir(os.path.join(FIXTURES, "hostile"))):
            with open(os.path.join(FIXTURES, "hostile", name), "rb") as f:
                store.item(f.read(), name=name, collection="hostile")
        for name, text in SKIM_SHAPES.items():
            store.item(text, name=name, collection="shapes")
        time.sleep(SETTLE_SECONDS)  # so that the index records every item

        parsed = store.answers(self.REQUESTS, env={"TOLLVANE_CALENDAR_SKIM": "off"})
        self.assertEqual(parsed[1][0], 0)
        # Every event shape lies in the week; each is listed.
        week = {r["title"] for r in parsed[1][1]}
        self.assertIn("Meeting", week)
        self.assertTrue(any(r["start"] == "2024-01-01T10:00" for r in parsed[3][1]), parsed[3])
        for what, env in [("no index", {"XDG_CACHE_HOME": os.path.join(store.base, "none")}),
                          ("index being made", None), ("index read", None)]:
            with self.subTest(what):
                self.assertEqual(store.answers(self.REQUESTS, env=env), parsed)

    def test_each_misread_item_alone(self):
        for name, text in SKIM_SHAPES.items():
            with self.subTest(name):
                store = Store(self)
                store.item(text, name=name)
                parsed = store.answers(self.REQUESTS[1:2] + self.REQUESTS[-1:],
                                       env={"TOLLVANE_CALENDAR_SKIM": "off"})
                listed = parsed[0][1] if not name.startswith("todo") else parsed[1][1]
                self.assertEqual(len(listed), 1 if name in LISTED else 0, parsed)
                self.assertEqual(store.answers(self.REQUESTS[1:2] + self.REQUESTS[-1:]), parsed)


class DeepNesting(unittest.TestCase):
    def test_a_deeply_nested_item_is_skipped_and_the_others_listed(self):
        for kind, request, expected in [
            ("VEVENT", ("events", "2024-05-06T00:00", "2024-05-13T00:00"),
             [("2024-05-07T12:00", "2024-05-07T12:00", "Good")]),
            ("VTODO", ("reminders",), [{"title": "Good task", "list": "calendar", "due": ""}]),
        ]:
            with self.subTest(kind):
                store = Store(self)
                depth = 300000
                store.item("BEGIN:VCALENDAR\r\n" + f"BEGIN:{kind}\r\nDTSTART:20240507T100000Z\r\n"
                           * depth + f"END:{kind}\r\n" * depth + "END:VCALENDAR\r\n",
                           name="deep.ics")
                store.item(calendar(vevent(IN_WEEK, summary="Good"), vtodo(summary="Good task")),
                           name="good.ics")
                status, reply = store.run(*request)
                self.assertEqual(status, 0, reply)
                self.assertEqual(starts(reply) if kind == "VEVENT" else reply, expected)


def series(start, rule, uid="s1", summary="Series"):
    return vevent(f"DTSTART{start}", f"RRULE:{rule}", uid=uid, summary=summary)


class CheapSeries(unittest.TestCase):
    """Series whose answer is cheap, however long they ran before the range or however many
    periods they hold; times in the store's zone, Europe/Berlin."""

    def test_each_series_lists_its_occurrences(self):
        cases = [  # (what, item, range, first starts listed, how many listed)
            ("every second of Mondays, from a week before",
             calendar(series(":20240429T000000Z", "FREQ=SECONDLY;BYDAY=MO")),
             ("2024-05-06T00:00", "2024-05-13T00:00"),
             ["2024-05-06T02:00", "2024-05-06T02:00"], 500),
            ("every minute of Mondays, from 2021",
             calendar(series(":20210104T000000Z", "FREQ=MINUTELY;BYDAY=MO")),
             ("2024-05-06T00:00", "2024-05-13T00:00"), ["2024-05-06T02:00", "2024-05-06T02:01"],
             500),
            ("every hour of Mondays, from 1990",
             calendar(series(":19900101T003000Z", "FREQ=HOURLY;BYDAY=MO")),
             ("2024-05-06T00:00", "2024-05-13T00:00"), ["2024-05-06T02:30", "2024-05-06T03:30"],
             24),
            ("nine o'clock hourly, from 1900",
             calendar(series(":19000101T090000Z", "FREQ=HOURLY;BYHOUR=9")),
             ("2024-05-06T00:00", "2024-05-13T00:00"), ["2024-05-06T11:00", "2024-05-07T11:00"],
             7),
            ("every fifth hour keeps its phase",
             calendar(series(":20000101T010000Z", "FREQ=HOURLY;INTERVAL=5;BYDAY=TU")),
             ("2024-05-06T00:00", "2024-05-13T00:00"), ["2024-05-07T06:00", "2024-05-07T11:00"],
             4),
            ("every second of the 64th day of the year",
             calendar(series(":20240101T000000Z", "FREQ=SECONDLY;BYYEARDAY=64")),
             ("2024-03-04T00:00", "2024-03-05T00:00"), ["2024-03-04T01:00", "2024-03-04T01:00"],
             500),
            ("a million seconds, asked about the sixth day",
             calendar(series(":20240101T000000Z", "FREQ=SECONDLY;COUNT=1000000")),
             ("2024-01-06T00:00", "2024-01-07T00:00"), ["2024-01-06T00:00", "2024-01-06T00:00"],
             500),
            ("a million days from 2000, asked about 2600",
             calendar(series(":20000101T090000Z", "FREQ=DAILY;COUNT=1000000")),
             ("2600-01-01T00:00", "2600-01-03T00:00"), ["2600-01-01T10:00", "2600-01-02T10:00"],
             2),
            ("a counted series ended before the range",
             calendar(series(":20240101T000000Z", "FREQ=SECONDLY;COUNT=1000000")),
             ("2024-02-01T00:00", "2024-02-02T00:00"), [], 0),
            ("every other week, counted, from 1990",
             calendar(series(";TZID=Europe/Berlin:19900102T090000",
                             "FREQ=WEEKLY;INTERVAL=2;COUNT=100000"), BERLIN),
             ("2024-05-06T00:00", "2024-05-20T00:00"), ["2024-05-07T09:00"], 1),
            ("two endless per-second series in one file, from 2000",
             calendar(series(":20000101T000000Z", "FREQ=SECONDLY", uid="a", summary="A"),
                      series(":20000101T000000Z", "FREQ=SECONDLY", uid="b", summary="B")),
             ("2001-01-01T00:00", "2001-01-02T00:00"), ["2001-01-01T00:00", "2001-01-01T00:00"],
             500),
        ]
        for what, text, span, first, count in cases:
            with self.subTest(what):
                store = Store(self)
                store.item(text)
                status, reply = store.run("events", *span)
                self.assertEqual(status, 0, reply)
                self.assertEqual([r["start"] for r in reply[:len(first)]], first)
                self.assertEqual(len(reply), count)
                self.assertTrue(all(r["recurring"] for r in reply))

    def test_each_of_two_series_in_a_file_is_listed(self):
        store = Store(self)
        store.item(calendar(series(":20000101T000000Z", "FREQ=SECONDLY", uid="a", summary="A"),
                            series(":20000101T000000Z", "FREQ=SECONDLY", uid="b", summary="B")))
        status, reply = store.run("events", "2001-01-01T00:00", "2001-01-01T00:02")
        self.assertEqual(status, 0, reply)
        self.assertEqual({r["title"] for r in reply}, {"A", "B"})
        self.assertEqual(len(reply), 240)


class SkippedLocalTimes(unittest.TestCase):
    """A local time that does not exist, on the night that jumps from 02:00 to 03:00, is read
    with the offset before the jump: 02:30 is 03:30 summer time (store zone Europe/Berlin)."""

    def test_every_path_reads_skipped_times_alike(self):
        night = ("2024-03-31T00:00", "2024-04-01T00:00")
        berlin = ";TZID=Europe/Berlin"
        cases = [  # (what, item, records listed as (start, end))
            ("a single event, zone database",
             calendar(vevent(f"DTSTART{berlin}:20240331T023000", f"DTEND{berlin}:20240331T040000")),
             [("2024-03-31T03:30", "2024-03-31T04:00")]),
            ("a single event, the file's zone",
             calendar(BERLIN, vevent(f"DTSTART{berlin}:20240331T023000")),
             [("2024-03-31T03:30", "2024-03-31T03:30")]),
            ("a floating time",
             calendar(vevent("DTSTART:20240331T023000")),
             [("2024-03-31T03:30", "2024-03-31T03:30")]),
            ("a daily series at 02:15",
             calendar(BERLIN, series(f"{berlin}:20240329T021500", "FREQ=DAILY;COUNT=4")),
             [("2024-03-31T03:15", "2024-03-31T03:15")]),
            ("a weekly series with BY parts at 02:15",
             calendar(series(f"{berlin}:20240310T021500", "FREQ=WEEKLY;BYDAY=SU;COUNT=4")),
             [("2024-03-31T03:15", "2024-03-31T03:15")]),
            ("an override of the skipped occurrence",
             calendar(BERLIN, series(f"{berlin}:20240329T021500", "FREQ=DAILY;COUNT=4"),
                      vevent(f"RECURRENCE-ID{berlin}:20240331T021500",
                             f"DTSTART{berlin}:20240331T100000", uid="s1", summary="Moved")),
             [("2024-03-31T10:00", "2024-03-31T10:00")]),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                store = Store(self)
                store.item(text)
                status, reply = store.run("events", *night)
                self.assertEqual(status, 0, reply)
                self.assertEqual([(r["start"], r["end"]) for r in reply], expected)

    def test_a_due_date_in_the_skipped_hour(self):
        for what, text in [
            ("zone database", calendar(vtodo("DUE;TZID=Europe/Berlin:20240331T023000"))),
            ("the file's zone", calendar(BERLIN, vtodo("DUE;TZID=Europe/Berlin:20240331T023000"))),
        ]:
            with self.subTest(what):
                store = Store(self)
                store.item(text)
                self.assertEqual(store.run("reminders"),
                                 (0, [{"title": "Task", "list": "calendar",
                                       "due": "2024-03-31T03:30"}]))


class ZonesBeyondADay(unittest.TestCase):
    def test_a_zone_with_an_offset_beyond_a_day_is_not_used(self):
        zone = """BEGIN:VTIMEZONE
TZID:Far
BEGIN:STANDARD
DTSTART:19700101T000000
TZOFFSETFROM:+2600
TZOFFSETTO:+2600
END:STANDARD
END:VTIMEZONE"""
        store = Store(self)
        store.item(calendar(zone, vevent("DTSTART;TZID=Far:20240507T100000")))
        store.item(calendar(zone, vtodo("DUE;TZID=Far:20240507T100000")), name="todo.ics")
        # Read as local time, as a TZID that nothing defines, whatever the range.
        for span in [("2024-05-07T00:00", "2024-05-08T00:00"),
                     ("2024-05-06T00:00", "2024-05-13T00:00"),
                     ("1900-01-01T00:00", "2100-01-01T00:00")]:
            with self.subTest(span=span):
                status, reply = store.run("events", *span)
                self.assertEqual((status, [r["start"] for r in reply]), (0, ["2024-05-07T10:00"]))
        self.assertEqual(store.run("reminders"),
                         (0, [{"title": "Task", "list": "calendar", "due": "2024-05-07T10:00"}]))


if __name__ == "__main__":
    cli_support.main()
