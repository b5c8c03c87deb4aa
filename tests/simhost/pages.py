#!/usr/bin/env python3
"""simhost's pages in a real browser: one headless Chromium, started once, opens each page.

    pages.py check CASES.json      runs each case's simhost command, then validates its page
                                   as HTML and opens it, checking the DOM, the script errors and
                                   the network log
    pages.py screenshot PAGE PNG [WIDTH [HEIGHT]]
                                   a picture of a page (its top HEIGHT pixels), for the manual

A page is valid when html5lib (Debian's python3-html5lib) parses it strictly, as the HTML
standard's parser does, with no error, and every id in it is unique and every id it refers to
(aria-labelledby, aria-describedby, a link to #id) is there.

Chromium is found as $CHROMIUM, or `chromium` on PATH. It is driven over its debugging pipe
(file descriptors 3 and 4, messages of JSON ended by a NUL byte), so that nothing listens on a
port, and started with the flags that keep it off the network.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

FLAGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--mute-audio", "--hide-scrollbars",
    "--disable-dev-shm-usage",
    "--remote-debugging-pipe",
]


def chromium_path():
    found = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not found:
        sys.exit("pages.py: no chromium: install Debian's chromium (scripts/install-prerequisites "
                 "does) or set CHROMIUM to the browser's path")
    return found


class Browser:
    """One Chromium and one page (a tab) in it, driven by commands and the events they cause."""

    def __init__(self, timeout=60.0):
        self.profile = tempfile.mkdtemp(prefix="simhost-pages-")
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def descriptors():
            # Past every descriptor of the pipes first, so that neither is overwritten.
            reading, writing = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        flags = FLAGS + ["--user-data-dir=" + self.profile]
        # Chromium refuses to start as root with its sandbox; only then is it turned off.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen(
            [chromium_path()] + flags + ["about:blank"], pass_fds=(3, 4),
            preexec_fn=descriptors, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.out = os.fdopen(to_browser_w, "wb", buffering=0)
        self.inp = os.fdopen(from_browser_r, "rb", buffering=0)
        self.timeout = timeout
        self.pending = b""
        self.next_id = 0
        self.events = []
        target = self.command("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.command("Target.attachToTarget",
                                    {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.command(domain + ".enable", session=True)

    def close(self):
        try:
            self.command("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def _message(self, deadline):
        while b"\0" not in self.pending:
            if time.monotonic() > deadline:
                raise RuntimeError("chromium did not answer in time")
            chunk = self.inp.read(1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def command(self, method, params=None, session=False):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = self.session
        self.out.write(json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            message = self._message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(method + ": " + json.dumps(message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_for(self, method):
        deadline = time.monotonic() + self.timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self._message(deadline))

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate",
                              {"expression": expression, "returnByValue": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("evaluating " + expression + ": " +
                               json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, path, width=1040, height=900):
        self.command("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
                     session=True)
        self.events = []
        url = "file://" + urllib.parse.quote(os.path.abspath(path))
        self.command("Page.navigate", {"url": url}, session=True)
        self.wait_for("Page.loadEventFired")
        return url

    def errors(self):
        """Script errors, console errors and errors the browser logged, since the last open."""
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append("exception: " + json.dumps(params.get("exceptionDetails", {}))[:400])
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                found.append("console: " + json.dumps(params.get("args", []))[:400])
            elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
                found.append("log: " + params["entry"].get("text", ""))
        return found

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.events
                if e.get("method") == "Network.requestWillBeSent"]


# What a self-contained page never holds: anything that loads a file, a script, a style or a
# font from elsewhere.
OUTSIDE = [
    (r"<(link|iframe|object|embed|img|audio|video|source|base)\b", "an element that loads"),
    (r"\s(src|href|xlink:href|srcset|poster|action|formaction)\s*=\s*[\"']?(?!#)", "a reference"),
    (r"url\(\s*[\"']?(?!#)", "a url() in the style"),
    (r"@import", "an @import"),
    (r"\b(fetch|XMLHttpRequest|WebSocket|EventSource|importScripts)\b", "a script that loads"),
]

# Moves the pointer over the first chart of the page, then drags across it: the read-out and the
# zoom of the page's script run, and any error in them is logged.
POINTER = """(function(){
var p=document.querySelector('section.run svg.plot');if(!p)return null;p.scrollIntoView();
var r=p.querySelector('rect.frame').getBoundingClientRect();
return {x:r.left,y:r.top+r.height/2,w:r.width};})()"""

ZOOMED = """(function(){var a=document.querySelector('section.run svg.plot svg.area');
var o=document.querySelector('section.run .readout');
return {view:a.getAttribute('viewBox'),readout:o?o.textContent:''};})()"""


def exercise_script(browser):
    where = browser.evaluate(POINTER)
    if where is None:
        return []
    y = where["y"]

    def mouse(kind, x, buttons=0):
        event = {"type": kind, "x": x, "y": y, "button": "left" if kind != "mouseMoved" else "none",
                 "buttons": buttons, "clickCount": 1}
        browser.command("Input.dispatchMouseEvent", event, session=True)

    mouse("mouseMoved", where["x"] + where["w"] * 0.5)
    mouse("mousePressed", where["x"] + where["w"] * 0.3, 1)
    mouse("mouseMoved", where["x"] + where["w"] * 0.6, 1)
    mouse("mouseReleased", where["x"] + where["w"] * 0.6)
    after = browser.evaluate(ZOOMED)
    problems = []
    if not after["readout"].startswith("t "):
        problems.append("the pointer over a chart read out nothing: " + repr(after["readout"]))
    if after["view"].startswith("0 0 "):
        problems.append("a drag across a chart did not zoom: viewBox " + after["view"])
    return problems


def validate(text):
    """What makes the page invalid HTML: the strict parser's errors, ids given twice, and
    references to ids that are not there."""
    try:
        import html5lib
    except ImportError:
        return ["no html5lib to validate the page with: install python3-html5lib "
                "(scripts/install-prerequisites does)"]
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        document = parser.parse(text)
    except html5lib.html5parser.ParseError:
        problems = []
        for (line, column), code, data in parser.errors[:5]:
            problems.append("invalid HTML at line %s, column %s: %s %s" % (line, column, code,
                                                                          data or ""))
        return problems or ["invalid HTML"]
    ids = {}
    for element in document.iter():
        if element.get("id"):
            ids[element.get("id")] = ids.get(element.get("id"), 0) + 1
    problems = ["the id %r is given %d times" % (i, n) for i, n in ids.items() if n > 1][:5]
    for element in document.iter():
        wanted = (element.get("aria-labelledby") or "").split()
        wanted += (element.get("aria-describedby") or "").split()
        href = element.get("href") or ""
        if href.startswith("#") and len(href) > 1:
            wanted.append(href[1:])
        problems += ["a reference to the id %r, which is not there" % w
                     for w in wanted if w not in ids][:5]
    return problems


def check_page(browser, case):
    problems = []
    page = case["page"]
    if not os.path.isfile(page):
        return ["no page was written"]
    size = os.path.getsize(page)
    if size > case.get("max_bytes", 2_000_000):
        problems.append("the page is %d bytes, more than %d" % (size, case["max_bytes"]))
    with open(page, encoding="utf-8") as f:
        text = f.read()
    problems += validate(text)
    for pattern, what in OUTSIDE:
        found = re.search(pattern, text)
        if found:
            problems.append("the page holds %s: %r" % (what, text[found.start():found.end() + 40]))
    url = browser.open(page)
    dom = browser.evaluate("document.documentElement.outerHTML")
    charts = len(re.findall(r'<svg class="plot"', dom))
    if charts < case.get("charts", 1):
        problems.append("the DOM holds %d charts, fewer than %d" % (charts, case["charts"]))
    for pattern in case.get("match", []):
        if not re.search(pattern, dom):
            problems.append("the DOM lacks " + repr(pattern))
    for pattern in case.get("reject", []):
        if re.search(pattern, dom):
            problems.append("the DOM holds " + repr(pattern))
    problems += exercise_script(browser)
    problems += ["script error: " + e for e in browser.errors()]
    problems += ["loaded from outside: " + u for u in browser.requests() if u != url]
    return problems


def run_case(case):
    if os.path.exists(case["page"]):
        os.remove(case["page"])
    done = subprocess.run(case["command"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)
    if done.returncode != case["exit"]:
        output = done.stdout.decode(errors="replace")[-2000:]
        return ["simhost exited %d, not %d:\n%s" % (done.returncode, case["exit"], output)]
    return []


def check(cases_file):
    with open(cases_file, encoding="utf-8") as f:
        cases = json.load(f)
    failures = {case["name"]: run_case(case) for case in cases}
    browser = Browser()
    try:
        for case in cases:
            if not failures[case["name"]]:
                failures[case["name"]] = check_page(browser, case)
    finally:
        browser.close()
    failed = 0
    for case in cases:
        problems = failures[case["name"]]
        print(("FAIL  " if problems else "PASS  ") + case["name"])
        for p in problems:
            print("      " + p)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


def screenshot(page, png, width=1040, most=4000):
    browser = Browser()
    try:
        browser.open(page, width=width)
        height = browser.evaluate("document.documentElement.scrollHeight")
        browser.open(page, width=width, height=min(int(height), most))
        shot = browser.command("Page.captureScreenshot", {"format": "png"}, session=True)
    finally:
        browser.close()
    import base64
    with open(png, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    if len(argv) in (4, 5, 6) and argv[1] == "screenshot":
        return screenshot(argv[2], argv[3], *(int(a) for a in argv[4:]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
