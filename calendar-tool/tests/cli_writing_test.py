#!/usr/bin/python3
"""Runs tollvane-calendar's add-event, reminders and add-reminder as a user would, on private
temporary stores, and reads what they write back with this tool, khal and todoman.

    cli_writing_test.py <path of tollvane-calendar> [unittest arguments]
"""
import json
import os
import random
import signal
import subprocess
import time
import unittest
import unittest.mock
from datetime import datetime, timezone

import icalendar

import cli_support
from cli_support import ZONE, TempStore, write_khal_config


class Store(TempStore):
    """A temporary store root, configuration home and access record for one test."""

    def __init__(self, test, access="granted", settings=""):
        # Nobody to ask: a run that needs an answer is refused.
        super().__init__(test, "tollvane-cli-", prompt="/bin/false", default_root=True)
        self.env["XDG_CACHE_HOME"] = os.path.join(self.base, "cache")
        if access is not None:
            self.write_config("calendar-access", f"events = {access}\nreminders = {access}\n")
        self.write_config("calendar.conf", settings)
        # The first run creates the root with "calendar" and "reminders".
        self.run("reminders")

    def add_collection(self, name, title=None):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        if title is not None:
            with open(os.path.join(path, "displayname"), "w") as f:
                f.write(title)
        return path

    def write_item(self, collection, name, text):
        with open(os.path.join(self.root, collection, name), "w") as f:
            f.write(text)

    def files(self):
        """Every file below the root except displayname files, as 'collection/name'."""
        found = []
        for collection in sorted(os.listdir(self.root)):
            path = os.path.join(self.root, collection)
            if os.path.isdir(path):
                found += [f"{collection}/{n}" for n in sorted(os.listdir(path)) if n != "displayname"]
        return found

    def parsed_items(self, kind="VEVENT"):
        """Every component of `kind` in the visible items, as another program reads it."""
        found = []
        for path in self.files():
            if path.endswith(".ics") and not os.path.basename(path).startswith("."):
                with open(os.path.join(self.root, path), "rb") as f:
                    found += icalendar.Calendar.from_ical(f.read()).walk(kind)
        return found


EVENT_REQUESTS = [
    {"title": "Dentist", "start": "2024-05-01T09:30", "end": "2024-05-01T10:15",
     "location": "Room 4, second floor", "notes": "Bring the card", "calendar": "WORK"},
    {"title": "Holiday", "start": "2024-05-02T15:00", "end": "2024-05-04T00:00", "allDay": True},
    {"title": "Numbered", "start": "2024-05-05T08:00", "end": "2024-05-05T09:00", "allDay": 1},
    {"title": "Not all day", "start": "2024-05-06T08:00", "end": "2024-05-06T09:00",
     "allDay": "true", "location": ""},
    {"title": "Seconds and zone dropped", "start": "2024-05-07T09:30:45+02:00",
     "end": "2024-05-07T10:00:00Z"},
]


def event(**members):
    request = {"title": "Dentist", "start": "2024-05-01T09:30", "end": "2024-05-01T10:15"}
    request.update(members)
    return {k: v for k, v in request.items() if v is not None}


class StoreTest(unittest.TestCase):
    def store(self, **kwargs):
        return Store(self, **kwargs)


