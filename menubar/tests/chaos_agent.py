#!/usr/bin/env python3
"""A misbehaving stand-in for the agent, for tests of the tray application's status poll.

Run from the bundle's runtime as `chaos_agent.py <resources directory> <agent arguments>`;
the agent arguments are ignored. It listens on 127.0.0.1, writes its address to
dashboard.url in TOLLVANE_HOME and answers each connection as the file `chaos.mode` in the
resources directory says (read anew for each connection):

  healthy            {"ok":true,"version":"1.0"}
  online             {"ok":true,"remote":"online","version":"1.0"}
  trickle            a healthy reply, one byte a second
  huge-body          200 MB of body
  huge-texts         a 20 MB JSON object whose texts are 20 MB long
  long-texts         a healthy JSON reply of a few kB whose texts are kilobytes long
  garbage            bytes that are not HTTP
  silence            reads the request and never answers

It ends on SIGTERM and once the process TOLLVANE_PARENT_PID is gone. The file `chaos.fork` in
the resources directory, when present, makes it leave processes behind as it starts:

  leave-child        forks a child that ignores SIGTERM and sleeps, then serves as usual
  double-fork        becomes a daemon the classic way (fork, setsid, fork): the process that
                     was started exits at once with status 0, its grandchild serves
"""
import os
import signal
import socket
import sys
import threading
import time

HEALTHY = b'{"ok":true,"version":"1.0"}'
ONLINE = b'{"ok":true,"remote":"online","version":"1.0"}'
# Made once: building them for each request would slow every other answer down.
HUGE_TEXT = b"v" * (20 * 1024 * 1024)
HUGE_TEXTS = b'{"ok":true,"remote":"' + HUGE_TEXT + b'","version":"' + HUGE_TEXT + b'"}'
LONG_TEXTS = (b'{"ok":true,"remote":"' + b"r" * 3000 + b'","version":"' + b"9" * 2000
              + b'","update":"' + b"u" * 2000 + b'"}')
CHUNK = b"x" * 65536


def reply(connection, body, content_length=None):
    length = len(body) if content_length is None else content_length
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                       b"Content-Length: %d\r\n\r\n" % length)
    connection.sendall(body)


def stream(connection, length, chunk):
    connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % length)
    sent = 0
    while sent < length:
        part = chunk[: length - sent]
        connection.sendall(part)
        sent += len(part)


def serve(connection, mode):
    connection.recv(65536)
    if mode == "healthy":
        reply(connection, HEALTHY)
    elif mode == "online":
        reply(connection, ONLINE)
    elif mode == "trickle":
        reply(connection, b"", len(HEALTHY))
        for byte in HEALTHY:
            time.sleep(1)
            connection.sendall(bytes([byte]))
    elif mode == "huge-body":
        stream(connection, 200 * 1024 * 1024, CHUNK)
    elif mode == "huge-texts":
        reply(connection, HUGE_TEXTS)
    elif mode == "long-texts":
        reply(connection, LONG_TEXTS)
    elif mode == "garbage":
        connection.sendall(os.urandom(4096))
    elif mode == "silence":
        time.sleep(3600)


def sleep_for_ever():
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while True:
        time.sleep(3600)


def leave_processes(here):
    try:
        with open(os.path.join(here, "chaos.fork")) as file:
            how = file.read().strip()
    except FileNotFoundError:
        return
    if how == "leave-child":
        if os.fork() == 0:
            sleep_for_ever()
    elif how == "double-fork":
        if os.fork() > 0:
            os._exit(0)
        os.setsid()
        if os.fork() > 0:
            os._exit(0)


def main():
    here = sys.argv[1]
    leave_processes(here)
    home = os.environ.get("TOLLVANE_HOME", os.path.expanduser("~/.tollvane"))
    parent = int(os.environ.get("TOLLVANE_PARENT_PID", "0"))
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(1)
    temporary = os.path.join(home, "dashboard.url.tmp")
    with open(temporary, "w") as url:
        url.write("http://127.0.0.1:%d/?token=chaos\n" % server.getsockname()[1])
    os.rename(temporary, os.path.join(home, "dashboard.url"))
    while True:
        if parent:
            try:
                os.kill(parent, 0)
            except OSError:
                return
        try:
            connection, _ = server.accept()
        except socket.timeout:
            continue
        with open(os.path.join(here, "chaos.mode")) as file:
            mode = file.read().strip()

        def run(connection=connection, mode=mode):
            try:
                serve(connection, mode)
            except OSError:
                pass  # the tray application hung up, as it should
            finally:
                connection.close()

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
