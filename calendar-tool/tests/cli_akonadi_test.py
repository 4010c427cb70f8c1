#!/usr/bin/python3
"""Runs tollvane-calendar against a real Akonadi server, as a KDE user's calendars would be:
run inside akonadi_session.sh, which gives it a private session bus and a running server.

    akonadi_session.sh cli_akonadi_test.py <path of tollvane-calendar> [unittest arguments]

Calendars are iCal file resources made over the bus, and what Akonadi holds is read back
from its database (see akonadi_support.py).
"""
import json
import os
import time
import unittest
import uuid

import akonadi_support as akonadi
import cli_support
from cli_support import TempStore
from store_fixtures import FIXTURE_RANGE, FIXTURES, check_fixture_records, vcalendar, write_vdir


class Run(TempStore):
    """The tool in the private Akonadi session, with access granted. Its configuration home
    is the session's: Akonadi's clients find the server through it."""

    def __init__(self, test):
        super().__init__(test, "tollvane-cli-akonadi-", prompt="",
                         env={"XDG_CONFIG_HOME": os.environ["XDG_CONFIG_HOME"]})
        self.config_home = os.environ["XDG_CONFIG_HOME"]
        self.config = os.path.join(self.config_home, "tollvane")
        os.makedirs(self.config, exist_ok=True)
        for name in ("calendar-access", "calendar.conf"):
            if os.path.exists(os.path.join(self.config, name)):
                os.remove(os.path.join(self.config, name))
        test.addCleanup(self.forget_kde_default)
        self.write_config("calendar-access", "events = granted\nreminders = granted\n")
        del self.env["TOLLVANE_CALENDAR_DIR"]
        del self.env["TOLLVANE_CALENDAR_PROMPT"]
        self.env["TOLLVANE_CALENDAR_STORE"] = "akonadi"
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                     "XDG_CACHE_HOME"):
            self.env[name] = os.environ[name]

    def kde_default(self, collection):
        with open(os.path.join(self.config_home, "calendarsupportrc"), "w") as f:
            f.write(f"[Calendar]\nDefault Calendar={collection}\n")

    def forget_kde_default(self):
        path = os.path.join(self.config_home, "calendarsupportrc")
        if os.path.exists(path):
            os.remove(path)

    def ok(self, *args, **kwargs):
        status, reply = self.run(*args, **kwargs)
        if status != 0:
            raise AssertionError(f"{args}: status {status}, {reply}")
        return reply


def event(uid, summary, day="20310105"):
    return (f"BEGIN:VEVENT\nUID:{uid}\nDTSTART:{day}T090000\nDTEND:{day}T100000\n"
            f"SUMMARY:{summary}\nEND:VEVENT")


class AkonadiListingTest(unittest.TestCase):
    def test_same_items_give_the_same_records_from_vdir_and_akonadi(self):
        # The EDS test loads the same table and compares with the vdir store too.
        akonadi.new_calendar("Fixtures", *akonadi.one_file(*FIXTURES.values()))
        run = Run(self)
        from_akonadi = run.ok("events", *FIXTURE_RANGE)
        write_vdir(run.root, FIXTURES, "Fixtures")
        from_vdir = run.ok("events", *FIXTURE_RANGE, env={"TOLLVANE_CALENDAR_DIR": run.root,
                                                          "TOLLVANE_CALENDAR_STORE": "vdir"})
        self.assertEqual(from_akonadi, from_vdir)
        check_fixture_records(self, from_akonadi)

    def test_calendars_in_title_then_id_order(self):
        made = []  # (collection id, title of its event)
        for name in ("Work", "Archive", "Work"):
            title = f"in {name} {uuid.uuid4().hex[:6]}"
            made.append((akonadi.new_calendar(name, vcalendar(event(title, title, "20310205")), 1),
                         name, title))
        reply = Run(self).ok("events", "2031-02-05T00:00", "2031-02-06T00:00")
        expected = sorted(made, key=lambda m: (m[1], m[0]))
        self.assertEqual([(e["calendar"], e["title"]) for e in reply],
                         [(name, title) for _, name, title in expected])

    def test_incomplete_reminders_of_every_list(self):
        todos = [("milk", "DUE:20310201T173000", ""), ("stamps", "", "STATUS:COMPLETED"),
                 ("bread", "DUE;VALUE=DATE:20310203", ""), ("done", "", "COMPLETED:20310101T100000Z")]
        components = []
        for name, due, extra in todos:
            lines = "\n".join(x for x in (f"UID:{name}-todo", f"SUMMARY:{name}", due, extra) if x)
            components.append(f"BEGIN:VTODO\n{lines}\nEND:VTODO")
        akonadi.new_calendar("Errands", vcalendar(*components), len(components))
        reply = Run(self).ok("reminders")
        mine = [r for r in reply if r["title"] in ("milk", "stamps", "bread", "done")]
        self.assertEqual(mine, [
            {"title": "bread", "list": "Errands", "due": "2031-02-03T00:00"},
            {"title": "milk", "list": "Errands", "due": "2031-02-01T17:30"},
        ])


