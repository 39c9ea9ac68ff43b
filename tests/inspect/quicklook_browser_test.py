#!/usr/bin/env python3
"""Loads a station's quicklook site in a real browser, Debian's chromium, headless: the index
and a day's page, each at a desktop and at a phone width.

    quicklook_browser_test.py --converter PATH --inspect PATH --make-mfc PATH --shots DIR

The DOM as the browser built it (--dump-dom) must hold the calendar's days with their links,
the pictures with their alt texts and the links between the days, and every link and picture
must lead to a file of the site. The site has no script; a probe copy of each page beside it
adds one that reports whether the browser drew each picture and whether the page fits the
window's width. Screenshots at both widths go into DIR for a person to look at. Ends with 77
(shown by CTest as skipped) when chromium is missing.
"""

import argparse
import html.parser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
WIDTHS = {"desktop": (1280, 1000), "phone": (390, 844)}
PROBE = """<script>
window.addEventListener("load", function () {
  var drawn = [];
  document.querySelectorAll("img").forEach(function (img) {
    drawn.push(img.getAttribute("src") + " " +
               (img.complete && img.naturalWidth > 0 ? "drawn" : "missing"));
  });
  document.body.setAttribute("data-drawn", drawn.join("|"));
  document.body.setAttribute("data-fits",
      document.documentElement.scrollWidth <= window.innerWidth ? "yes" : "no " +
      document.documentElement.scrollWidth + " > " + window.innerWidth);
});
</script>
"""


def chromium():
    return shutil.which("chromium")


def browse(page, width, height, *what):
    """Runs headless chromium on the file `page` at a window of `width` x `height` with the
    options `what` (--dump-dom, --screenshot=...); returns its standard output."""
    with tempfile.TemporaryDirectory(prefix="brisel-chromium-") as profile:
        command = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--user-data-dir=" + profile,
                   "--window-size=%d,%d" % (width, height), "--hide-scrollbars",
                   "--virtual-time-budget=5000"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # root cannot have the sandbox
        done = subprocess.run(command + list(what) + ["file://" + os.path.abspath(page)],
                              capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("chromium ended with %d: %r" % (done.returncode, done.stderr[-2000:]))
    return done.stdout.decode("utf-8")


class Dom(html.parser.HTMLParser):
    """The parts of a page's DOM the test looks at."""

    def __init__(self):
        super().__init__()
        self.links, self.pictures, self.days, self.body = [], [], [], {}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and attrs.get("href"):
            self.links.append(attrs["href"])
        elif tag == "img":
            self.pictures.append((attrs.get("src"), attrs.get("alt") or ""))
        elif tag == "td" and "day" in (attrs.get("class") or "").split():
            self.days.append(attrs.get("class"))
        elif tag == "body":
            self.body = attrs


def dom_of(text):
    dom = Dom()
    dom.feed(text)
    return dom


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class QuicklookInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="brisel-quicklook-")
        root = cls.temp.name
        subprocess.run([ARGS.make_mfc, os.path.join(root, "in"), "--days", "3", "--per-day", "40",
                        "--pixels", "256", "--station", "45.25,10.5"], check=True,
                       capture_output=True)
        config = os.path.join(root, "station.cfg")
        with open(config, "w") as f:
            f.write("detector size=256\nMFC format (bin/std)=bin\ndate format=YYYYMMDD\n"
                    "spectrum=spectrum\noffset=offset\ndark=dark\nlamp=lamp\n"
                    "output prefix=roof\noutput extension=spe\nlongitude=10.5\n")
        out = os.path.join(root, "out")
        os.makedirs(out)
        subprocess.run([ARGS.converter, config, os.path.join(root, "in"), out], check=True,
                       capture_output=True)
        cls.site = os.path.join(root, "site")
        done = subprocess.run([ARGS.inspect, "--quicklook", cls.site, "--sza", "east", out],
                              capture_output=True)
        assert done.returncode in (0, 1), done.stderr
        cls.days = sorted(n[:-5] for n in os.listdir(cls.site) if n.startswith("2017-")
                          and n.endswith(".html"))
        assert len(cls.days) == 3, cls.days

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def load(self, name, width, height):
        """The DOM of the page `name` and of its probe copy, as the browser built them."""
        page = os.path.join(self.site, name)
        probe = os.path.join(self.site, "probe-" + name)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        with open(probe, "w", encoding="utf-8") as f:
            f.write(text.replace("</body>", PROBE + "</body>"))
        try:
            return (dom_of(browse(page, width, height, "--dump-dom")),
                    dom_of(browse(probe, width, height, "--dump-dom")))
        finally:
            os.remove(probe)

    def expect_resolved(self, dom, probed):
        for target in dom.links + [src for src, _ in dom.pictures]:
            self.assertNotIn("://", target)
            self.assertTrue(os.path.isfile(os.path.join(self.site, target)), target)
        self.assertIn("data-drawn", probed.body, "the probe ran")
        drawn = [d for d in probed.body["data-drawn"].split("|") if d]
        self.assertEqual(drawn, ["%s drawn" % src for src, _ in dom.pictures], "every picture "
                         "loaded and drawn")
        self.assertEqual(probed.body.get("data-fits"), "yes", "no page wider than its window")

    def test_the_index_at_both_widths(self):
        for width_name, (width, height) in WIDTHS.items():
            with self.subTest(width_name):
                dom, probed = self.load("index.html", width, height)
                self.assertEqual(len(dom.days), 3, "a cell a day in the calendar")
                for day in self.days:
                    self.assertIn(day + ".html", dom.links)
                self.expect_resolved(dom, probed)
                shot = os.path.join(ARGS.shots, "index-%s.png" % width_name)
                browse(os.path.join(self.site, "index.html"), width, height,
                       "--screenshot=" + shot)
                self.assertEqual(png_size(shot), (width, height))

    def test_a_day_at_both_widths(self):
        middle = self.days[1]
        for width_name, (width, height) in WIDTHS.items():
            with self.subTest(width_name):
                dom, probed = self.load(middle + ".html", width, height)
                self.assertIn("index.html", dom.links)
                self.assertIn(self.days[0] + ".html", dom.links, "the day before")
                self.assertIn(self.days[2] + ".html", dom.links, "the day after")
                alts = [alt for _, alt in dom.pictures]
                self.assertEqual(len(alts), 2, alts)
                self.assertTrue(alts[0].startswith("Day overview of " + middle), alts[0])
                self.assertTrue(alts[1].startswith("Representative spectra of " + middle),
                                alts[1])
                self.expect_resolved(dom, probed)
                shot = os.path.join(ARGS.shots, "day-%s.png" % width_name)
                browse(os.path.join(self.site, middle + ".html"), width, 2 * height,
                       "--screenshot=" + shot)
                self.assertEqual(png_size(shot), (width, 2 * height))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--converter", "--inspect", "--make-mfc", "--shots"):
        parser.add_argument(option, required=True)
    ARGS = parser.parse_args()
    if chromium() is None:
        print("chromium not found (Debian package chromium): the site was not loaded in a "
              "browser")
        return 77
    os.makedirs(ARGS.shots, exist_ok=True)
    suite = unittest.TestLoader().loadTestsFromTestCase(QuicklookInABrowser)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
