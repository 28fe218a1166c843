#!/usr/bin/python3
"""A picture of the details window's chart page, from the real program under Xvfb: a loopback host with a day of
mixed results (a slow evening, a lost half hour, scattered losses).

Usage: chart_screenshot.py <TarquelMONITOR executable> <folder for the picture>   (writes chart.png)
"""
import datetime
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# No __pycache__ left in the source tree, however the script is started.
sys.dont_write_bytecode = True
import whole_program as wp  # noqa: E402


def fill(db):
    con = sqlite3.connect(db)
    con.create_function("GETDATE", 0, lambda: datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S.%f")[:23])
    con.execute("UPDATE Settings SET Language = 1, AutoStartAgent = 0")
    con.execute("INSERT INTO Hosts (IP, Alias) VALUES ('127.0.0.1', 'gateway')")
    rnd = random.Random(3)
    now = datetime.datetime.now()
    for i in range(864, 0, -1):
        when = now - datetime.timedelta(seconds=100 * i)
        hour = when.hour + when.minute / 60
        rtt = 6 + rnd.random() * 4 + (25 * rnd.random() if 18 <= hour < 22 else 0)
        lost = rnd.random() < 0.02 or (i // 18) == 20
        con.execute("INSERT INTO Details (Host, PingDatetime, ReplyRTT, ReplyDataSize, ReplyIPAddr, ErrCode, ErrMsg) "
                    "VALUES ('127.0.0.1', ?, ?, ?, ?, ?, ?)",
                    (when.strftime("%Y-%m-%d %H:%M:%S.%f")[:23], 0 if lost else round(rtt),
                     0 if lost else 32, "" if lost else "127.0.0.1", 11010 if lost else 0,
                     "Request timed out." if lost else None))
    con.commit()
    con.close()


def xdotool(disp, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=disp), check=False)


def main():
    xvfb, disp, dpy = wp.open_display()
    workdir = tempfile.mkdtemp(prefix="tm-chart-")
    try:
        proc = wp.run_program(workdir, disp)
        win = wp.find_window(dpy, wp.TITLE, 20)
        if win is None:
            proc.kill()
            wp.fail("the main window did not appear")
        wp.close_window(dpy, win)
        wp.wait_exit(proc, "first start")
        fill(os.path.join(workdir, "TarquelMONITOR.db"))

        proc = wp.run_program(workdir, disp)
        win = wp.find_window(dpy, wp.TITLE, 20)
        if win is None:
            proc.kill()
            wp.fail("the main window did not appear on the second start")
        time.sleep(1)
        # The first host's row, under the navigator and the column titles.
        xdotool(disp, "mousemove", "--window", str(win.id), "40", "192", "click", "--repeat", "2", "1")
        details = wp.find_window(dpy, "Ping details: 127.0.0.1", 10)
        if details is None:
            proc.kill()
            wp.fail("the details window did not appear")
        time.sleep(0.5)
        # The Chart tab, then the mouse over the plot (the tip does not show without a window manager).
        xdotool(disp, "mousemove", "--window", str(details.id), "75", "12", "click", "1")
        time.sleep(1)
        for x in range(140, 181, 10):
            xdotool(disp, "mousemove", "--window", str(details.id), str(x), "150")
            time.sleep(0.2)
        time.sleep(1)
        if wp.SHOTS:
            os.makedirs(wp.SHOTS, exist_ok=True)
            # The screen under the window, so that the tip, a window of its own, shows too.
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(details.id)],
                                      env=dict(os.environ, DISPLAY=disp), capture_output=True, text=True).stdout
            g = dict(line.split("=", 1) for line in geometry.split())
            subprocess.run(["import", "-display", disp, "-window", "root", "-crop",
                            "%sx%s+%s+%s" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]),
                            os.path.join(wp.SHOTS, "chart.png")], check=False)
        wp.close_window(dpy, details)
        time.sleep(0.5)
        wp.close_window(dpy, win)
        wp.wait_exit(proc, "chart")
        print("chart picture written")
    finally:
        dpy.close()
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    wp.EXE = os.path.abspath(sys.argv[1])
    wp.SHOTS = os.path.abspath(sys.argv[2])
    main()
