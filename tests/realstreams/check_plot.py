#!/usr/bin/env python3
"""psinspect --plot on real program streams: what the picture's data says of them.

usage: check_plot.py PSINSPECT PLOT_FIXTURES STREAM_FIXTURES DVD_FIXTURES [unittest arguments]

PLOT_FIXTURES holds what make_plot_fixtures.sh made (a stream with a jump of its
audio clock and one with a bit-rate peak above the DVD limits); STREAM_FIXTURES and
DVD_FIXTURES what make_fixtures.sh and make_dvd_fixtures.sh made. The picture is
read back through the scales that its panels record, into seconds, Mbit/s and ms.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE.parent / "plot"))
import check_svg  # noqa: E402  (the renderer check of the picture module's tests)

PSINSPECT = ""
PLOT_FIXTURES = Path()
STREAM_DIRS = []
SVG = "{http://www.w3.org/2000/svg}"
TIMEOUT = 120
DVD_VIDEO_LIMIT = 9.8
DVD_MULTIPLEX_LIMIT = 10.08


def psinspect(args, cwd=None):
    return subprocess.run([PSINSPECT, *args], capture_output=True, timeout=TIMEOUT, cwd=cwd)


class Picture:
    """A picture written by --plot, with its panels' scales."""

    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.panels = {}
        for g in self.root.iter(SVG + "g"):
            if g.get("class") == "panel":
                self.panels[g.get("data-panel")] = {k[5:]: float(v) for k, v in g.attrib.items()
                                                    if k.startswith("data-") and k != "data-panel"}

    def elements(self, tag, css_class):
        return [e for e in self.root.iter(SVG + tag) if e.get("class") == css_class]

    def points(self, panel_key, coordinates):
        """(seconds, value) of the points of a polyline ("x,y x,y") or of the runs of a
        path ("Mx y Lx y ..."), in the panel's scale."""
        p = self.panels[panel_key]
        numbers = [float(v) for v in coordinates.replace(",", " ").replace("M", " ").replace("L", " ").split()]
        out = []
        for x, y in zip(numbers[::2], numbers[1::2]):
            t = p["time-min"] + (x - p["left"]) / p["width"] * (p["time-max"] - p["time-min"])
            v = p["value-min"] + (p["top"] + p["height"] - y) / p["height"] * (p["value-max"] - p["value-min"])
            out.append((t, v))
        return out

    def rate(self, name):
        lines = [e for e in self.elements("polyline", "rate") if e.get("data-name") == name]
        if len(lines) != 1:
            raise AssertionError(f"{len(lines)} rate lines named {name!r}")
        return lines[0], self.points("rate", lines[0].get("points"))

    def sync(self, name, kind="sync"):
        paths = [e for e in self.elements("path", kind) if e.get("data-name") == name]
        if len(paths) != 1:
            raise AssertionError(f"{len(paths)} {kind} lines named {name!r}")
        return self.points("sync", paths[0].get("d"))


class PlotRun:
    """psinspect --plot over a fixture, beside the same run without it."""

    def __init__(self, stream, extra=()):
        self.scratch = tempfile.TemporaryDirectory()
        self.svg = Path(self.scratch.name) / "picture.svg"
        self.done = psinspect(["--plot", str(self.svg), *extra, str(stream)])
        self.plain = psinspect([*extra, str(stream)])

    def picture(self):
        return Picture(self.svg)

    def close(self):
        self.scratch.cleanup()


def every_fixture():
    fixtures = [ROOT / "tests" / "data" / "sample.mpg"]
    for directory in [PLOT_FIXTURES, *STREAM_DIRS]:
        fixtures += sorted(p for p in directory.iterdir() if p.suffix == ".mpg" and "source" not in p.name)
    return fixtures


