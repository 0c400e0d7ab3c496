#!/usr/bin/env python3
"""The live view of vexa-scan, end to end, with headless Chromium.

Runs vexa-scan on the simulated scanner with its virtual clock and ``--live`` on a free port:

1. bad ``--live`` addresses and ports: usage errors (exit 2), a port that is taken (exit 1);
2. a scan with the live view and no page, for the baseline figures and time;
3. the same scan started by a page that connects to the event stream and never reads: it must
   give the same figures (no sample lost) in about the same time;
4. a replay of a recording with the live view: its stream, read as a page reads it;
5. a scan interrupted with SIGINT, SIGTERM or SIGHUP: its page is still sent the final summary;
   a continuous scan ended by Ctrl-C (exit status 0): its page is sent the summary marked stopped;
   and the program ends after Ctrl-C however its threads are scheduled (stopped and continued
   around the signal, 20 rounds);
6. bad requests (unknown paths, ``..``, huge headers, other methods, a foreign Host) while the
   scan waits for its page: each gets its error and the scan is unchanged;
7. the page in Chromium (``--dump-dom``): it must show the final summary, and its own state
   (the hidden ``<pre id="state">``) must agree with what vexa-scan printed;
8. a screenshot of the page, which must not be blank.

Standard library only. Exit status 0 passed, 1 failed, 77 skipped (no Chromium, outside CI).

    live_test.py --scan build/tools/vexa-scan --lookup data/qv7200-sim.lut --work build/live-test
    live_test.py --scan build/tools/vexa-scan --lookup data/qv7200-sim.lut --screenshot docs/live-view.png
    live_test.py --wine wine --scan build-win-swap/vexa-scan.exe --lookup data/qv7200-sim.lut --stop-rounds 5
"""

