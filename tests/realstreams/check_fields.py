#!/usr/bin/env python3
"""The summary's fields against ffprobe and mediainfo, on streams made at test time.

usage: check_fields.py PSINSPECT FIXTURE_DIR [unittest arguments]

FIXTURE_DIR holds what make_fields_fixtures.sh made. Every field that psinspect and a
reference both report is compared; where a reference reads a header otherwise than
psinspect, the comparison says why psinspect's reading is the one the header gives.
"""

import json
import subprocess
from fractions import Fraction
import sys
import unittest
from pathlib import Path

PSINSPECT = ""
FIXTURES = Path()
TIMEOUT = 120

FIXTURE_NAMES = ["pal_interlaced.mpg", "pal_square.mpg", "ntsc_wide.mpg", "film_pulldown.mpg", "mpeg1_vcd.mpg",
                 "pulldown_bff.mpg", "dts_lpcm96.mpg", "gst_flags.mpg"]
LEVELS = {4: "High", 6: "High 1440", 8: "Main", 10: "Low", 5: "Main", 2: "High"}  # 4:2:2 levels by the low nibble
CHROMA_OF_PIXELS = {"yuv420p": "4:2:0", "yuv422p": "4:2:2", "yuv444p": "4:4:4"}
AC3_LAYOUTS = ["1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"]
# ffprobe's channel layout of each AC-3 layout that the fixtures hold.
AC3_FFPROBE_LAYOUTS = {"2/0.1": "2.1", "2/1": "3.0(back)", "3/0": "3.0", "3/2.1": "5.1(side)"}
EMPHASIS = {"none": None, "50/15 us": "50/15ms", "CCITT J.17": "CCITT"}
# The flags of MPEG audio that neither reference reports, as the fixture's encoder was
# told to set them.
MPEG_AUDIO_FLAGS = {"gst_flags.mpg": {"crc": True, "copyright": True, "original": False}}


def run(args):
    done = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {done.stderr.decode()}")
    return done.stdout


def summary_of(path):
    return json.loads(run([PSINSPECT, "--summary", "--json", str(path)]))


def ffprobe_streams(path):
    entries = ("stream=codec_type,codec_name,id,profile,level,field_order,display_aspect_ratio,pix_fmt,r_frame_rate,"
               "sample_rate,channels,channel_layout,bit_rate,bits_per_raw_sample:stream_side_data=buffer_size")
    return json.loads(run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", str(path)]))["streams"]


def mediainfo_tracks(path):
    return json.loads(run(["mediainfo", "--Output=JSON", str(path)]))["media"]["track"]


def fields_rate(stream):
    return stream["codec"]["frame_rate"]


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
            probed["audio by id"] = {int(s["id"], 16) & 0xFF: s for s in ffprobe_streams(path) if s["codec_type"] == "audio"}
            tracks = mediainfo_tracks(path)
            by_type = {t["@type"]: t for t in tracks}
            by_type["Audio by id"] = {int(t["ID"].split("-")[-1]): t for t in tracks if t["@type"] == "Audio"}
            made.append((name, summary_of(path), probed, by_type))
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
        rate = Fraction(fields_rate(video))
        if fields["pulldown"]:
            # The sequence header's frame_rate_code is 4 (30000/1001): with 3:2 pulldown every
            # other picture repeats a field, so 23.976 pictures a second are shown as 29.97
            # frames. ffprobe's r_frame_rate is the rate of the repeated fields (60000/1001);
            # mediainfo names the film's rate. Neither is the code.
            self.assertEqual(rate, Fraction(30000, 1001))
            self.assertEqual(Fraction(ffprobe["r_frame_rate"]), Fraction(60000, 1001))
            self.assertEqual(info["FrameRate"], "23.976")
        else:
            self.assertEqual(rate, Fraction(ffprobe["r_frame_rate"]))
            self.assertAlmostEqual(float(rate), float(info["FrameRate"]), places=3)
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
            name, summary, probed, tracks = fixture
            for stream in (s for s in summary["streams"] if s["kind"] == "audio"):
                number = stream["substream"] if stream["substream"] is not None else stream["id"]
                with self.subTest(f"{name} {stream['name']}"):
                    self.check_audio_fields(name, stream["codec"], probed["audio by id"][number],
                                            tracks["Audio by id"][number])

    def check_audio_fields(self, name, audio, ffprobe, info):
        self.assertEqual(audio["channels"], ffprobe["channels"])
        self.assertEqual(audio["channels"], int(info["Channels"]))
        self.assertEqual(audio["sample_rate"], int(ffprobe["sample_rate"]))
        if audio["type"] == "lpcm":
            self.check_lpcm_fields(audio, ffprobe, info)
            return
        self.assertEqual(audio["sample_rate"], int(info["SamplingRate"]))
        self.assertEqual(audio["bit_rate"], int(ffprobe["bit_rate"]))
        self.assertEqual(audio["bit_rate"], int(info["BitRate"]))
        if audio["type"] == "mpeg_audio":
            self.assertEqual(f"Layer {audio['layer']}", info["Format_Profile"])
            self.assertEqual(audio["version"], info["Format_Version"].replace("Version ", ""))
            self.assertEqual(EMPHASIS[audio["emphasis"]], info.get("Format_Settings_Emphasis"))
            for flag, wanted in MPEG_AUDIO_FLAGS.get(name, {}).items():
                self.assertEqual(audio[flag], wanted, flag)
        if audio["type"] == "ac3":
            extra = info["extra"]
            self.assertEqual(audio["acmod"], int(extra["acmod"]))
            self.assertEqual(audio["layout"], AC3_LAYOUTS[audio["acmod"]] + (".1" if extra["lfeon"] == "1" else ""))
            self.assertEqual(AC3_FFPROBE_LAYOUTS[audio["layout"]], ffprobe["channel_layout"])
            self.assertEqual(audio["dialogue_level"], int(extra["dialnorm"]))
            if "dsurmod" in extra:
                modes = ["not indicated", "not surround encoded", "surround encoded"]
                self.assertEqual(audio["surround_mode"], modes[int(extra["dsurmod"])])

    def check_lpcm_fields(self, audio, ffprobe, info):
        self.assertEqual(audio["bits_per_sample"], int(ffprobe["bits_per_raw_sample"]))
        self.assertEqual(audio["bits_per_sample"], int(info["BitDepth"]))
        self.assertEqual(audio["sample_rate"] * audio["channels"] * audio["bits_per_sample"], int(ffprobe["bit_rate"]))
        # mediainfo is left out of the rest at 96 kHz: the byte after the frame number of
        # the LPCM header is 0x91 (quantization_word_length 10: 24 bits, sampling_frequency
        # 01: 96 kHz, channels less one 001), and mediainfo reads 01 as 32 kHz, its bit rate
        # (1024000) being 32 kHz x 2 x 16 bits. At 48 kHz its bit rate counts 16 bits a
        # sample for a 24-bit stream too.
        if audio["sample_rate"] != 96000:
            self.assertEqual(audio["sample_rate"], int(info["SamplingRate"]))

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
