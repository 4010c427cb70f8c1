#!/usr/bin/python3
"""Runs tollvane-calendar as a user would on the item shapes that exports, servers and other
programs write (several values per RDATE, several to-dos or copies of one event per file,
changes to "this and all following", Windows zone names, cancelled events, task lists), on
hostile files that must not stop a run, and on dates at the ends of the years the tool carries.

    cli_item_shapes_test.py <path of tollvane-calendar> [unittest arguments]
"""
import json
import os
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cli_support
from cli_support import BERLIN, TempStore

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
MAKE_STORE = os.path.join(HERE, "..", "bench", "make_store.py")
# A hostile item must not keep a run busy: far longer than any run needs, also under the
# sanitizers, and far shorter than the hangs these files caused.
HANG_GUARD = 60


def sanitized():
    """Whether the tool under test runs with AddressSanitizer, whose shadow memory swells it."""
    return b"libasan" in subprocess.run(["ldd", cli_support.BINARY], capture_output=True).stdout


WEEK = ("2024-05-06T00:00", "2024-05-13T00:00")


def calendar(*components):
    """An item's text: a VCALENDAR holding `components` (texts), with CRLF line ends."""
    text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\n" + "".join(
        c.strip() + "\n" for c in components) + "END:VCALENDAR\n"
    return text.replace("\n", "\r\n")


def vevent(*lines, uid="e1", summary="Meeting"):
    body = [f"UID:{uid}", "DTSTAMP:20240101T000000Z", f"SUMMARY:{summary}", *lines]
    return "BEGIN:VEVENT\n" + "\n".join(body) + "\nEND:VEVENT"


def vtodo(*lines, uid="t1", summary="Task"):
    body = [f"UID:{uid}", "DTSTAMP:20240101T000000Z", f"SUMMARY:{summary}", *lines]
    return "BEGIN:VTODO\n" + "\n".join(body) + "\nEND:VTODO"


class Run(TempStore):
    """A private store with access granted; items are written into collections."""

    def __init__(self, test, env=None):
        super().__init__(test, "tollvane-cli-shapes-", prompt="/bin/false", env=env)
        self.write_config("calendar-access", "events = granted\nreminders = granted\n")
        os.makedirs(self.root)

    def item(self, text, name="item.ics", collection="calendar"):
        os.makedirs(os.path.join(self.root, collection), exist_ok=True)
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(os.path.join(self.root, collection, name), mode) as f:
            f.write(text)

    def events(self, start=WEEK[0], end=WEEK[1], timeout=120):
        done = subprocess.run([cli_support.BINARY, "events", start, end], capture_output=True,
                              env=self.env, timeout=timeout)
        return self.reply(done.returncode, done.stdout, done.stderr)


def listed(records):
    """Records as 'start end [all-day] [recurring] title @location', in listing order."""
    lines = []
    for r in records:
        assert set(r) == {"calendar", "title", "start", "end", "allDay", "location", "recurring"}, r
        flags = ("all-day " if r["allDay"] else "") + ("recurring " if r["recurring"] else "")
        lines.append(f'{r["start"]} {r["end"]} {flags}{r["title"]}' +
                     (f' @{r["location"]}' if r["location"] else ""))
    return lines


