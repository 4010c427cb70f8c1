#!/usr/bin/python3
"""Runs tollvane-calendar as a user would on stores that other programs change between runs,
with its listing index, and checks every listing against one made without any index. Also the
shapes of store the walk must handle: one folder per account, unreadable roots, collections
and items.

    cli_index_test.py <path of tollvane-calendar> [unittest arguments]
"""
import concurrent.futures
import datetime
import os
import resource
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cli_support
from cli_support import TempStore, write_khal_config

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "events-store")
WIDE = ("2024-01-01T00:00", "2025-01-01T00:00")
WEEK = ("2024-05-06T00:00", "2024-05-13T00:00")
# A file changed this close to a run is not trusted to the index (the file system's clock may
# not tell a later change apart); stores are left alone this long before the first run.
SETTLE_SECONDS = 2.2


def item(uid, start, title, extra=""):
    """An event of one hour from `start` (UTC, "yyyymmddThhmmssZ")."""
    end = datetime.datetime.strptime(start, "%Y%m%dT%H%M%SZ") + datetime.timedelta(hours=1)
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:{uid}\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:{start}\r\n"
            f"DTEND:{end:%Y%m%dT%H%M%SZ}\r\nSUMMARY:{title}\r\n{extra}"
            "END:VEVENT\r\nEND:VCALENDAR\r\n")


def todo(uid, title, status="NEEDS-ACTION"):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\n"
            f"UID:{uid}\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:{title}\r\nSTATUS:{status}\r\n"
            "END:VTODO\r\nEND:VCALENDAR\r\n")


class Store(TempStore):
    """The fixture store plus a few items of our own, and a run with or without an index. The
    store is far smaller than any that gets an index by default, so it is told to get one."""

    def __init__(self, test, index_from=0):
        super().__init__(test, "tollvane-cli-index-", prompt="/bin/false")
        shutil.copytree(FIXTURE, self.root)
        self.write_config("calendar-access", "events = granted\nreminders = granted\n")
        if index_from is not None:
            self.write_config("calendar.conf", f"index-from = {index_from}\n")
        self.cache = os.path.join(self.base, "cache")
        self.env["XDG_CACHE_HOME"] = self.cache
        self.write("calendar/alpha.ics", item("alpha", "20240507T100000Z", "Alpha"))
        self.write("calendar/weekly.ics", item("weekly", "20240101T080000Z", "Weekly",
                                               "RRULE:FREQ=WEEKLY\r\n"))
        self.write("archive/beta.ics", item("beta", "20240508T120000Z", "Beta"))
        self.write("archive/task.ics", todo("task", "Task"))

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w", newline="") as f:
            f.write(text)

    def listings(self, env=None):
        """What the tool answers: events over a year and a week, and reminders."""
        answers = []
        for args in (("events", *WIDE), ("events", *WEEK), ("reminders",)):
            status, reply = self.run(*args, env=env)
            answers.append((status, reply))
        return answers

    def fresh_listings(self, env=None):
        """The same from a run that has no index at all."""
        with tempfile.TemporaryDirectory() as cache:
            return self.listings(env=dict(env or {}, XDG_CACHE_HOME=cache))

    def index_files(self):
        folder = os.path.join(self.cache, "tollvane")
        if not os.path.isdir(folder):
            return []
        return [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".sqlite3")]

    def item_files(self):
        return sum(name.endswith(".ics") for _, _, names in os.walk(self.root) for name in names)

    def indexed_items(self):
        """How many item files the index records, over all collections."""
        [index] = self.index_files()
        with sqlite3.connect(index) as db:
            blocks = [row[0] for row in db.execute("SELECT entries FROM collections")]
        return sum(struct.unpack_from("<I", block, 5)[0] for block in blocks)


def edit_in_place(path, old, new):
    """Rewrites `path` in place (same inode, same size) and puts its times back."""
    assert len(old) == len(new)
    before = os.stat(path)
    with open(path, "r+b") as f:
        text = f.read()
        assert old.encode() in text
        f.seek(0)
        f.write(text.replace(old.encode(), new.encode()))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns, after.st_ino) == (
        before.st_size, before.st_mtime_ns, before.st_ino)


def rename_into(store, name, collection):
    os.rename(store.path(name), store.path(os.path.join(collection, os.path.basename(name))))


def new_collection(store):
    store.write("zz-new/displayname", "Brand new\n")
    store.write("zz-new/gamma.ics", item("gamma", "20240509T090000Z", "Gamma"))


def complete_task(store):
    edit_in_place(store.path("archive/task.ics"), "NEEDS-ACTION", "COMPLETED\r\n ")


