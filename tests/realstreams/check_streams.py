#!/usr/bin/env python3
"""psinspect on program streams made by independent muxers, judged by independent tools.

usage: check_streams.py PSINSPECT FIXTURE_DIR [unittest arguments, e.g. a test class]

FIXTURE_DIR holds what make_fixtures.sh made; the committed sample.mpg is found
beside this script, in ../data. Each test class covers one behaviour over the table
of fixtures below, one subtest per fixture.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
from dataclasses import dataclass
from pathlib import Path

PSINSPECT = ""
FIXTURES = Path()
DATA = Path(__file__).resolve().parent.parent / "data"

TIMEOUT = 120  # seconds for any one process; a fault fails the test instead of hanging it
END_OF_INPUT = b"Could not read\n"  # what every run that reads its input to the end says

SEQUENCE_HEADER = b"\x00\x00\x01\xb3"
PICTURE_START = b"\x00\x00\x01\x00"


@dataclass(frozen=True)
class Fixture:
    name: str  # the program stream
    muxer: str  # "ffmpeg" or "mplex"
    video: str  # elementary stream that was fed to the muxer, in FIXTURES; "" for the sample
    video_format: str  # ffmpeg's raw format for the video stream
    audio: str  # elementary stream fed to the muxer; "" for the sample
    audio_format: str  # "mp2", or "ac3" (in private stream 1)

    def path(self):
        return DATA / self.name if self.name == "sample.mpg" else FIXTURES / self.name

    def audio_option(self):
        # Private stream 1 has stream id 0xBD, which -a reaches as 0xC0 - 3.
        return "-3" if self.audio_format == "ac3" else "0"


ALL = [
    Fixture("ffmpeg_vob_mp2.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video", "audio_48k.mp2", "mp2"),
    Fixture("ffmpeg_vob_ac3.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video", "audio.ac3", "ac3"),
    Fixture("ffmpeg_mpeg1.mpg", "ffmpeg", "video_mpeg1.m1v", "mpeg1video", "audio_48k.mp2", "mp2"),
    Fixture("mplex_dvd.mpg", "mplex", "video_mpeg2.m2v", "mpeg2video", "audio_48k.mp2", "mp2"),
    Fixture("mplex_mpeg1.mpg", "mplex", "video_mpeg1.m1v", "mpeg1video", "audio_44k.mp2", "mp2"),
    Fixture("sample.mpg", "mplex", "", "mpeg2video", "", "mp2"),
]
MPEG_AUDIO = [f for f in ALL if f.audio_format == "mp2"]
# Private stream 1 audio that only the summary looks at.
SUMMARY_ONLY = [
    Fixture("ffmpeg_vob_lpcm.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video", "", "lpcm"),
    Fixture("ffmpeg_vob_dts.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video", "", "dts"),
]


def fixture_named(name):
    return next(f for f in ALL if f.name == name)


def run(args, stdin_path=None, stdin_bytes=None):
    if stdin_path is not None:
        with open(stdin_path, "rb") as stdin:
            return subprocess.run(args, stdin=stdin, capture_output=True, timeout=TIMEOUT)
    return subprocess.run(args, input=stdin_bytes or b"", capture_output=True, timeout=TIMEOUT)


def psinspect(args, fixture=None, stdin_bytes=None):
    return run([PSINSPECT, *args], fixture.path() if fixture else None, stdin_bytes)


def ffmpeg_extract(fixture, kind, work):
    """The stream as ffmpeg's demuxer finds it in the mux (-c copy), as bytes."""
    fmt = fixture.video_format if kind == "v" else fixture.audio_format
    out = Path(work) / f"{fixture.name}.{kind}.{fmt}"
    done = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(fixture.path()),
                "-map", f"0:{kind}:0", "-c", "copy", "-f", fmt, str(out)])
    if done.returncode != 0:
        raise RuntimeError(f"ffmpeg could not extract {kind} from {fixture.name}: {done.stderr.decode()}")
    return out.read_bytes()


def ffprobe_json(path, entries, extra=()):
    done = run(["ffprobe", "-v", "error", *extra, "-show_entries", entries, "-of", "json", str(path)])
    if done.returncode != 0:
        raise RuntimeError(f"ffprobe failed on {path}: {done.stderr.decode()}")
    return json.loads(done.stdout)


