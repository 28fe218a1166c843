#!/usr/bin/python3
"""A second copy of TarquelMONITOR on the database a first copy holds: it shows its message and exits with a
non-zero code instead of opening an empty window, and the first copy goes on.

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
