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
7. the page in Chromium: it must show the final summary, and its own state
   (the hidden ``<pre id="state">``) must agree with what vexa-scan printed;
8. a screenshot of the page, which must not be blank;
9. the 3D view in Chromium driven over its debugging pipe (software WebGL): the page has a WebGL
   context, draws every point of the stream, and views from two azimuths set in the address
   differ and are both mostly points; the page keeps its address up to date as the view moves;
   the same for the page of a replay.

With ``--frame-time`` it only measures the 3D view's frame time (the page's own measure) with
a million points in it.

Standard library only. Exit status 0 passed, 1 failed, 77 skipped (no Chromium, outside CI).

    live_test.py --scan build/tools/vexa-scan --lookup data/qv7200-sim.lut --work build/live-test
    live_test.py --scan build/tools/vexa-scan --lookup data/qv7200-sim.lut --screenshot docs/live-view.png
    live_test.py --scan build/tools/vexa-scan --lookup data/qv7200-sim.lut --frame-time
    live_test.py --wine wine --scan build-win-swap/vexa-scan.exe --lookup data/qv7200-sim.lut --stop-rounds 5
"""

import base64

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
                         ("live", r"live view: (\d+) points, (\d+) cells of the panorama")]:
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
        (b"GET /index.html?azimuth=90 HTTP/1.1\r\n" + host + b"\r\n", [404]),
        (b"GET /events?azimuth=90 HTTP/1.1\r\n" + host + b"\r\n", [404]),
        (b"GET //?azimuth=90 HTTP/1.1\r\n" + host + b"\r\n", [404]),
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
    # The limits of a head on both sides: 8192 bytes (request line, fields and the blank line)
    # and 64 fields are served, one byte or one field more is refused.
    for fields, size, expected in ((2, 8192, 200), (2, 8193, 431), (64, 0, 200), (65, 0, 431)):
        data = b"GET / HTTP/1.1\r\n" + host + b"".join(b"X-%d: a\r\n" % i for i in range(1, fields))
        if size:
            data = data[:-3] + b"a" * (size - len(data) - 2) + b"a\r\n"
        data += b"\r\n"
        check(not size or len(data) == size, f"a head of {len(data)} bytes, not {size}")
        status, got = request(port, data)
        check(status == expected, f"a head of {len(data)} bytes and {fields} fields: answered {status}, "
                                  f"expected {expected}:\n{got[:300]!r}")
    # The page itself, for comparison, with and without a view in its address; the program's
    # rules written in where the page's placeholder stood.
    for target in (b"/", b"/?azimuth=90&elevation=25&distance=7.5&colour=signal"):
        status, got = request(port, b"GET " + target + b" HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n")
        check(status == 200 and b'<pre id="state"' in got and b"VEXA_PAGE_RULES" not in got
              and b'const RULES = {"ramp":[[' in got, f"the page at {target}: {status}")
        # Self-contained: no address or source of anything else to fetch.
        check(not re.search(rb"https?:|src=|href=|@import|url\(", got.split(b"\r\n\r\n", 1)[1]),
              "the page names something to fetch")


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


# Headless, with software WebGL (SwiftShader through ANGLE).
CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                  "--disable-dev-shm-usage", "--hide-scrollbars", "--no-first-run"]


def chromium_program():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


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
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work)) as browser, \
            Scan(args.command, args.lookup, work, "--samples", "100000", "--live-wait", "--summary-json",
                 os.path.join(work, "live.json")) as scan:
        scan.wait_err("waiting for a page", 20)
        bad_requests(scan.port)
        time.sleep(0.3)
        check(not scan.out and scan.process.poll() is None, "the bad requests started or ended the scan")
        browser.open(scan.url)
        browser.wait(lambda s: s["final"], "showed the final summary")
        dom = browser.run("document.documentElement.outerHTML")
        shot = browser.shot(os.path.join(work, "live-view.png"))
        out = scan.end()
    printed = summary(out)
    state = page_state(dom)
    check(state["final"], f"the page never showed the final summary: {state}")
    check("summary:" in dom and state["summaryText"].startswith("summary:"), "no summary on the page")
    printed_summary = out[out.index("summary:"):]
    check(printed_summary.startswith(state["summaryText"]),
          f"the page's summary is not the one printed:\n{state['summaryText']}\nprinted:\n{printed_summary}")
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
    for key, printed_value in zip(("min", "mean", "max", "std_dev"), printed["range"]):
        got = s["range_mm"][key]
        check(close(got, printed_value, 1), f"range {key}: page {got}, printed {printed_value}")
    for key, printed_value in zip(("min", "mean", "max"), printed["temperature"]):
        got = s["temperature_c"][key]
        check(close(got, printed_value, 1), f"temperature {key}: page {got}, printed {printed_value}")
    # One key set: the page's summary is what --summary-json writes, member for member.
    with open(os.path.join(work, "live.json")) as f:
        written = json.load(f)
    check(set(s) == set(written), f"the page's summary keys {sorted(s)} are not --summary-json's {sorted(written)}")
    check(s["cal_value"] == printed["cal"][0] and s["cal_value_source"] == "measured", "the cal value differs")
    check(cell(dom, "cal") == str(int(printed["cal"][0])), f"cal value shown: {cell(dom, 'cal')}")
    check(close(s["elapsed_s"], printed["elapsed"][0], 2),
          f"elapsed: page {s['elapsed_s']}, printed {printed['elapsed']}")
    # The points drawn lie within the printed range (x, y and z are whole millimetres each).
    check(printed["range"][0] - 1 <= state["minRange"] <= state["maxRange"] <= printed["range"][2] + 1,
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


class Browser:
    """Headless Chromium driven over its debugging pipe (descriptors 3 and 4, messages of JSON
    ended by a NUL), as a context manager: one page, on real time (no virtual clock), so that
    the page's own frame times are real."""

    def __init__(self, program, profile, size=WINDOW, *args):
        self.args = [program, *CHROMIUM_FLAGS, f"--user-data-dir={profile}", f"--window-size={size}",
                     "--remote-debugging-pipe", *args, "about:blank"]

    def __enter__(self):
        commands, self._to = os.pipe()
        self._from, results = os.pipe()

        def pipes():
            # Duplicated first: a pipe's own number may be 3 or 4, which would keep its close-on-exec.
            a, b = os.dup(commands), os.dup(results)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=pipes, close_fds=False)
        os.close(commands)
        os.close(results)
        self.id, self.buffer = 0, b""
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        os.close(self._to)
        os.close(self._from)

    def call(self, method, session=None, **params):
        """The result of one command (of the page's session, if given); a Failure for its error."""
        self.id += 1
        message = {"id": self.id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        end = time.monotonic() + 60
        while time.monotonic() < end:
            while b"\0" not in self.buffer:
                chunk = os.read(self._from, 1 << 20)
                check(chunk, f"chromium closed its debugging pipe during {method}")
                self.buffer += chunk
            one, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(one)
            if answer.get("id") == self.id:
                check("error" not in answer, f"{method}: {answer.get('error')}")
                return answer["result"]
        raise Failure(f"chromium did not answer {method}")

    def open(self, url):
        self.call("Page.navigate", self.session, url=url)

    def run(self, expression):
        """The value of a JavaScript expression in the page."""
        result = self.call("Runtime.evaluate", self.session, expression=expression, returnByValue=True)["result"]
        return result.get("value")

    def state(self):
        text = self.run("document.getElementById('state') ? document.getElementById('state').textContent : ''")
        return json.loads(text) if text else None

    def wait(self, condition, what, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            state = self.state()
            if state and condition(state):
                return state
            time.sleep(0.1)
        raise Failure(f"the page never {what}: {self.state()}")

    def shot(self, path, element=None):
        """A PNG of the page, or of the element of that id only."""
        params = {"format": "png"}
        if element:
            box = self.run(f"(r => [r.x, r.y, r.width, r.height])(document.getElementById('{element}')"
                           ".getBoundingClientRect())")
            params["clip"] = dict(zip(("x", "y", "width", "height"), box), scale=1)
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", self.session, **params)["data"]))
        return path


def drawn_share(path):
    """The share of a PNG's pixels (every third) that show points: coloured, unlike the 3D view's
    background and grid, which are grey-blue (their channels within 30 of each other)."""
    width, height, channels, pixels = png_pixels(path)
    seen = range(0, len(pixels) - 2, channels * 3)
    points = sum(1 for i in seen if max(pixels[i:i + 3]) - min(pixels[i:i + 3]) > 30)
    return points / len(seen), pixels


def whole(state):
    return state["final"] and state["drawn"] == state["points"] == state["total"] and state["frames"] > 0



def gestures(browser):
    """R resets the view to the address's; a drag or the arrow keys turn it, the wheel zooms, a
    drag with Shift or the right button pans, two fingers spread zoom in."""
    x, y = browser.run("(r => [r.x + r.width / 2, r.y + r.height / 2])"
                       "(document.getElementById('view').getBoundingClientRect())")

    def mouse(kind, at, **extra):
        browser.call("Input.dispatchMouseEvent", browser.session, type=kind, x=at[0], y=at[1], **extra)

    def settled():
        time.sleep(0.3)
        return browser.state()["view"]

    browser.call("Input.dispatchKeyEvent", browser.session, type="keyDown", key="r", text="r")
    v = settled()
    check((v["azimuth"], v["elevation"]) == (90, 25), f"R did not reset the view to the address's: {v}")
    mouse("mousePressed", (x, y), button="left", buttons=1, clickCount=1)
    mouse("mouseMoved", (x + 100, y + 20), button="left", buttons=1)
    mouse("mouseReleased", (x + 100, y + 20), button="left", buttons=0, clickCount=1)
    turned = settled()
    check(turned["azimuth"] == 60 and turned["elevation"] == 31, f"a drag of 100 by 20 pixels turned to {turned}")
    mouse("mouseWheel", (x, y), deltaX=0, deltaY=500)
    zoomed = settled()
    check(zoomed["distance"] > turned["distance"] * 1.5, f"the wheel: {turned['distance']} to {zoomed['distance']} m")
    mouse("mousePressed", (x, y), button="left", buttons=1, clickCount=1, modifiers=8)
    mouse("mouseMoved", (x + 50, y), button="left", buttons=1, modifiers=8)
    mouse("mouseReleased", (x + 50, y), button="left", buttons=0, clickCount=1, modifiers=8)
    panned = settled()
    check(panned["target"] != zoomed["target"] and panned["azimuth"] == zoomed["azimuth"],
          f"a drag with Shift: {zoomed} to {panned}")
    mouse("mousePressed", (x, y), button="right", buttons=2, clickCount=1)
    mouse("mouseMoved", (x, y + 40), button="right", buttons=2)
    mouse("mouseReleased", (x, y + 40), button="right", buttons=0, clickCount=1)
    right = settled()
    check(right["target"] != panned["target"] and right["elevation"] == panned["elevation"],
          f"a drag with the right button: {panned} to {right}")
    panned = right
    browser.run("document.getElementById('view').focus(); 1")
    for key in ("ArrowLeft", "ArrowLeft", "ArrowUp"):
        browser.call("Input.dispatchKeyEvent", browser.session, type="keyDown", key=key, code=key)
    keyed = settled()
    check((keyed["azimuth"], keyed["elevation"]) == (panned["azimuth"] + 10, panned["elevation"] - 5),
          f"two arrows left and one up: {panned} to {keyed}")

    def touch(kind, points):
        browser.call("Input.dispatchTouchEvent", browser.session, type=kind,
                     touchPoints=[{"x": px, "y": y, "id": i} for i, px in enumerate(points)])

    touch("touchStart", [x - 20, x + 20])
    for spread in range(30, 120, 10):
        touch("touchMove", [x - spread, x + spread])
    touch("touchEnd", [])
    pinched = settled()
    check(pinched["distance"] < panned["distance"] / 2, f"two fingers spread: {panned['distance']} to "
          f"{pinched['distance']} m")

def threed_test(args, program, work):
    """The 3D view after a scan of the room, and of its replay: WebGL, every point drawn, two
    azimuths from the address that differ and both show the points, the address that follows
    the view."""
    raw = os.path.join(work, "threed.raw")
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work)) as browser:
        with Scan(args.command, args.lookup, work, "--samples", "100000", "--raw", raw, "--format", "svg") as scan:
            scan.wait_out(r"^live view: ", 60)
            views = {}
            for azimuth in (0, 90):
                browser.open(f"{scan.url}?azimuth={azimuth}&elevation=25")
                state = browser.wait(whole, "drew the whole scan")
                check(state["webgl"] in (1, 2), f"no WebGL context: {state['webgl']}")
                check(state["view"]["azimuth"] == azimuth and state["view"]["elevation"] == 25,
                      f"the view from the address: {state['view']}")
                # Nothing changes: nothing is drawn.
                time.sleep(1)
                still = browser.state()
                check(still["frames"] == state["frames"], f"the page drew {still['frames'] - state['frames']} frames "
                      "while nothing changed")
                share, pixels = drawn_share(browser.shot(os.path.join(work, f"threed-{azimuth}.png"), "view"))
                check(share > 0.15, f"azimuth {azimuth}: only {share:.1%} of the 3D view is not background")
                views[azimuth] = (share, pixels, state)
            # The view moves: the address follows it.
            browser.run("view.azimuth = 123; view.elevation = 40; moved(); 1")
            time.sleep(0.6)
            search = browser.run("location.search")
            check("azimuth=123" in search and "elevation=40" in search, f"the address after a turn: {search}")
            gestures(browser)
            # The other tab: the view from above and the panorama, drawn from the same points.
            browser.run("document.getElementById('tab-2d').click(); 1")
            time.sleep(0.5)
            top, _ = drawn_share(browser.shot(os.path.join(work, "top.png"), "top"))
            pano, _ = drawn_share(browser.shot(os.path.join(work, "pano.png"), "pano"))
            check(top > 0.002 and pano > 0.5, f"the 2D views: {top:.1%} of the top view, {pano:.0%} of the panorama")
            out = scan.end()
        printed = summary(out)
        (s0, p0, st0), (s90, p90, _) = views[0], views[90]
        check(p0 != p90, "the views from azimuth 0 and 90 are the same picture")
        check(st0["points"] == printed["live"][0] > 50000,
              f"the page drew {st0['points']} points, vexa-scan printed {printed['live'][0]}")
        # One colour rule: the picture's keys end where the page's scales do.
        with open(os.path.join(work, "live.svg")) as f:
            svg = f.read()
        ends = re.search(r"coloured by height from (-?[\d.]+) m \(blue\) to (-?[\d.]+) m", svg)
        far = re.findall(r'font-size="12">(-?[\d.]+) m</text>', svg)
        page = st0["scale"]
        check(ends and [float(v) for v in ends.groups()] == [v / 1000 for v in page["height"]],
              f"the picture's height scale {ends and ends.groups()}, the page's {page['height']}")
        check([float(v) for v in far] == [v / 1000 for v in page["range"]],
              f"the picture's range key {far}, the page's {page['range']}")
        shown = browser.run("['key3-low', 'key3-high', 'key3-what'].map(k => document.getElementById(k).textContent)")
        check(shown == [f"{ends.group(1)} m", f"{ends.group(2)} m", "height"],
              f"the page's key {shown}, the picture's height scale {ends.groups()}")
        print(f"3D view: WebGL {st0['webgl']}, {st0['points']} points drawn, {s0:.0%} and {s90:.0%} of the view "
              f"not background at azimuth 0 and 90; a frame {st0['frameMs']} ms")
        with Scan(args.command, args.lookup, work, "--replay", raw) as scan:
            scan.wait_out(r"^live view: ", 60)
            browser.open(f"{scan.url}?azimuth=45&elevation=30&distance=9&colour=signal")
            state = browser.wait(whole, "drew the whole replay")
            out = scan.end()
        replayed = summary(out)
        check(state["points"] == replayed["live"][0] == printed["live"][0], f"the replay's page drew {state['points']}")
        check(state["view"]["distance"] == 9 and state["view"]["colour"] == "signal",
              f"the replay's view: {state['view']}")
        check(state["figures"]["source"] == "replay", "the replay's page does not say so")
        print(f"3D view of the replay: {state['points']} points")
    # A browser without WebGL 2: the page draws with WebGL 1.
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work), WINDOW, "--disable-webgl2") as browser:
        with Scan(args.command, args.lookup, work, "--replay", raw) as scan:
            scan.wait_out(r"^live view: ", 60)
            browser.open(scan.url)
            state = browser.wait(whole, "drew the replay with WebGL 1")
            scan.end()
        check(state["webgl"] == 1 and state["points"] == printed["live"][0], f"WebGL {state['webgl']}: "
              f"{state['points']} points")
        print(f"3D view with WebGL 1: {state['points']} points")
    # A browser without WebGL: the page says why and shows its 2D views.
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work), WINDOW, "--disable-webgl") as browser:
        with Scan(args.command, args.lookup, work, "--replay", raw) as scan:
            scan.wait_out(r"^live view: ", 60)
            browser.open(scan.url)
            state = browser.wait(lambda s: s["final"], "showed the replay without WebGL")
            scan.end()
        why = browser.run("document.getElementById('nogl').hidden ? '' : document.getElementById('nogl').textContent")
        check(state["webgl"] == 0 and "No 3D view" in why and browser.run("!document.getElementById('pane-2d').hidden"),
              f"without WebGL: {state['webgl']}, {why!r}")
        share, _ = drawn_share(browser.shot(os.path.join(work, "nogl-pano.png"), "pano"))
        check(share > 0.5, f"without WebGL the panorama is {share:.0%} drawn")
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work)) as browser:
        with Scan(args.command, args.lookup, work, "--continuous") as scan:
            browser.open(scan.url)
            state = browser.wait(lambda s: s["drawn"] > 10000 and not s["final"], "drew a continuous scan as it ran")
            took, _, out = stop_scan(scan, follow_page(scan.port), signal.SIGINT, 0, "a continuous scan")
            # The summary comes at once; the rest of the points as far as the page read them
            # before the program ended (all of them, if it marked them final).
            state = browser.wait(lambda s: s["summary"] and s["drawn"] == s["points"]
                                 and (s["final"] or not s["connected"]),
                                 "showed the summary of a stopped continuous scan", 20)
        check(state["summary"]["interrupted_by"] is not None and state["summary"]["mode"] == "continuous", f"the continuous scan's page: {state['summary']}")
        check(not state["final"] or state["points"] == state["total"], f"the continuous scan's page: {state}")
        print(f"3D view of a continuous scan: {state['points']} of {state['total']} points after Ctrl-C"
              f"{'' if state['final'] else ' (the program ended before the rest)'}")