# (what, item text, range, records listed). Times in the store's zone, Europe/Berlin.
EVENT_CASES = [
    ("every value of every RDATE",
     calendar(vevent("DTSTART:20240507T090000Z", "DTEND:20240507T100000Z",
                     "RDATE:20240508T090000Z,20240509T090000Z", "RDATE:20240510T090000Z")),
     WEEK,
     ["2024-05-07T11:00 2024-05-07T12:00 recurring Meeting",
      "2024-05-08T11:00 2024-05-08T12:00 recurring Meeting",
      "2024-05-09T11:00 2024-05-09T12:00 recurring Meeting",
      "2024-05-10T11:00 2024-05-10T12:00 recurring Meeting"]),
    ("a DATE list of an all-day series",
     calendar(vevent("DTSTART;VALUE=DATE:20240506", "DTEND;VALUE=DATE:20240507",
                     "RDATE;VALUE=DATE:20240508,20240510")),
     WEEK,
     ["2024-05-06T00:00 2024-05-07T00:00 all-day recurring Meeting",
      "2024-05-08T00:00 2024-05-09T00:00 all-day recurring Meeting",
      "2024-05-10T00:00 2024-05-11T00:00 all-day recurring Meeting"]),
    ("PERIOD values, each with its own end",
     calendar(vevent("DTSTART:20240507T090000Z", "DTEND:20240507T093000Z",
                     "RDATE;VALUE=PERIOD:20240508T090000Z/20240508T120000Z,20240509T090000Z/PT2H")),
     WEEK,
     ["2024-05-07T11:00 2024-05-07T11:30 recurring Meeting",
      "2024-05-08T11:00 2024-05-08T14:00 recurring Meeting",
      "2024-05-09T11:00 2024-05-09T13:00 recurring Meeting"]),
    ("an RDATE after the rule ended, in a zone of its own",
     calendar(vevent("DTSTART:20231230T090000Z", "DTEND:20231230T100000Z",
                     "RRULE:FREQ=DAILY;UNTIL=20240101T000000Z",
                     "RDATE;TZID=America/New_York:20240508T100000")),
     WEEK,
     ["2024-05-08T16:00 2024-05-08T17:00 recurring Meeting"]),
    ("the copy with the highest SEQUENCE is the event",
     calendar(vevent("SEQUENCE:2", "DTSTART:20240507T120000Z", "DTEND:20240507T130000Z",
                     summary="New"),
              vevent("SEQUENCE:1", "DTSTART:20240507T080000Z", "DTEND:20240507T090000Z",
                     summary="Old")),
     WEEK,
     ["2024-05-07T14:00 2024-05-07T15:00 New"]),
    ("equal SEQUENCE: the later DTSTAMP, then the later in the file",
     calendar(vevent("DTSTAMP:20240301T000000Z", "DTSTART:20240507T120000Z", summary="Stamped later",
                     uid="a").replace("DTSTAMP:20240101T000000Z\n", ""),
              vevent("DTSTART:20240507T080000Z", summary="Stamped earlier", uid="a"),
              vevent("DTSTART:20240508T080000Z", summary="First in file", uid="b"),
              vevent("DTSTART:20240508T090000Z", summary="Last in file", uid="b")),
     WEEK,
     ["2024-05-07T14:00 2024-05-07T14:00 Stamped later",
      "2024-05-08T11:00 2024-05-08T11:00 Last in file"]),
    ("among copies of an override, the highest SEQUENCE",
     calendar(vevent("DTSTART:20240506T080000Z", "DTEND:20240506T090000Z", "RRULE:FREQ=DAILY;COUNT=3",
                     summary="Daily"),
              vevent("SEQUENCE:3", "RECURRENCE-ID:20240507T080000Z", "DTSTART:20240507T150000Z",
                     "DTEND:20240507T160000Z", summary="Moved again"),
              vevent("SEQUENCE:1", "RECURRENCE-ID:20240507T080000Z", "DTSTART:20240507T120000Z",
                     "DTEND:20240507T130000Z", summary="Moved")),
     WEEK,
     ["2024-05-06T10:00 2024-05-06T11:00 recurring Daily",
      "2024-05-07T17:00 2024-05-07T18:00 recurring Moved again",
      "2024-05-08T10:00 2024-05-08T11:00 recurring Daily"]),
    ("RANGE=THISANDFUTURE moves its occurrence and every later one",
     calendar(BERLIN,
              vevent("DTSTART;TZID=Europe/Berlin:20240429T090000",
                     "DTEND;TZID=Europe/Berlin:20240429T093000", "RRULE:FREQ=WEEKLY;COUNT=6",
                     summary="Weekly"),
              vevent("RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Berlin:20240513T090000",
                     "DTSTART;TZID=Europe/Berlin:20240514T100000",
                     "DTEND;TZID=Europe/Berlin:20240514T110000", "LOCATION:Room 2",
                     summary="New time")),
     ("2024-05-06T00:00", "2024-06-30T00:00"),
     ["2024-05-06T09:00 2024-05-06T09:30 recurring Weekly",
      "2024-05-14T10:00 2024-05-14T11:00 recurring New time @Room 2",
      "2024-05-21T10:00 2024-05-21T11:00 recurring New time @Room 2",
      "2024-05-28T10:00 2024-05-28T11:00 recurring New time @Room 2",
      "2024-06-04T10:00 2024-06-04T11:00 recurring New time @Room 2"]),
    ("THISANDFUTURE moves occurrences past the end of the rule into the range",
     calendar(vevent("DTSTART:20240401T080000Z", "DTEND:20240401T090000Z",
                     "RRULE:FREQ=DAILY;UNTIL=20240405T080000Z", summary="Daily"),
              # Neither the series nor the override's own time is near the range.
              vevent("RECURRENCE-ID;RANGE=THISANDFUTURE:20240402T080000Z",
                     "DTSTART:20240503T080000Z", "DTEND:20240503T090000Z", summary="Much later")),
     WEEK,
     ["2024-05-06T10:00 2024-05-06T11:00 recurring Much later"]),
    ("Windows zone names without a VTIMEZONE",
     calendar(vevent("DTSTART;TZID=W. Europe Standard Time:20240507T100000",
                     "DTEND;TZID=W. Europe Standard Time:20240507T110000", summary="Berlin"),
              vevent("DTSTART;TZID=\"Eastern Standard Time\":20240507T100000",
                     "DTEND;TZID=\"Eastern Standard Time\":20240507T110000", uid="e2",
                     summary="New York")),
     WEEK,
     ["2024-05-07T10:00 2024-05-07T11:00 Berlin",
      "2024-05-07T16:00 2024-05-07T17:00 New York"]),
    ("a VTIMEZONE in the file wins over the Windows name",
     calendar("BEGIN:VTIMEZONE\nTZID:Eastern Standard Time\nBEGIN:STANDARD\n"
              "DTSTART:16010101T000000\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0000\nEND:STANDARD\n"
              "END:VTIMEZONE",
              vevent("DTSTART;TZID=Eastern Standard Time:20240507T100000",
                     "DTEND;TZID=Eastern Standard Time:20240507T110000")),
     WEEK,
     ["2024-05-07T12:00 2024-05-07T13:00 Meeting"]),
    ("cancelled events are left out, whole or occurrence",
     calendar(vevent("STATUS:CANCELLED", "DTSTART:20240507T080000Z", summary="Cancelled single"),
              vevent("STATUS:CANCELLED", "DTSTART:20240507T080000Z", "RRULE:FREQ=DAILY",
                     uid="e2", summary="Cancelled series"),
              vevent("DTSTART:20240506T080000Z", "RRULE:FREQ=DAILY;COUNT=5", uid="e3",
                     summary="Daily"),
              vevent("RECURRENCE-ID:20240507T080000Z", "STATUS:CANCELLED",
                     "DTSTART:20240507T080000Z", uid="e3", summary="Daily"),
              vevent("RECURRENCE-ID;RANGE=THISANDFUTURE:20240509T080000Z", "STATUS:CANCELLED",
                     "DTSTART:20240509T080000Z", uid="e3", summary="Daily")),
     WEEK,
     ["2024-05-06T10:00 2024-05-06T10:00 recurring Daily",
      "2024-05-08T10:00 2024-05-08T10:00 recurring Daily"]),
]


