#!/usr/bin/env python3
"""The summary's fields against ffprobe and mediainfo, on streams made at test time.

usage: check_fields.py PSINSPECT FIXTURE_DIR [unittest arguments]

FIXTURE_DIR holds what make_fields_fixtures.sh made. Every field that psinspect and a
reference both report is compared; where a reference reads a header otherwise than
psinspect, the comparison says why psinspect's reading is the one the header gives.
"""

import json
import subprocess
import sys
import unittest
from pathlib import Path

PSINSPECT = ""
FIXTURES = Path()
TIMEOUT = 120

FIXTURE_NAMES = ["pal_interlaced.mpg", "pal_square.mpg", "ntsc_wide.mpg", "film_pulldown.mpg", "mpeg1_vcd.mpg"]
LEVELS = {4: "High", 6: "High 1440", 8: "Main", 10: "Low", 5: "Main", 2: "High"}  # 4:2:2 levels by the low nibble
CHROMA_OF_PIXELS = {"yuv420p": "4:2:0", "yuv422p": "4:2:2", "yuv444p": "4:4:4"}
AC3_LAYOUTS = ["1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"]


def run(args):
    done = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {done.stderr.decode()}")
    return done.stdout


def summary_of(path):
    return json.loads(run([PSINSPECT, "--summary", "--json", str(path)]))