class ErrorRepliesTest(StoreTest):
    """Every error these commands give, with its exit status, and nothing written."""

    def test_errors_and_statuses(self):
        read_only = "read-only = holidays, reminders\n"
        no_defaults = "default-calendar = gone\ndefault-reminder-list = gone\n"
        cases = [
            # (name, command, stdin, store arguments, expected error, status)
            ("event: empty input", "add-event", "", {}, "bad input", 1),
            ("event: not json", "add-event", "title: x", {}, "bad input", 1),
            ("event: array", "add-event", "[1, 2]", {}, "bad input", 1),
            ("event: text", "add-event", '"title"', {}, "bad input", 1),
            ("event: null", "add-event", "null", {}, "bad input", 1),
            ("event: invalid UTF-8", "add-event", b'{"title": "\xff\xfe", "start": "2024-05-01T09:30"}',
             {}, "bad input", 1),
            ("event: empty input refused", "add-event", "", {"access": "denied"}, "denied", 3),
            ("event: good input refused", "add-event", event(), {"access": "denied"}, "denied", 3),
            ("event: restricted", "add-event", event(), {"access": "restricted"}, "denied", 3),
            ("event: nobody to ask", "add-event", event(), {"access": None}, "denied", 3),
            ("event: no title", "add-event", event(title=None), {}, "bad input", 1),
            ("event: no end", "add-event", event(end=None), {}, "bad input", 1),
            ("event: named calendar missing", "add-event", event(calendar="Gym"), {},
             "no writable calendar named Gym", 1),
            ("event: named calendar read-only", "add-event", event(calendar="HOLIDAYS"),
             {"settings": read_only}, "no writable calendar named HOLIDAYS", 1),
            ("event: no calendar at all", "add-event", event(),
             {"settings": no_defaults + "read-only = calendar, reminders, holidays\n"},
             "no writable calendar", 1),
            ("event: end before start", "add-event", event(end="2024-05-01T09:29"), {},
             "The start date must be before the end date.", 1),
            ("event: read-only default", "add-event", event(),
             {"settings": "default-calendar = holidays\n" + read_only},
             "The calendar is read-only.", 1),
            ("reminder: empty input", "add-reminder", "", {}, "bad input", 1),
            ("reminder: object without title", "add-reminder", {"notes": "x"}, {}, "bad input", 1),
            ("reminder: empty input refused", "add-reminder", "", {"access": "denied"}, "denied", 3),
            ("reminder: named list missing", "add-reminder", {"title": "x", "list": "Gym"}, {},
             "no reminder list named Gym", 1),
            ("reminder: no default list", "add-reminder", {"title": "x"}, {"settings": no_defaults},
             "no default reminder list", 1),
            ("reminder: read-only list", "add-reminder", {"title": "x", "list": "holidays"},
             {"settings": read_only}, "The calendar is read-only.", 1),
            ("reminders: refused", "reminders", "", {"access": "denied"}, "denied", 3),
        ]
        for name, command, stdin, store_args, error, status in cases:
            with self.subTest(name):
                store = self.store(**store_args)
                store.add_collection("holidays", "Holidays")
                before = store.files()
                self.assertEqual(store.run(command, stdin=stdin), (status, {"error": error}))
                self.assertEqual(store.files(), before)

    @unittest.skipUnless(subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode
                         == 0, "no user and mount namespaces to mount a small file system in")
    def test_full_disk(self):
        store = self.store()
        collection = os.path.join(store.root, "calendar")
        # In a private mount namespace, a 64 KiB file system over the calendar directory.
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" && "$2" add-event && ls -A "$1"')
        request = json.dumps(event(notes="n" * 300000)).encode()
        done = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", collection,
                               cli_support.BINARY],
                              input=request, capture_output=True, env=store.env, timeout=120)
        reply, _, listing = done.stdout.decode().partition("\n")
        self.assertEqual(json.loads(reply),
                         {"error": "There is not enough disk space to save the item."})
        self.assertEqual(listing, "")  # nothing left, not even the temporary file

    def test_huge_names_that_match_nothing(self):
        store = self.store()
        name = "N" * (1 << 20)
        self.assertEqual(store.run("add-event", stdin=event(calendar=name)),
                         (1, {"error": "no writable calendar named " + name}))
        self.assertEqual(store.run("add-reminder", stdin={"title": "x", "list": name}),
                         (1, {"error": "no reminder list named " + name}))
        self.assertEqual(store.files(), [])

    def test_arguments_after_the_command_are_ignored(self):
        store = self.store()
        status, reply = store.run("add-event", "extra", "--calendar=x", stdin=event())
        self.assertEqual((status, reply["calendar"]), (0, "Calendar"))