class ItemShapes(unittest.TestCase):
    def test_events_of_each_shape(self):
        for what, text, span, expected in EVENT_CASES:
            with self.subTest(what):
                run = Run(self)
                run.item(text)
                status, records = run.events(*span)
                self.assertEqual(status, 0, records)
                self.assertEqual(listed(records), expected)

    def test_every_todo_of_a_file_once(self):
        run = Run(self)
        run.item(calendar(
            vtodo("DUE:20240510T090000Z", uid="a", summary="First"),
            vtodo(uid="b", summary="Second"),
            vtodo("STATUS:COMPLETED", uid="c", summary="Done"),
            # An override belongs to its series: no reminder of its own.
            vtodo("RECURRENCE-ID:20240510T090000Z", "DUE:20240511T090000Z", uid="a",
                  summary="First, once moved"),
            # Copies of one to-do: the highest SEQUENCE is the to-do.
            vtodo("SEQUENCE:1", uid="d", summary="Renamed"),
            vtodo(uid="d", summary="Before the rename"),
            vevent("DTSTART:20240507T080000Z")), collection="tasks")
        status, records = run.run("reminders")
        self.assertEqual(status, 0, records)
        self.assertEqual(records, [
            {"title": "First", "list": "tasks", "due": "2024-05-10T11:00"},
            {"title": "Second", "list": "tasks", "due": ""},
            {"title": "Renamed", "list": "tasks", "due": ""},
        ])