def readme_shot(args, program, work, path):
    """The README's picture: the page after a scan of the room, in its first view, wide enough for
    the figures beside it."""
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work), "1280,900") as browser:
        with Scan(args.command, args.lookup, work, "--samples", "100000") as scan:
            scan.wait_out(r"^live view: ", 60)
            browser.open(scan.url)
            browser.wait(whole, "drew the whole scan")
            browser.shot(path)
            scan.end()
    not_blank(path)

def frame_time(args, program, work, samples=1020000):
    """The page's frame time with a million points in it (the scan's valid samples): its own
    measure of ten frames, each after a turn of the view."""
    with Browser(program, tempfile.mkdtemp(prefix="chromium-", dir=work)) as browser:
        with Scan(args.command, args.lookup, work, "--samples", str(samples)) as scan:
            scan.wait_out(r"^live view: ", 120)
            browser.open(f"{scan.url}?azimuth=0&elevation=25")
            state = browser.wait(whole, "drew the whole scan", 300)
            times = []
            for _ in range(10):
                frames = state["frames"]
                browser.run("view.azimuth += 3; moved(); 1")
                state = browser.wait(lambda s: s["frames"] > frames, "drew a frame after a turn")
                times.append(state["frameMs"])
            scan.end()
    times.sort()
    print(f"frame time with {state['drawn']} points (WebGL {state['webgl']}): median {times[5]:.1f} ms, "
          f"min {times[0]:.1f} ms, max {times[-1]:.1f} ms")
    return state['drawn'], times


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


