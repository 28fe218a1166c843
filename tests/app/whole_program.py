#!/usr/bin/python3
"""The real TarquelMONITOR under Xvfb: first start on a new database, then the agent pinging two loopback hosts.

Usage: whole_program.py <TarquelMONITOR executable> <folder for screenshots>
"""
import os
import random
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

# Set from the command line, or by scripts/screenshots, which uses the helpers below.
EXE = None
SHOTS = None
TITLE = "Tarquel MONITOR 1.0"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def open_display():
    """Xvfb and a connection to it, on a display number of its own: away from the low numbers that servers
    started with -displayfd race for, also those of another root sharing this network namespace's abstract
    sockets."""
    for _ in range(10):
        number = random.randint(200, 900)
        if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        disp = ":%d" % number
        xvfb = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                return xvfb, disp, display.Display(disp)
            except Exception:
                if xvfb.poll() is not None:
                    break
                time.sleep(0.1)
        xvfb.kill()
        xvfb.wait()
    fail("cannot connect to Xvfb")


def find_window(dpy, title, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        stack = [dpy.screen().root]
        while stack:
            win = stack.pop()
            try:
                # _NET_WM_NAME is UTF-8; WM_NAME reads back garbled beyond ASCII ("Configurações").
                prop = win.get_full_property(dpy.intern_atom("_NET_WM_NAME"), dpy.intern_atom("UTF8_STRING"))
                name = prop.value.decode() if prop else win.get_wm_name()
                children = win.query_tree().children
            except Exception:
                continue
            if name == title and win.get_attributes().map_state == X.IsViewable:
                return win
            stack.extend(children)
        time.sleep(0.2)
    return None


def close_window(dpy, win):
    """The window manager's close: WM_DELETE_WINDOW, as the frame's close box sends it."""
    protocols = dpy.intern_atom("WM_PROTOCOLS")
    delete = dpy.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(event)
    dpy.flush()


def screenshot(disp, win, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-display", disp, "-window", str(win.id), os.path.join(SHOTS, name)], check=False)


def run_program(workdir, disp, extra_env=None):
    env = dict(os.environ, DISPLAY=disp, QT_QPA_PLATFORM="xcb", LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    env.update(extra_env or {})
    return subprocess.Popen([EXE], cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def wait_exit(proc, what, timeout=15):
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail(what + ": the program did not end after its window was closed")
    if proc.returncode != 0:
        fail("%s: exit code %d, output:\n%s" % (what, proc.returncode, proc.stdout.read().decode(errors="replace")))


def check_no_display():
    """Without a display the program says so in one line, naming xvfb-run, and ends non-zero before it
    creates a database."""
    workdir = tempfile.mkdtemp(prefix="tm-nodisplay-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    try:
        proc = subprocess.run([EXE], cwd=workdir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)
        lines = (proc.stdout + proc.stderr).decode(errors="replace").splitlines()
        if proc.returncode == 0 or len(lines) != 1 or "display" not in lines[0] or "xvfb-run" not in lines[0]:
            fail("without a display: exit code %d, output:\n%s" % (proc.returncode, "\n".join(lines)))
        if os.listdir(workdir):
            fail("without a display the program left %s" % os.listdir(workdir))
    finally:
        subprocess.run(["rm", "-rf", workdir])


def main():
    check_no_display()
    xvfb, disp, dpy = open_display()
    workdir = tempfile.mkdtemp(prefix="tm-whole-")
    try:
        # First start: a new database in the working directory, owner-only, in Portuguese.
        proc = run_program(workdir, disp)
        win = find_window(dpy, TITLE, 20)
        if win is None:
            proc.kill()
            fail("the main window did not appear")
        time.sleep(1)
        screenshot(disp, win, "first-start.png")
        db = os.path.join(workdir, "TarquelMONITOR.db")
        if not os.path.exists(db):
            fail("no database was created in the working directory")
        mode = stat.S_IMODE(os.stat(db).st_mode)
        if mode != 0o600:
            fail("database mode is %o, not 600" % mode)
        close_window(dpy, win)
        wait_exit(proc, "first start")

        con = sqlite3.connect(db)
        tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        if not {"Hosts", "Details", "Settings"} <= tables:
            fail("schema incomplete: %s" % tables)
        if con.execute("SELECT Language, PingInterval FROM Settings").fetchone() != (0, 100):
            fail("default settings row missing")
        # Second start: two loopback hosts, the agent starting by itself, English.
        con.execute("UPDATE Settings SET Language = 1, AutoStartAgent = 1, PingInterval = 60, PingAttemts = 2")
        con.execute("INSERT INTO Hosts (IP, Alias) VALUES ('127.0.0.1', 'loopback'), ('127.0.0.2', 'second')")
        con.commit()
        con.close()

        proc = run_program(workdir, disp)
        win = find_window(dpy, TITLE, 20)
        if win is None:
            proc.kill()
            fail("the main window did not appear on the second start")
        # The first run falls on the next whole minute.
        now = time.time()
        time.sleep(60 - now % 60 + 4)
        screenshot(disp, win, "agent-running.png")
        # The Log tab, clicked where it lies on the window.
        subprocess.run(["xdotool", "mousemove", "--window", str(win.id), "77", "114", "click", "1"],
                       env=dict(os.environ, DISPLAY=disp), check=False)
        time.sleep(1)
        screenshot(disp, win, "agent-log.png")
        close_window(dpy, win)
        wait_exit(proc, "agent run")

        con = sqlite3.connect(db)
        rows = con.execute("SELECT Host, ReplyDataSize, ErrMsg FROM Details ORDER BY ID").fetchall()
        if len(rows) < 4:
            fail("expected at least 4 stored echoes after one cycle, got %s" % rows)
        if any(r[1] != 32 for r in rows):
            fail("loopback echoes did not succeed: %s" % rows)
        figures = con.execute("SELECT IP, TotalPings24, SuccessRate24 FROM Hosts ORDER BY IP").fetchall()
        if any(total < 2 or rate != 100 for _, total, rate in figures):
            fail("host figures not updated: %s" % figures)
        con.close()
        print("1 passed, 0 failed")
    finally:
        dpy.close()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv[1])
    SHOTS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    main()
