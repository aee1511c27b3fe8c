#!/usr/bin/env python3
"""Checks one report page as a browser shows it.

The file itself: well-formed (an XML parser, since the page is written so
that one reads it; Python's html.parser with every tag closed in its order;
tidy without errors), self-contained (nothing fetched: no src, no link, no
href but to the page itself, no script). Then headless Chromium: it loads the
page with no console error, and its DOM holds every plot asked for with its
marks and text alternative, and a verdict that follows the documents'
findings. A screenshot of the page is saved.

Usage: check-page.py PAGE.html SCREENSHOT.png PLOTS DOC.json...
PLOTS: comma-separated plot names each document section must hold in order
(gaps, histogram, clock, loop, dropouts), or - for none.
"""
import html.parser
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.dom.minidom

VOID = {"meta", "br", "link", "img", "hr", "input", "col", "source", "wbr", "area", "base", "embed", "track"}


class Strict(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.problems = [], []
        self.verdict, self.h1, self.in_h1 = None, "", False
        self.figures = {}  # id -> counts of marks, title, desc, caption
        self.figure = None
        self.fetches = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("script", "iframe", "object", "embed", "link", "img"):
            self.fetches.append(tag)
        for key in ("src", "srcset", "data"):
            if key in a:
                self.fetches.append(f"{tag} {key}={a[key]}")
        if "href" in a and not a["href"].startswith("#"):
            self.fetches.append(f"{tag} href={a['href']}")
        if "style" in a and "url(" in a["style"]:
            self.fetches.append(f"{tag} style url()")
        if tag == "section" and a.get("id") == "verdict":
            self.verdict = a
        if tag == "h1":
            self.in_h1 = True
        if tag == "figure":
            self.figure = a.get("id")
            self.figures[self.figure] = {"marks": 0, "title": False, "desc": False, "caption": False, "svg": False}
        if self.figure:
            f = self.figures[self.figure]
            if tag == "svg":
                f["svg"] = True
            if tag in ("polyline", "path", "rect", "line", "polygon") and "class" not in a:
                f["marks"] += 1
            if tag in ("title", "desc"):
                f[tag] = True
            if tag == "figcaption":
                f["caption"] = True
        if tag not in VOID:
            self.stack.append((tag, self.getpos()))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag == "h1":
            self.in_h1 = False
        if tag == "figure":
            self.figure = None
        if not self.stack or self.stack[-1][0] != tag:
            self.problems.append(f"</{tag}> at {self.getpos()} closes {self.stack[-1] if self.stack else 'nothing'}")
            return
        self.stack.pop()

    def handle_data(self, data):
        if self.in_h1:
            self.h1 += data


def parse(text):
    parser = Strict()
    parser.feed(text)
    parser.close()
    if parser.stack:
        parser.problems.append(f"left open: {parser.stack}")
    return parser


def expected_verdict(docs):
    """The level and counts the verdict must show, from the documents alone."""
    errors = warnings = notes = 0
    failed = False
    first_error = first_warning = None

    def findings_of(doc):
        if doc.get("command") == "stream":
            return doc.get("findings") or []
        if "registrations" in doc:
            return [f for r in doc["registrations"] for f in r.get("findings", [])]
        return []

    for doc in docs:
        if doc.get("command") == "stream" or "cycle" in doc:
            failed = failed or doc.get("result") != "ok"
        for f in findings_of(doc):
            if f["severity"] == "error":
                errors += 1
                first_error = first_error or f
            elif f["severity"] == "warning":
                warnings += 1
                first_warning = first_warning or f
            else:
                notes += 1
    level = "error" if failed or errors else "warning" if warnings else "ok"
    first = None if failed else first_error or first_warning
    return level, errors, warnings, notes, first


def chromium(page, screenshot, dump):
    profile = tempfile.mkdtemp(prefix="kestrova-chromium-")
    try:
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}", "--hide-scrollbars",
                 "--enable-logging=stderr", "--v=0", "--window-size=1000,1800"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        url = pathlib.Path(page).resolve().as_uri()
        what = [f"--screenshot={screenshot}"] if not dump else ["--dump-dom"]
        run = subprocess.run(["chromium", *flags, *what, url], capture_output=True, text=True, timeout=120,
                             env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
        return run
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    page, screenshot, plots = sys.argv[1:4]
    docs = [json.load(open(p, encoding="utf-8")) for p in sys.argv[4:]]
    text = open(page, encoding="utf-8").read()
    problems = []

    try:
        xml.dom.minidom.parseString(text.replace("<!DOCTYPE html>", "", 1))
    except Exception as e:  # noqa: BLE001 - any parse failure is the finding
        problems.append(f"not well-formed: {e}")
    source = parse(text)
    problems += source.problems
    if source.fetches:
        problems.append(f"not self-contained: {source.fetches[:5]}")
    tidy = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "no", page], capture_output=True, text=True)
    if tidy.returncode >= 2:
        problems.append("tidy: " + tidy.stderr.strip()[:800])

    run = chromium(page, screenshot, dump=True)
    console = [l for l in run.stderr.splitlines() if "CONSOLE" in l or ":ERROR:" in l and "dbus" not in l.lower()
               and "gcm" not in l.lower() and "sandbox" not in l.lower()]
    if run.returncode != 0:
        problems.append(f"chromium exit {run.returncode}: {run.stderr[-500:]}")
    if console:
        problems.append("console: " + " | ".join(console[:5]))
    dom = parse(run.stdout)
    if dom.verdict is None:
        problems.append("no verdict in the DOM")
    else:
        level, errors, warnings, notes, first = expected_verdict(docs)
        got = (dom.verdict.get("data-level"), int(dom.verdict.get("data-errors", -1)),
               int(dom.verdict.get("data-warnings", -1)), int(dom.verdict.get("data-notes", -1)))
        if got != (level, errors, warnings, notes):
            problems.append(f"verdict {got}, expected {(level, errors, warnings, notes)}")
        if level not in dom.verdict.get("class", "").split():
            problems.append(f"verdict class {dom.verdict.get('class')}, expected {level}")
        if first:
            said = re.sub(r"\s+", " ", dom.h1).lower()
            if first["message"].rstrip(". ").lower() not in said:
                problems.append(f"verdict {dom.h1!r} does not say {first['message']!r}")
        elif level == "ok" and "no fault found" not in dom.h1:
            problems.append(f"verdict {dom.h1!r} for a clean run")
    if plots != "-":
        want = plots.split(",")
        for section in range(1, 10):
            ids = [k for k in dom.figures if k and k.startswith(f"doc{section}-")]
            if not ids:
                continue
            for name in want:
                f = dom.figures.get(f"doc{section}-{name}")
                if not f:
                    problems.append(f"doc{section}: plot {name} missing")
                elif not (f["svg"] and f["title"] and f["desc"] and f["caption"]) or f["marks"] == 0:
                    problems.append(f"doc{section}: plot {name} incomplete: {f}")
        if not dom.figures:
            problems.append("no plot at all")

    shot = chromium(page, screenshot, dump=False)
    if shot.returncode != 0 or not os.path.exists(screenshot):
        problems.append(f"no screenshot: {shot.stderr[-300:]}")

    size = os.path.getsize(page)
    for p in problems:
        print(f"    {p}")
    print(f"    {page}: {size} bytes, {len(dom.figures)} plots, verdict {dom.verdict and dom.verdict.get('data-level')}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