class AkonadiWritingTest(unittest.TestCase):
    def test_add_event_to_a_named_and_to_kdes_default_calendar(self):
        dentist_calendar = akonadi.new_calendar("Dentist visits")
        default = akonadi.new_calendar("Home")
        run = Run(self)
        named = run.ok("add-event", stdin={
            "title": "Dentist", "start": "2031-03-28T09:30", "end": "2031-03-28T10:15",
            "location": "Room 4", "notes": "bring the card", "calendar": "dentist VISITS"})
        self.assertEqual(named["calendar"], "Dentist visits")
        [text] = akonadi.wait_until(lambda: akonadi.stored(dentist_calendar, named["id"]),
                                    "the new event")
        for line in ("SUMMARY:Dentist", "LOCATION:Room 4", "DESCRIPTION:bring the card",
                     "DTSTART;TZID=Europe/Berlin:20310328T093000"):
            self.assertIn(line, text)

        run.kde_default(default)
        holiday = run.ok("add-event", stdin={
            "title": "Holiday", "start": "2031-03-29T00:00", "end": "2031-03-30T00:00",
            "allDay": True})
        self.assertEqual(holiday["calendar"], "Home")
        [text] = akonadi.stored(default, holiday["id"])
        self.assertIn("DTSTART;VALUE=DATE:20310329", text)
        self.assertIn("DTEND;VALUE=DATE:20310330", text)
        listed = run.ok("events", "2031-03-28T00:00", "2031-03-31T00:00")
        self.assertEqual([(e["title"], e["calendar"], e["allDay"]) for e in listed],
                         [("Dentist", "Dentist visits", False), ("Holiday", "Home", True)])

    def test_read_only_calendar_is_refused_and_nothing_is_stored(self):
        locked = akonadi.new_calendar("Holidays", read_only=True)
        run = Run(self)
        start = {"title": "x", "start": "2031-04-01T09:00", "end": "2031-04-01T10:00"}
        self.assertEqual(run.run("add-event", stdin=dict(start, calendar="Holidays")),
                         (1, {"error": "no writable calendar named Holidays"}))
        run.kde_default(locked)  # KDE's default, but read-only
        self.assertEqual(run.run("add-event", stdin=start),
                         (1, {"error": "The calendar is read-only."}))
        self.assertEqual(run.run("add-event", stdin=dict(start, end="2031-04-01T08:00")),
                         (1, {"error": "The start date must be before the end date."}))
        self.assertEqual(akonadi.item_count(locked), 0)
        self.assertEqual(run.ok("events", "2031-04-01T00:00", "2031-04-02T00:00"), [])

    def test_runs_at_the_same_time_each_store_their_event(self):
        shared = akonadi.new_calendar("Shared")
        run = Run(self)
        body = {"title": "Parallel", "start": "2031-06-01T09:00", "end": "2031-06-01T10:00",
                "calendar": "Shared"}
        runs = [run.start("add-event") for _ in range(8)]
        for process in runs:
            process.stdin.write(json.dumps(body).encode())
            process.stdin.close()
        for process in runs:
            with process:
                status, reply = run.reply(process.wait(120), process.stdout.read(),
                                          process.stderr.read())
            self.assertEqual((status, reply["calendar"]), (0, "Shared"), reply)
        akonadi.wait_until(lambda: akonadi.item_count(shared) == 8, "eight new events")

    def test_an_event_stored_in_kdes_binary_form_is_listed_as_the_others(self):
        # KDE's serializer writes its own binary form instead of iCalendar when told to; the
        # listing reads stored iCalendar text itself and leaves this form to KDE's library.
        packed = akonadi.new_calendar("Packed")
        run = Run(self)
        run.ok("add-event", stdin={"title": "Packed", "start": "2031-07-01T09:00",
                                   "end": "2031-07-01T10:00", "calendar": "Packed"},
               env={"KCALCORE_BINARY_SERIALIZER": "1"})
        [(data,)] = akonadi.wait_until(
            lambda: akonadi.query("SELECT p.data FROM PartTable p JOIN PimItemTable i"
                                  " ON p.pimItemId = i.id WHERE i.collectionId = ?", packed),
            "the new event")
        self.assertEqual(bytes(data)[:4], bytes.fromhex("ca1c012e"))  # KDE's magic number
        self.assertEqual(run.ok("events", "2031-07-01T00:00", "2031-07-02T00:00"), [
            {"calendar": "Packed", "title": "Packed", "start": "2031-07-01T09:00",
             "end": "2031-07-01T10:00", "allDay": False, "location": "", "recurring": False}])

    def test_add_reminder_to_a_named_list(self):
        errands = akonadi.new_calendar("Chores")
        run = Run(self)
        self.assertEqual(run.ok("add-reminder", stdin={
            "title": "Call back", "due": "2031-05-02T09:30", "list": "chores",
            "notes": "about the offer"}), {"list": "Chores"})
        [text] = akonadi.wait_until(lambda: akonadi.stored(errands, ""), "the new to-do")
        for line in ("SUMMARY:Call back", "DUE:20310502T093000", "DESCRIPTION:about the offer",
                     "BEGIN:VALARM"):
            self.assertIn(line, text)
        self.assertIn({"title": "Call back", "list": "Chores", "due": "2031-05-02T09:30"},
                      run.ok("reminders"))