class BadMembersTest(StoreTest):
    """Requests with unusable members never crash the tool and never write anything."""

    def test_unusable_members(self):
        huge = "x" * (8 << 20)
        dates = ["", "2024-05-01", "2024-05-01 09:30", "2024-02-30T10:00", "2024-13-01T10:00",
                 "9999-99-99T99:99", "0000-01-01T00:00", "2024-05-01T24:00", "２０２４-05-01T09:30",
                 "2024-05-01T09:3\u0301", "\u202e2024-05-01T09:30", huge, 20240501, 1714548600,
                 True, None, [], {}, ["2024-05-01T09:30"]]
        requests = [event(title=None), event(start=None)]
        for bad in dates:
            requests += [{**event(), "start": bad}, {**event(), "end": bad}]
        for bad in [None, 1, True, [], {}, ["Dentist"]]:
            requests.append({**event(), "title": bad})
        raw = [
            b'{"title": "\\ud800", "start": "2024-05-01T09:30", "end": "2024-05-01T10:15"}',
            b'{"title": "x", "start": "2024-05-01T09:30", "end": "2024-05-01T10:15"',
            b'{"title": "x", "start": "2024-05-01T09:30", "end": "2024-05-01T10:15"}}',
            b'\xef\xbb\xbf\xff{"title": 1}',
            b"{" * 100000,
            b'{"title": "' + b"\xc3" * 1000 + b'"}',
        ]
        store = self.store()
        for request in requests + raw:
            label = request if isinstance(request, bytes) else json.dumps(request)[:120]
            with self.subTest(label[:120]):
                self.assertEqual(store.run("add-event", stdin=request), (1, {"error": "bad input"}))
        for request in [{"title": bad} for bad in [None, 5, [], {}]] + raw:
            with self.subTest(f"reminder {str(request)[:80]}"):
                self.assertEqual(store.run("add-reminder", stdin=request),
                                 (1, {"error": "bad input"}))
        self.assertEqual(store.files(), [])

    def test_odd_but_valid_texts_are_saved_as_given(self):
        store = self.store()
        texts = ["", "x" * (1 << 20), "Zahnarzt 🦷 e\u0301 \u202eRTL\u202c", "line one\nline two",
                 "semi;colon,comma\\back:slash", "\ufeffbom \U0010ffff"]
        for title in texts:
            with self.subTest(title[:40]):
                status, reply = store.run("add-event", stdin=event(title=title, location=title))
                self.assertEqual(status, 0, reply)
        items = store.parsed_items()
        self.assertCountEqual([str(e.get("SUMMARY", "")) for e in items], texts)
        self.assertCountEqual([str(e.get("LOCATION", "")) for e in items], texts)
        status, listed = store.run("events", "2024-05-01T00:00", "2024-05-02T00:00")
        self.assertEqual(status, 0)
        self.assertCountEqual([e["title"] for e in listed], texts)
        self.assertCountEqual([e["location"] for e in listed], texts)

    def test_control_characters_are_dropped(self):
        store = self.store()
        status, _ = store.run("add-event", stdin=event(title="a\u0000b\u0007c\td"))
        self.assertEqual(status, 0)
        self.assertEqual([str(e["SUMMARY"]) for e in store.parsed_items()], ["abc\td"])


