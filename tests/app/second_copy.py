#!/usr/bin/python3
"""A second copy of TarquelMONITOR on the database a first copy holds: it shows its message and exits with a
non-zero code instead of opening an empty window, and the first copy goes on.

Usage: second_copy.py <TarquelMONITOR executable>
"""
import os
import random
import subprocess
import sys
import tempfile
import time

from Xlib import display

import whole_program as wp


def connect_xvfb():
    # A display number of its own, away from the low numbers that servers started with -displayfd race for.
    for _ in range(5):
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
    wp.fail("cannot connect to Xvfb")


def main():
    xvfb, disp, dpy = connect_xvfb()
    workdir = tempfile.mkdtemp(prefix="tm-second-")
    first = second = None
    try:
        first = wp.run_program(workdir, disp)
        win = wp.find_window(dpy, wp.TITLE, 20)
        if win is None:
            wp.fail("the first copy's window did not appear")

        second = wp.run_program(workdir, disp)
        box = wp.find_window(dpy, "Tarquel MONITOR", 20)
        if box is None:
            wp.fail("the second copy showed no message")
        subprocess.run(["xdotool", "key", "--window", str(box.id), "Return"], env=dict(os.environ, DISPLAY=disp),
                       check=False)
        try:
            second.wait(timeout=15)
        except subprocess.TimeoutExpired:
            wp.fail("the second copy did not end after its message")
        output = second.stdout.read().decode(errors="replace")
        if second.returncode != 1:
            wp.fail("the second copy ended with code %d, output:\n%s" % (second.returncode, output))

        if first.poll() is not None:
            wp.fail("the first copy ended")
        wp.close_window(dpy, win)
        wp.wait_exit(first, "first copy")
    finally:
        for proc in (first, second):
            if proc is not None and proc.poll() is None:
                proc.kill()
        xvfb.kill()
        xvfb.wait()
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    main()