class AkonadiChoiceTest(unittest.TestCase):
    def test_which_store_serves_the_run(self):
        marker = f"choice-{uuid.uuid4()}"
        akonadi.new_calendar("Choice", vcalendar(event(marker, marker, "20320101")), 1)
        day = ("2032-01-01T00:00", "2032-01-02T00:00")
        not_running = "Akonadi is not running (its server is not on the session bus)."
        # (variables, expected titles or error)
        cases = [
            ({}, [marker]),  # named
            ({"TOLLVANE_CALENDAR_STORE": None, "XDG_CURRENT_DESKTOP": "KDE"}, [marker]),
            ({"TOLLVANE_CALENDAR_STORE": None, "XDG_CURRENT_DESKTOP": "ubuntu:KDE"}, [marker]),
            ({"TOLLVANE_CALENDAR_STORE": None, "XDG_CURRENT_DESKTOP": "KDE",
              "TOLLVANE_CALENDAR_DIR": "{root}"}, []),
            ({"TOLLVANE_CALENDAR_STORE": None, "XDG_CURRENT_DESKTOP": "KDE",
              "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}, []),
            ({"AKONADI_INSTANCE": "elsewhere"}, not_running),
            ({"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"},
             "Akonadi cannot be reached: the session bus does not answer."),
        ]
        for variables, expected in cases:
            with self.subTest(variables=variables):
                run = Run(self)
                os.makedirs(run.root, exist_ok=True)
                for name, value in variables.items():
                    if value is None:
                        del run.env[name]
                    else:
                        run.env[name] = value.format(root=run.root)
                started = time.monotonic()
                status, reply = run.run("events", *day)
                if isinstance(expected, list):
                    self.assertEqual(status, 0, reply)
                    self.assertEqual([e["title"] for e in reply], expected)
                else:
                    self.assertEqual((status, reply), (1, {"error": expected}))
                    self.assertLess(time.monotonic() - started, 10)

    def test_akonadi_chosen_without_any_session_bus_is_an_error(self):
        run = Run(self)
        del run.env["DBUS_SESSION_BUS_ADDRESS"]
        del run.env["XDG_RUNTIME_DIR"]
        self.assertEqual(run.run("reminders"), (1, {
            "error": "Akonadi cannot be reached: there is no session bus "
                     "(DBUS_SESSION_BUS_ADDRESS is not set)."}))


if __name__ == "__main__":
    cli_support.main()