class PictureOfEveryFixtureTest(unittest.TestCase):
    """Every real stream draws a picture that renders, in the same pass as the listing
    and the summary, which stay byte for byte what they are without --plot; its size
    is the file's, each stream drawn holds the payload that the summary counts, video
    0's buffer faults are the summary's, and its GOP steps hold every GOP --gops times."""

    def test_every_fixture(self):
        fixtures = every_fixture()
        self.assertGreaterEqual(len(fixtures), 10)
        for stream in fixtures:
            with self.subTest(stream.name):
                listing = PlotRun(stream)
                summary = PlotRun(stream, ["--summary", "--json"])
                try:
                    self.assertEqual(listing.done.stdout, listing.plain.stdout)
                    self.assertEqual(listing.done.stderr, listing.plain.stderr)
                    self.assertEqual(listing.done.returncode, listing.plain.returncode)
                    self.assertEqual(summary.done.stdout, summary.plain.stdout)
                    self.assertEqual(summary.done.returncode, 0, summary.done.stderr)
                    self.assertEqual(listing.svg.read_bytes(), summary.svg.read_bytes())
                    check_svg.check_file(str(listing.svg), "rsvg-convert")
                    picture = listing.picture()
                    self.assertEqual(int(picture.root.get("data-file-size")), stream.stat().st_size)
                    # A stream the timeline times draws the bytes of its units.
                    counted = {s["name"]: (s["timeline"] or s)["bytes"]
                               for s in json.loads(summary.done.stdout)["streams"]}
                    lines = picture.elements("polyline", "rate")
                    self.assertTrue(any(e.get("data-name") == "video 0" for e in lines))
                    for line in lines:
                        if line.get("data-name") != "multiplex":
                            self.assertEqual(int(line.get("data-bytes")), counted[line.get("data-name")],
                                             line.get("data-name"))
                    video = next(s for s in json.loads(summary.done.stdout)["streams"] if s["name"] == "video 0")
                    self.check_buffer(picture, (video.get("video") or {}).get("buffer"))
                    gop_lines = psinspect(["--gops", "--json", str(stream)]).stdout.splitlines()
                    gops = [json.loads(line) for line in gop_lines]
                    timed = [g for g in gops if g["stream"] == "video 0" and g["duration"]]
                    steps = picture.elements("line", "gop-step")
                    self.assertEqual(sum(int(e.get("data-gops")) for e in steps), len(timed))
                    self.assertEqual(sum(int(e.get("data-bytes")) for e in steps), sum(g["bytes"] for g in timed))
                    if all(int(e.get("data-gops")) == 1 for e in steps):
                        # A step a GOP: each at the bit rate --gops gives it.
                        self.assertEqual([int(e.get("data-bit-rate")) for e in steps],
                                         [g["bit_rate"] for g in timed])
                finally:
                    listing.close()
                    summary.close()

    def check_buffer(self, picture, buffer):
        """The buffer panel counts the summary's faults and marks the first 100, the
        summary's first eight among them; without a model one line says why."""
        marks = picture.elements("g", "buffer-fault")
        model = picture.elements("text", "buffer-model")
        self.assertEqual(len(model), 1)
        if buffer is None:
            self.assertTrue(model[0].text.startswith("vbv model: none ("), model[0].text)
            self.assertEqual(marks, [])
            self.assertNotIn("buffer", picture.panels)
            return
        counts = picture.elements("text", "buffer-faults")[0]
        self.assertEqual(int(counts.get("data-underflows")), buffer["underflows"])
        self.assertEqual(int(counts.get("data-overflows")), buffer["overflows"])
        self.assertEqual(len(marks), min(buffer["underflows"] + buffer["overflows"], 100))
        kept = [(f["kind"], f["offset"], f["dts"]) for f in buffer["faults"]]
        self.assertEqual([(m.get("data-kind"), int(m.get("data-offset")), int(m.get("data-dts")))
                          for m in marks[:len(kept)]], kept)
        size = picture.elements("line", "buffer-size")[0]
        self.assertEqual(int(size.get("data-bits")), buffer["size"])