def summary_of(batches):
    """The summary a stream sent, once, with the first batch after the end (before the last)."""
    sent = [b["summary"] for b in batches if "summary" in b]
    check(len(sent) == 1, f"the stream sent {len(sent)} summaries")
    return sent[0]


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
        drawn = (0 if b["reset"] else drawn) + len(b["points"]) // 4
    check(drawn == printed["live"][0], f"the replay's page has {drawn} points, vexa-scan printed {printed['live'][0]}")
    check(summary_of(batches)["samples"] == printed["samples"][0] == 20000, "the replay's summary differs")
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
    final = summary_of(batches)
    check(final["interrupted_by"] == sig.name and final["mode"] == "scan"
          and final["samples"] == int(m.group(1)) > 0,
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
    final = summary_of(batches)
    check(final["interrupted_by"] is not None and final["mode"] == "continuous"
          and final["samples"] == int(m.group(1)) > 0,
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
    ap.add_argument("--frame-time", action="store_true", help="only measure the 3D view's frame time")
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
            readme_shot(args, program, work, args.screenshot)
            print(f"wrote {args.screenshot}")
            return 0
        if args.frame_time:
            frame_time(args, program, work)
            return 0
        command_lines(args)
        stall_test(args, work)
        replay_test(args, work)
        interrupted_test(args, work)
        continuous_test(args, work)
        stop_test(args, work, args.stop_rounds)
        browser_test(args, program, work)
        threed_test(args, program, work)
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