class TaskListsAndCalendars(unittest.TestCase):
    """A collection of only to-dos takes no new events, one of only events no new reminders;
    empty ones take both."""

    def store(self, settings=""):
        run = Run(self)
        run.item(calendar(vtodo()), collection="a-tasks")
        run.item(calendar(vevent("DTSTART:20240507T080000Z")), collection="b-events")
        os.makedirs(os.path.join(run.root, "c-empty"))
        run.write_config("calendar.conf", settings)
        return run

    def test_new_items_go_where_they_belong(self):
        event = {"title": "T", "start": "2024-05-07T09:00", "end": "2024-05-07T10:00"}
        cases = [
            ("", "add-event", event, (0, "b-events")),
            ("default-calendar = a-tasks\n", "add-event", event, (0, "b-events")),
            ("", "add-event", dict(event, calendar="a-tasks"),
             (1, {"error": "no writable calendar named a-tasks"})),
            ("", "add-event", dict(event, calendar="c-empty"), (0, "c-empty")),
            ("default-reminder-list = b-events\n", "add-reminder", {"title": "R"},
             (1, {"error": "no default reminder list"})),
            ("", "add-reminder", {"title": "R", "list": "b-events"},
             (1, {"error": "no reminder list named b-events"})),
            ("", "add-reminder", {"title": "R", "list": "a-tasks"}, (0, "a-tasks")),
            ("", "add-reminder", {"title": "R", "list": "c-empty"}, (0, "c-empty")),
        ]
        for settings, command, request, (status, expected) in cases:
            with self.subTest(settings=settings, command=command, request=request):
                run = self.store(settings)
                got_status, reply = run.run(command, stdin=request)
                self.assertEqual(got_status, status, reply)
                if status == 0:
                    self.assertEqual(reply.get("calendar", reply.get("list")), expected)
                    items_before = 0 if expected == "c-empty" else 1
                    self.assertEqual(len(os.listdir(os.path.join(run.root, expected))), items_before + 1)
                else:
                    self.assertEqual(reply, expected)


def secondly_series(count):
    return calendar(*[vevent("DTSTART:20000101T000000Z", "RRULE:FREQ=SECONDLY", uid=f"s{n}",
                             summary=f"Every second {n}") for n in range(count)])