class RoundTripTest(StoreTest):
    """What the commands write reads back with this tool, khal and todoman."""

    def setUp(self):
        self.s = self.store()
        self.s.add_collection("work", "Work")

    def write_khal_config(self, local_zone=ZONE):
        write_khal_config(self.s.config_home, {"home": f"{self.s.root}/calendar",
                                               "work": f"{self.s.root}/work"},
                          local_zone=local_zone)

    def khal(self, *args):
        done = subprocess.run(["khal", *args], capture_output=True, text=True, env=self.s.env,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def item(self, collection, uid):
        path = os.path.join(self.s.root, collection, uid + ".ics")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path, "rb") as f:
            return icalendar.Calendar.from_ical(f.read())

    def add_events(self):
        """Adds EVENT_REQUESTS; returns the replies by title."""
        replies = {}
        for request in EVENT_REQUESTS:
            status, reply = self.s.run("add-event", stdin=request)
            self.assertEqual(status, 0, reply)
            self.assertEqual(set(reply), {"id", "calendar"})
            replies[request["title"]] = reply
        return replies

    def test_events(self):
        ids = self.add_events()
        self.assertEqual(ids["Dentist"]["calendar"], "Work")
        self.assertEqual(ids["Holiday"]["calendar"], "Calendar")

        dentist = self.item("work", ids["Dentist"]["id"]).walk("VEVENT")[0]
        self.assertEqual(str(dentist["UID"]), ids["Dentist"]["id"])
        self.assertEqual(dentist["DTSTART"].params["TZID"], ZONE)
        self.assertEqual(str(dentist["DESCRIPTION"]), "Bring the card")
        unset = self.item("calendar", ids["Not all day"]["id"]).walk("VEVENT")[0]
        self.assertNotIn("LOCATION", unset)
        self.assertNotIn("DESCRIPTION", unset)

        self.write_khal_config()
        out = self.khal("list", "--once", "--format",
                        "{start}|{end}|{title}|{location}|{all-day}|{calendar}",
                        "2024-05-01", "2024-05-08")
        lines = {tuple(line.split("|")) for line in out.splitlines() if "|" in line}
        self.assertEqual(lines, {
            ("2024-05-01 09:30", "2024-05-01 10:15", "Dentist", "Room 4, second floor", "False",
             "work"),
            ("2024-05-02", "2024-05-03", "Holiday", "", "True", "home"),
            ("2024-05-05", "2024-05-05", "Numbered", "", "True", "home"),
            ("2024-05-06 08:00", "2024-05-06 09:00", "Not all day", "", "False", "home"),
            ("2024-05-07 09:30", "2024-05-07 10:00", "Seconds and zone dropped", "", "False",
             "home"),
        })

    def test_events_read_back_by_this_tool(self):
        self.add_events()
        status, listed = self.s.run("events", "2024-05-01T00:00", "2024-05-08T00:00")
        self.assertEqual(status, 0)
        records = [(e["title"], e["calendar"], e["start"], e["end"], e["allDay"], e["location"],
                    e["recurring"]) for e in listed]
        self.assertEqual(records, [
            ("Dentist", "Work", "2024-05-01T09:30", "2024-05-01T10:15", False,
             "Room 4, second floor", False),
            ("Holiday", "Calendar", "2024-05-02T00:00", "2024-05-04T00:00", True, "", False),
            ("Numbered", "Calendar", "2024-05-05T00:00", "2024-05-06T00:00", True, "", False),
            ("Not all day", "Calendar", "2024-05-06T08:00", "2024-05-06T09:00", False, "", False),
            ("Seconds and zone dropped", "Calendar", "2024-05-07T09:30", "2024-05-07T10:00",
             False, "", False),
        ])

    def test_timed_events_keep_their_instant_for_readers_in_other_zones(self):
        status, reply = self.s.run("add-event", stdin=event(title="Call"))
        self.assertEqual(status, 0, reply)
        self.write_khal_config(local_zone="America/New_York")
        out = self.khal("list", "--format", "{start}|{end}|{title}", "2024-05-01", "2024-05-02")
        self.assertIn("2024-05-01 03:30|2024-05-01 04:15|Call", out)

        status, listed = self.s.run("events", "2024-05-01T00:00", "2024-05-02T00:00",
                                    env={"TZ": "Asia/Tokyo"})
        self.assertEqual([(e["start"], e["end"]) for e in listed],
                         [("2024-05-01T16:30", "2024-05-01T17:15")])

    def test_reminders(self):
        requests = [
            {"title": "Call back", "due": "2024-05-01T09:30", "notes": "About the invoice"},
            {"title": "Someday", "list": "WORK", "notes": ""},
            {"title": "Bad due", "due": "tomorrow", "list": "reminders"},
        ]
        for request in requests:
            status, reply = self.s.run("add-reminder", stdin=request)
            self.assertEqual(status, 0, reply)
            self.assertEqual(set(reply), {"list"})
        self.assertEqual(self.s.run("add-reminder", stdin={"title": "x", "list": "work"}),
                         (0, {"list": "Work"}))
        self.s.write_item("work", "done.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
                          "BEGIN:VTODO\r\nUID:done\r\nSUMMARY:Done\r\nSTATUS:COMPLETED\r\n"
                          "END:VTODO\r\nEND:VCALENDAR\r\n")

        status, listed = self.s.run("reminders", "extra", stdin="ignored")
        self.assertEqual(status, 0)
        self.assertCountEqual(listed, [
            {"title": "Call back", "list": "Reminders", "due": "2024-05-01T09:30"},
            {"title": "Bad due", "list": "Reminders", "due": ""},
            {"title": "Someday", "list": "Work", "due": ""},
            {"title": "x", "list": "Work", "due": ""},
        ])
        # Store order: the collections by name, "reminders" before "work".
        self.assertEqual([r["list"] for r in listed], ["Reminders", "Reminders", "Work", "Work"])

        # The alarm: one display alarm at the due moment, as an absolute UTC time.
        [todo] = [t for t in self.s.parsed_items("VTODO") if str(t["SUMMARY"]) == "Call back"]
        self.assertEqual(todo["DUE"].dt, datetime(2024, 5, 1, 9, 30))  # floating
        self.assertEqual(str(todo["DESCRIPTION"]), "About the invoice")
        [alarm] = todo.walk("VALARM")
        self.assertEqual(str(alarm["ACTION"]), "DISPLAY")
        self.assertEqual(alarm["TRIGGER"].dt, datetime(2024, 5, 1, 7, 30, tzinfo=timezone.utc))

        os.makedirs(os.path.join(self.s.config_home, "todoman"), exist_ok=True)
        with open(os.path.join(self.s.config_home, "todoman", "config.py"), "w") as f:
            f.write(f'path = "{self.s.root}/*"\ndate_format = "%Y-%m-%d"\ntime_format = "%H:%M"\n')
        done = subprocess.run(["todoman", "--porcelain", "list"], capture_output=True, text=True,
                              env=self.s.env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        todos = {(t["summary"], t["list"], t["due"]) for t in json.loads(done.stdout)}
        due = int(datetime(2024, 5, 1, 7, 30, tzinfo=timezone.utc).timestamp())
        self.assertEqual(todos, {("Call back", "Reminders", due), ("Bad due", "Reminders", None),
                                 ("Someday", "Work", None), ("x", "Work", None)})

    def test_names_match_ignoring_case_in_any_script(self):
        self.s.add_collection("b-strasse", "Straße")
        self.s.add_collection("c-cafe", "Cafe\u0301")  # decomposed é
        self.s.add_collection("d-ohm", "ΩMEGA")
        # Each already holds an event and a to-do, so it takes new events and new reminders.
        for collection in ("b-strasse", "c-cafe", "d-ohm"):
            self.s.write_item(collection, "mixed.ics",
                              "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20240101T000000Z\r\n"
                              "END:VEVENT\r\nBEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
        for name, title in [("STRASSE", "Straße"), ("café", "Cafe\u0301"), ("ωmega", "ΩMEGA")]:
            with self.subTest(name):
                self.assertEqual(self.s.run("add-event", stdin=event(calendar=name)),
                                 (0, {"id": unittest.mock.ANY, "calendar": title}))
                self.assertEqual(self.s.run("add-reminder", stdin={"title": "x", "list": name}),
                                 (0, {"list": title}))

    def test_reminders_do_not_read_standard_input(self):
        with self.s.start("reminders") as proc:  # standard input stays open until it ends
            status = proc.wait(timeout=60)
            self.assertEqual(self.s.reply(status, proc.stdout.read(), proc.stderr.read()),
                             (0, []))


# Each command with what it needs to get past its own checks to the store.
COMMANDS = [
    ("events", ("2024-05-06T00:00", "2024-05-13T00:00"), b""),
    ("reminders", (), b""),
    ("add-event", (), {"title": "T", "start": "2024-05-01T09:30", "end": "2024-05-01T10:00"}),
    ("add-reminder", (), {"title": "R"}),
]


def tree(top):
    """Every path below `top`."""
    return sorted(os.path.join(d, n) for d, dirs, files in os.walk(top) for n in dirs + files)


class StoreRootTest(unittest.TestCase):
    def test_a_named_root_that_does_not_exist_is_an_error_and_nothing_is_made(self):
        for command, args, stdin in COMMANDS:
            for access in ("granted", None):  # None: the user would be asked, and say yes
                with self.subTest(command=command, access=access):
                    run = TempStore(self, "tollvane-cli-root-", prompt="/bin/true")
                    if access:
                        run.write_config("calendar-access", f"events = {access}\nreminders = {access}\n")
                    root = os.path.join(run.base, "missing", "x", "y")
                    before = tree(run.base)
                    reply = run.run(command, *args, stdin=stdin, env={"TOLLVANE_CALENDAR_DIR": root})
                    self.assertEqual(reply, (1, {"error": f"The calendar folder {root} does not exist."}))
                    self.assertEqual(tree(run.base), before)

    def test_the_default_root_is_made_only_by_a_run_granted_access(self):
        for command, args, stdin in COMMANDS:
            for prompt, status in (("/bin/false", 3), ("/bin/true", 0)):
                with self.subTest(command=command, prompt=prompt):
                    run = TempStore(self, "tollvane-cli-root-", prompt=prompt, default_root=True)
                    self.assertEqual(run.run(command, *args, stdin=stdin)[0], status)
                    made = sorted(os.listdir(run.root)) if os.path.isdir(run.root) else None
                    self.assertEqual(made, ["calendar", "reminders"] if status == 0 else None)


class SettingsFilesTest(unittest.TestCase):
    def test_settings_and_access_record_that_are_not_regular_files(self):
        def fifo(path):
            os.mkfifo(path)

        def directory(path):
            os.mkdir(path)

        def device(path):
            os.symlink("/dev/null", path)

        for name in ("calendar-access", "calendar.conf"):
            for make in (fifo, directory, device):
                with self.subTest(file=name, kind=make.__name__):
                    # The user says yes when asked: an unreadable record means asking.
                    run = TempStore(self, "tollvane-cli-settings-", prompt="/bin/true")
                    os.makedirs(run.root)
                    if name != "calendar-access":
                        run.write_config("calendar-access", "events = granted\n")
                    make(os.path.join(run.config, name))
                    # Far beyond a run's time, far short of a hang.
                    self.assertEqual(run.run("events", *COMMANDS[0][1], timeout=30), (0, []))


class ConcurrencyTest(StoreTest):
    def complete_items(self, store):
        """Checks every visible item is whole; returns their UIDs."""
        uids = []
        for path in store.files():
            name = os.path.basename(path)
            if not name.endswith(".ics"):
                self.assertTrue(name.startswith("."), f"{path} would be seen by readers")
                continue
            with open(os.path.join(store.root, path), "rb") as f:
                data = f.read()
            self.assertTrue(data.endswith(b"END:VCALENDAR\r\n"), path)
            [item] = icalendar.Calendar.from_ical(data).walk("VEVENT")
            self.assertEqual(str(item["UID"]) + ".ics", name)
            uids.append(str(item["UID"]))
        return uids

    def test_runs_started_together_each_leave_one_item(self):
        store = self.store()
        runs = [store.start("add-event") for _ in range(100)]
        body = json.dumps(event()).encode()
        for run in runs:  # all are waiting for their input; release them together
            run.stdin.write(body)
        for run in runs:
            run.stdin.close()
        ids = []
        for run in runs:
            status, reply = store.reply(run.wait(timeout=120), run.stdout.read(), run.stderr.read())
            self.assertEqual(status, 0, reply)
            ids.append(reply["id"])
            run.stdout.close()
            run.stderr.close()
        self.assertEqual(len(set(ids)), 100)
        self.assertCountEqual(self.complete_items(store), ids)
        status, listed = store.run("events", "2024-05-01T00:00", "2024-05-02T00:00")
        self.assertEqual((status, len(listed)), (0, 100))

    def test_a_run_killed_at_any_moment_leaves_no_partial_item(self):
        store = self.store()
        body = json.dumps(event(notes="n" * 200000)).encode()  # big enough to be caught writing
        rng = random.Random(7)
        saved = 0
        for _ in range(40):
            run = store.start("add-event")
            run.stdin.write(body)
            run.stdin.close()
            time.sleep(rng.uniform(0, 0.03))
            run.send_signal(signal.SIGKILL)
            status = run.wait(timeout=60)
            out = run.stdout.read()
            run.stdout.close()
            run.stderr.close()
            if status == 0:
                saved += 1
                self.assertIn(json.loads(out)["id"], self.complete_items(store))
            self.complete_items(store)
        # A run killed after its item was in place but before it answered still added it.
        items = self.complete_items(store)
        self.assertGreaterEqual(len(items), saved)
        status, listed = store.run("events", "2024-05-01T00:00", "2024-05-02T00:00")
        self.assertEqual((status, len(listed)), (0, len(items)))


if __name__ == "__main__":
    cli_support.main(tools=("khal", "todoman"))
