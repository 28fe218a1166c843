#!/usr/bin/env python3
"""The real executable without a display: options, host commands on a file and on a running service, the
service's cycles and its end on SIGTERM."""
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

EXE = sys.argv[1]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def env_without_display(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(extra)
    return env


def run(*args, stdin=None, cwd=None):
    return subprocess.run([EXE, *args], env=env_without_display(), input=stdin, capture_output=True, text=True,
                          cwd=cwd, timeout=60)


def main():
    work = tempfile.mkdtemp(prefix="tm-headless-")
    db = os.path.join(work, "monitor.db")

    # Options answer without a display; bad ones end with status 2 and one line.
    out = run("--version")
    check(out.returncode == 0 and out.stdout.strip() == "TarquelMONITOR 1.0", "--version: %r" % (out,))
    out = run("--help")
    check(out.returncode == 0 and "--headless" in out.stdout and "--add-host" in out.stdout, "--help: %r" % (out,))
    for bad in (["--frobnicate"], ["--add-host"], ["--headless", "--list-hosts"]):
        out = run(*bad)
        check(out.returncode == 2 and len(out.stderr.strip().splitlines()) == 1, "bad %s: %r" % (bad, out))

    # Host commands on the file itself.
    check(run("--database", db, "--add-host", "127.0.0.2", "answering").returncode == 0, "add-host on the file")
    out = run("--database", db, "--add-host", "127.0.0.2")
    check(out.returncode == 1 and "127.0.0.2" in out.stderr, "duplicate refused: %r" % (out,))
    out = run("--database", db, "--set", "PingInterval=60")
    check(out.returncode == 0, "set interval: %r" % (out,))
    out = run("--database", db, "--list-hosts")
    check(out.stdout == "127.0.0.2\tanswering\n", "list-hosts: %r" % (out,))

    # The service, started three seconds before a whole minute so that its first cycle comes at once.
    start = time.strftime("%Y-%m-%d %H:%M:57", time.localtime(time.time() + 60))
    env = env_without_display(FAKETIME="@" + start, FAKETIME_DONT_FAKE_MONOTONIC="1",
                              LD_PRELOAD=faketime_library())
    if not env["LD_PRELOAD"]:
        env.pop("LD_PRELOAD")
        env.pop("FAKETIME")
    else:
        # A sanitizer build refuses a library loaded ahead of its runtime unless told it may.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    log_path = os.path.join(work, "service.log")
    with open(log_path, "w") as log:
        service = subprocess.Popen([EXE, "--headless", "--database", db], env=env, stderr=log,
                                   stdout=subprocess.DEVNULL)
    try:
        # The file is the service's alone while it runs (exclusive lock): its log tells what it stores.
        check(wait_for(lambda: logged(log_path, "127.0.0.2"), 70), "the service's first cycle pinged")

        # A second copy on the same file says so and ends.
        out = subprocess.run([EXE, "--headless", "--database", db], env=env_without_display(), capture_output=True,
                             text=True, timeout=30)
        check(out.returncode != 0 and out.stderr.strip() != "", "second service refused: %r" % (out,))

        # A host added while the service runs is handed to it and pinged by its next cycle.
        out = run("--database", db, "--add-host", "127.0.0.3", "added")
        check(out.returncode == 0, "add-host to the running service: %r" % (out,))
        out = run("--database", db, "--list-hosts")
        check("127.0.0.3\tadded" in out.stdout, "the running service lists the new host: %r" % (out,))
        check(wait_for(lambda: logged(log_path, "127.0.0.3"), 75), "the next cycle pinged the new host")

        # SIGTERM: status 0 within 2 s, a sound file.
        began = time.monotonic()
        service.send_signal(signal.SIGTERM)
        try:
            status = service.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        took = time.monotonic() - began
        check(status == 0, "exit status after SIGTERM: %r" % (status,))
        check(took < 2.0, "ended %.2f s after SIGTERM" % took)
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
    with sqlite3.connect(db) as con:
        check(con.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity after the service's end")
    check(rows(db, "Host = '127.0.0.3'") >= 1, "the new host's pings are in the file")
    with open(log_path) as log:
        lines = log.read().splitlines()
    check(any("127.0.0.2" in line for line in lines), "pings in the service's log")
    check(all(len(line) > 20 and line[4] == "-" and line[13] == ":" for line in lines),
          "every log line starts with the date and time: %r" % lines[:5])
    if FAILURES:
        print("\n".join(lines[-30:]))
        sys.exit(1)
    subprocess.run(["rm", "-rf", work])
    print("ok")


def faketime_library():
    for path in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                 "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1"):
        if os.path.exists(path):
            return path
    return ""


def rows(db, where):
    try:
        con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=0.2)
        try:
            return con.execute("SELECT COUNT(*) FROM Details WHERE " + where).fetchone()[0]
        finally:
            con.close()
    except sqlite3.Error:
        return 0


def logged(path, text):
    with open(path) as log:
        return any(" %s," % text in line for line in log)


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.3)
    return False


if __name__ == "__main__":
    main()