class HostileFiles(unittest.TestCase):
    """Files that once kept a run busy for minutes, or wrote to standard error: each run ends
    in bounded time with one JSON reply, listing what could be read."""

    def test_hostile_items_beside_a_good_one(self):
        wide = ("1900-01-01T00:00", "2100-01-01T00:00")
        long_title = "x" * (20 * 1024 * 1024)
        cases = [
            ("a zone whose rule repeats every minute", "minutely-zone.ics", wide),
            ("libical's own complaint about END before BEGIN", "end-before-begin.ics", WEEK),
            ("a zone whose rule repeats every day from year 1", "daily-zone.ics", wide),
        ]
        for what, fixture, span in cases:
            with self.subTest(what):
                run = Run(self)
                with open(os.path.join(FIXTURES, "hostile", fixture), "rb") as f:
                    run.item(f.read(), name="hostile.ics")
                run.item(calendar(vevent("DTSTART:20240507T080000Z", summary="Good")), name="good.ics")
                status, records = run.events(*span, timeout=HANG_GUARD)
                self.assertEqual(status, 0, records)
                self.assertIn("2024-05-07T10:00 2024-05-07T10:00 Good", listed(records))

        with self.subTest("a title of many megabytes on one folded line"):
            run = Run(self)
            folded = "\n ".join(long_title[i:i + 74] for i in range(0, len(long_title), 74))
            run.item(calendar(vevent("DTSTART:20240507T080000Z", "SUMMARY:" + folded,
                                     "DESCRIPTION:" + long_title)).replace("SUMMARY:Meeting\r\n", ""))
            status, records = run.events(timeout=HANG_GUARD)
            self.assertEqual(status, 0)
            self.assertEqual([len(r["title"]) for r in records], [len(long_title)])

    def test_endless_per_second_series_end_the_run_in_time(self):
        run = Run(self)
        run.item(secondly_series(50))
        status, reply = run.events("1900-01-01T00:00", "2100-01-01T00:00", timeout=HANG_GUARD)
        # Either the earliest 500 occurrences, or an error: never a list cut anywhere else.
        if status == 0:
            self.assertEqual(len(reply), 500)
            self.assertEqual({r["start"] for r in reply}, {"2000-01-01T01:00"})
        else:
            self.assertEqual((status, reply), (1, {"error": "too many occurrences"}))

    def test_a_to_do_due_in_a_hostile_zone(self):
        run = Run(self)
        with open(os.path.join(FIXTURES, "hostile", "minutely-zone-todo.ics"), "rb") as f:
            run.item(f.read(), collection="tasks")
        done = subprocess.run([cli_support.BINARY, "reminders"], capture_output=True, env=run.env,
                              timeout=HANG_GUARD)
        # The zone is left out: its TZID reads as local time.
        self.assertEqual(run.reply(done.returncode, done.stdout, done.stderr),
                         (0, [{"title": "hostile due", "list": "tasks", "due": "2024-05-07T10:00"}]))

    def test_a_run_that_must_stop_early_fails(self):
        # Each series has to be counted from its start, five centuries before the range.
        run = Run(self)
        for n in range(8):
            run.item(calendar(vevent("DTSTART:15000101T080000Z",
                                     "RRULE:FREQ=DAILY;COUNT=200000;BYDAY=MO,TU,WE,TH,FR,SA,SU",
                                     uid=f"c{n}")), name=f"counted-{n}.ics")
        status, reply = run.events("2024-05-06T00:00", "2024-05-07T00:00", timeout=HANG_GUARD)
        self.assertEqual((status, reply), (1, {"error": "too many occurrences"}))

    def test_a_failed_listing_does_not_wait_for_the_reads_queued_behind_it(self):
        # Series that use up the run's occurrence limit before the range, first in store
        # order, ahead of 20,000 items that all overlap the range: once the limit is hit the
        # reply comes at once, not after the queued reads have run.
        # Each ends in 2013, long before the range, after 80,000 occurrences.
        counted = [calendar(vevent("DTSTART:15000101T080000Z",
                                   "RRULE:FREQ=WEEKLY;COUNT=80000;BYDAY=MO,WE,FR",
                                   uid=f"c{n}")) for n in range(14)]
        alone, beside = Run(self), Run(self)
        subprocess.run([sys.executable, MAKE_STORE, beside.root, "20000"], check=True,
                       stdout=subprocess.DEVNULL)
        for run in (alone, beside):
            for n, text in enumerate(counted):
                run.item(text, name=f"counted-{n}.ics", collection="0-series")
        seconds = [float("inf")] * 2  # the quicker of two interleaved runs of each
        for _ in range(2):
            for which, run in enumerate((alone, beside)):
                began = time.monotonic()
                reply = run.events("2022-01-01T00:00", "2026-01-01T00:00", timeout=HANG_GUARD)
                seconds[which] = min(seconds[which], time.monotonic() - began)
                self.assertEqual(reply, (1, {"error": "too many occurrences"}))
        # Generous, so that a busy machine passes: the reply is due within a second of the
        # limit, while the queued reads used to add 8 s and more to the series' few seconds.
        self.assertLess(seconds[1], seconds[0] * 1.5 + 2,
                        f"series alone {seconds[0]:.1f} s, beside the items {seconds[1]:.1f} s")

    def test_big_calendar_titles_are_not_copied_per_occurrence(self):
        run = Run(self)
        run.item(calendar(vevent("DTSTART:20000103T080000Z", "RRULE:FREQ=WEEKLY")))
        with open(os.path.join(run.root, "calendar", "displayname"), "w") as f:
            f.write("T" * 100 * 1024)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            child = subprocess.Popen(
                [cli_support.BINARY, "events", "0001-01-01T00:00", "9999-12-31T23:59"],
                stdout=out, stderr=err, env=run.env)
            guard = threading.Timer(HANG_GUARD, child.kill)
            guard.start()
            _, wait_status, usage = os.wait4(child.pid, 0)
            guard.cancel()
            out.seek(0)
            err.seek(0)
            reply = out.read()
            status, records = run.reply(os.waitstatus_to_exitcode(wait_status), reply, err.read())
        self.assertEqual(status, 0, records)
        self.assertEqual(len(records), 500)
        # Every record carries the title, so the reply itself holds 500 copies; the events
        # behind it must not hold one more each (the sanitizers' own memory hides that).
        if not sanitized():
            self.assertLess(usage.ru_maxrss * 1024, 3 * len(reply))

    def test_replies_carry_only_wire_dates(self):
        run = Run(self)
        run.item(calendar(vevent("DTSTART:99991231T220000Z", "DTEND:99991231T233000Z", summary="Late"),
                          vevent("DTSTART:00000101T000000Z", "DTEND:00010101T120000Z", uid="e2",
                                 summary="Early")))
        status, records = run.events("0001-01-01T00:00", "9999-12-31T23:59")
        self.assertEqual(status, 0, records)
        # Clamped to the first and last minutes that wire dates carry.
        self.assertEqual(listed(records), [
            "0001-01-01T00:00 0001-01-01T12:53 Early",
            "9999-12-31T23:00 9999-12-31T23:59 Late",
        ])


