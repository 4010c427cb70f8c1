#!/usr/bin/python3
"""Runs tollvane-calendar against a real Evolution Data Server, as a GNOME user would: run
inside eds_session.sh, which gives it a private session bus and EDS with its sources.

    eds_session.sh cli_eds_test.py <path of tollvane-calendar> [unittest arguments]

Items are put into EDS and read back through libecal's introspection (python3-gi).
"""
import os
import shutil
import signal
import subprocess
import time
import uuid
import unittest

import gi

gi.require_version("EDataServer", "1.2")
gi.require_version("ECal", "2.0")
gi.require_version("ICalGLib", "3.0")
from gi.repository import ECal, EDataServer, Gio, GLib, ICalGLib  # noqa: E402

import cli_support  # noqa: E402
from cli_support import TempStore  # noqa: E402
from store_fixtures import (FIXTURE_RANGE, FIXTURES, check_fixture_records,  # noqa: E402
                            vcalendar, write_vdir)

NO_WAIT = 0xFFFFFFFF  # connect without waiting for a remote backend
REGISTRY = None


def registry():
    global REGISTRY
    if REGISTRY is None:
        REGISTRY = EDataServer.SourceRegistry.new_sync(None)
    return REGISTRY


def client(uid, tasks=False):
    """A client of calendar `uid`. A source just committed reaches the calendar factory's
    own registry a little later, on a slow machine after the commit returns: until then
    the factory answers "No such source", so that answer is asked again for a while."""
    kind = ECal.ClientSourceType.TASKS if tasks else ECal.ClientSourceType.EVENTS
    deadline = time.monotonic() + 30
    while True:
        try:
            return ECal.Client.connect_sync(registry().ref_source(uid), kind, NO_WAIT, None)
        except GLib.Error as error:
            if "No such source" not in error.message or time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def new_calendar(name, tasks=False):
    """A new enabled local calendar (or task list) named `name`; returns its UID."""
    source = EDataServer.Source.new(None, None)
    source.set_display_name(name)
    source.set_parent("local-stub")
    extension = source.get_extension(EDataServer.SOURCE_EXTENSION_TASK_LIST if tasks
                                     else EDataServer.SOURCE_EXTENSION_CALENDAR)
    extension.set_backend_name("local")
    registry().commit_source_sync(source, None)
    return source.get_uid()


def load(uid, text, tasks=False):
    """Puts the components of one iCalendar object (with its VTIMEZONEs) into a calendar."""
    client(uid, tasks).receive_objects_sync(ICalGLib.Component.new_from_string(text),
                                            ECal.OperationFlags.NONE, None)


def stored(uid, item_uid, tasks=False):
    """The components EDS keeps for `item_uid`; none while it keeps none."""
    try:
        ok, components = client(uid, tasks).get_objects_for_uid_sync(item_uid, None)
    except GLib.GError as error:
        if (error.domain == "e-cal-client-error-quark"
                and error.code == ECal.ClientError.OBJECT_NOT_FOUND):
            return []
        raise
    return [c.get_icalcomponent() for c in components]


