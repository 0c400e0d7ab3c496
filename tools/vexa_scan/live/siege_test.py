#!/usr/bin/env python3
"""The live view of vexa-scan under siege on loopback.

vexa-scan serves its page after a short scan on the virtual clock while four attackers, each a
process of its own and each bounded in time and in connections, press on the server:

- slowloris: 50 connections that send a request one byte a second, each opened again when the
  server drops it; in a first phase they press alone, beside 10 connections that send nothing;
- idle: 2000 connections that send nothing, each opened again when the server closes it;
- header flood: connections that send header lines without end (large ones, or many small
  ones), each opened again when answered;
- churn: connections opened and closed at once (reset, closed, or after half a request).

Meanwhile a fresh client asks for the page and then the event stream twice a second: each must
arrive within 2 s; a client that reads its page only after a pause, while the server closes
connections to make room, must still get all of it; and a page that listens to the stream
throughout must keep hearing from the server. The tool's resident memory must stay under
the limit during the siege and fall back after it, and its open descriptors stay within the
server's bound on connections.

The tool starts with a low soft limit on descriptors (--tool-limit), which it raises for its
connections; with a hard limit as low (--tool-limit 160:160) it holds fewer connections, and
leaves descriptors to the rest of the program, and a fresh client must still be served.
Standard library only. Exit status 0 passed, 1 failed.

    siege_test.py --scan build/tools/vexa-scan --lookup data/qv7200-sim.lut --work build/siege-test
    siege_test.py --wine wine --scan build-win-swap/vexa-scan.exe --lookup data/qv7200-sim.lut --rss-limit 0
"""