def stream_kind(ffprobe_id):
    """ffprobe's stream id for a program stream, as psinspect names the packet kind."""
    value = int(ffprobe_id, 16)
    if 0x1E0 <= value <= 0x1EF:
        return f"video {value - 0x1E0}"
    if 0x1C0 <= value <= 0x1DF:
        return f"audio {value - 0x1C0}"
    if 0x80 <= value <= 0x9F:  # AC-3 substream of private stream 1
        return f"private1, audio {value - 0x80}"
    return None


def ffprobe_packets(path):
    """Time stamps per PES packet, in 90 kHz ticks, keyed by (byte offset, packet kind).

    ffprobe -show_packets lists demuxed access units; each carries pos, the offset of
    the PES packet in which the unit begins, and the PTS/DTS of that packet's header.
    -fflags +nofillin keeps ffprobe from filling in the time stamps of units whose
    packet has none, so what remains is what the PES headers hold (a PES header with
    a PTS and no DTS reports the PTS as DTS, which is the DTS it implies).
    """
    probed = ffprobe_json(path, "stream=index,id:packet=stream_index,pts,dts,pos", ["-fflags", "+nofillin"])
    kinds = {s["index"]: stream_kind(s["id"]) for s in probed["streams"] if "id" in s}
    stamps = {}
    for packet in probed["packets"]:
        kind = kinds.get(packet["stream_index"])
        if kind is None or "pts" not in packet:
            continue
        stamps[(int(packet["pos"]), kind)] = (packet["pts"], packet["dts"])
    return stamps


def stream_lengths(path):
    """(access units, seconds per unit) of each audio and video stream of a program stream,
    by codec name, as ffprobe counts them. (ffprobe's own duration of a program stream is
    an estimate from the last time stamps in the file, and DVD streams carry video time
    stamps only on the packets that begin a GOP, so it is no measure of the content.)"""
    probed = ffprobe_json(path, "stream=codec_type,codec_name,nb_read_packets,r_frame_rate,sample_rate",
                          ["-count_packets"])
    lengths = {}
    for stream in probed["streams"]:
        count = int(stream.get("nb_read_packets", 0))
        if stream["codec_type"] == "video":
            rate_num, rate_den = (int(n) for n in stream["r_frame_rate"].split("/"))
            lengths[stream["codec_name"]] = (count, rate_den / rate_num)
        elif stream["codec_type"] == "audio" and stream["codec_name"] == "mp2":
            lengths["mp2"] = (count, 1152 / int(stream["sample_rate"]))  # samples per Layer II frame
    return lengths


PES_LINE = re.compile(r"^([0-9a-f]{8}): pes (video \d+|audio \d+|private1, audio \d+); length=(\d+)(.*)$")
STAMP = re.compile(r"; (pts|dts) (\d+)\.(\d{3}) sec")
HEADER_LENGTH = re.compile(r"; hdr=(\d+)")


def described_packets(listing):
    """(offset, kind, length, hdr, {"pts": ms, "dts": ms}) for each PES line of a listing."""
    packets = []
    for line in listing.decode().splitlines():
        match = PES_LINE.match(line)
        if match is None:
            continue
        rest = match.group(4)
        stamps = {name: int(sec) * 1000 + int(ms) for name, sec, ms in STAMP.findall(rest)}
        hdr = HEADER_LENGTH.search(rest)
        packets.append((int(match.group(1), 16), match.group(2), int(match.group(3)),
                        int(hdr.group(1)) if hdr else None, stamps))
    return packets


def milliseconds(ticks):
    return ticks // 90


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def strip_private_headers(payload, packet_lengths):
    """The AC-3 bytes of a private stream 1 payload: each packet's payload begins with the
    substream id, the frame count and the first access unit pointer (4 bytes)."""
    out = bytearray()
    pos = 0
    for length in packet_lengths:
        piece = payload[pos:pos + length]
        if len(piece) < 4 or piece[0] != 0x80:
            raise AssertionError(f"private stream 1 payload at {pos} does not begin with substream 0x80")
        out += piece[4:]
        pos += length
    if pos != len(payload):
        raise AssertionError(f"private stream 1 payload has {len(payload) - pos} bytes beyond its packets")
    return bytes(out)


class Reader:
    """cat reading a FIFO into a file, as another process would; bounded by TIMEOUT."""

    def __init__(self, fifo, into):
        self.into = into
        self.sink = open(into, "wb")
        self.process = subprocess.Popen(["cat", str(fifo)], stdout=self.sink)

    def finish(self):
        try:
            self.process.wait(timeout=TIMEOUT)
        finally:
            self.process.kill()
            self.process.wait()
            self.sink.close()
        return Path(self.into).read_bytes()