import argparse
import html
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
WINDOW = "1200,900"
# vexa-scan's environment: the simulated card's virtual clock (the simulator's own setting).
VIRTUAL_CLOCK = dict(os.environ, VEXA_SIM_VIRTUAL_CLOCK="1")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Scan:
    """vexa-scan running with --live, as a context manager that ends it with SIGINT."""

    def __init__(self, command, lookup, work, *args):
        self.args = [*command, "--lookup", lookup, "--format", "none", "--out",
                     os.path.join(work, "live"), "--live", "127.0.0.1:0", *args]
        self.lines = queue.Queue()
        self.err = []

    def __enter__(self):
        self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=VIRTUAL_CLOCK)
        threading.Thread(target=self._read_err, daemon=True).start()
        self.out = []
        threading.Thread(target=self._read_out, daemon=True).start()
        line = self.wait_err(r"live view at (http://\S+)", 20)
        self.url = re.search(r"http://\S+", line).group(0)
        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def _read_err(self):
        for line in self.process.stderr:
            self.err.append(line)
            self.lines.put(line)

    def _read_out(self):
        for line in self.process.stdout:
            self.out.append(line)

    def wait_err(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                check(self.process.poll() is None, f"vexa-scan ended early: {''.join(self.err)}")
                continue
            if re.search(pattern, line):
                return line
        raise Failure(f"vexa-scan never printed /{pattern}/: {''.join(self.err)}")

    def wait_out(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for line in list(self.out):
                if re.search(pattern, line):
                    return line
            check(self.process.poll() is None, f"vexa-scan ended early: {''.join(self.out)}{''.join(self.err)}")
            time.sleep(0.05)
        raise Failure(f"vexa-scan never printed /{pattern}/:\n{''.join(self.out)}")

    def end(self):
        """Ctrl-C while it serves after the scan; its standard output."""
        self.wait_out(r"^live view: ", 60)
        self.process.send_signal(signal.SIGINT)
        rc = self.process.wait(20)
        time.sleep(0.1)  # the readers take the last lines
        check(rc == 0, f"vexa-scan ended with {rc} after Ctrl-C: {''.join(self.err)}")
        return "".join(self.out)


def summary(text):
    """The figures of vexa-scan's printed summary and of its live-view line."""
    f = {}
    for key, pattern in [("samples", r"samples +(\d+)"), ("valid", r"valid +(\d+) \(([\d.]+) %\)"),
                         ("warnings", r"warnings +(\d+)"), ("overflows", r"overflows +(\d+)"),
                         ("range", r"range +min ([\d.]+) mm, mean ([\d.]+) mm, max ([\d.]+) mm, std dev ([\d.]+) mm"),
                         ("temperature", r"temperature min (-?[\d.]+) C, mean (-?[\d.]+) C, max (-?[\d.]+) C"),
                         ("cal", r"cal value +(\d+) \("),
                         ("elapsed", r"elapsed +([\d.]+) s"),
                         ("live", r"live view: (\d+) points seen from above, (\d+) cells of the panorama")]:
        m = re.search(pattern, text)
        check(m, f"no {key} in the output:\n{text}")
        f[key] = [float(g) for g in m.groups()]
    return f


def close(value, printed, digits):
    """Whether a figure agrees with its printed form of `digits` decimals."""
    return abs(value - printed) <= 0.5 * 10 ** -digits + 1e-9


def request(port, data, read=True):
    """Sends raw bytes; the status of the answer and all that came back before the server closed."""
    end = time.monotonic() + 5
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(data)
        if not read:
            return None, b""
        got = b""
        try:
            while time.monotonic() < end:
                s.settimeout(max(end - time.monotonic(), 0.01))
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (socket.timeout, ConnectionResetError):
            pass
    m = re.match(rb"HTTP/1\.[01] (\d{3})", got)
    return (int(m.group(1)) if m else None), got


def bad_requests(port):
    host = b"Host: 127.0.0.1\r\n"
    cases = [
        (b"GET /nope HTTP/1.1\r\n" + host + b"\r\n", [404]),
        (b"GET /../../etc/passwd HTTP/1.1\r\n" + host + b"\r\n", [400, 404]),
        (b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + b"\r\n", [400, 404]),
        (b"GET /events/../../etc/passwd HTTP/1.1\r\n" + host + b"\r\n", [400, 404]),
        (b"GET /index.html HTTP/1.1\r\n" + host + b"\r\n", [404]),
        (b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", [405]),
        (b"PUT /events HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", [405]),
        (b"DELETE /events HTTP/1.1\r\n" + host + b"\r\n", [405]),
        (b"HEAD /events HTTP/1.1\r\n" + host + b"\r\n", [405]),
        (b"OPTIONS / HTTP/1.1\r\n" + host + b"\r\n", [405]),
        (b"BREW / HTTP/1.1\r\n" + host + b"\r\n", [400, 405, 501]),
        (b"GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", [403]),
        (b"GET / HTTP/1.1\r\n\r\n", [400]),
        (b"GET / HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 100000 + b"\r\n\r\n", [400, 413, 431]),
        (b"GET / HTTP/1.1\r\n" + host + b"".join(b"X-%d: %s\r\n" % (i, b"b" * 100) for i in range(400)) + b"\r\n",
         [400, 431]),
        (b"GET /" + b"c" * 20000 + b" HTTP/1.1\r\n" + host + b"\r\n", [400, 404, 414]),
        (b"garbage\r\n\r\n", [400]),
        # A body with a second request in it: the answer ends the connection, nothing else runs.
        (b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 40\r\n\r\nGET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         [405, 413]),
    ]
    for data, allowed in cases:
        status, got = request(port, data)
        first = data.split(b"\r\n")[0][:60].decode("latin-1")
        check(status in allowed, f"'{first}': answered {status}, expected one of {allowed}:\n{got[:300]!r}")
        check(got.count(b"HTTP/1.") == 1, f"'{first}': more than one answer:\n{got[:600]!r}")
        check(b"root:" not in got and b"retry:" not in got and b"\ndata: " not in got, f"'{first}': served something it must not:\n{got[:300]!r}")
    # The page itself, for comparison.
    status, got = request(port, b"GET / HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n")
    check(status == 200 and b'<pre id="state"' in got, f"the page: {status}")


def stalled_page(port):
    """A page that asks for the stream and never reads a byte of it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    return s


class ReadingPage:
    """A page that reads its stream (and throws it away) until closed."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.socket.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.first = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while chunk := self.socket.recv(65536):
                self.first = self.first or chunk
        except OSError:
            pass

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(5)


def chromium_program():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(program, profile, url, *args):
    cmd = [program, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
           "--no-first-run", f"--user-data-dir={profile}", f"--window-size={WINDOW}", "--virtual-time-budget=5000",
           *args, url]
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        raise Failure(f"chromium did not finish: {' '.join(cmd)}")
    check(r.returncode == 0, f"chromium failed ({r.returncode}): {r.stderr[-2000:]}")
    return r.stdout


def png_pixels(path):
    """The RGB(A) rows of an 8-bit PNG, as (width, height, channels, bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check(depth == 8 and colour in (2, 6), f"{path}: PNG of depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, out, prev = zlib.decompress(idat), width * channels, bytearray(), bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, channels, bytes(out)


def not_blank(path):
    width, height, channels, pixels = png_pixels(path)
    colours = {pixels[i:i + 3] for i in range(0, len(pixels), channels * 7)}
    check(len(colours) > 200, f"{path}: only {len(colours)} colours: blank or nearly so")
    return width, height, len(colours)


def page_state(dom):
    m = re.search(r'<pre id="state"[^>]*>(.*?)</pre>', dom, re.S)
    check(m, "no state in the page")
    return json.loads(html.unescape(m.group(1)))


def cell(dom, name):
    m = re.search(rf'<td id="f-{name}">(.*?)</td>', dom)
    check(m, f"no figure {name} on the page")
    return html.unescape(m.group(1))


def browser_test(args, program, work):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    with Scan(args.command, args.lookup, work, "--samples", "100000", "--live-wait") as scan:
        scan.wait_err("waiting for a page", 20)
        bad_requests(scan.port)
        time.sleep(0.3)
        check(not scan.out and scan.process.poll() is None, "the bad requests started or ended the scan")
        dom = chromium(program, profile, scan.url, "--dump-dom")
        shot = os.path.join(work, "live-view.png")
        chromium(program, profile, scan.url, f"--screenshot={shot}")
        out = scan.end()
    printed = summary(out)
    state = page_state(dom)
    check(state["final"], f"the page never showed the final summary: {state}")
    check("summary:" in dom and state["summaryText"].startswith("summary:"), "no summary on the page")
    s = state["summary"]
    points, cells = printed["live"]
    check(state["points"] == points == state["total"], f"the page drew {state['points']} points, "
          f"vexa-scan printed {points}")
    check(state["panoCells"] == cells, f"the page has {state['panoCells']} cells, vexa-scan printed {cells}")
    check(points > 1000 and cells > 1000, f"too little to see: {points} points, {cells} cells")
    for key in ("samples", "warnings", "overflows"):
        check(s[key] == printed[key][0], f"{key}: page {s[key]}, printed {printed[key][0]}")
    check(s["valid"] == printed["valid"][0], f"valid: page {s['valid']}, printed {printed['valid'][0]}")
    check(close(100 * s["valid"] / s["samples"], printed["valid"][1], 1), "valid share differs")
    for key, printed_value in zip(("min", "mean", "max", "sd"), printed["range"]):
        check(close(s[key], printed_value, 1), f"range {key}: page {s[key]}, printed {printed_value}")
    for key, printed_value in zip(("tmin", "tmean", "tmax"), printed["temperature"]):
        check(close(s[key], printed_value, 1), f"temperature {key}: page {s[key]}, printed {printed_value}")
    check(s["calValue"] == printed["cal"][0] and s["calSource"] == "measured", "the cal value differs")
    check(cell(dom, "cal") == str(int(printed["cal"][0])), f"cal value shown: {cell(dom, 'cal')}")
    check(close(s["elapsed"], printed["elapsed"][0], 2), f"elapsed: page {s['elapsed']}, printed {printed['elapsed']}")
    # The points drawn lie within the printed range (they are whole millimetres).
    check(printed["range"][0] - 0.5 <= state["minRange"] <= state["maxRange"] <= printed["range"][2] + 0.5,
          f"points drawn from {state['minRange']} to {state['maxRange']} mm, outside the printed range")
    # The figures shown, as the page shows them.
    n = int(printed["samples"][0])
    check(cell(dom, "samples") == f"{n} / {n}", f"samples shown: {cell(dom, 'samples')}")
    check(cell(dom, "valid").startswith(f"{int(printed['valid'][0])} ({printed['valid'][1]:.1f} %"),
          f"valid shown: {cell(dom, 'valid')}")
    check(cell(dom, "overflows") == "0" and cell(dom, "warnings") == str(int(printed["warnings"][0])),
          "warnings or overflows shown differ")
    check(re.fullmatch(r"[6-9]\d\d|1000", cell(dom, "cal")), f"cal value shown: {cell(dom, 'cal')}")
    check(re.fullmatch(r"-?\d+\.\d °C", cell(dom, "temperature")), f"temperature shown: {cell(dom, 'temperature')}")
    check(re.fullmatch(r"[\d.]+ kS/s", cell(dom, "rate")), f"rate shown: {cell(dom, 'rate')}")
    steps = state["figures"].get("steps", [])
    check(any(re.fullmatch(rf"calibrating the fine counter: cal value {int(printed['cal'][0])}", t) for t in steps)
          and len(steps) >= 6 and not any(t.endswith(" ...") for t in steps), f"the set-up on the page: {steps}")
    width, height, colours = not_blank(shot)
    print(f"page: {points:.0f} points, {cells:.0f} cells, {state['batches']} batches, {state['resets']} resets; "
          f"screenshot {width}x{height}, {colours} colours")
    return shot


def command_lines(args):
    """Bad --live arguments end the program before anything is opened: as usage errors (2), but
    for a port that another program holds (1)."""
    with socket.create_server(("127.0.0.1", 0)) as taken:
        port = taken.getsockname()[1]
        for extra, rc, message in [(["--live-wait"], 2, "--live-wait needs --live"),
                                   (["--live", "70000"], 2, "no port number"),
                                   (["--live", "1.2.3.4:"], 2, "no port number"),
                                   (["--live", ":8080"], 2, "names no host"),
                                   (["--live", "::1:8080"], 2, "in brackets"),
                                   (["--live", "[::1"], 2, "no [ADDRESS]:PORT"),
                                   (["--live", "203.0.113.9:0"], 2, "the address is none of this machine's"),
                                   (["--live", f"127.0.0.1:{port}"], 1, f"cannot listen on 127.0.0.1:{port}")]:
            r = subprocess.run([*args.command, "--format", "none", *extra], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60, env=VIRTUAL_CLOCK)
            check(r.returncode == rc and message in r.stderr, f"{extra}: exit {r.returncode}, {r.stderr!r}")


def stall_test(args, work):
    n = "1000000"
    with Scan(args.command, args.lookup, work, "--samples", n) as scan:
        alone = summary(scan.end())
    with Scan(args.command, args.lookup, work, "--samples", n, "--live-wait") as scan:
        scan.wait_err("waiting for a page", 20)
        stalled = stalled_page(scan.port)
        try:
            stuck = summary(scan.end())
        finally:
            stalled.close()
    for key in ("samples", "valid", "warnings", "overflows", "range", "live"):
        check(stuck[key] == alone[key], f"{key} with a page that never reads: {stuck[key]}, without: {alone[key]}")
    t0, t1 = alone["elapsed"][0], stuck["elapsed"][0]
    # Generous: the machine is shared; a scan that waited for the page would take seconds more.
    check(t1 <= 3 * t0 + 2.0, f"the scan took {t1} s with a page that never reads, {t0} s without")
    print(f"scan of {n} samples: {t0} s without a page, {t1} s with one that never reads")


def events(port, seconds=30):
    """The batches of the event stream, read as a page reads them (line by line as they come),
    until the final one."""
    batches, line, head = [], b"", True
    end = time.monotonic() + seconds
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        while time.monotonic() < end:
            chunk = s.recv(1 << 20)
            check(chunk, "the event stream ended before the final batch")
            check(not head or chunk.startswith(b"HTTP/1.1 200"), f"no stream: {chunk[:100]!r}")
            head = False
            *lines, line = (line + chunk).split(b"\n")
            for data in lines:
                if data.startswith(b"data: {"):
                    batches.append(json.loads(data[6:]))
            if batches and batches[-1]["final"]:
                return batches
    raise Failure("no final batch on the event stream")


def replay_test(args, work):
    raw = os.path.join(work, "scan.raw")
    r = subprocess.run([*args.command, "--samples", "20000", "--lookup", args.lookup, "--format", "none", "--raw", raw],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, env=VIRTUAL_CLOCK)
    check(r.returncode == 0, f"the recording failed: {r.stderr}")
    with Scan(args.command, args.lookup, work, "--replay", raw) as scan:
        scan.wait_out(r"^live view: ", 30)
        # Four pages at once, and the fifth is told to come back later.
        pages = [ReadingPage(scan.port) for _ in range(4)]
        deadline = time.monotonic() + 10
        while not all(p.first for p in pages) and time.monotonic() < deadline:
            time.sleep(0.05)
        check(all(p.first.startswith(b"HTTP/1.1 200") for p in pages), "four pages were not all served")
        status, got = request(scan.port, b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        check(status == 503 and b"Retry-After" in got, f"a fifth page: {status}")
        for page in pages:
            page.close()
        # A closed page's stream ends at its next write: a page may have to wait a moment.
        for _ in range(40):
            status, got = request(scan.port, b"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            check(status == 200, f"the page after closing pages: {status}")
            try:
                batches = events(scan.port)
                break
            except Failure as e:
                time.sleep(0.25)
        else:
            raise Failure("no stream for a page after four others were closed")
        printed = summary(scan.end())
    figures = [b["figures"] for b in batches if "figures" in b]
    check(figures and figures[-1]["source"] == "replay" and figures[-1]["target"] == 20000,
          f"the replay's figures: {figures[-1:]}")
    drawn = 0
    for b in batches:
        drawn = (0 if b["reset"] else drawn) + len(b["points"]) // 3
    check(drawn == printed["live"][0], f"the replay's page has {drawn} points, vexa-scan printed {printed['live'][0]}")
    check(batches[-1]["summary"]["samples"] == printed["samples"][0] == 20000, "the replay's summary differs")
    print(f"replay: {drawn} points in {len(batches)} batches")


def interrupted_test(args, work):
    """Ctrl-C, a kill or the terminal closing during the acquisition: the page is sent the summary
    it would get at the end, marked interrupted, before the program ends."""
    for sig in args.signals:
        interrupted_by(args, work, sig)


def follow_page(port, seconds=60):
    """The page's event stream read in a thread of its own, for `seconds` at most: a queue that
    receives the batches read, or the Failure that ended the reading."""
    read = queue.Queue()

    def reader():
        try:
            read.put(events(port, seconds))
        except Failure as e:
            read.put(e)

    threading.Thread(target=reader, daemon=True).start()
    return read


def stop_scan(scan, read, sig, status, what):
    """Sends `sig` to the scan and waits for its end, which must come with exit status `status`:
    the seconds it took, the page's batches (from `follow_page`) and what the scan printed."""
    t0 = time.monotonic()
    scan.process.send_signal(sig)
    rc = scan.process.wait(20)
    took = time.monotonic() - t0
    time.sleep(0.1)  # the readers take the last lines
    check(rc == status, f"{what} ended with {rc} after {sig.name}: {''.join(scan.err)}")
    batches = read.get(timeout=10)
    if isinstance(batches, Failure):
        raise Failure(f"the page of {what}: {batches}")
    return took, batches, "".join(scan.out)


def interrupted_by(args, work, sig):
    with Scan(args.command, args.lookup, work, "--samples", "100000000", "--live-wait") as scan:
        scan.wait_err("waiting for a page", 20)
        read = follow_page(scan.port)
        scan.wait_err(r"acquired \d+/100000000", 20)
        time.sleep(0.5)
        took, batches, out = stop_scan(scan, read, sig, 128 + sig, f"a scan interrupted by {sig.name}")
    m = re.search(r"summary \(interrupted\):\s+samples +(\d+)", out)
    check(m, f"no interrupted summary printed after {sig.name}:\n{out}")
    final = batches[-1]["summary"]
    check(final["interrupted"] == 1 and final["samples"] == int(m.group(1)) > 0,
          f"{sig.name}: the page's final summary {final}, printed {m.group(0)!r}")
    check(took < 5, f"vexa-scan took {took:.1f} s to end after {sig.name}")
    print(f"interrupted by {sig.name}: the page got the summary of {final['samples']} samples; ended {took:.2f} s "
          f"after the signal")


def continuous_test(args, work):
    """A continuous scan with the live view: the page follows it while it runs, and Ctrl-C, its
    normal end, sends the page the summary marked stopped (not interrupted) before exit status 0."""
    with Scan(args.command, args.lookup, work, "--continuous", "--live-wait") as scan:
        scan.wait_err("waiting for a page", 20)
        read = follow_page(scan.port)
        scan.wait_err(r"acquired \d+ samples, .* until Ctrl-C", 20)
        time.sleep(0.5)
        _, batches, out = stop_scan(scan, read, signal.SIGINT, 0, "a continuous scan")
    m = re.search(r"summary \(stopped\):\s+samples +(\d+)", out)
    check(m, f"no stopped summary printed:\n{out}")
    final = batches[-1]["summary"]
    check(final["stopped"] == 1 and final["interrupted"] == 0 and final["samples"] == int(m.group(1)) > 0,
          f"the page's final summary {final}, printed {m.group(0)!r}")
    figures = [b["figures"] for b in batches if "figures" in b]
    check(len(figures) > 1 and figures[-1]["begun"], f"the page did not follow the scan: {figures[-1:]}")
    print(f"continuous: the page followed the scan in {len(batches)} batches and got its stopped summary of "
          f"{final['samples']} samples")


def stop_test(args, work, rounds=20):
    """vexa-scan ends after Ctrl-C however its threads are scheduled. Each round stops the whole
    process (SIGSTOP) just after the signal, for longer than a tick of the server, and lets it go
    on: the main thread's stop and the server's expired tick then race for the server's thread,
    and the server must end either way."""
    for i in range(rounds):
        p = subprocess.Popen([*args.command, "--samples", "1000", "--lookup", args.lookup, "--format", "none", "--out",
                              os.path.join(work, "stop"), "--live", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=VIRTUAL_CLOCK)
        try:
            for line in p.stdout:
                if line.startswith("live view: "):
                    break
            else:
                raise Failure(f"round {i}: vexa-scan ended before it served: {p.wait()}")
            time.sleep(0.1 * (i % 7) / 7)  # a different moment of the server's tick each round
            p.send_signal(signal.SIGINT)
            time.sleep(0.01)
            p.send_signal(signal.SIGSTOP)
            time.sleep(0.15)
            p.send_signal(signal.SIGCONT)
            try:
                rc = p.wait(5)
            except subprocess.TimeoutExpired:
                raise Failure(f"round {i} of {rounds}: vexa-scan did not end within 5 s of Ctrl-C")
            check(rc == 0, f"round {i}: vexa-scan ended with {rc} after Ctrl-C")
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    print(f"ended after Ctrl-C in each of {rounds} rounds, stopped and continued meanwhile")


def served_test(args, work):
    """A short scan that waits for its page: the page and the whole event stream, as a client
    on this machine gets them, then Ctrl-C."""
    with Scan(args.command, args.lookup, work, "--samples", "20000", "--live-wait") as scan:
        scan.wait_err("waiting for a page", 60)
        status, page = request(scan.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        check(status == 200 and b"<!doctype html>" in page, f"the page: {status} {page[:200]!r}")
        batches = events(scan.port, 60)
        printed = summary(scan.end())
    final = batches[-1]["summary"]
    check(final["samples"] == printed["samples"][0] == 20000, f"the stream's summary {final}, printed {printed}")
    print(f"served: the page ({len(page)} bytes) and {len(batches)} batches of the stream, the last with the summary")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scan", required=True, help="the vexa-scan program")
    ap.add_argument("--lookup", required=True, help="the simulated sensor's lookup file")
    ap.add_argument("--work", help="scratch directory (default: a temporary one)")
    ap.add_argument("--screenshot", help="only write the page's screenshot here (for the README)")
    ap.add_argument("--wine", help="run the program (a Windows vexa-scan.exe) under this Wine command")
    ap.add_argument("--stop-rounds", type=int, default=20, help="rounds of the stop test (default 20)")
    ap.add_argument("--served-only", action="store_true",
                    help="only check that a short scan serves the page and its stream (no browser needed)")
    args = ap.parse_args()
    # Under Wine, SIGINT reaches a console program as its console's Ctrl-C; SIGTERM and SIGHUP
    # end the Wine process itself, not through the program: only SIGINT is the program's there.
    args.command = [args.wine, args.scan] if args.wine else [args.scan]
    args.signals = (signal.SIGINT,) if args.wine else (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    if args.served_only:
        work = args.work or tempfile.mkdtemp(prefix="vexa-live-")
        os.makedirs(work, exist_ok=True)
        try:
            served_test(args, work)
        except Failure as e:
            print(f"FAILED: {e}")
            return 1
        return 0
    program = chromium_program()
    if program is None:
        if os.environ.get("CI"):
            print("FAILED: no chromium: CI must run the browser test (apt-get install chromium)")
            return 1
        print("skipped: no chromium found (apt-get install chromium)")
        return SKIP
    work = args.work or tempfile.mkdtemp(prefix="vexa-live-")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        if args.screenshot:
            shot = browser_test(args, program, work)
            shutil.copyfile(shot, args.screenshot)
            print(f"wrote {args.screenshot}")
            return 0
        command_lines(args)
        stall_test(args, work)
        replay_test(args, work)
        interrupted_test(args, work)
        continuous_test(args, work)
        stop_test(args, work, args.stop_rounds)
        browser_test(args, program, work)
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