def calendar_factory_pid():
    """The process of EDS's calendar factory on the session bus."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, *args):
        signature = "(" + "s" * len(args) + ")" if args else None
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", method,
                             GLib.Variant(signature, args) if args else None, None,
                             Gio.DBusCallFlags.NONE, -1, None).unpack()[0]

    [name] = [n for n in call("ListNames")
              if n.startswith("org.gnome.evolution.dataserver.Calendar")]
    return call("GetConnectionUnixProcessID", name)


class Run(TempStore):
    """The tool in the private EDS session, with access granted and an empty vdir root."""

    def __init__(self, test):
        super().__init__(test, "tollvane-cli-eds-", prompt="")
        self.write_config("calendar-access", "events = granted\nreminders = granted\n")
        del self.env["TOLLVANE_CALENDAR_DIR"]
        del self.env["TOLLVANE_CALENDAR_PROMPT"]
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                     "XDG_CACHE_HOME"):
            self.env[name] = os.environ[name]

    def vdir(self, items, title):
        """A vdir root holding one collection `title` with `items` (name: text)."""
        write_vdir(self.root, items, title)

    def ok(self, *args, **kwargs):
        status, reply = self.run(*args, **kwargs)
        if status != 0:
            raise AssertionError(f"{args}: status {status}, {reply}")
        return reply


class EdsListingTest(unittest.TestCase):
    def test_same_items_give_the_same_records_from_vdir_and_eds(self):
        uid = new_calendar("Fixtures")
        for text in FIXTURES.values():
            load(uid, text)
        run = Run(self)
        run.vdir(FIXTURES, "Fixtures")
        from_eds = run.ok("events", *FIXTURE_RANGE, env={"TOLLVANE_CALENDAR_STORE": "eds"})
        from_vdir = run.ok("events", *FIXTURE_RANGE, env={"TOLLVANE_CALENDAR_DIR": run.root})
        self.assertEqual(from_eds, from_vdir)

        check_fixture_records(self, from_eds)

    def test_calendars_in_title_then_uid_order_disabled_ones_left_out(self):
        at = "DTSTART:20310105T090000\nDTEND:20310105T100000"
        for calendar in ("tv-work", "tv-a-work", "tv-archive", "system-calendar", "tv-hidden"):
            load(calendar, vcalendar(f"BEGIN:VEVENT\nUID:{calendar}-meeting\n{at}\n"
                                     f"SUMMARY:in {calendar}\nEND:VEVENT"))
        reply = Run(self).ok("events", "2031-01-05T00:00", "2031-01-06T00:00")
        self.assertEqual([(e["calendar"], e["title"]) for e in reply],
                         [("Archive", "in tv-archive"), ("Personal", "in system-calendar"),
                          ("Work", "in tv-a-work"), ("Work", "in tv-work")])

    def test_incomplete_reminders_of_every_task_list(self):
        todos = {
            "tv-errands": [("milk", "DUE:20310201T173000", ""),
                           ("stamps", "", "STATUS:COMPLETED"),
                           ("bread", "DUE;VALUE=DATE:20310203", "")],
            "system-task-list": [("call", "", ""), ("done", "", "COMPLETED:20310101T100000Z")],
        }
        for uid, items in todos.items():
            for name, due, extra in items:
                lines = "\n".join(x for x in (f"UID:{name}-todo", f"SUMMARY:{name}", due, extra) if x)
                load(uid, vcalendar(f"BEGIN:VTODO\n{lines}\nEND:VTODO"), tasks=True)
        reply = Run(self).ok("reminders")
        mine = [r for r in reply if r["title"] in ("milk", "stamps", "bread", "call", "done")]
        self.assertEqual(mine, [
            {"title": "bread", "list": "Errands", "due": "2031-02-03T00:00"},
            {"title": "milk", "list": "Errands", "due": "2031-02-01T17:30"},
            {"title": "call", "list": "Personal", "due": ""},
        ])


class EdsWritingTest(unittest.TestCase):
    def test_add_event_to_a_named_and_to_the_default_calendar(self):
        run = Run(self)
        named = run.ok("add-event", stdin={
            "title": "Dentist", "start": "2031-03-28T09:30", "end": "2031-03-28T10:15",
            "location": "Room 4", "notes": "bring the card", "calendar": "WORK"})
        # Two calendars are titled Work: the first in store order (by UID) takes it.
        self.assertEqual(named["calendar"], "Work")
        [event] = stored("tv-a-work", named["id"])
        self.assertEqual(event.get_summary(), "Dentist")
        self.assertEqual(event.get_location(), "Room 4")
        self.assertEqual(event.get_description(), "bring the card")
        start = event.get_dtstart()
        self.assertEqual((start.get_hour(), start.get_minute()), (9, 30))
        self.assertEqual(event.get_first_property(ICalGLib.PropertyKind.DTSTART_PROPERTY)
                         .get_first_parameter(ICalGLib.ParameterKind.TZID_PARAMETER).get_tzid(),
                         "Europe/Berlin")

        default = run.ok("add-event", stdin={
            "title": "Holiday", "start": "2031-03-29T00:00", "end": "2031-03-30T00:00",
            "allDay": True})
        self.assertEqual(default["calendar"], "Personal")
        [event] = stored("system-calendar", default["id"])
        self.assertTrue(event.get_dtstart().is_date())
        self.assertEqual(str(event.get_dtend().as_ical_string()), "20310330")
        listed = run.ok("events", "2031-03-28T00:00", "2031-03-31T00:00")
        self.assertEqual([(e["title"], e["calendar"]) for e in listed],
                         [("Dentist", "Work"), ("Holiday", "Personal")])

    def test_read_only_calendar_is_refused_by_name_and_nothing_is_stored(self):
        run = Run(self)
        status, reply = run.run("add-event", stdin={
            "title": "x", "start": "2031-04-01T09:00", "end": "2031-04-01T10:00",
            "calendar": "Birthdays & Anniversaries"})
        self.assertEqual((status, reply),
                         (1, {"error": "no writable calendar named Birthdays & Anniversaries"}))
        status, reply = run.run("add-event", stdin={
            "title": "x", "start": "2031-04-01T10:00", "end": "2031-04-01T09:00"})
        self.assertEqual((status, reply),
                         (1, {"error": "The start date must be before the end date."}))
        self.assertEqual(run.ok("events", "2031-04-01T00:00", "2031-04-02T00:00"), [])

    def test_add_reminder_to_a_named_and_to_the_default_list(self):
        run = Run(self)
        self.assertEqual(run.ok("add-reminder", stdin={
            "title": "Call back", "due": "2031-05-02T09:30", "list": "errands",
            "notes": "about the offer"}), {"list": "Errands"})
        self.assertEqual(run.ok("add-reminder", stdin={"title": "Water plants"}),
                         {"list": "Personal"})
        _, todos = client("tv-errands", tasks=True).get_object_list_sync(
            '(contains? "summary" "Call back")', None)
        [todo] = todos
        due = todo.get_due()
        self.assertEqual((due.get_year(), due.get_month(), due.get_day(), due.get_hour(),
                          due.get_minute(), due.get_timezone()), (2031, 5, 2, 9, 30, None))
        self.assertEqual(todo.get_description(), "about the offer")
        self.assertEqual(todo.count_components(ICalGLib.ComponentKind.VALARM_COMPONENT), 1)
        listed = run.ok("reminders")
        self.assertIn({"title": "Call back", "list": "Errands", "due": "2031-05-02T09:30"}, listed)
        self.assertIn({"title": "Water plants", "list": "Personal", "due": ""}, listed)


class EdsStallTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("gdb"), "gdb stops the tool at EDS's create call")
    def test_a_write_left_unanswered_names_the_item_it_may_still_save(self):
        client("tv-archive")  # the calendar factory runs and has the calendar open
        factory = calendar_factory_pid()
        run = Run(self)
        request = os.path.join(run.base, "request.json")
        reply = os.path.join(run.base, "reply.json")
        with open(request, "w") as f:
            f.write('{"title": "Stalled", "start": "2031-06-02T09:00", "end": '
                    '"2031-06-02T10:00", "calendar": "Archive"}')
        # The tool stops where it sends EDS the item; the factory stops before it can answer.
        gdb = ["gdb", "-nx", "-batch", "-ex", "set breakpoint pending on",
               "-ex", "break e_cal_client_create_object_sync",
               "-ex", f"run add-event <{request} >{reply}",
               "-ex", f"shell kill -STOP {factory}", "-ex", "continue",
               "-ex", "quit $_exitcode", cli_support.BINARY]
        # LeakSanitizer cannot work under a debugger.
        asan = ":".join(x for x in (run.env.get("ASAN_OPTIONS"), "detect_leaks=0") if x)
        try:
            done = subprocess.run(gdb, env=dict(run.env, ASAN_OPTIONS=asan), capture_output=True,
                                  timeout=120)
        finally:
            os.kill(factory, signal.SIGCONT)
        with open(reply, "rb") as f:
            status, answer = run.reply(done.returncode, f.read(), b"")
        self.assertEqual(status, 1, done.stdout.decode(errors="replace"))
        prefix = "Evolution Data Server did not answer in time; the event may still be saved (id "
        self.assertTrue(answer["error"].startswith(prefix), answer)
        self.assertTrue(answer["error"].endswith(")."), answer)
        item_uid = answer["error"][len(prefix):-2]
        # Once EDS goes on, the event is there under the identifier the error named.
        deadline = time.monotonic() + 30
        while not stored("tv-archive", item_uid) and time.monotonic() < deadline:
            time.sleep(0.2)
        [event] = stored("tv-archive", item_uid)
        self.assertEqual(event.get_summary(), "Stalled")

    def test_a_reminder_fetch_left_unanswered_ends_the_run(self):
        client("tv-errands", tasks=True)
        factory = calendar_factory_pid()
        os.kill(factory, signal.SIGSTOP)
        try:
            started = time.monotonic()
            status, reply = Run(self).run("reminders")
            took = time.monotonic() - started
        finally:
            os.kill(factory, signal.SIGCONT)
        self.assertEqual((status, reply), (1, {"error": "timed out"}))
        self.assertLess(took, 90)  # the fetch gave up after 30 s, the wait after 60 s


class StoreChoiceTest(unittest.TestCase):
    def test_which_store_serves_the_run(self):
        marker = f"choice-{uuid.uuid4()}"
        load("tv-work", vcalendar(f"BEGIN:VEVENT\nUID:{marker}\nDTSTART:20320101T090000\n"
                                  f"DTEND:20320101T100000\nSUMMARY:{marker}\nEND:VEVENT"))
        week = ("2032-01-01T00:00", "2032-01-02T00:00")
        dead_bus = "unix:path=/nonexistent/bus"
        bad_bus = "unix:path=%zz"  # not a D-Bus address: no bus at all
        eds, vdir = [marker], []
        # (variable, setting, calendar dir set, bus, expected titles or error)
        cases = [
            (None, None, False, None, eds),  # automatic: the registry answers
            (None, None, True, None, vdir),
            (None, None, False, dead_bus, vdir),  # automatic: nothing answers
            (None, None, False, bad_bus, vdir),
            ("eds", None, True, None, eds),
            ("vdir", "eds", False, None, vdir),
            (None, "eds", True, None, eds),
            (None, "vdir", False, None, vdir),
            ("Eds", None, False, None,
             'unknown calendar store "Eds" in TOLLVANE_CALENDAR_STORE (use vdir, eds or akonadi)'),
            (None, "evolution", False, None,
             'unknown calendar store "evolution" in calendar.conf (use vdir, eds or akonadi)'),
            ("eds", None, False, dead_bus, "Evolution Data Server cannot be reached"),
            ("eds", None, False, bad_bus, "Evolution Data Server cannot be reached: the session "
             "bus address in DBUS_SESSION_BUS_ADDRESS is not valid."),
        ]
        for variable, setting, dir_set, bus, expected in cases:
            with self.subTest(variable=variable, setting=setting, dir_set=dir_set, bus=bus):
                run = Run(self)
                env = {}
                if variable is not None:
                    env["TOLLVANE_CALENDAR_STORE"] = variable
                if setting is not None:
                    run.write_config("calendar.conf", f"store = {setting}\n")
                if dir_set:
                    os.makedirs(run.root)  # a root named by the variable must exist
                    env["TOLLVANE_CALENDAR_DIR"] = run.root
                if bus is not None:
                    env["DBUS_SESSION_BUS_ADDRESS"] = bus
                status, reply = run.run("events", *week, env=env)
                if isinstance(expected, list):
                    self.assertEqual(status, 0, reply)
                    self.assertEqual([e["title"] for e in reply], expected)
                else:
                    self.assertEqual(status, 1)
                    self.assertTrue(reply["error"].startswith(expected), reply)

    def test_eds_chosen_without_any_session_bus_is_an_error(self):
        run = Run(self)
        env = dict(run.env, TOLLVANE_CALENDAR_STORE="eds")
        del env["DBUS_SESSION_BUS_ADDRESS"]
        del env["XDG_RUNTIME_DIR"]
        run.env = env
        self.assertEqual(run.run("reminders"), (1, {
            "error": "Evolution Data Server cannot be reached: there is no session bus "
                     "(DBUS_SESSION_BUS_ADDRESS is not set)."}))


if __name__ == "__main__":
    cli_support.main()
