#!/usr/bin/python3
"""Runs tollvane-calendar as a user would: the command line, exit statuses and error replies,
access consent, and `events` on fixture stores.

    cli_events_test.py <path of tollvane-calendar> [unittest arguments]
"""
import datetime
import fcntl
import json
import os
import shutil
import subprocess
import sys
import termios
import unittest

import cli_support
from cli_support import TempStore, write_khal_config

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "events-store")
WEEK = ("2024-05-06T00:00", "2024-05-13T00:00")


class Run(TempStore):
    """A temporary store root and configuration home; the store is the fixture's copy."""

    def __init__(self, test, access="granted", fixture=True, default_root=False):
        super().__init__(test, "tollvane-cli-events-", prompt="", default_root=default_root)
        if fixture:
            shutil.copytree(FIXTURE, self.root)
        if access is not None:
            self.write_config("calendar-access", f"events = {access}\n")
        self.env["TOLLVANE_CALENDAR_PROMPT"] = self.prompt_script(1)

    def prompt_script(self, status):
        """A prompt program that notes its arguments in `asked` and answers with `status`."""
        path = os.path.join(self.base, f"prompt-{status}")
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "$@" >> "{self.base}/asked"\nexit {status}\n')
        os.chmod(path, 0o755)
        return path

    def asked(self):
        path = os.path.join(self.base, "asked")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def __call__(self, *args, env=None, keep_stdin_open=False):
        """Runs the tool; returns (exit status, the one JSON document it wrote)."""
        if not keep_stdin_open:
            return self.run(*args, env=env)
        with self.start(*args, env=env) as process:
            stdout, stderr = process.stdout.read(), process.stderr.read()
            status = process.wait(timeout=60)
            process.stdin.close()
        return self.reply(status, stdout, stderr)


def summary(records):
    """Records as 'start end title (calendar)' plus the flags, for compact comparisons."""
    lines = []
    for r in records:
        assert set(r) == {"calendar", "title", "start", "end", "allDay", "location", "recurring"}, r
        assert all(v is not None for v in r.values()), r
        flags = ("all-day " if r["allDay"] else "") + ("recurring " if r["recurring"] else "")
        lines.append(f'{r["start"]} {r["end"]} {flags}{r["title"]} @{r["location"]} ({r["calendar"]})')
    return lines


