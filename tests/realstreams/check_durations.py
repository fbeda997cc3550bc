"""The summary's durations and mean bit rates on real streams (make_duration_fixtures.sh):
each audio and video stream's duration within 1 % of mediainfo's and of ffprobe's (the
first packet's PTS to the end of the last, packets being frames after ffprobe's
parser), the mean bit rate of constant-rate audio within 1 % of its signalled rate,
and every mean within 1 % of ffprobe's bytes over ffprobe's duration; no fault, one
segment.

Usage: check_durations.py PSINSPECT FIXTURE_DIR"""
import json
import subprocess
import sys
import unittest
from pathlib import Path

PSINSPECT = None
FIXTURES = None
STREAMS = ["ffmpeg_dvd.mpg", "ffmpeg_vob.mpg", "ffmpeg_svcd.mpg", "ffmpeg_vcd.mpg", "mplex_dvd.mpg"]
SIGNALLED = {"ffmpeg_dvd.mpg": 192000, "ffmpeg_vob.mpg": 192000, "ffmpeg_svcd.mpg": 224000,
             "ffmpeg_vcd.mpg": 224000, "mplex_dvd.mpg": 192000}
TOLERANCE = 0.01


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=300).stdout


def mediainfo_durations(stream):
    tracks = json.loads(run("mediainfo", "--Output=JSON", str(stream)))["media"]["track"]
    return {t["@type"]: float(t["Duration"]) for t in tracks if t["@type"] in ("Video", "Audio")}


def ffprobe_packets(stream, kind):
    """Duration (first PTS to the end of the last packet) and bytes of the first stream of a kind."""
    out = run("ffprobe", "-v", "error", "-select_streams", f"{kind}:0", "-show_entries",
              "packet=pts_time,duration_time,size", "-of", "csv=p=0", str(stream))
    rows = [line.split(",") for line in out.splitlines() if line.strip()]
    starts = [float(r[0]) for r in rows if r[0] != "N/A"]
    ends = [float(r[0]) + float(r[1]) for r in rows if r[0] != "N/A" and r[1] != "N/A"]
    return max(ends) - min(starts), sum(int(r[2]) for r in rows)


class DurationTest(unittest.TestCase):
    def test_durations_and_means(self):
        for name in STREAMS:
            with self.subTest(name):
                stream = FIXTURES / name
                summary = json.loads(run(PSINSPECT, "--summary", "--json", str(stream)))
                timed = [s for s in summary["streams"] if s["timeline"] is not None]
                video = [s for s in timed if s["kind"] == "video"]
                audio = [s for s in timed if s["kind"] == "audio"]
                self.assertEqual((len(video), len(audio)), (1, 1), [s["name"] for s in timed])
                info = mediainfo_durations(stream)
                for kind, ours in (("Video", video[0]), ("Audio", audio[0])):
                    duration = ours["duration_seconds"]
                    self.assertAlmostEqual(duration, info[kind], delta=info[kind] * TOLERANCE, msg=kind)
                    probed, probed_bytes = ffprobe_packets(stream, "v" if kind == "Video" else "a")
                    self.assertAlmostEqual(duration, probed, delta=probed * TOLERANCE, msg=kind)
                    self.assertAlmostEqual(ours["mean_bit_rate"], probed_bytes * 8 / probed,
                                           delta=probed_bytes * 8 / probed * TOLERANCE, msg=kind)
                    faults = ours["timeline"]["faults"]
                    self.assertEqual((faults["outliers"], faults["gaps"], faults["backward_steps"]), (0, 0, 0))
                    self.assertEqual(ours["timeline"]["segment_count"], 1)
                rate = audio[0]["mean_bit_rate"]
                self.assertAlmostEqual(rate, SIGNALLED[name], delta=SIGNALLED[name] * TOLERANCE)


if __name__ == "__main__":
    PSINSPECT = sys.argv[1]
    FIXTURES = Path(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"])
