"""What the command-line tests of tollvane-calendar share: a private temporary store and
configuration home per test, running the tool there, and a khal configuration for a store.

The test scripts import this from their own directory and start with main().
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = None  # the tool under test, set by main()
ZONE = "Europe/Berlin"
# The zone's rules since 1996 as a VTIMEZONE, for items that carry their own (the tests'
# and the benchmark store's).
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


class TempStore:
    """A temporary store root (`root`, not created), configuration home (`config_home`) with
    the tool's configuration directory (`config`), and the environment the tool runs in.
    The root is named by TOLLVANE_CALENDAR_DIR (so it must be made before a run uses it), or
    with `default_root` it is the default one under XDG_DATA_HOME, which a run granted access
    makes. Removed when `test` ends."""

    def __init__(self, test, prefix, prompt, env=None, default_root=False):
        self._tmp = tempfile.TemporaryDirectory(prefix=prefix)
        test.addCleanup(self._tmp.cleanup)
        self.base = self._tmp.name
        self.config_home = os.path.join(self.base, "config")
        self.config = os.path.join(self.config_home, "tollvane")
        os.makedirs(self.config)
        if default_root:
            data = os.path.join(self.base, "data")
            self.root = os.path.join(data, "tollvane", "calendars")
            where = {"XDG_DATA_HOME": data, "TOLLVANE_CALENDAR_STORE": "vdir"}
        else:
            self.root = os.path.join(self.base, "calendars")
            where = {"TOLLVANE_CALENDAR_DIR": self.root}
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.base,
            "TZ": ZONE,
            "LANG": "C.UTF-8",
            **where,
            "XDG_CONFIG_HOME": self.config_home,
            "TOLLVANE_CALENDAR_PROMPT": prompt,
            **(env or {}),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def write_config(self, name, text):
        with open(os.path.join(self.config, name), "w") as f:
            f.write(text)

    def read_config(self, name):
        path = os.path.join(self.config, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def start(self, *args, env=None):
        """Starts the tool with its standard input, output and error as pipes."""
        return subprocess.Popen([BINARY, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=dict(self.env, **(env or {})))

    def run(self, *args, stdin=b"", env=None, timeout=120):
        """Runs one command; returns (exit status, the one JSON document written). `stdin` is
        bytes, text, or a dict or list sent as JSON; `env` adds to or replaces variables. A run
        still going after `timeout` seconds is killed and the test fails."""
        if isinstance(stdin, (dict, list)):
            stdin = json.dumps(stdin).encode()
        elif isinstance(stdin, str):
            stdin = stdin.encode()
        done = subprocess.run([BINARY, *args], input=stdin, capture_output=True,
                              env=dict(self.env, **(env or {})), timeout=timeout)
        return self.reply(done.returncode, done.stdout, done.stderr)

    @staticmethod
    def reply(status, stdout, stderr):
        """Checks a finished run wrote one JSON line and nothing to standard error; returns
        (exit status, that document)."""
        if status < 0:
            raise AssertionError(f"killed by signal {-status}: {stderr.decode(errors='replace')}")
        if stderr:
            raise AssertionError(f"wrote to standard error: {stderr.decode(errors='replace')}")
        text = stdout.decode()
        if not text.endswith("\n") or text.count("\n") != 1:
            raise AssertionError(f"not one line: {text!r}")
        return status, json.loads(text)


def write_khal_config(config_home, calendars, local_zone=ZONE, default_zone=ZONE, database=None):
    """Writes khal's configuration below `config_home` for `calendars` (name: collection
    path), with ISO dates and 24-hour times; `database` is its cache file, if given."""
    lines = ["[calendars]"]
    for name, path in calendars.items():
        lines += [f"[[{name}]]", f"path = {path}"]
    lines += [
        "[locale]",
        "timeformat = %H:%M",
        "dateformat = %Y-%m-%d",
        "longdateformat = %Y-%m-%d",
        "datetimeformat = %Y-%m-%d %H:%M",
        "longdatetimeformat = %Y-%m-%d %H:%M",
        f"local_timezone = {local_zone}",
        f"default_timezone = {default_zone}",
    ]
    if database is not None:
        lines += ["[sqlite]", f"path = {database}"]
    os.makedirs(os.path.join(config_home, "khal"), exist_ok=True)
    with open(os.path.join(config_home, "khal", "config"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main(tools=()):
    """Takes the tool's path from the command line, checks `tools` are installed, and runs the
    calling script's tests."""
    global BINARY
    BINARY = os.path.abspath(sys.argv.pop(1))
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed (scripts/packages.txt lists it)")
    unittest.main(module="__main__")