def ffprobe_streams(path):
    entries = ("stream=codec_type,codec_name,id,profile,level,field_order,display_aspect_ratio,pix_fmt,"
               "channels,channel_layout,bit_rate:stream_side_data=buffer_size")
    return json.loads(run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", str(path)]))["streams"]


def mediainfo_tracks(path):
    return json.loads(run(["mediainfo", "--Output=JSON", str(path)]))["media"]["track"]


def stream_of(summary, kind):
    return next(s for s in summary["streams"] if s["kind"] == kind)


class FieldsTest(unittest.TestCase):
    maxDiff = None

    def fixtures(self):
        """Each fixture with its summary, ffprobe's streams by type and mediainfo's tracks by type."""
        made = []
        for name in FIXTURE_NAMES:
            path = FIXTURES / name
            probed = {s["codec_type"]: s for s in ffprobe_streams(path) if s["codec_type"] in ("video", "audio")}
            made.append((name, summary_of(path), probed, {t["@type"]: t for t in mediainfo_tracks(path)}))
        return made

    def test_video_fields(self):
        for fixture in self.fixtures():
            with self.subTest(fixture[0]):
                self.check_video_fields(*fixture)

    def check_video_fields(self, name, summary, probed, tracks):
        video = stream_of(summary, "video")
        fields = video["video"]
        ffprobe = probed["video"]
        info = tracks["Video"]
        mpeg2 = video["codec"]["type"] == "mpeg2_video"
        if mpeg2:
            profile, level = fields["profile_and_level"].split("@")
            self.assertEqual(profile, ffprobe["profile"])
            self.assertEqual(profile, info["Format_Profile"])
            self.assertEqual(level, LEVELS[ffprobe["level"]])
            self.assertEqual(level, info["Format_Level"])
            # ffprobe gives MPEG-2's display ratio as the code says it, reduced.
            self.assertEqual(fields["display_aspect_ratio"], ffprobe["display_aspect_ratio"])
        # mediainfo gives the ratio as a decimal, for MPEG-1 from the pel ratio too.
        self.assertAlmostEqual(fields["display_aspect_ratio_value"], float(info["DisplayAspectRatio"]), places=2)
        self.assertEqual(fields["chroma_format"], CHROMA_OF_PIXELS[ffprobe["pix_fmt"]])
        self.assertEqual(fields["chroma_format"], info["ChromaSubsampling"])
        # ffprobe gives the buffer size (CPB properties) of MPEG-2 streams only.
        if mpeg2:
            self.assertEqual(fields["vbv_buffer_size"], int(ffprobe["side_data_list"][0]["buffer_size"]))
        self.assertEqual(fields["vbv_buffer_size"], 8 * int(info["BufferSize"]))  # mediainfo counts bytes
        interlaced = fields["scan"].startswith("interlaced")
        self.assertEqual("Interlaced" if interlaced else "Progressive", info["ScanType"])
        if interlaced:
            order = "TFF" if fields["top_field_first"] else "BFF"
            self.assertEqual(order, info["ScanOrder"])
            self.assertEqual("tt" if fields["top_field_first"] else "bb", ffprobe["field_order"])
        elif mpeg2:
            self.assertEqual("progressive", ffprobe["field_order"])
        else:
            # MPEG-1 has no fields: every picture is a progressive frame. ffprobe
            # leaves the field order out (unknown) because no picture coding
            # extension tells it; mediainfo says progressive, as psinspect does.
            self.assertNotIn("field_order", ffprobe)
        self.assertEqual(fields["pulldown"], info.get("ScanOrder") == "2:3 Pulldown")

    def test_audio_fields(self):
        for fixture in self.fixtures():
            with self.subTest(fixture[0]):
                self.check_audio_fields(*fixture)

    def check_audio_fields(self, name, summary, probed, tracks):
        audio = stream_of(summary, "audio")["codec"]
        ffprobe = probed["audio"]
        info = tracks["Audio"]
        self.assertEqual(audio["channels"], ffprobe["channels"])
        self.assertEqual(audio["channels"], int(info["Channels"]))
        self.assertEqual(audio["bit_rate"], int(ffprobe["bit_rate"]))
        self.assertEqual(audio["bit_rate"], int(info["BitRate"]))
        if audio["type"] == "ac3":
            extra = info["extra"]
            self.assertEqual(audio["acmod"], int(extra["acmod"]))
            self.assertEqual(audio["layout"], AC3_LAYOUTS[audio["acmod"]] + (".1" if extra["lfeon"] == "1" else ""))
            self.assertEqual(audio["dialogue_level"], int(extra["dialnorm"]))
            if "dsurmod" in extra:
                modes = ["not indicated", "not surround encoded", "surround encoded"]
                self.assertEqual(audio["surround_mode"], modes[int(extra["dsurmod"])])

    def test_duration_and_bit_rate(self):
        for fixture in self.fixtures():
            with self.subTest(fixture[0]):
                self.check_duration_and_bit_rate(*fixture)

    def check_duration_and_bit_rate(self, name, summary, probed, tracks):
        general = tracks["General"]
        duration = summary["packs"]["overall_duration"] / 90000
        self.assertAlmostEqual(duration, float(general["Duration"]), delta=0.01 * duration)
        rate = summary["packs"]["overall_bit_rate"]
        self.assertAlmostEqual(rate, int(general["OverallBitRate"]), delta=0.01 * rate)

    def test_gop_counts_against_the_listing(self):
        for fixture in self.fixtures():
            with self.subTest(fixture[0]):
                self.check_gop_counts_against_the_listing(*fixture)

    def check_gop_counts_against_the_listing(self, name, summary, probed, tracks):
        listing = run([PSINSPECT, "--gops", "--json", str(FIXTURES / name)]).decode().splitlines()
        gops = [json.loads(line) for line in listing]
        fields = stream_of(summary, "video")["video"]
        self.assertEqual(len(gops), fields["gops"]["count"])
        self.assertEqual(sum(g["closed"] for g in gops), fields["gops"]["closed"])
        self.assertEqual(sum(g["pictures"] for g in gops), sum(stream_of(summary, "video")["timeline"]["pictures"].values()))
        # Every picture ffprobe decodes is in a GOP.
        frames = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                      "stream=nb_read_frames", "-of", "csv=p=0", str(FIXTURES / name)]).decode().strip()
        self.assertEqual(sum(g["pictures"] for g in gops), int(frames.strip(",")))
        self.assertTrue(all(g["time"] is not None for g in gops), gops)


def main():
    global PSINSPECT, FIXTURES
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PSINSPECT = sys.argv[1]
    FIXTURES = Path(sys.argv[2]).resolve()
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)


if __name__ == "__main__":
    main()