class CommandLine(unittest.TestCase):
    def test_errors_of_the_command_line(self):
        run = Run(self, access="denied")
        cases = [
            ((), "usage"),
            (("Events",), "unknown command"),
            (("event",), "unknown command"),
            (("",), "unknown command"),
            (("events",), "bad dates"),
            (("events", WEEK[0]), "bad dates"),
            (("events", "2024-05-06T00:00:00", WEEK[1]), "bad dates"),
            (("events", WEEK[0], "2024-05-13 00:00"), "bad dates"),
            (("events", "2024-02-30T00:00", WEEK[1]), "bad dates"),
            (("events", "2024-05-06T00:00\u0301", WEEK[1]), "bad dates"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (1, {"error": error}))
        self.assertEqual(run.asked(), [], "bad dates are answered before access is asked for")

    def test_compact_output(self):
        status, _ = Run(self)("events", *WEEK)
        self.assertEqual(status, 0)
        out = subprocess.run([cli_support.BINARY], capture_output=True, env={}).stdout
        self.assertEqual(out, b'{"error":"usage"}\n')

    def test_events_never_reads_standard_input(self):
        status, records = Run(self)("events", *WEEK, keep_stdin_open=True)
        self.assertEqual(status, 0)
        self.assertEqual(len(records), 5)


class Consent(unittest.TestCase):
    def test_recorded_decisions_answer_without_asking(self):
        for access, expected in (("denied", (3, {"error": "denied"})),
                                 ("restricted", (3, {"error": "denied"}))):
            with self.subTest(access=access):
                run = Run(self, access=access)
                self.assertEqual(run("events", *WEEK), expected)
                self.assertEqual(run.asked(), [])
        run = Run(self, access="granted")
        self.assertEqual(run("events", *WEEK)[0], 0)
        self.assertEqual(run.asked(), [])

    def test_the_prompt_decides_and_its_answer_is_recorded(self):
        for access in (None, "write-only", "someday"):
            for answer, status, recorded in ((0, 0, "granted"), (1, 3, "denied")):
                with self.subTest(access=access, answer=answer):
                    run = Run(self, access=access)
                    result = run("events", *WEEK, env={"TOLLVANE_CALENDAR_PROMPT": run.prompt_script(answer)})
                    self.assertEqual(result[0], status)
                    if status == 3:
                        self.assertEqual(result[1], {"error": "denied"})
                    self.assertEqual(run.asked(), ["events"])
                    self.assertEqual(run.read_config("calendar-access"), f"events = {recorded}\n")
                    mode = os.stat(os.path.join(run.config, "calendar-access")).st_mode & 0o777
                    self.assertEqual(mode, 0o600)
                    # The next run asks nobody.
                    self.assertEqual(run("events", *WEEK)[0], status)
                    self.assertEqual(len(run.asked()), 1)

    def test_nobody_to_ask_is_no_and_records_nothing(self):
        run = Run(self, access=None)
        env = {"TOLLVANE_CALENDAR_PROMPT": "", "DISPLAY": "", "WAYLAND_DISPLAY": ""}
        # Started without a controlling terminal, so /dev/tty cannot be opened either.
        process = subprocess.run(["setsid", cli_support.BINARY, "events", *WEEK],
                                 capture_output=True, env=dict(run.env, **env),
                                 stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((process.returncode, process.stdout), (3, b'{"error":"denied"}\n'))
        # One line on standard error says why and how to allow access without a question.
        self.assertEqual(process.stderr,
                         b"tollvane-calendar: access to your calendar events not granted: nobody "
                         b"could be asked (no graphical session and no terminal); to allow it, "
                         b'write "events = granted" in ~/config/tollvane/calendar-access or set '
                         b"TOLLVANE_CALENDAR_PROMPT\n")
        self.assertIsNone(run.read_config("calendar-access"))

    def test_the_question_on_the_terminal(self):
        for answer, status, recorded in ((b"y\n", 0, "events = granted\n"),
                                         (b"no\n", 3, "events = denied\n"),
                                         (b"\x04", 3, None)):  # end of input: no answer
            with self.subTest(answer=answer):
                run = Run(self, access=None)
                env = dict(run.env, TOLLVANE_CALENDAR_PROMPT="", DISPLAY="", WAYLAND_DISPLAY="")
                master, slave = os.openpty()
                process = subprocess.Popen(
                    [cli_support.BINARY, "events", *WEEK], stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                    start_new_session=True, pass_fds=(slave,),
                    preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0))
                os.close(slave)
                question = b""
                while b"[y/N]" not in question:
                    question += os.read(master, 1024)
                self.assertIn(b"calendar events", question)
                os.write(master, answer)
                stdout, stderr = process.communicate(timeout=60)
                os.close(master)
                self.assertEqual((process.returncode, stderr), (status, b""))
                self.assertEqual(json.loads(stdout) if status else len(json.loads(stdout)),
                                 {"error": "denied"} if status else 5)
                self.assertEqual(run.read_config("calendar-access"), recorded)

    def test_a_prompt_that_cannot_start_is_no_answer(self):
        run = Run(self, access=None)
        result = run("events", *WEEK, env={"TOLLVANE_CALENDAR_PROMPT": os.path.join(run.base, "missing")})
        self.assertEqual(result, (3, {"error": "denied"}))
        self.assertIsNone(run.read_config("calendar-access"))


class Events(unittest.TestCase):
    def test_a_week_of_the_fixture_store(self):
        run = Run(self)
        # Read-only collections are listed like any other.
        run.write_config("calendar.conf", "read-only = archive\n")
        os.chmod(os.path.join(run.root, "archive"), 0o555)
        self.addCleanup(os.chmod, os.path.join(run.root, "archive"), 0o755)
        status, records = run("events", *WEEK)
        self.assertEqual(status, 0)
        self.assertEqual(summary(records), [
            # The Monday standup moved to 11:00; Wednesday's was cancelled.
            "2024-05-06T11:00 2024-05-06T11:15 recurring Standup (late) @Room 4 (Calendar)",
            "2024-05-07T08:30 2024-05-07T09:00 Breakfast @ (Calendar)",  # floating
            "2024-05-07T12:00 2024-05-07T13:00 Lunch @Canteen (Archive)",  # UTC, read-only list
            "2024-05-09T00:00 2024-05-11T00:00 all-day Long weekend @ (Calendar)",
            # Next Monday's standup moved into this week.
            "2024-05-10T10:00 2024-05-10T10:15 recurring Standup @Room 4 (Calendar)",
        ])

    def test_a_series_in_another_zone_across_daylight_saving_changes(self):
        run = Run(self)
        status, records = run("events", "2024-03-08T00:00", "2024-04-02T00:00")
        self.assertEqual(status, 0)
        starts = [r["start"] for r in records if r["title"] == "Call with New York"]
        # 10:00 in New York is 16:00 in Berlin, 15:00 while only New York is on summer
        # time (10 to 30 March), then 16:00 again.
        self.assertEqual(starts[:4], ["2024-03-08T16:00", "2024-03-09T16:00",
                                      "2024-03-10T15:00", "2024-03-11T15:00"])
        # Berlin changes on 31 March; UNTIL (midnight UTC on 1 April) ends the series.
        self.assertEqual(starts[-2:], ["2024-03-30T15:00", "2024-03-31T16:00"])
        self.assertEqual(len(starts), 24)

    def test_the_same_listing_in_another_zone_and_locale(self):
        run = Run(self)
        status, records = run("events", "2024-05-07T00:00", "2024-05-08T00:00",
                              env={"TZ": "America/New_York", "LC_ALL": "ar_EG.UTF-8", "LANG": "ar_EG.UTF-8"})
        self.assertEqual(status, 0)
        # The range is New York's 7 May, from 06:00 Berlin time: breakfast (floating) is at
        # 08:30 New York time.
        self.assertEqual(summary(records), [
            "2024-05-07T06:00 2024-05-07T07:00 Lunch @Canteen (Archive)",
            "2024-05-07T08:30 2024-05-07T09:00 Breakfast @ (Calendar)",
        ])

    def test_ranges_without_events(self):
        run = Run(self)
        self.assertEqual(run("events", "2030-01-01T00:00", "2030-01-02T00:00"), (0, []))
        self.assertEqual(run("events", WEEK[1], WEEK[0]), (0, []), "an end before the start")

    def test_first_use_creates_the_default_store(self):
        run = Run(self, fixture=False, default_root=True)
        self.assertEqual(run("events", *WEEK), (0, []))
        self.assertEqual(sorted(os.listdir(run.root)), ["calendar", "reminders"])
        self.assertEqual(os.stat(run.root).st_mode & 0o777, 0o700)

    def test_only_the_five_hundred_earliest_are_listed(self):
        run = Run(self, fixture=False)
        os.makedirs(os.path.join(run.root, "calendar"))
        for n in range(501):
            minute = min(n, 499)  # the last two start at the same minute
            with open(os.path.join(run.root, "calendar", f"e{n:03}.ics"), "w") as f:
                f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\n"
                        f"UID:{n}\r\nSUMMARY:Event {n}\r\n"
                        f"DTSTART:202405{7 + minute // 1440:02}T{minute // 60 % 24:02}{minute % 60:02}00\r\n"
                        "END:VEVENT\r\nEND:VCALENDAR\r\n")
        status, records = run("events", *WEEK)
        self.assertEqual(status, 0)
        self.assertEqual(len(records), 500)
        self.assertEqual(records[0]["title"], "Event 0")
        self.assertEqual(records[-1]["title"], "Event 499", "the store's last of equal starts is left out")

    def test_equal_starts_keep_store_order_whichever_item_is_read_first(self):
        # The listing reads items by where they can start: the series of "b" (from May 1st)
        # before the 500 events of "a" (all on May 8th at 09:00), yet at equal starts the
        # store's order decides, with the index or without.
        for index_from in (0, 1 << 30):
            run = Run(self, fixture=False)
            run.write_config("calendar.conf", f"index-from = {index_from}\n")
            for name in ("a", "b"):
                os.makedirs(os.path.join(run.root, name))
            with open(os.path.join(run.root, "b", "series.ics"), "w") as f:
                f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\n"
                        "UID:s\r\nSUMMARY:Series\r\nDTSTART:20240501T090000Z\r\n"
                        "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
            for n in range(500):
                with open(os.path.join(run.root, "a", f"e{n:03}.ics"), "w") as f:
                    f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                            f"BEGIN:VEVENT\r\nUID:{n}\r\nSUMMARY:Event {n}\r\n"
                            "DTSTART:20240508T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
            for run_number in (1, 2):  # the second with the index, when there is one
                status, records = run("events", "2024-05-08T00:00", "2024-05-09T00:00")
                self.assertEqual(status, 0)
                self.assertEqual([r["title"] for r in records],
                                 [f"Event {n}" for n in range(500)], (index_from, run_number))