class RealStreamTest(unittest.TestCase):
    maxDiff = 2000

    def setUp(self):
        work_dir = tempfile.TemporaryDirectory(dir=FIXTURES)
        self.addCleanup(work_dir.cleanup)
        self.work_root = Path(work_dir.name)

    def new_dir(self):
        """A directory of its own for one subtest, inside the test's directory."""
        return Path(tempfile.mkdtemp(dir=self.work_root))

    def assertSameBytes(self, got, expected, what):
        if got == expected:
            return
        common = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        self.fail(f"{what}: {len(got)} bytes against {len(expected)}, first difference at byte {common}")

    def assertEndOfInput(self, done, what, unseen=()):
        """The end of every run that reads its input to the end; `unseen` names the
        selected streams of which no packet came, which get a warning first."""
        warnings = b"".join(b"Warning: no packet of %s in the input\n" % name.encode() for name in unseen)
        self.assertEqual(done.stderr, warnings + END_OF_INPUT, what)
        self.assertEqual(done.returncode, 1, what)

    def references(self, fixture):
        """The video and audio streams that the mux carries, as ffmpeg extracts them."""
        work = self.new_dir()
        return ffmpeg_extract(fixture, "v", work), ffmpeg_extract(fixture, "a", work)


class SourceStreamsTest(RealStreamTest):
    """What the muxers did to the elementary streams fed to them, for the comparisons below."""

    def test_mux_carries_the_source_streams(self):
        for fixture in ALL:
            if not fixture.video:
                continue
            with self.subTest(fixture.name):
                video, audio = self.references(fixture)
                source_video = (FIXTURES / fixture.video).read_bytes()
                self.assertSameBytes(audio, (FIXTURES / fixture.audio).read_bytes(), "audio against its source")
                if fixture.muxer == "ffmpeg":
                    self.assertSameBytes(video, source_video, "video against its source")
                else:
                    # mplex leaves out the end of the last picture (with -f 8 all of it):
                    # what it muxes is the source up to somewhere in its last picture.
                    self.assertTrue(source_video.startswith(video), "mplex video is not a prefix of its source")
                    self.assertGreaterEqual(len(video), source_video.rfind(PICTURE_START))


