"""One table of calendar items that every store is loaded with, so that the same data can be
seen to give the same records from the vdir store, EDS and Akonadi, and the records it gives.
"""
import os


def vcalendar(*components):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tollvane tests//EN\r\n"
            + "".join(c.strip().replace("\n", "\r\n") + "\r\n" for c in components)
            + "END:VCALENDAR\r\n")


BERLIN = """BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE"""

NEW_YORK = """BEGIN:VTIMEZONE
TZID:America/New_York
BEGIN:DAYLIGHT
TZOFFSETFROM:-0500
TZOFFSETTO:-0400
TZNAME:EDT
DTSTART:19700308T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:-0400
TZOFFSETTO:-0500
TZNAME:EST
DTSTART:19701101T020000
RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU
END:STANDARD
END:VTIMEZONE"""

# One table of items, loaded into a vdir collection and an EDS calendar alike (file name =
# UID, so that items starting together keep one order in both stores). Around the end of
# daylight-saving time in Europe (2030-10-27) and in New York (2030-11-03).
FIXTURES = {
    "series": vcalendar(BERLIN, """BEGIN:VEVENT
UID:series
DTSTART;TZID=Europe/Berlin:20301021T090000
DTEND;TZID=Europe/Berlin:20301021T091500
RRULE:FREQ=DAILY;COUNT=10
EXDATE;TZID=Europe/Berlin:20301023T090000
SUMMARY:Standup
LOCATION:Room 4
END:VEVENT""", """BEGIN:VEVENT
UID:series
RECURRENCE-ID;TZID=Europe/Berlin:20301024T090000
DTSTART;TZID=Europe/Berlin:20301124T100000
DTEND;TZID=Europe/Berlin:20301124T101500
SUMMARY:Standup (moved out)
END:VEVENT""", """BEGIN:VEVENT
UID:series
RECURRENCE-ID;TZID=Europe/Berlin:20301025T090000
DTSTART;TZID=Europe/Berlin:20301025T113000
DTEND;TZID=Europe/Berlin:20301025T120000
SUMMARY:Standup (later)
END:VEVENT"""),
    "new-york": vcalendar(NEW_YORK, """BEGIN:VEVENT
UID:new-york
DTSTART;TZID=America/New_York:20301101T090000
DTEND;TZID=America/New_York:20301101T100000
RRULE:FREQ=DAILY;COUNT=4
SUMMARY:Call New York
END:VEVENT"""),
    "holiday": vcalendar("""BEGIN:VEVENT
UID:holiday
DTSTART;VALUE=DATE:20301026
DTEND;VALUE=DATE:20301028
SUMMARY:Long weekend
END:VEVENT"""),
    "floating": vcalendar("""BEGIN:VEVENT
UID:floating
DTSTART:20301029T070000
DURATION:PT30M
SUMMARY:Run
END:VEVENT"""),
    "utc": vcalendar("""BEGIN:VEVENT
UID:utc
DTSTART:20301030T120000Z
DTEND:20301030T130000Z
SUMMARY:Lunch
LOCATION:Canteen
END:VEVENT"""),
}
FIXTURE_RANGE = ("2030-10-20T00:00", "2030-11-06T00:00")


def write_vdir(root, items, title):
    """A vdir root holding one collection `title` with `items` (name: text)."""
    collection = os.path.join(root, "fixtures")
    os.makedirs(collection)
    with open(os.path.join(collection, "displayname"), "w") as f:
        f.write(title + "\n")
    for name, text in items.items():
        with open(os.path.join(collection, name + ".ics"), "w", newline="") as f:
            f.write(text)


def check_fixture_records(self, records):
    """What `events` over FIXTURE_RANGE must answer for FIXTURES (`self`: the test case)."""
    standups = [(e["start"], e["title"]) for e in records
                if e["title"].startswith("Standup")]
    self.assertEqual(standups[:4], [("2030-10-21T09:00", "Standup"),
                                    ("2030-10-22T09:00", "Standup"),
                                    ("2030-10-25T11:30", "Standup (later)"),
                                    ("2030-10-26T09:00", "Standup")])
    self.assertNotIn("Standup (moved out)", [t for _, t in standups])
    self.assertIn(("2030-10-28T09:00", "Standup"), standups)  # after the change, same wall
    new_york = [e["start"] for e in records if e["title"] == "Call New York"]
    self.assertEqual(new_york, ["2030-11-01T14:00", "2030-11-02T14:00", "2030-11-03T15:00",
                                "2030-11-04T15:00"])
    holiday = next(e for e in records if e["title"] == "Long weekend")
    self.assertEqual((holiday["start"], holiday["end"], holiday["allDay"]),
                     ("2030-10-26T00:00", "2030-10-28T00:00", True))
    self.assertTrue(all(e["calendar"] == "Fixtures" for e in records))