class ChangesBetweenRuns(unittest.TestCase):
    """Whatever another program changes, the next run answers as one without an index."""

    CHANGES = [
        ("an event edited in place, same size and times",
         lambda s: edit_in_place(s.path("calendar/alpha.ics"), "Alpha", "Omega")),
        ("an event moved in place to another week, same size and times",
         lambda s: edit_in_place(s.path("archive/beta.ics"), "20240508T", "20240708T")),
        ("a series made yearly in place",
         lambda s: edit_in_place(s.path("calendar/weekly.ics"), "WEEKLY", "YEARLY")),
        ("a to-do completed in place", complete_task),
        ("an item renamed into another collection", lambda s: rename_into(s, "calendar/alpha.ics",
                                                                           "archive")),
        ("an item deleted", lambda s: os.remove(s.path("archive/beta.ics"))),
        ("an item added", lambda s: s.write("calendar/added.ics",
                                            item("added", "20240510T070000Z", "Added"))),
        ("a new collection", new_collection),
        ("a collection removed", lambda s: shutil.rmtree(s.path("archive"))),
        ("a displayname changed", lambda s: s.write("archive/displayname", "Old things\n")),
    ]

    def test_every_change_is_seen_by_the_next_run(self):
        stores = [Store(self) for _ in self.CHANGES]
        time.sleep(SETTLE_SECONDS)
        for (what, change), store in zip(self.CHANGES, stores):
            with self.subTest(what):
                before = store.listings()
                self.assertEqual(store.listings(), before, "a warm run answers as the first")
                self.assertEqual(store.indexed_items(), store.item_files(),
                                 "every item file is recorded")
                change(store)
                expected = store.fresh_listings()
                self.assertNotEqual(expected, before, "the change shows in the listings")
                self.assertEqual(store.listings(), expected)
                self.assertEqual(store.listings(), expected)

    def test_a_changed_time_zone_gives_a_new_index(self):
        store = Store(self)
        time.sleep(SETTLE_SECONDS)
        store.listings()
        for zone in ("America/New_York", "Asia/Kolkata", "Europe/Berlin"):
            with self.subTest(zone):
                env = {"TZ": zone}
                self.assertEqual(store.listings(env=env), store.fresh_listings(env=env))
                [index] = store.index_files()
                with sqlite3.connect(index) as db:
                    [(recorded,)] = db.execute("SELECT value FROM meta WHERE key = 'time-zone'")
                self.assertEqual(recorded, f"TZ={zone}")


class SameWithAndWithoutIndex(unittest.TestCase):
    def test_fixture_hostile_and_generated_stores(self):
        store = Store(self)
        hostile = os.path.join(os.path.dirname(FIXTURE), "hostile")
        for name in os.listdir(hostile):
            shutil.copy(os.path.join(hostile, name), store.path(f"calendar/{name}"))
        bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")
        subprocess.run([sys.executable, os.path.join(bench, "make_store.py"),
                        store.path("generated"), "600"], check=True)
        time.sleep(SETTLE_SECONDS)
        ranges = [WEEK, WIDE, ("2022-01-01T00:00", "2026-01-01T00:00"),
                  ("1900-01-01T00:00", "2100-01-01T00:00"), ("0001-01-01T00:00", "9999-12-31T23:59")]
        for zone in ("Europe/Berlin", "Pacific/Auckland"):
            for args in [("events", *span) for span in ranges] + [("reminders",)]:
                with self.subTest(zone=zone, args=args):
                    env = {"TZ": zone}
                    with tempfile.TemporaryDirectory() as cache:
                        expected = store.run(*args, env=dict(env, XDG_CACHE_HOME=cache))
                    self.assertEqual(expected[0], 0)
                    self.assertEqual(store.run(*args, env=env), expected)
                    self.assertEqual(store.run(*args, env=env), expected)
        self.assertEqual(store.indexed_items(), store.item_files())


class IndexBySize(unittest.TestCase):
    """A store gets an index once it has `index-from` items (by default far more than the
    fixture's); one made is kept up to date whatever the store's size then."""

    def test_an_index_is_made_from_the_size_on_and_then_kept(self):
        item_count = Store(self, index_from=None).item_files()
        cases = [  # (index-from, an index after a run)
            (None, False),
            (item_count + 1, False),
            (item_count, True),
        ]
        for index_from, indexed in cases:
            with self.subTest(index_from=index_from):
                store = Store(self, index_from=index_from)
                time.sleep(SETTLE_SECONDS)
                expected = store.fresh_listings()
                self.assertEqual(store.listings(), expected)
                self.assertEqual(bool(store.index_files()), indexed)
                self.assertEqual(store.listings(), expected)

        # Shrunk below the size, the store keeps its index, and it stays true to the files.
        store = Store(self, index_from=item_count)
        time.sleep(SETTLE_SECONDS)
        store.listings()
        os.remove(store.path("archive/beta.ics"))
        complete_task(store)
        expected = store.fresh_listings()
        self.assertEqual(store.listings(), expected)
        time.sleep(SETTLE_SECONDS)  # the edited item is recorded once it has settled
        self.assertEqual(store.listings(), expected)
        self.assertEqual(store.indexed_items(), store.item_files())