class ExtractionTest(RealStreamTest):
    """-a and -v reproduce the muxed elementary streams byte for byte."""

    def extracted_private_stream(self, fixture, payload):
        listing = psinspect([], fixture).stdout
        lengths = [length - hdr for _, kind, length, hdr, _ in described_packets(listing)
                   if kind.startswith("private1")]
        return strip_private_headers(payload, lengths)

    def expect(self, fixture, got_video, got_audio, video, audio, how):
        self.assertSameBytes(got_video, video, f"video {how}")
        if fixture.audio_format == "ac3":
            got_audio = self.extracted_private_stream(fixture, got_audio)
        self.assertSameBytes(got_audio, audio, f"audio {how}")

    def test_to_standard_output(self):
        for fixture in ALL:
            with self.subTest(fixture.name):
                video, audio = self.references(fixture)
                got_video = psinspect(["-v", "0"], fixture)
                got_audio = psinspect(["-a", fixture.audio_option()], fixture)
                self.assertEndOfInput(got_video, "-v 0")
                self.assertEndOfInput(got_audio, "-a")
                self.expect(fixture, got_video.stdout, got_audio.stdout, video, audio, "on standard output")

    def test_to_files(self):
        for fixture in ALL:
            with self.subTest(fixture.name):
                video, audio = self.references(fixture)
                work = self.new_dir()
                v, a = work / "video.out", work / "audio.out"
                done = psinspect(["-v", "0", "-o", str(v), "-a", fixture.audio_option(), "-o", str(a)], fixture)
                self.assertEndOfInput(done, "-o files")
                # The files take the payload; the description still goes to standard output.
                self.assertEqual(done.stdout, psinspect([], fixture).stdout)
                self.expect(fixture, v.read_bytes(), a.read_bytes(), video, audio, "in files")

    def test_to_fifos_read_at_once(self):
        for fixture in ALL:
            with self.subTest(fixture.name):
                video, audio = self.references(fixture)
                work = self.new_dir()
                v, a = work / "video.fifo", work / "audio.fifo"
                os.mkfifo(v)
                os.mkfifo(a)
                readers = [Reader(v, work / "video.out"), Reader(a, work / "audio.out")]
                try:
                    done = psinspect(["-v", "0", "-o", str(v), "-a", fixture.audio_option(), "-o", str(a)], fixture)
                finally:
                    got = [reader.finish() for reader in readers]
                    v.unlink()
                    a.unlink()
                self.assertEndOfInput(done, "-o FIFOs")
                self.expect(fixture, got[0], got[1], video, audio, "through FIFOs")

    def test_to_fifos_read_one_after_the_other(self):
        # The audio FIFO has no reader until the video FIFO has been read to its end:
        # the video must flow meanwhile, and the audio wait in memory.
        fixture = fixture_named("ffmpeg_mpeg1.mpg")
        video, audio = self.references(fixture)
        work = self.new_dir()
        v, a = work / "video.fifo", work / "audio.fifo"
        os.mkfifo(v)
        os.mkfifo(a)
        with open(fixture.path(), "rb") as stdin:
            process = subprocess.Popen([PSINSPECT, "-v", "0", "-o", str(v), "-a", "0", "-o", str(a)],
                                       stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        watchdog = threading.Timer(TIMEOUT, process.kill)
        watchdog.start()
        try:
            got_video = Reader(v, work / "video.out").finish()
            got_audio = Reader(a, work / "audio.out").finish()
            stderr = process.stderr.read()
            process.wait()
        finally:
            watchdog.cancel()
            process.kill()
            process.wait()
            process.stderr.close()
        self.assertEqual((stderr, process.returncode), (END_OF_INPUT, 1))
        self.assertSameBytes(got_video, video, "video through a FIFO read first")
        self.assertSameBytes(got_audio, audio, "audio through a FIFO read last")


def first_frame_sync(data, start):
    """The first offset at or after start where 11 set bits (an MPEG audio frame sync) begin."""
    for pos in range(start, len(data) - 1):
        if data[pos] == 0xFF and data[pos + 1] & 0xE0 == 0xE0:
            return pos
    return -1


def audio_frame_starts(audio, work):
    """Where ffprobe finds the frames of an MPEG audio elementary stream."""
    path = work / "audio.mp2"
    path.write_bytes(audio)
    probed = ffprobe_json(path, "packet=pos", ["-f", "mp3"])  # its MPEG audio demuxer
    return {int(packet["pos"]) for packet in probed["packets"]}


class SkipToValidTest(RealStreamTest):
    """-s starts each stream at its first sequence header or audio frame sync."""

    def test_whole_stream_starts_at_its_first_header(self):
        # Every muxer puts the start of the elementary stream first, so nothing is skipped.
        for fixture in MPEG_AUDIO:
            with self.subTest(fixture.name):
                video, audio = self.references(fixture)
                self.assertTrue(video.startswith(SEQUENCE_HEADER) and audio[0] == 0xFF)
                got_video = psinspect(["-s", "-v", "0"], fixture)
                got_audio = psinspect(["-s", "-a", "0"], fixture)
                self.assertEndOfInput(got_video, "-s -v 0")
                self.assertEndOfInput(got_audio, "-s -a 0")
                self.assertSameBytes(got_video.stdout, video, "video under -s")
                self.assertSameBytes(got_audio.stdout, audio, "audio under -s")

    def test_stream_entered_at_a_pack_in_the_middle(self):
        # Reading begins at a pack header in the middle of the file, so the first payload
        # of each stream begins inside a picture or an audio frame.
        for fixture in MPEG_AUDIO:
            with self.subTest(fixture.name):
                video, audio = self.references(fixture)
                data = fixture.path().read_bytes()
                packs = [int(line[:8], 16) for line in psinspect([], fixture).stdout.decode().splitlines()
                         if line.endswith("sec") and " pack hdr, " in line]
                tail = data[next(p for p in packs if p >= len(data) * 2 // 5):]
                for option, whole, first_header in (
                        ("-v", video, lambda s: video.find(SEQUENCE_HEADER, s)),
                        ("-a", audio, lambda s: first_frame_sync(audio, s))):
                    plain = psinspect([option, "0"], stdin_bytes=tail)
                    skipped = psinspect(["-s", option, "0"], stdin_bytes=tail)
                    self.assertEndOfInput(skipped, f"-s {option} 0")
                    # Without -s the output is the rest of the stream from the cut on ...
                    start = len(whole) - len(plain.stdout)
                    self.assertSameBytes(plain.stdout, whole[start:], f"{option} 0 from the middle")
                    # ... and with -s it is the same stream from the first header after the cut.
                    header = first_header(start)
                    self.assertGreater(header, start, f"{option}: the cut already lies on a header")
                    self.assertSameBytes(skipped.stdout, whole[header:], f"-s {option} 0 from the middle")
                    if option == "-a":
                        self.assertIn(header, audio_frame_starts(audio, self.new_dir()), "not a frame's sync")

    def test_false_free_format_sync_after_a_cut(self):
        # The first audio bytes after the cut, inside a frame, are made to read as a
        # free-format header (bit rate index 0) of the stream's own version, layer and
        # rate, which no free-format header follows: -s drops them and starts at the
        # first frame (from such a false start, mplex was seen never to finish).
        for fixture in MPEG_AUDIO:
            with self.subTest(fixture.name):
                _, audio = self.references(fixture)
                data = bytearray(fixture.path().read_bytes())
                packs = [int(line[:8], 16) for line in psinspect([], fixture).stdout.decode().splitlines()
                         if line.endswith("sec") and " pack hdr, " in line]
                cut = next(p for p in packs if p >= len(data) * 2 // 5)
                start = len(audio) - len(psinspect(["-a", "0"], stdin_bytes=bytes(data[cut:])).stdout)
                header = first_frame_sync(audio, start)
                self.assertIn(header, audio_frame_starts(audio, self.new_dir()), "not a frame's sync")
                self.assertGreaterEqual(header - start, 4, "the cut lies too near a frame's sync")
                planted = data.find(audio[start:start + 16], cut)
                self.assertGreater(planted, cut)
                free_format = bytes([0xFF, audio[header + 1], audio[header + 2] & 0x0F, audio[header + 3]])
                data[planted:planted + 4] = free_format
                skipped = psinspect(["-s", "-a", "0"], stdin_bytes=bytes(data[cut:]))
                self.assertEndOfInput(skipped, "-s -a 0")
                self.assertSameBytes(skipped.stdout, audio[header:], "-s -a 0 after a false free-format sync")


class TimestampsTest(RealStreamTest):
    """The PTS and DTS of each PES header, as described, agree with ffprobe's."""

    def test_pts_and_dts_agree_with_ffprobe(self):
        for fixture in ALL:
            with self.subTest(fixture.name):
                listing = psinspect([], fixture)
                self.assertEndOfInput(listing, "describe")
                described = {(offset, kind): (stamps["pts"], stamps.get("dts", stamps["pts"]))
                             for offset, kind, _, _, stamps in described_packets(listing.stdout)
                             if "pts" in stamps}
                probed = {key: (milliseconds(pts), milliseconds(dts))
                          for key, (pts, dts) in ffprobe_packets(fixture.path()).items()}
                self.assertGreaterEqual(len(probed), 10)  # the comparison is not empty
                self.assertEqual(described, probed)


def first_frame_times(path):
    """{ffprobe's stream id: the time of the first frame its decoder gives}: for video the
    first picture shown, its PTS or, where the muxer left its packet without one, the
    decoder's own reckoning from the stamps of its neighbours."""
    probed = ffprobe_json(path, "stream=index,id:frame=stream_index,best_effort_timestamp")
    ids = {s["index"]: int(s["id"], 16) for s in probed["streams"] if "id" in s}
    first = {}
    for frame in probed["frames"]:
        if "best_effort_timestamp" in frame:
            first.setdefault(ids[frame["stream_index"]], frame["best_effort_timestamp"])
    return first


class MplexOffsetTest(RealStreamTest):
    """-m prints when the first picture is shown less when the first audio frame plays, as
    ffprobe decodes them (the first PTS of each where the muxer stamped both)."""

    def test_offset_is_difference_of_first_pts(self):
        for fixture in MPEG_AUDIO:
            with self.subTest(fixture.name):
                first = first_frame_times(fixture.path())
                expected = signed32(first[0x1E0] - first[0x1C0])
                done = psinspect(["-m"], fixture)
                self.assertEqual((done.stdout, done.stderr, done.returncode), (f"{expected}\n".encode(), b"", 0))

    def test_muxed_offsets_are_found(self):
        # mplex was told -O 200 (ms) for the fixture and -O 100 for the sample.
        for name, ticks in (("mplex_dvd.mpg", 18000), ("sample.mpg", 9000)):
            with self.subTest(name):
                self.assertEqual(psinspect(["-m"], fixture_named(name)).stdout, f"{ticks}\n".encode())

    def test_no_mpeg_audio_stream(self):
        # AC-3 travels in private stream 1: there is no audio stream 0, so no offset
        # unless -p names the substream.
        fixture = next(f for f in ALL if f.audio_format == "ac3")
        done = psinspect(["-m"], fixture)
        self.assertEqual((done.stdout, done.returncode), (b"", 1))
        self.assertEqual(done.stderr, END_OF_INPUT + b"No time stamp for the mplex offset: no PTS seen on audio 0 "
                                       b"(audio seen: substream audio:0)\n")
        first = first_frame_times(fixture.path())
        expected = signed32(first[0x1E0] - first[0x80])
        done = psinspect(["-m", "-p", "audio:0", "-o", str(self.new_dir() / "audio.ac3")], fixture)
        self.assertEqual(done.stdout, f"{expected}\n".encode())
        self.assertEndOfInput(done, "-m -p audio:0")


def summary_key(ffprobe_id):
    """ffprobe's stream id as the summary's (id, substream)."""
    value = int(ffprobe_id, 16)
    return (value - 0x100, None) if value >= 0x100 else (0xBD, value)


def listed_name(kind):
    """The listing's packet kind as the summary names the stream."""
    return {"private2": "private2", "padding": "padding", "private1": "private1"}.get(kind, kind)


LISTED_PACKET = re.compile(r"^[0-9a-f]{8}: pes ([^;]+); length=\d+(.*)$")


def listed_streams(listing):
    """Per stream name: packets and the first and last PTS (ms) of the listing."""
    streams = {}
    for line in listing.decode().splitlines():
        match = LISTED_PACKET.match(line)
        if match is None:
            continue
        entry = streams.setdefault(listed_name(match.group(1)), {"packets": 0, "pts": []})
        entry["packets"] += 1
        entry["pts"] += [int(sec) * 1000 + int(ms) for name, sec, ms in STAMP.findall(match.group(2)) if name == "pts"]
    return streams


class SummaryTest(RealStreamTest):
    """--summary against ffprobe (kinds, codec parameters, first and last PTS) and against
    psinspect's own listing (packet counts, time stamps)."""

    def summary(self, fixture):
        done = psinspect(["--summary", "--json", str(fixture.path())], stdin_bytes=b"")
        self.assertEqual((done.stderr, done.returncode), (b"", 0))
        summary = json.loads(done.stdout)
        return summary, {(s["id"], s["substream"]): s for s in summary["streams"]}

    def assertCodec(self, fixture, probed, codec):
        name = probed["codec_name"]
        if name in ("mpeg1video", "mpeg2video"):
            self.assertEqual(codec["type"], name.replace("video", "_video"))
            self.assertEqual((codec["width"], codec["height"]), (probed["width"], probed["height"]))
            # In a program stream ffprobe guesses the frame rate from the time stamps
            # (DVD streams stamp only some pictures); from the elementary stream, which
            # ffmpeg finds in the mux, it reads the sequence header's.
            elementary = Path(self.new_dir()) / "video.es"
            elementary.write_bytes(ffmpeg_extract(fixture, "v", self.new_dir()))
            rate = ffprobe_json(elementary, "stream=r_frame_rate")["streams"][0]["r_frame_rate"]
            self.assertEqual(codec["frame_rate"], rate)
            return
        expected_type = {"mp2": "mpeg_audio", "ac3": "ac3", "dts": "dts", "pcm_dvd": "lpcm"}[name]
        self.assertEqual(codec["type"], expected_type)
        self.assertEqual((codec["sample_rate"], codec["channels"]), (int(probed["sample_rate"]), probed["channels"]))
        if name == "mp2":
            self.assertEqual(codec["layer"], 2)
        if name in ("mp2", "ac3"):
            self.assertEqual(codec["bit_rate"], int(probed["bit_rate"]))
        if name == "pcm_dvd":
            bits = int(probed["bits_per_raw_sample"])
            self.assertEqual(codec["bits_per_sample"], bits)
            self.assertEqual(codec["mplex_lpcm"], f"{probed['sample_rate']}:{probed['channels']}:{bits}")

    def test_against_ffprobe(self):
        for fixture in ALL + SUMMARY_ONLY:
            with self.subTest(fixture.name):
                summary, streams = self.summary(fixture)
                probed = ffprobe_json(fixture.path(), "stream=index,id,codec_type,codec_name,width,height,"
                                      "r_frame_rate,sample_rate,channels,bit_rate,bits_per_raw_sample:"
                                      "packet=stream_index,pts,pos", ["-fflags", "+nofillin"])
                stamps = {}
                for packet in probed["packets"]:
                    if "pts" in packet:
                        stamps.setdefault(packet["stream_index"], []).append((int(packet["pos"]), packet["pts"]))
                media = [s for s in probed["streams"] if s["codec_type"] in ("audio", "video")]
                self.assertTrue(media)
                for stream in media:
                    key = summary_key(stream["id"])
                    self.assertIn(key, streams, f"ffprobe's stream {stream['id']} is not in the summary")
                    ours = streams[key]
                    self.assertEqual(ours["kind"], stream["codec_type"])
                    self.assertCodec(fixture, stream, ours["codec"])
                    by_position = sorted(stamps[stream["index"]])
                    self.assertEqual((ours["first_pts"], ours["last_pts"]), (by_position[0][1], by_position[-1][1]))
                # Nothing but these and the padding and navigation packets.
                others = {(s["id"], s["substream"]) for s in summary["streams"]} - {summary_key(s["id"]) for s in media}
                self.assertLessEqual(others, {(0xBE, None), (0xBF, None)})
                self.assertEqual(summary["packs"]["syntax"], "mpeg1" if "mpeg1" in fixture.name else "mpeg2")
                self.assertEqual(summary["packs"]["skipped_bytes"], 0)

    def test_against_the_listing(self):
        for fixture in ALL + SUMMARY_ONLY:
            with self.subTest(fixture.name):
                summary, _ = self.summary(fixture)
                listing = psinspect([], fixture).stdout
                listed = listed_streams(listing)
                self.assertEqual(summary["packs"]["program_end"], b": end of program stream\n" in listing)
                self.assertEqual(summary["packs"]["count"], listing.count(b" pack hdr, "))
                self.assertEqual(summary["packs"]["system_headers"], listing.count(b": system header;"))
                ours = {s["name"]: s for s in summary["streams"]}
                private1 = {name: s for name, s in ours.items() if name.startswith("private1")}
                # The listing names a private stream 1 packet by its substream too.
                self.assertEqual(sorted(listed), sorted(ours))
                for name, entry in listed.items():
                    stream = ours[name]
                    self.assertEqual(stream["packets"], entry["packets"], name)
                    if entry["pts"]:
                        self.assertEqual((milliseconds(stream["first_pts"]), milliseconds(stream["last_pts"])),
                                         (entry["pts"][0], entry["pts"][-1]), name)
                    else:
                        self.assertIsNone(stream["first_pts"], name)
                for name, stream in private1.items():
                    self.assertEqual(stream["id"], 0xBD)
                if "audio 0" in ours:
                    offset = psinspect(["-m"], fixture).stdout
                    self.assertEqual(f"{ours['audio 0']['mplex_offset']}\n".encode(), offset)

    def test_text_report_of_the_sample(self):
        done = psinspect(["--summary", str(DATA / "sample.mpg")])
        self.assertEqual((done.stderr, done.returncode), (b"", 0))
        text = done.stdout.decode()
        for expected in ("pack layer\n  syntax: MPEG-2\n", "video 0 (stream 0xe0)\n  codec: MPEG-2 video, 352x288",
                         "audio 0 (stream 0xc0)\n  codec: MPEG-1 audio layer II, 48000 Hz, 128000 bit/s, stereo\n",
                         "  mplex offset: 9000 ticks (-O 9000mpt)\n"):
            self.assertIn(expected, text)
        # The README and the manual show this report as it is.
        root = DATA.parent.parent
        readme = (root / "README.md").read_text()
        self.assertIn("$ build/psinspect --summary tests/data/sample.mpg\n" + text + "```", readme)
        manual = (root / "man" / "psinspect.1.in").read_text()
        shown = manual.split(".SH WHAT IS IN THIS FILE", 1)[1].split(".EX\n", 1)[1].split(".EE\n", 1)[0]
        self.assertEqual(shown.replace("\\-", "-"), text)


class JsonLinesTest(RealStreamTest):
    """--json without --summary: every line parses, one per description line, and the
    time stamps in ticks are those the listing shows in milliseconds."""

    def test_lines_parse_and_follow_the_listing(self):
        for fixture in ALL + SUMMARY_ONLY:
            with self.subTest(fixture.name):
                done = psinspect(["--json", "-u"], fixture)
                self.assertEqual((done.stderr, done.returncode), (b"", 0))
                objects = [json.loads(line) for line in done.stdout.decode().splitlines()]
                listing = psinspect(["-u"], fixture).stdout.decode().splitlines()
                self.assertEqual(len(objects), len(listing))
                for line, obj in zip(listing, objects):
                    self.assertEqual(obj["offset"], int(line[:8], 16), line)
                    pts = STAMP.search(line)
                    if pts and pts.group(1) == "pts":
                        self.assertEqual(milliseconds(obj["pts"]), int(pts.group(2)) * 1000 + int(pts.group(3)), line)


class PipelineTest(RealStreamTest):
    """psinspect -m feeding two FIFOs that mplex reads, with the offset that it printed."""

    def remux(self, fixture, mplex_format):
        work = self.new_dir()
        v, a = work / "video.fifo", work / "audio.fifo"
        out = work / "remuxed.mpg"
        os.mkfifo(v)
        os.mkfifo(a)
        with open(fixture.path(), "rb") as stdin:
            inspect = subprocess.Popen([PSINSPECT, "-m", "-v", "0", "-o", str(v), "-a", "0", "-o", str(a)],
                                       stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watchdog = threading.Timer(TIMEOUT, inspect.kill)
        watchdog.start()
        try:
            # The offset comes first; psinspect keeps the streams queued until mplex reads them.
            offset = inspect.stdout.readline()
            self.assertRegex(offset, rb"^-?\d+\n$")
            mplex = run(["mplex", "-v", "0", *mplex_format, "-O", f"{int(offset)}mpt",
                         "-o", str(out), str(v), str(a)])
            rest = inspect.stdout.read()
            stderr = inspect.stderr.read()
            inspect.wait()
        finally:
            watchdog.cancel()
            inspect.kill()
            inspect.wait()
            inspect.stdout.close()
            inspect.stderr.close()
        self.assertEqual(mplex.returncode, 0, mplex.stderr.decode())
        self.assertEqual((rest, stderr, inspect.returncode), (b"", END_OF_INPUT, 1))
        return int(offset), out

    def test_remux_through_fifos(self):
        # In ffmpeg's vob the first two pictures carry no time stamps, so the first video
        # PTS is the third picture's, two picture periods after the first audio PTS though
        # both streams begin together; the remux keeps that offset, as psinspect reports it.
        cases = (
            ("sample.mpg", ["-f", "8"], "mpeg2video"),
            ("mplex_dvd.mpg", ["-f", "8"], "mpeg2video"),
            ("ffmpeg_vob_mp2.mpg", ["-f", "8"], "mpeg2video"),
            ("mplex_mpeg1.mpg", ["-f", "0", "-r", "800"], "mpeg1video"),
        )
        for name, mplex_format, video_codec in cases:
            with self.subTest(name):
                fixture = fixture_named(name)
                offset, out = self.remux(fixture, mplex_format)
                source, remuxed = stream_lengths(fixture.path()), stream_lengths(out)
                self.assertEqual(sorted(remuxed), sorted([video_codec, "mp2"]))
                # The remux lasts as long as its source: every audio frame, and every
                # picture but the last one, which mplex leaves out again.
                (frames, frame_time), (source_frames, _) = remuxed["mp2"], source["mp2"]
                (pictures, picture_time), (source_pictures, _) = remuxed[video_codec], source[video_codec]
                durations = (f"audio {frames * frame_time:.3f} s of {source_frames * frame_time:.3f} s, "
                             f"video {pictures * picture_time:.3f} s of {source_pictures * picture_time:.3f} s")
                self.assertEqual(frames, source_frames, durations)
                self.assertIn(pictures, (source_pictures, source_pictures - 1), durations)
                # The video begins the printed offset after the audio, as mplex was told.
                self.assertEqual(psinspect(["-m"], stdin_bytes=out.read_bytes()).stdout, f"{offset}\n".encode())


def main():
    global PSINSPECT, FIXTURES
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PSINSPECT = sys.argv[1]
    FIXTURES = Path(sys.argv[2]).resolve()
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)


if __name__ == "__main__":
    main()
