"""Filling the private Akonadi of akonadi_session.sh, as a KDE user's resources would: each
calendar is an iCalendar file served by an instance of Akonadi's iCal file resource, made
and configured over the session bus. What Akonadi holds is read back from its SQLite
database, which needs no Akonadi client library.
"""
import os
import re
import sqlite3
import time
import uuid

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ROOT = os.environ.get("AKONADI_SESSION_ROOT", "")
CONTROL = "org.freedesktop.Akonadi.Control"
_BUS = None


def bus():
    global _BUS
    if _BUS is None:
        _BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return _BUS


def call(service, path, interface, method, args=None, timeout=30):
    reply = bus().call_sync(service, path, interface, method, args, None,
                            Gio.DBusCallFlags.NONE, timeout * 1000, None)
    return reply.unpack() if reply is not None else ()


def has_owner(name):
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", GLib.Variant("(s)", (name,)))[0]


def wait_until(check, what, limit=60):
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"Akonadi: {what} did not happen within {limit} s")
        time.sleep(0.05)


def one_file(*texts):
    """The components of several iCalendar objects as one object (zones once), as a KDE
    calendar file holds them; and how many items Akonadi makes of it."""
    zones, items = {}, []
    for text in texts:
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
        for kind, body in re.findall(r"BEGIN:(VTIMEZONE|VEVENT|VTODO)\r\n(.*?)END:\1\r\n", text,
                                     re.S):
            component = f"BEGIN:{kind}\r\n{body}END:{kind}\r\n"
            if kind == "VTIMEZONE":
                zones[re.search(r"TZID:(.*)\r\n", body).group(1)] = component
            else:
                items.append(component)
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tollvane tests//EN\r\n"
            + "".join(zones.values()) + "".join(items) + "END:VCALENDAR\r\n", len(items))


def remove_calendars():
    """Removes every calendar that new_calendar made, with its items."""
    (instances,) = manager("agentInstances")
    for instance in instances:
        if instance.startswith("akonadi_ical_resource_"):
            manager("removeAgentInstance", instance)
    wait_until(lambda: not query("SELECT 1 FROM ResourceTable WHERE name LIKE "
                                 "'akonadi_ical_resource_%'"), "removing the calendars")


def database():
    return sqlite3.connect(os.path.join(ROOT, "data", "akonadi", "akonadi.db"), timeout=30)


def query(sql, *args):
    with database() as db:
        return db.execute(sql, args).fetchall()


def collection_of(resource, path):
    """The id of the collection that `resource` (an agent instance) serves from the file
    `path`, once it exists."""
    rows = query("SELECT c.id FROM CollectionTable c JOIN ResourceTable r ON c.resourceId = r.id"
                 " WHERE r.name = ? AND c.parentId IS NULL AND c.remoteId = ?", resource, path)
    return rows[0][0] if rows else None


def item_count(collection):
    return query("SELECT COUNT(*) FROM PimItemTable WHERE collectionId = ?", collection)[0][0]


def manager(method, *args):
    signature = "(" + "".join("b" if isinstance(a, bool) else "s" for a in args) + ")"
    return call(CONTROL, "/AgentManager", "org.freedesktop.Akonadi.AgentManager", method,
                GLib.Variant(signature, args) if args else None)


def new_calendar(name, text="", items=0, read_only=False):
    """A new calendar named `name`, served from an iCalendar file holding `text`; returns its
    collection id once Akonadi holds its `items` items (one per event, to-do or override)."""
    path = os.path.join(ROOT, f"{uuid.uuid4()}.ics")
    with open(path, "w", newline="") as f:
        f.write(text or "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tollvane tests//EN\r\n"
                        "END:VCALENDAR\r\n")
    (resource,) = manager("createAgentInstance", "akonadi_ical_resource")
    service = "org.freedesktop.Akonadi.Resource." + resource
    wait_until(lambda: has_owner(service), f"{resource} on the bus")
    expected = (path, name, not read_only)

    def configure():
        # Restarted after its settings are saved, the resource starts from them as a user's
        # configured resource does; configured while it starts up, it races its own first
        # synchronisation and may keep an empty path.
        settings = "org.kde.Akonadi.ICal.Settings"
        call(service, "/Settings", settings, "setPath", GLib.Variant("(s)", (path,)))
        call(service, "/Settings", settings, "setDisplayName", GLib.Variant("(s)", (name,)))
        call(service, "/Settings", settings, "setReadOnly", GLib.Variant("(b)", (read_only,)))
        call(service, "/Settings", settings, "save")
        manager("restartAgentInstance", resource)
    configure()
    # Idle comes before the first synchronisation starts, so what Akonadi holds is watched
    # instead. The resource is asked again every few seconds, and configured and restarted
    # again after 20 s without progress.
    progress = asked = time.monotonic()
    seen = None

    def ready():
        nonlocal progress, asked, seen
        collection = collection_of(resource, path)
        count = item_count(collection) if collection else None
        if count == items and described(collection) == expected:
            return collection
        now = time.monotonic()
        if count != seen:
            progress, seen = now, count
        try:
            if now - progress > 20:
                progress = asked = now
                wait_until(lambda: has_owner(service), f"{resource} on the bus")
                configure()
            elif now - asked > 5:
                asked = now
                manager("agentInstanceSynchronize", resource)
        except GLib.Error:
            pass  # still restarting: asked again next time
        return None
    try:
        return wait_until(ready, f"{name} with {items} items", limit=60 + items / 20)
    except AssertionError as failure:
        raise AssertionError(f"{failure}\n{diagnosis(resource, path)}") from None


def diagnosis(resource, path):
    """What Akonadi says of `resource`, and the end of its log, for a failure message."""
    try:
        status = (manager("agentInstanceStatus", resource)[0],
                  manager("agentInstanceStatusMessage", resource)[0])
    except GLib.Error as error:
        status = error.message
    collections = query("SELECT c.id, c.remoteId, c.name FROM CollectionTable c JOIN ResourceTable"
                        " r ON c.resourceId = r.id WHERE r.name = ?", resource)
    log = os.path.join(ROOT, "akonadi.log")
    tail = open(log, errors="replace").read()[-4000:] if os.path.exists(log) else ""
    return (f"{resource} status {status}; its collections {collections} (wanted {path});"
            f" end of the Akonadi log:\n{tail}")


def described(collection):
    """(file, name, whether items can be created) of `collection` as Akonadi holds them."""
    rows = query("SELECT c.remoteId, c.name, a.value FROM CollectionTable c"
                 " LEFT JOIN CollectionAttributeTable a"
                 " ON a.collectionId = c.id AND CAST(a.type AS TEXT) = 'AccessRights' WHERE c.id = ?",
                 collection)
    if not rows:
        return None
    path, name, rights = rows[0]
    rights = rights.decode() if isinstance(rights, bytes) else rights or ""
    return path, name, "c" in rights


def stored(collection, uid):
    """The iCalendar payloads Akonadi keeps for items of `collection` whose text names `uid`."""
    found = []
    for (data,) in query("SELECT p.data FROM PartTable p JOIN PimItemTable i ON p.pimItemId = i.id"
                         " WHERE i.collectionId = ?", collection):
        text = bytes(data).decode(errors="replace") if data is not None else ""
        if f"UID:{uid}" in text:
            found.append(text)
    return found