class BrokenIndex(unittest.TestCase):
    """A damaged, foreign, locked or unwritable index never changes an answer or fails a run."""

    def setUp(self):
        self.store = Store(self)
        time.sleep(SETTLE_SECONDS)
        self.expected = self.store.fresh_listings()
        self.assertEqual(self.store.listings(), self.expected)
        [self.index] = self.store.index_files()

    def assert_answers_and_rebuilds(self):
        self.assertEqual(self.store.listings(), self.expected)
        self.assertEqual(self.store.indexed_items(), self.store.item_files())
        self.assertEqual(self.store.listings(), self.expected)

    def test_damaged_index_files(self):
        size = os.path.getsize(self.index)
        damages = [
            ("garbage", lambda f: (f.seek(0), f.write(b"not a database at all" * 100))),
            ("truncated", lambda f: f.truncate(size // 2)),
            ("pages overwritten", lambda f: (f.seek(4096), f.write(os.urandom(size - 4096)))),
            ("empty", lambda f: f.truncate(0)),
        ]
        for what, damage in damages:
            with self.subTest(what):
                for suffix in ("-wal", "-shm"):
                    if os.path.exists(self.index + suffix):
                        os.remove(self.index + suffix)
                with open(self.index, "r+b") as f:
                    damage(f)
                self.assert_answers_and_rebuilds()

    def test_an_index_of_another_version_or_store(self):
        for key, value in (("tool", "0.0.1 0123456789abcdef"), ("format", "0"),
                           ("root", "/elsewhere")):
            with self.subTest(key):
                with sqlite3.connect(self.index) as db:
                    db.execute("UPDATE meta SET value = ? WHERE key = ?", (value, key))
                    db.execute("UPDATE collections SET entries = X'00'")
                self.assert_answers_and_rebuilds()

    def test_a_locked_index_is_passed_over(self):
        edit_in_place(self.store.path("calendar/alpha.ics"), "Alpha", "Omega")
        expected = self.store.fresh_listings()
        db = sqlite3.connect(self.index, timeout=0, isolation_level=None)
        try:
            db.execute("BEGIN EXCLUSIVE")
            started = time.monotonic()
            self.assertEqual(self.store.listings(), expected)
            self.assertLess(time.monotonic() - started, 60)
        finally:
            db.execute("ROLLBACK")
            db.close()
        self.assertEqual(self.store.listings(), expected)

    def test_runs_at_once_with_a_writer_between_them(self):
        # Several runs share the index while another program keeps editing items in place.
        stop = threading.Event()

        def writer():
            titles = ["Alpha", "Omega"]
            while not stop.is_set():
                edit_in_place(self.store.path("calendar/alpha.ics"), *titles)
                titles.reverse()

        editing = threading.Thread(target=writer)
        editing.start()
        try:
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                answers = list(pool.map(lambda _: self.store.run("events", *WEEK), range(24)))
        finally:
            stop.set()
            editing.join()
        for status, reply in answers:
            self.assertEqual(status, 0)
            self.assertEqual(len(reply), len(self.expected[1][1]))
        self.assertEqual(self.store.listings(), self.store.fresh_listings())

    def test_an_unwritable_cache_answers_from_the_files(self):
        blocked = os.path.join(self.store.base, "not-a-directory")
        with open(blocked, "w") as f:
            f.write("x")
        env = {"XDG_CACHE_HOME": blocked}
        self.assertEqual(self.store.listings(env=env), self.expected)
        edit_in_place(self.store.path("archive/beta.ics"), "Beta", "Zeta")
        self.assertEqual(self.store.listings(env=env), self.store.fresh_listings())


def no_larger_files_than(limit):
    """For a child process: writing a file beyond `limit` bytes fails as on a full disk."""
    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails instead
    return limited


class CacheDirectory(unittest.TestCase):
    def test_a_linked_cache_directory_keeps_its_targets_mode(self):
        store = Store(self)
        target = os.path.join(store.base, "shared-cache")
        os.makedirs(target, mode=0o755)
        os.chmod(target, 0o755)
        os.makedirs(store.cache)
        os.symlink(target, os.path.join(store.cache, "tollvane"))
        time.sleep(SETTLE_SECONDS)
        expected = store.fresh_listings()
        self.assertEqual(store.listings(), expected)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o755)
        self.assertEqual(len(store.index_files()), 1, "the index is made in the target")
        self.assertEqual(store.listings(), expected)

    def test_a_full_cache_disk_leaves_no_index_files_behind(self):
        # Limits that fail the first save at the shared-memory file and later in the log.
        for limit in (12 << 10, 48 << 10):
            with self.subTest(limit=limit):
                store = Store(self)
                bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")
                subprocess.run([sys.executable, os.path.join(bench, "make_store.py"),
                                store.path("generated"), "600"], check=True)
                time.sleep(SETTLE_SECONDS)
                expected = store.fresh_listings()
                for args, answer in zip((("events", *WIDE), ("events", *WEEK), ("reminders",)),
                                        expected):
                    done = subprocess.run([cli_support.BINARY, *args], capture_output=True,
                                          env=store.env, timeout=120,
                                          preexec_fn=no_larger_files_than(limit))
                    self.assertEqual(store.reply(done.returncode, done.stdout, done.stderr),
                                     answer)
                    self.assertFalse(os.path.exists(os.path.join(store.cache, "tollvane")),
                                     "nothing is left of the failed index")
                self.assertEqual(store.listings(), expected)  # with room, an index is made
                self.assertEqual(store.indexed_items(), store.item_files())


class StoreShapes(unittest.TestCase):
    def test_one_folder_per_account(self):
        store = Store(self)
        shutil.rmtree(store.root)
        # khal's `path = ~/.calendars/*/*`: accounts holding collections, beside a collection.
        store.write("work-account/meetings/m.ics", item("m", "20240507T090000Z", "Meeting"))
        store.write("work-account/meetings/displayname", "Meetings\n")
        store.write("work-account/tasks/t.ics", todo("t", "Report"))
        store.write("home/h.ics", item("h", "20240507T080000Z", "Home"))
        store.write("work-account-2/p/p.ics", item("p", "20240507T080000Z", "Other account"))
        os.makedirs(store.path("work-account/.hidden"))
        status, records = store.run("events", *WEEK)
        self.assertEqual(status, 0)
        self.assertEqual([(r["title"], r["calendar"]) for r in records],
                         [("Home", "home"), ("Other account", "p"), ("Meeting", "Meetings")])
        self.assertEqual(store.run("reminders"),
                         (0, [{"title": "Report", "list": "tasks", "due": ""}]))
        status, added = store.run("add-event", stdin={"title": "New", "start": "2024-05-07T11:00",
                                                      "end": "2024-05-07T12:00",
                                                      "calendar": "Meetings"})
        self.assertEqual((status, added["calendar"]), (0, "Meetings"))
        self.assertEqual(len(os.listdir(store.path("work-account/meetings"))), 3)

        # khal, told where each collection is, lists the same events.
        write_khal_config(store.config_home, {
            "home": store.path("home"), "meetings": store.path("work-account/meetings"),
            "p": store.path("work-account-2/p")}, database=os.path.join(store.base, "khal.db"))
        khal = subprocess.run(["khal", "list", "--format", "{title}", "2024-05-06", "7d"],
                              capture_output=True, text=True, env=store.env, check=True).stdout
        status, records = store.run("events", *WEEK)
        self.assertEqual(sorted(r["title"] for r in records),
                         sorted(line for line in khal.splitlines() if line and "2024" not in line))

    def test_a_root_that_cannot_be_read_is_an_error(self):
        store = Store(self)
        shutil.rmtree(store.root)
        with open(store.root, "w") as f:  # a file where the root should be
            f.write("")
        for args in (("events", *WEEK), ("reminders",)):
            with self.subTest(args[0]):
                status, reply = store.run(*args)
                self.assertEqual(status, 1)
                self.assertEqual(list(reply), ["error"])
                self.assertIn(store.root, reply["error"])

    @unittest.skipIf(os.geteuid() == 0, "permissions do not hold for root")
    def test_a_collection_that_cannot_be_opened_is_skipped(self):
        store = Store(self)
        os.chmod(store.path("archive"), 0)
        self.addCleanup(os.chmod, store.path("archive"), 0o700)
        status, records = store.run("events", *WEEK)
        self.assertEqual(status, 0)
        self.assertNotIn("Beta", [r["title"] for r in records])
        self.assertIn("Alpha", [r["title"] for r in records])

    def test_an_item_beyond_any_sane_size_is_skipped(self):
        store = Store(self)
        for collection in ("calendar", "archive"):
            with open(store.path(f"{collection}/huge.ics"), "wb") as f:
                f.truncate(1 << 40)  # sparse: a terabyte that takes no room
        # Enough items that the reading runs on several threads.
        for n in range(200):
            store.write(f"calendar/many-{n:03}.ics", item(f"many{n}", "20230101T000000Z", "Old"))
        expected = store.fresh_listings()
        self.assertEqual([status for status, _ in expected], [0, 0, 0])
        self.assertIn("Alpha", [r["title"] for r in expected[1][1]])
        self.assertEqual(expected[2][1], [{"title": "Task", "list": "Archive", "due": ""}])
        self.assertEqual(store.listings(), expected)


if __name__ == "__main__":
    cli_support.main(tools=("khal",))