class AudioGapTest(unittest.TestCase):
    """A jump of the audio clock by 2 s in the middle of the stream: one PTS gap on
    audio 0, marked where the jump is; audio against video 0, as presentation sync,
    0 before it and 2 s early after it (the audio frames go on without a break while
    their stamps jump), and the multiplexer's lead 2 s higher after it.

    The gap is measured against the previous audio stamp carried forward by the
    system clock, so it can be off by how much the audio's lead over the system clock
    changes from one audio packet to the next: less than the 85 ms of sound that a
    2 KB DVD packet of 192 kbit/s audio holds. Hence 100 ms of tolerance, in time and
    in size."""

    TOLERANCE = 0.1

    def test_gap_is_marked_at_its_time(self):
        known = json.loads((PLOT_FIXTURES / "audio_gap.json").read_text())
        plot = PlotRun(PLOT_FIXTURES / "audio_gap.mpg")
        try:
            picture = plot.picture()
            faults = picture.elements("g", "fault")
            self.assertEqual([(f.get("data-kind"), f.get("data-stream")) for f in faults], [("pts-gap", "audio 0")])
            at = float(faults[0].get("data-time-s"))
            self.assertGreaterEqual(at, known["last_kept"] - self.TOLERANCE)
            self.assertLessEqual(at, known["first_moved"] + self.TOLERANCE)
            self.assertAlmostEqual(float(faults[0].get("data-step-ms")) / 1000, known["shift"],
                                   delta=self.TOLERANCE)
            totals = picture.elements("text", "faults")[0]
            self.assertEqual(totals.get("data-total"), "1")
            # The marker is drawn at its time on both panels.
            marker_x = float(faults[0].find(SVG + "line").get("x1"))
            self.assertAlmostEqual(picture.points("rate", f"{marker_x},0")[0][0], at, delta=0.01)
            # Audio against video 0: steady on either side (past the first second, where
            # the two streams begin), 2 s higher after the jump. Between its stamps the
            # video clock is carried by the system clock, and the measure wanders by the
            # changes of the video's lead over it: the medians are compared, with the
            # 150 ms that the measure spans on either side here.
            sync = picture.sync("audio 0")
            before = [v for t, v in sync if t < at]
            after = [v for t, v in sync if t > at + self.TOLERANCE]
            self.assertTrue(before and after)
            self.assertLess(max(abs(v) for v in before), 1)  # ms, as far as the drawing resolves
            for v in after:
                self.assertAlmostEqual(v / 1000, -known["shift"], delta=0.03)
            lead = picture.sync("audio 0, multiplexer's lead", "lead")
            begin = min(t for t, _ in lead) + 1
            # A point is a quarter of a second wide: the one that holds the jump is left out.
            before = sorted(v for t, v in lead if begin < t < at - 0.25)
            after = sorted(v for t, v in lead if t > at + 0.25)
            self.assertTrue(before and after)
            self.assertLess(before[-1] - before[0], 150)
            self.assertLess(after[-1] - after[0], 150)
            step = after[len(after) // 2] - before[len(before) // 2]
            self.assertAlmostEqual(step / 1000, known["shift"], delta=0.15)
        finally:
            plot.close()


class RatePeakTest(unittest.TestCase):
    """Three seconds of 15 Mbit/s video inside a 5 Mbit/s stream: the video line
    crosses the DVD video limit where the peak begins and falls below it where it
    ends, the multiplex crosses the multiplex limit, and nothing else does.

    The line has a point every 0.25 s, and a picture's bytes are placed by the video
    clock, which runs from the largest stamp of its GOP (12 pictures, 0.48 s): the
    crossings lie within 0.5 s of the segment's edges."""

    TOLERANCE = 0.5
    START, END = 4.0, 7.0  # the noise segment, seconds after the first picture

    def test_peak_crosses_the_limits_where_it_is(self):
        probed = json.loads((PLOT_FIXTURES / "rate_peak.json").read_text())
        first = min(float(p["pts_time"]) for p in probed["packets"] if "pts_time" in p)
        plot = PlotRun(PLOT_FIXTURES / "rate_peak.mpg")
        try:
            picture = plot.picture()
            self.assertEqual(picture.root.get("data-dvd"), "1")
            limits = sorted(float(e.get("data-mbits")) for e in picture.elements("line", "limit"))
            self.assertEqual(limits, [DVD_VIDEO_LIMIT, DVD_MULTIPLEX_LIMIT])
            _, video = picture.rate("video 0")
            above = [t for t, v in video if v > DVD_VIDEO_LIMIT]
            self.assertTrue(above, "the video never crosses the DVD video limit")
            self.assertAlmostEqual(min(above), first + self.START, delta=self.TOLERANCE)
            self.assertAlmostEqual(max(above), first + self.END, delta=self.TOLERANCE)
            # One run of points above the limit, at the rate of the noise segment's bytes
            # (the encoder overshoots the 15 Mbit/s asked for: noise does not fit), to
            # within a tenth.
            inside = sorted(v for t, v in video if min(above) <= t <= max(above))
            self.assertTrue(all(v > DVD_VIDEO_LIMIT for v in inside))
            encoded = (PLOT_FIXTURES / "peak_high.m2v").stat().st_size * 8 / (self.END - self.START) / 1e6
            self.assertAlmostEqual(inside[len(inside) // 2], encoded, delta=encoded / 10)
            outside = [v for t, v in video if t < first + self.START - 1 or t > first + self.END + 1]
            self.assertTrue(outside and max(outside) < DVD_VIDEO_LIMIT)
            _, multiplex = picture.rate("multiplex")
            crossing = [t for t, v in multiplex if v > DVD_MULTIPLEX_LIMIT]
            self.assertTrue(crossing, "the multiplex never crosses the DVD multiplex limit")
            # The muxer sends video ahead of its time stamps, by up to its 0.7 s delay.
            self.assertAlmostEqual(min(crossing), first + self.START, delta=self.TOLERANCE + 0.7)
            self.assertEqual(picture.elements("g", "fault"), [])
        finally:
            plot.close()


class SamplePictureTest(unittest.TestCase):
    """docs/sample-plot.svg is what psinspect draws now for the sample, byte for byte,
    and docs/sample-plot.png a rendering of it: its size, and not blank (pixels differ
    between versions of the renderer, so they are not compared)."""

    def test_committed_picture_is_current(self):
        with tempfile.TemporaryDirectory() as scratch:
            svg = Path(scratch) / "sample.svg"
            done = psinspect(["--plot", str(svg), "tests/data/sample.mpg"], cwd=ROOT)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertEqual((ROOT / "docs" / "sample-plot.svg").read_bytes(), svg.read_bytes(),
                             "docs/sample-plot.svg is stale: make it again as the README says")
            check_svg.check_file(str(svg), "rsvg-convert")
            root = check_svg.check_document(str(svg))
            width, height, pixels = check_svg.read_png((ROOT / "docs" / "sample-plot.png").read_bytes())
            self.assertEqual((width, height), check_svg.declared_size(root))
            self.assertGreater(len({p for row in pixels for p in row}), 1)


def main():
    global PSINSPECT, PLOT_FIXTURES, STREAM_DIRS
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    PSINSPECT = os.path.abspath(sys.argv[1])
    PLOT_FIXTURES = Path(sys.argv[2]).resolve()
    STREAM_DIRS = [Path(sys.argv[3]).resolve(), Path(sys.argv[4]).resolve()]
    unittest.main(argv=[sys.argv[0], *sys.argv[5:]], verbosity=2)


if __name__ == "__main__":
    main()
