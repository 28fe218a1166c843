#!/usr/bin/python3
"""TarquelMONITOR with a real tray host under Xvfb: the tray (trayer) starts after the program and the icon docks
into it; closing the window then hides it while the program goes on, and Quit in the tray menu ends it; the tray leaving
brings a hidden window back, and closing it without a tray ends the program.

Usage: tray.py <TarquelMONITOR executable>
"""
import os
import subprocess
import sys
import tempfile
import time

from Xlib import X

# No __pycache__ left in the source tree, however the script is started.
sys.dont_write_bytecode = True
import whole_program as wp  # noqa: E402


def docked_icon(dpy, pid, timeout):
    """A window of the program that is not a top-level one: the tray icon, reparented into the tray host."""
    root = dpy.screen().root
    pid_atom = dpy.intern_atom("_NET_WM_PID")
    deadline = time.time() + timeout
    while time.time() < deadline:
        stack = [(child, root) for child in root.query_tree().children]
        while stack:
            win, parent = stack.pop()
            try:
                prop = win.get_full_property(pid_atom, X.AnyPropertyType)
                children = win.query_tree().children
            except Exception:
                continue
            if prop and prop.value[0] == pid and parent != root:
                return win
            stack.extend((child, win) for child in children)
        time.sleep(0.2)
    return None


def running_after(proc, seconds):
    try:
        proc.wait(timeout=seconds)
        return False
    except subprocess.TimeoutExpired:
        return True


def close_to_tray(dpy, win, proc):
    wp.close_window(dpy, win)
    deadline = time.time() + 5
    while wp.find_window(dpy, wp.TITLE, 0.2) is not None:
        if time.time() > deadline:
            wp.fail("the window stayed on screen when closed with a tray")
    if not running_after(proc, 2):
        wp.fail("the program ended when its window was closed with a tray (code %d):\n%s"
                % (proc.returncode, proc.stdout.read().decode(errors="replace")))


def main():
    wp.EXE = os.path.abspath(sys.argv[1])
    xvfb, disp, dpy = wp.open_display()
    workdir = tempfile.mkdtemp(prefix="tm-tray-")
    proc = tray = None
    # No session bus: the notifications fall back quietly.
    env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(workdir, "no-bus")}
    try:
        proc = wp.run_program(workdir, disp, env)
        win = wp.find_window(dpy, wp.TITLE, 20)
        if win is None:
            wp.fail("the main window did not appear")
        if docked_icon(dpy, proc.pid, 1) is not None:
            wp.fail("an icon docked without a tray")

        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--SetDockType", "false",
                                 "--widthtype", "request", "--height", "24", "--expand", "true"],
                                env=dict(os.environ, DISPLAY=disp), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if docked_icon(dpy, proc.pid, 15) is None:
            wp.fail("the icon did not dock into a tray started after the program")

        # Closed to the tray: hidden, and the program goes on; Quit in the tray menu ends it.
        close_to_tray(dpy, win, proc)
        icon = docked_icon(dpy, proc.pid, 5)
        xenv = dict(os.environ, DISPLAY=disp)
        subprocess.run(["xdotool", "mousemove", "--window", str(icon.id), "4", "4", "click", "3"], env=xenv,
                       check=False)
        time.sleep(1)
        # Quit is the menu's last item.
        subprocess.run(["xdotool", "key", "Up", "Return"], env=xenv, check=False)
        wp.wait_exit(proc, "quit from the tray menu")

        # Again, and now the tray leaves: the hidden window comes back rather than stay out of reach.
        proc = wp.run_program(workdir, disp, env)
        win = wp.find_window(dpy, wp.TITLE, 20)
        if win is None or docked_icon(dpy, proc.pid, 15) is None:
            wp.fail("the second start did not show its window and icon")
        close_to_tray(dpy, win, proc)
        tray.terminate()
        tray.wait()
        win = wp.find_window(dpy, wp.TITLE, 15)
        if win is None:
            wp.fail("the window did not come back when the tray left")
        # Without a tray, closing ends the program.
        wp.close_window(dpy, win)
        wp.wait_exit(proc, "close without tray")
        print("1 passed, 0 failed")
    finally:
        for p in (proc, tray):
            if p is not None and p.poll() is None:
                p.kill()
        dpy.close()
        xvfb.kill()
        xvfb.wait()
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    main()
