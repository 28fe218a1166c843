#!/usr/bin/env python3
"""A real Prometheus scrapes a headless monitor whose hosts sit in a network namespace of the test: one answers,
one stays silent. Prometheus sees the target up, the two host states, and counters equal to the stored rows;
promtool finds nothing in a scrape.

Usage: prometheus_scrape.py <TarquelMONITOR executable>. Exit 77 (skip) without root, ip or prometheus."""
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

EXE = sys.argv[1]
TAG = "tmprom%d" % (os.getpid() % 100000)
ANSWERING, SILENT = "198.18.201.2", "198.18.201.3"


def skip(reason):
    print("SKIP:", reason)
    sys.exit(77)


def sh(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.3)
    return None


def query(port, expr):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expr}))
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            data = json.load(reply)
    except OSError:
        return None
    return {tuple(sorted(r["metric"].items())): float(r["value"][1]) for r in data["data"]["result"]}


def single(port, expr):
    result = query(port, expr) or {}
    return next(iter(result.values())) if len(result) == 1 else None


def main():
    if os.geteuid() != 0:
        skip("needs root for a network namespace")
    for tool in ("ip", "prometheus", "promtool"):
        if not shutil.which(tool):
            skip("%s is not installed" % tool)
    faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
    work = tempfile.mkdtemp(prefix="tm-prom-")
    db = os.path.join(work, "monitor.db")
    procs = []
    try:
        # The peer: a namespace on a veth pair; SILENT is on its link but nobody has it.
        sh("ip", "netns", "add", TAG)
        sh("ip", "link", "add", TAG + "a", "type", "veth", "peer", "name", TAG + "b")
        sh("ip", "link", "set", TAG + "b", "netns", TAG)
        sh("ip", "addr", "add", "198.18.201.1/29", "dev", TAG + "a")
        sh("ip", "link", "set", TAG + "a", "up")
        sh("ip", "-n", TAG, "addr", "add", ANSWERING + "/29", "dev", TAG + "b")
        sh("ip", "-n", TAG, "link", "set", TAG + "b", "up")
        sh("ip", "-n", TAG, "link", "set", "lo", "up")

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for args in (["--add-host", ANSWERING, "answering"], ["--add-host", SILENT, "silent"],
                     ["--set", "PingAttemts=3"], ["--set", "PingTimeout=400"], ["--set", "PingInterval=60"],
                     ["--set", "MetricsListen=127.0.0.1:0"]):
            out = subprocess.run([EXE, "--database", db, *args], env=env, capture_output=True, text=True, timeout=30)
            if out.returncode != 0:
                raise SystemExit("%s: %s" % (args, out.stderr))

        # The service starts three seconds before a whole minute: its first cycle comes at once.
        start = time.strftime("%Y-%m-%d %H:%M:57", time.localtime(time.time() + 60))
        service_env = dict(env)
        if os.path.exists(faketime):
            service_env.update(LD_PRELOAD=faketime, FAKETIME="@" + start, FAKETIME_DONT_FAKE_MONOTONIC="1")
            # A sanitizer build refuses a library loaded ahead of its runtime unless told it may.
            service_env["ASAN_OPTIONS"] = (service_env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        log_path = os.path.join(work, "service.log")
        log = open(log_path, "w")
        service = subprocess.Popen([EXE, "--headless", "--database", db], env=service_env, stderr=log,
                                   stdout=subprocess.DEVNULL)
        procs.append(service)

        def logged():
            with open(log_path) as f:
                return f.read()
        address = wait_for(lambda: re.search(r"http://127\.0\.0\.1:(\d+)/metrics", logged()), 20)
        if not address:
            raise SystemExit("no metrics address in the log:\n" + logged())
        metrics_port = int(address.group(1))

        prom_port = free_port()
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: tarquel\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % metrics_port)
        prom = subprocess.Popen(["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + work + "/tsdb",
                                 "--web.listen-address=127.0.0.1:%d" % prom_port], stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, "prometheus.log"), "w"))
        procs.append(prom)

        # One cycle: three echoes per host, the silent one down after its third failure.
        if not wait_for(lambda: logged().count(" %s," % SILENT) >= 3 and logged().count(" %s," % ANSWERING) >= 3,
                        90):
            raise SystemExit("the first cycle did not end:\n" + logged())
        up = wait_for(lambda: single(prom_port, 'tarquelmonitor_host_up{host="%s"}' % SILENT) == 0.0, 30)
        failures = []
        if single(prom_port, 'up{job="tarquel"}') != 1.0:
            failures.append("Prometheus does not see the target up")
        if up is None:
            failures.append("the silent host is not down in Prometheus")
        if single(prom_port, 'tarquelmonitor_host_up{host="%s"}' % ANSWERING) != 1.0:
            failures.append("the answering host is not up in Prometheus")
        requests = {h: single(prom_port, 'tarquelmonitor_echo_requests_total{host="%s"}' % h) for h in (ANSWERING, SILENT)}
        replies = {h: single(prom_port, 'tarquelmonitor_echo_replies_total{host="%s"}' % h) for h in (ANSWERING, SILENT)}

        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % metrics_port, timeout=5) as reply:
            scrape = reply.read()
        check = subprocess.run(["promtool", "check", "metrics"], input=scrape, capture_output=True)
        if check.returncode != 0 or check.stdout.strip() or check.stderr.strip():
            failures.append("promtool check metrics: %r %r" % (check.stdout, check.stderr))
        with urllib.request.urlopen("http://127.0.0.1:%d/" % metrics_port, timeout=5) as reply:
            if b"<html" not in reply.read(4096).lower():
                failures.append("the status page is not the HTML report")

        service.send_signal(signal.SIGTERM)
        if service.wait(timeout=10) != 0:
            failures.append("the service did not end with status 0")
        with sqlite3.connect(db) as con:
            for host in (ANSWERING, SILENT):
                rows = con.execute("SELECT COUNT(*), SUM(ReplyDataSize > 0) FROM Details WHERE Host = ?",
                                   (host,)).fetchone()
                if requests[host] != rows[0] or replies[host] != (rows[1] or 0):
                    failures.append("%s: Prometheus has %s requests / %s replies, the file %s / %s"
                                    % (host, requests[host], replies[host], rows[0], rows[1]))
        if failures:
            print("\n".join(failures))
            print(logged()[-3000:])
            sys.exit(1)
        print("ok")
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        sh("ip", "link", "del", TAG + "a", check=False)
        sh("ip", "netns", "del", TAG, check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
