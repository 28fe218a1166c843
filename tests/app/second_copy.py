#!/usr/bin/python3
"""A second start of TarquelMONITOR on the database a first copy holds: it brings the first copy's window forward
and exits with code 0 without a window or message of its own, and the first copy goes on.

Usage: second_copy.py <TarquelMONITOR executable>
"""
import os
import subprocess
import sys
import tempfile


# No __pycache__ left in the source tree, however the script is started.
sys.dont_write_bytecode = True
import whole_program as wp  # noqa: E402


def main():
    wp.EXE = os.path.abspath(sys.argv[1])
    xvfb, disp, dpy = wp.open_display()
    workdir = tempfile.mkdtemp(prefix="tm-second-")
    first = second = None
    try:
        first = wp.run_program(workdir, disp)
        win = wp.find_window(dpy, wp.TITLE, 20)
        if win is None:
            wp.fail("the first copy's window did not appear")

        for _ in range(10):
            second = wp.run_program(workdir, disp)
            try:
                second.wait(timeout=15)
            except subprocess.TimeoutExpired:
                wp.fail("the second start did not end")
            output = second.stdout.read().decode(errors="replace")
            if second.returncode != 0:
                wp.fail("the second start ended with code %d, output:\n%s" % (second.returncode, output))
        if wp.find_window(dpy, "Tarquel MONITOR", 1) is not None:
            wp.fail("a second start left a message box")
        if wp.find_window(dpy, wp.TITLE, 5) is None:
            wp.fail("the first copy's window is gone")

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