class Writing(unittest.TestCase):
    def store(self, env=None):
        run = Run(self, env=env)
        for name in ("calendar", "reminders"):
            os.makedirs(os.path.join(run.root, name))
        return run

    def item_text(self, run, collection):
        files = [f for f in os.listdir(os.path.join(run.root, collection)) if f.endswith(".ics")]
        self.assertEqual(len(files), 1)
        with open(os.path.join(run.root, collection, files[0])) as f:
            return f.read().replace("\r\n", "\n")

    def test_every_year_is_written_as_asked_or_refused(self):
        cases = [
            # (start, end, lines written or the refusal)
            ("0001-01-01T00:00", "0001-01-01T01:00", "DTSTART;TZID=Europe/Berlin:00010101T000000"),
            ("2031-05-07T10:00", "2031-05-07T11:00", "DTSTART;TZID=Europe/Berlin:20310507T100000"),
            # After 2582 libical no longer knows summer time: written in UTC.
            ("3001-05-07T10:00", "3001-05-07T11:00", "DTSTART:30010507T080000Z"),
            ("9999-12-31T22:00", "9999-12-31T23:59", "DTEND:99991231T225900Z"),
        ]
        for start, end, line in cases:
            with self.subTest(start=start):
                run = self.store()
                status, reply = run.run("add-event", stdin={"title": "T", "start": start, "end": end})
                self.assertEqual(status, 0, reply)
                self.assertIn(line + "\n", self.item_text(run, "calendar"))
                status, records = run.events(start, end)
                self.assertEqual([(r["start"], r["end"]) for r in records], [(start, end)])

        with self.subTest("an all-day event on the last day"):
            run = self.store()
            status, reply = run.run("add-event", stdin={"title": "T", "start": "9999-12-31T00:00",
                                                        "end": "9999-12-31T00:00", "allDay": True})
            self.assertEqual((status, reply),
                             (1, {"error": "The date must lie between the years 0001 and 9999."}))
            self.assertEqual(os.listdir(os.path.join(run.root, "calendar")), [])

    def test_every_year_of_a_due_date(self):
        cases = [
            ("0002-01-01T00:00", "DUE:00020101T000000", "TRIGGER;VALUE=DATE-TIME:00011231T230632Z"),
            ("3001-05-07T10:00", "DUE:30010507T100000", "TRIGGER;VALUE=DATE-TIME:30010507T080000Z"),
            ("9999-12-31T23:59", "DUE:99991231T235900", "TRIGGER;VALUE=DATE-TIME:99991231T225900Z"),
        ]
        for due, due_line, trigger_line in cases:
            with self.subTest(due=due):
                run = self.store()
                status, reply = run.run("add-reminder", stdin={"title": "R", "due": due, "list": "reminders"})
                self.assertEqual(status, 0, reply)
                text = self.item_text(run, "reminders")
                self.assertIn(due_line + "\n", text)
                self.assertIn(trigger_line + "\n", text)
                self.assertEqual(run.run("reminders")[1][0]["due"], due)
        with self.subTest("an alarm before the year 0001 in UTC"):
            run = self.store()
            status, reply = run.run("add-reminder", stdin={"title": "R", "due": "0001-01-01T00:00"})
            self.assertEqual((status, reply),
                             (1, {"error": "The date must lie between the years 0001 and 9999."}))
            self.assertEqual(os.listdir(os.path.join(run.root, "reminders")), [])

    def test_zone_names_of_the_zone_database_variants(self):
        for tz in ("posix/Europe/Berlin", "right/Europe/Berlin", ":/usr/share/zoneinfo/posix/Europe/Berlin",
                   "/usr/share/zoneinfo/right/Europe/Berlin"):
            with self.subTest(tz=tz):
                run = self.store(env={"TZ": tz})
                request = {"title": "T", "start": "2024-05-07T10:00", "end": "2024-05-07T11:00"}
                self.assertEqual(run.run("add-event", stdin=request)[0], 0)
                text = self.item_text(run, "calendar")
                self.assertIn("DTSTART;TZID=Europe/Berlin:20240507T100000\n", text)
                self.assertIn("TZID:Europe/Berlin\n", text)
                status, records = run.events("2024-05-07T00:00", "2024-05-08T00:00")
                # Civil time, whatever the zone counts of leap seconds.
                self.assertEqual([(r["start"], r["end"]) for r in records],
                                 [("2024-05-07T10:00", "2024-05-07T11:00")])

    def test_everything_made_is_private_whatever_the_umask(self):
        run = Run(self)
        os.rmdir(run.root)
        # The default root, the only one made with its parents.
        root = os.path.join(run.base, "new", "tollvane", "calendars")
        config_home = os.path.join(run.base, "fresh-config")
        env = dict(run.env, XDG_DATA_HOME=os.path.join(run.base, "new"), XDG_CONFIG_HOME=config_home,
                   TOLLVANE_CALENDAR_STORE="vdir")
        del env["TOLLVANE_CALENDAR_DIR"]
        prompt = os.path.join(run.base, "yes")
        with open(prompt, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(prompt, 0o755)
        env["TOLLVANE_CALENDAR_PROMPT"] = prompt
        done = subprocess.run([cli_support.BINARY, "add-reminder"], input=b'{"title":"R"}',
                              capture_output=True, env=env, timeout=60, preexec_fn=lambda: os.umask(0))
        self.assertEqual(run.reply(done.returncode, done.stdout, done.stderr), (0, {"list": "Reminders"}))
        made = [os.path.join(run.base, "new"), os.path.join(run.base, "new", "tollvane"), root,
                os.path.join(root, "calendar"), os.path.join(root, "reminders"), config_home,
                os.path.join(config_home, "tollvane")]
        for path in made:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700, path)
        files = [os.path.join(root, "calendar", "displayname"), os.path.join(root, "reminders", "displayname"),
                 os.path.join(config_home, "tollvane", "calendar-access")]
        files += [os.path.join(root, "reminders", f) for f in os.listdir(os.path.join(root, "reminders"))]
        for path in files:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)


if __name__ == "__main__":
    cli_support.main()