class AgainstKhal(unittest.TestCase):
    """khal reads the same store: both must list the same occurrences."""

    def khal_and_ours(self, run, first_day, days, start, end):
        """(khal's listing, ours) as sorted 'title|start|end' lines, all-day events by days."""
        write_khal_config(run.config_home, {name: f"{run.root}/{name}"
                                            for name in sorted(os.listdir(run.root))},
                          database=f"{run.base}/khal.db")
        listed = subprocess.run(
            ["khal", "list", "--format", "{title}|{start-long}|{end-long}", first_day, days],
            capture_output=True, text=True, env=run.env, check=True).stdout
        khal = sorted({line for line in listed.splitlines() if "|" in line})

        status, records = run("events", start, end)
        self.assertEqual(status, 0)
        ours = set()
        for r in records:
            start, end = r["start"].replace("T", " "), r["end"].replace("T", " ")
            if r["allDay"]:  # khal shows an all-day event's last day, not the day after
                last = datetime.date.fromisoformat(end[:10]) - datetime.timedelta(days=1)
                start, end = start[:10], last.isoformat()
            ours.add(f'{r["title"]}|{start}|{end}')
        return khal, sorted(ours)

    def test_half_a_year_of_a_generated_store(self):
        if shutil.which("khal") is None:
            self.fail("khal is not installed (scripts/packages.txt lists it)")
        run = Run(self, fixture=False)
        bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")
        subprocess.run([sys.executable, os.path.join(bench, "make_store.py"), run.root, "400"],
                       check=True)
        khal, ours = self.khal_and_ours(run, "2024-01-01", "182d", "2024-01-01T00:00",
                                        "2024-07-01T00:00")
        self.assertGreater(len(khal), 50)
        self.assertEqual(ours, khal)

    def test_several_dates_per_rdate_and_several_to_dos_per_file(self):
        if shutil.which("khal") is None:
            self.fail("khal is not installed (scripts/packages.txt lists it)")
        run = Run(self, fixture=False)
        items = {
            "rdates.ics": [
                "BEGIN:VEVENT", "UID:r1", "DTSTAMP:20240101T000000Z", "SUMMARY:Extra dates",
                "DTSTART:20240506T090000Z", "DTEND:20240506T100000Z",
                "RDATE:20240507T090000Z,20240508T130000Z", "RDATE:20240510T090000Z",
                "END:VEVENT"],
            "rdays.ics": [  # khal takes one event per file
                "BEGIN:VEVENT", "UID:r2", "DTSTAMP:20240101T000000Z", "SUMMARY:Extra days",
                "DTSTART;VALUE=DATE:20240506", "DTEND;VALUE=DATE:20240507",
                "RRULE:FREQ=WEEKLY;COUNT=2", "RDATE;VALUE=DATE:20240508,20240509",
                "END:VEVENT"],
            "tasks-and-event.ics": [
                "BEGIN:VTODO", "UID:t1", "DTSTAMP:20240101T000000Z", "SUMMARY:First task",
                "END:VTODO",
                "BEGIN:VEVENT", "UID:e1", "DTSTAMP:20240101T000000Z", "SUMMARY:Among tasks",
                "DTSTART:20240509T120000Z", "DTEND:20240509T130000Z", "END:VEVENT",
                "BEGIN:VTODO", "UID:t2", "DTSTAMP:20240101T000000Z", "SUMMARY:Second task",
                "DUE:20240510T080000Z", "END:VTODO",
                "BEGIN:VTODO", "UID:t3", "DTSTAMP:20240101T000000Z", "SUMMARY:Done task",
                "STATUS:COMPLETED", "END:VTODO"],
        }
        os.makedirs(os.path.join(run.root, "mixed"))
        for name, lines in items.items():
            with open(os.path.join(run.root, "mixed", name), "w", newline="") as f:
                f.write("\r\n".join(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//t//EN", *lines,
                                      "END:VCALENDAR"]) + "\r\n")
        khal, ours = self.khal_and_ours(run, "2024-05-06", "14d", "2024-05-06T00:00",
                                        "2024-05-20T00:00")
        self.assertEqual(len(khal), 9)
        self.assertEqual(ours, khal)

        run.write_config("calendar-access", "events = granted\nreminders = granted\n")
        status, reminders = run("reminders")
        self.assertEqual((status, reminders), (0, [
            {"title": "First task", "list": "mixed", "due": ""},
            {"title": "Second task", "list": "mixed", "due": "2024-05-10T10:00"},
        ]))

if __name__ == "__main__":
    cli_support.main()