import argparse
import collections
import errno
import itertools
import json
import multiprocessing
import os
import queue
import re
import resource
import selectors
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
LATENCY_S = 2.0          # the most a fresh client may wait for the page or its first event
MAX_OPEN = 256 + 32      # the server's bound on connections, and its other descriptors
PING_S = 2.0             # the server's comment to an idle page, at least this often
SPARE_FDS = 48           # under a low hard limit, descriptors the server leaves free at least
WANTED_FDS = 256 + 64    # the soft limit the tool raises its own to, where the hard one allows
SLOWLORIS, IDLE, FLOODERS, SILENT = 50, 2000, 8, 10
IDLE_TIMEOUT_S = 2.0     # the server's longest pause within a request
RSS_KEPT_MB = 1.5        # of the siege's memory, the most the tool may keep after it
SLOW_PHASE_S = 7.5       # slow requests alone: longer than the server's request time-out
REQUEST = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: siege\r\nAccept: */*\r\n\r\n"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def connecting(port):
    """A non-blocking socket connecting to the server, which is closed with a reset (no
    TIME_WAIT left behind on the shared loopback)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.setblocking(False)
    s.connect_ex((HOST, port))
    return s


def hold(port, count, end, rate, on_open, on_tick=None, on_readable=None):
    """Keeps `count` connections to `port` open until `end` (monotonic s), opening a new one for
    each the server closes, `rate` a second at most. on_open(s) -> state; on_readable(s, state,
    data) -> False to close it; on_tick(s, state) about twenty times a second -> False when the
    server has gone. The lives (s) of the connections the server closed, and how many were
    opened."""
    sel = selectors.DefaultSelector()
    live, lives, opened, missing, tokens, last = {}, [], 0, count, float(count), time.monotonic()

    def drop(s, by_server):
        nonlocal missing
        started, _ = live.pop(s)
        sel.unregister(s)
        s.close()
        if by_server:
            lives.append(time.monotonic() - started)
        missing += 1

    while (now := time.monotonic()) < end:
        tokens, last = min(max(rate, count), tokens + (now - last) * rate), now
        while missing and tokens >= 1:
            s = connecting(port)
            live[s] = [now, on_open(s)]
            sel.register(s, selectors.EVENT_READ)
            opened, missing, tokens = opened + 1, missing - 1, tokens - 1
        for key, _ in sel.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                drop(s, True)
            elif on_readable and not on_readable(s, live[s][1], data):
                drop(s, False)
        if on_tick:
            for s in [s for s in list(live) if not on_tick(s, live[s][1])]:
                drop(s, True)
    for s in list(live):
        s.close()
    return lives, opened


def send(s, data):
    """Sends what the socket takes now; False when the server has gone."""
    try:
        s.send(data)
        return True
    except BlockingIOError:
        return True
    except OSError as e:
        return e.errno in (errno.EINPROGRESS, errno.EAGAIN)  # still connecting


def slowloris(port, end, out):
    """A request one byte a second: the server must drop it after its request time-out."""
    def opened(s):
        return {"sent": 0, "next": time.monotonic()}

    def tick(s, st):
        now = time.monotonic()
        if now < st["next"]:
            return True
        st["next"] = now + 1.0
        st["sent"] += 1
        return send(s, REQUEST[(st["sent"] - 1) % len(REQUEST):][:1])

    lives, opened_count = hold(port, SLOWLORIS, end, 50, opened, on_tick=tick)
    out.put(("slowloris", {"opened": opened_count, "dropped": len(lives), "longest": max(lives, default=0)}))


def silent(port, end, out):
    """A few connections that say nothing, beside the slow requests: each dropped at the server's
    idle time-out, well before its request time-out."""
    lives, opened = hold(port, SILENT, end, SILENT, lambda s: None)
    out.put(("silent", {"opened": opened, "dropped": len(lives), "longest": max(lives, default=0)}))


def idle(port, end, out):
    """Connections that say nothing."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < IDLE + 256:
        resource.setrlimit(resource.RLIMIT_NOFILE, (IDLE + 256, hard))
    lives, opened = hold(port, IDLE, end, IDLE, lambda s: None)
    out.put(("idle", {"opened": opened, "closed": len(lives), "longest": max(lives, default=0)}))


def flood(port, end, out):
    """Heads without end: large fields on every other connection, a hundred small ones (over the
    field limit, within the size limit) on the others. The answers by status and kind."""
    kinds = itertools.cycle(("large", "many"))
    answers = collections.Counter()

    def opened(s):
        return {"kind": next(kinds), "n": 0, "got": b""}

    def tick(s, st):
        # Large fields, 16 kB a tick until answered; or a hundred small ones and the head's end.
        if st["got"] or (st["kind"] == "many" and st["n"]):
            return True
        if st["kind"] == "large":
            lines = b"".join(b"X-Flood-%d-%d: %s\r\n" % (st["n"], i, b"a" * 4000) for i in range(4))
        else:
            lines = b"".join(b"x%d: y\r\n" % i for i in range(100)) + b"\r\n"
        data = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" if st["n"] == 0 else b"") + lines
        st["n"] += 1
        return send(s, data)

    def readable(s, st, data):
        st["got"] += data
        m = re.match(rb"HTTP/1\.1 (\d{3})", st["got"])
        if m:
            answers[f"{m.group(1).decode()} {st['kind']}"] += 1
        return not m

    _, opened_count = hold(port, FLOODERS, end, 200, opened, on_tick=tick, on_readable=readable)
    out.put(("flood", {"opened": opened_count, **answers}))


def churn(port, end, out):
    """Connections opened and closed at once: reset, closed cleanly, or reset after half a request."""
    n = 0
    while time.monotonic() < end and n < 4000:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.settimeout(2)
            s.connect((HOST, port))
            kind = n % 3
            if kind != 1:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            if kind == 2:
                s.sendall(REQUEST[:20])
        except OSError:
            pass
        finally:
            s.close()
        n += 1
        time.sleep(0.002)
    out.put(("churn", {"connections": n}))


def page_time(port):
    """A fresh client's wait for the whole page, in s."""
    t0 = time.monotonic()
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(REQUEST)
        got = b""
        while chunk := s.recv(65536):
            got += chunk
    elapsed = time.monotonic() - t0
    head, _, body = got.partition(b"\r\n\r\n")
    m = re.search(rb"Content-Length: (\d+)", head)
    check(head.startswith(b"HTTP/1.1 200") and m and int(m.group(1)) == len(body) and b'<pre id="state"' in body,
          f"the page during the siege: {got[:200]!r}")
    return elapsed


def late_page(port, pause=0.3):
    """A client that reads its page only after `pause` s, through a small receive buffer: the
    answer waits in the server's socket meanwhile, also when the server closes the connection
    to make room for others. It must arrive whole."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        s.settimeout(10)
        s.connect((HOST, port))
        s.sendall(REQUEST)
        time.sleep(pause)
        got = b""
        try:
            while chunk := s.recv(65536):
                got += chunk
        except ConnectionResetError:
            pass
    head, _, body = got.partition(b"\r\n\r\n")
    m = re.search(rb"Content-Length: (\d+)", head)
    check(head.startswith(b"HTTP/1.1 200") and m and int(m.group(1)) == len(body),
          f"a page read late came cut short: {len(got)} bytes, {head[:100]!r}")


def event_time(port):
    """A fresh client's wait for the first batch of the event stream, in s."""
    t0 = time.monotonic()
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        got = b""
        while not (m := re.search(rb"\ndata: (\{.*?\})\n\n", got, re.S)):
            chunk = s.recv(65536)
            check(chunk, f"the event stream ended before its first batch: {got[:200]!r}")
            got += chunk
    elapsed = time.monotonic() - t0
    check(got.startswith(b"HTTP/1.1 200") and "figures" in json.loads(m.group(1)),
          f"the event stream during the siege: {got[:200]!r}")
    return elapsed


class ReadingPage:
    """A page that listens to the event stream through the siege: the longest it went without a
    byte (the server sends an idle page a comment every 2 s), and whether the stream ended."""

    def __init__(self, port):
        self.socket = socket.create_connection((HOST, port), timeout=10)
        self.socket.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.last, self.gap, self.ended, self.closing = time.monotonic(), 0.0, None, False
        self.thread = threading.Thread(target=self._read, daemon=True)

    def _read(self):
        try:
            while chunk := self.socket.recv(65536):
                now = time.monotonic()
                self.gap, self.last = max(self.gap, now - self.last), now
            error = "closed by the server"
        except OSError as e:
            error = str(e)
        self.ended = None if self.closing else error

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.gap = max(self.gap, time.monotonic() - self.last)
        self.closing = True
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(5)


class Watch:
    """The tool's resident memory (MB) and open descriptors, sampled ten times a second."""

    def __init__(self, pid):
        self.pid, self.rss, self.fds, self.stop = pid, [], [], threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def now(self):
        with open(f"/proc/{self.pid}/status") as f:
            rss = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)) / 1024
        return rss, len(os.listdir(f"/proc/{self.pid}/fd"))

    def _run(self):
        while not self.stop.wait(0.1):
            rss, fds = self.now()
            self.rss.append(rss)
            self.fds.append(fds)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def soft_limit(pid):
    """The soft limit on open files of process `pid`."""
    with open(f"/proc/{pid}/limits") as f:
        m = re.search(r"^Max open files\s+(\d+|unlimited)", f.read(), re.M)
    return resource.RLIM_INFINITY if m.group(1) == "unlimited" else int(m.group(1))


def siege(port, seconds, attackers):
    """The attackers for `seconds`, and a fresh client twice a second meanwhile: its waits for the
    page and for the first event (s), and what the attackers saw."""
    end = time.monotonic() + seconds
    out = multiprocessing.Queue()
    processes = [multiprocessing.Process(target=f, args=(port, end, out)) for f in attackers]
    pages, events = [], []
    for p in processes:
        p.start()
    time.sleep(1.0)  # the attackers at full strength
    while time.monotonic() < end - 0.5:
        t = time.monotonic()
        pages.append(page_time(port))
        events.append(event_time(port))
        late_page(port)
        time.sleep(max(0.0, t + 0.5 - time.monotonic()))
    try:
        results = dict(out.get(timeout=30) for _ in processes)
    except queue.Empty:
        raise Failure(f"an attacker failed: exit statuses {[p.exitcode for p in processes]}")
    for p in processes:
        p.join(10)
    return pages, events, results


def served_through(phase):
    """A fresh client was served at once throughout a phase of siege()."""
    pages, events, _ = phase
    check(max(pages) <= LATENCY_S and max(events) <= LATENCY_S, f"a fresh client waited: {waits(pages, events)}")
    check(len(pages) >= 5, f"only {len(pages)} tries during the siege")


def waits(pages, events):
    median = lambda v: sorted(v)[len(v) // 2]
    return (f"page in {max(pages):.3f} s at most (median {median(pages):.3f} s, {len(pages)} tries), first event in "
            f"{max(events):.3f} s at most (median {median(events):.3f} s)")


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scan", required=True, help="the vexa-scan program")
    ap.add_argument("--lookup", required=True, help="the simulated sensor's lookup file")
    ap.add_argument("--work", help="scratch directory (default: a temporary one)")
    ap.add_argument("--seconds", type=float, default=10, help="length of the full siege in s (default 10)")
    ap.add_argument("--rss-limit", type=float, default=100, help="MB the tool may hold (0: not checked, as "
                    "under the sanitizers, whose own memory is not the tool's)")
    ap.add_argument("--wine", help="run the program (a Windows vexa-scan.exe) under this Wine command: its "
                    "connections are capped by count alone there, and its descriptors are Wine's (not checked)")
    ap.add_argument("--tool-limit", default="64", help="SOFT[:HARD]: the tool's limit on descriptors when it "
                    "starts (default 64, the hard limit left as it is)")
    return ap.parse_args()


def check_descriptors(limit, tool_limit, peak_fds):
    """The tool's limit on descriptors, raised to what the server needs where the hard limit allows,
    and the descriptors it held at most (counts)."""
    tool_hard = tool_limit[1]
    if tool_hard == resource.RLIM_INFINITY or tool_hard >= WANTED_FDS:
        check(limit == max(WANTED_FDS, tool_limit[0]), f"vexa-scan's limit on descriptors is {limit}, from "
              f"{tool_limit}: it was not raised to the {WANTED_FDS} it needs")
        check(peak_fds <= MAX_OPEN, f"vexa-scan held {peak_fds} descriptors")
    else:
        check(limit == tool_hard and peak_fds <= tool_hard - SPARE_FDS,
              f"vexa-scan held {peak_fds} descriptors under a limit of {limit} (hard {tool_hard}): it must leave "
              f"{SPARE_FDS} to the rest of the program")


def main():
    args = parse_args()
    soft, _, tool_hard = args.tool_limit.partition(":")
    tool_limit = (int(soft), int(tool_hard) if tool_hard else resource.getrlimit(resource.RLIMIT_NOFILE)[1])
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    check(hard == resource.RLIM_INFINITY or hard >= IDLE + 256,
          f"{IDLE} idle connections need a descriptor limit of {IDLE + 256}; the hard limit is {hard} (ulimit -Hn)")
    work = args.work or tempfile.mkdtemp(prefix="vexa-siege-")
    os.makedirs(work, exist_ok=True)
    cmd = [*([args.wine] if args.wine else []), args.scan, "--samples", "200000", "--lookup", args.lookup, "--format", "none",
           "--out", os.path.join(work, "siege"), "--live", f"{HOST}:0"]
    # The simulated card on its virtual clock (the simulator's own setting).
    scan = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, VEXA_SIM_VIRTUAL_CLOCK="1"),
                            preexec_fn=None if args.wine else
                            lambda: resource.setrlimit(resource.RLIMIT_NOFILE, tool_limit))
    try:
        url = scan.stderr.readline()
        m = re.search(r"live view at http://[\d.]+:(\d+)/", url)
        check(m, f"vexa-scan printed no address: {url}")
        port = int(m.group(1))
        for line in scan.stdout:
            if line.startswith("live view: "):
                break
        else:
            raise Failure(f"vexa-scan ended: {scan.stderr.read()}")
        page_time(port), event_time(port)
        limit = soft_limit(scan.pid)
        before_rss, before_fds = Watch(scan.pid).now()
        with Watch(scan.pid) as watch:
            # Slow requests alone: each dropped at its request time-out. Then everything at once.
            slow = siege(port, SLOW_PHASE_S, [slowloris, silent])
            with ReadingPage(port) as reading:
                full = siege(port, args.seconds, [slowloris, idle, flood, churn])
        # After the siege: every connection ends within the server's time-outs.
        deadline = time.monotonic() + 10
        while Watch(scan.pid).now()[1] > before_fds and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(0.5)
        after_rss, after_fds = Watch(scan.pid).now()
        calm_page, calm_event = page_time(port), event_time(port)
        scan.send_signal(signal.SIGINT)
        rc = scan.wait(20)
    finally:
        if scan.poll() is None:
            scan.kill()
            scan.wait()
    peak_rss, peak_fds = max(watch.rss), max(watch.fds)
    print(f"slow requests: {slow[2]['slowloris']}, silent ones: {slow[2]['silent']}; fresh client: "
          f"{waits(*slow[:2])}")
    for name, r in sorted(full[2].items()):
        print(f"{name}: {r}")
    print(f"fresh client during the siege: {waits(*full[:2])}; after it {calm_page:.3f} s and {calm_event:.3f} s")
    print(f"a page reading through the siege: {reading.gap:.2f} s without a byte at most")
    if not args.wine:
        print(f"vexa-scan: limit on descriptors {limit} (started with {tool_limit[0]}, hard {tool_limit[1]})")
    print(f"vexa-scan: resident {before_rss:.1f} MB before, {peak_rss:.1f} MB at most, {after_rss:.1f} MB after; "
          f"descriptors {before_fds} before, {peak_fds} at most, {after_fds} after")
    check(rc == 0, f"vexa-scan ended with {rc} after Ctrl-C")
    served_through(slow)
    served_through(full)
    check(not reading.ended and reading.gap <= PING_S + 1.0,
          f"a page reading through the siege went {reading.gap:.2f} s without a byte; its stream: "
          f"{reading.ended or 'open'}")
    s = slow[2]["slowloris"]
    check(s["dropped"] >= SLOWLORIS and s["longest"] < 7, f"slow requests were not dropped in time: {s}")
    q = slow[2]["silent"]
    check(q["dropped"] >= SILENT and q["longest"] < IDLE_TIMEOUT_S + 1, f"silent connections were not dropped in "
          f"time: {q}")
    i, f = full[2]["idle"], full[2]["flood"]
    check(i["opened"] > IDLE, f"the idle connections were never closed: {i}")
    check(f.get("431 large") and f.get("431 many") and set(f) == {"opened", "431 large", "431 many"},
          f"the header flood: {f}")
    if not args.wine:
        check_descriptors(limit, tool_limit, peak_fds)
    check(after_fds <= before_fds, f"vexa-scan holds {after_fds} descriptors after the siege, {before_fds} before")
    if args.rss_limit:
        check(peak_rss < args.rss_limit, f"vexa-scan grew to {peak_rss:.1f} MB")
        check(after_rss <= before_rss + RSS_KEPT_MB,
              f"vexa-scan held {after_rss:.1f} MB after the siege, {before_rss:.1f} MB before, {peak_rss:.1f} at most")
    print("passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"FAILED: {e}")
        sys.exit(1)
