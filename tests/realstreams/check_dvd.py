#!/usr/bin/env python3
"""psinspect on DVD-style program streams: substreams of private stream 1 (AC-3, DTS,
LPCM) and navigation packets, in streams made by ffmpeg and mplex.

usage: check_dvd.py PSINSPECT FIXTURE_DIR [unittest arguments, e.g. a test class]

FIXTURE_DIR holds what make_dvd_fixtures.sh made. What psinspect writes is compared
with the elementary streams that were fed to the muxers, with what ffmpeg and ffprobe
find in the muxes, and with the packets found by walking the pack structure here.
"""

import json
import os
import re
import subprocess
import sys
import threading
import unittest
from dataclasses import dataclass
from pathlib import Path

import check_streams as rs
from check_streams import END_OF_INPUT, TIMEOUT, ffprobe_json, run, signed32

FIXTURES = Path()

VIDEO_0 = 0xE0
PRIVATE_1 = 0xBD
PRIVATE_2 = 0xBF
AC3_SYNC = b"\x0b\x77"
DTS_SYNC = b"\x7f\xfe\x80\x01"
LPCM_FORMAT = "48000:2:16"  # as mplex -L takes it: rate, channels, bits


def psinspect(args, mux=None, stdin_bytes=None):
    return rs.psinspect(args, None, stdin_bytes if mux is None else mux.path().read_bytes())


# ---- the pack structure, walked without psinspect ----

@dataclass(frozen=True)
class Packet:
    offset: int  # of its start code in the stream
    pack: int  # offset of the pack header that it follows
    stream_id: int
    body: bytes  # everything after the 16-bit length field
    payload_start: int  # in body: after the PES header (0 without one)
    pts: int | None

    def payload(self):
        return self.body[self.payload_start:]

    def substream(self):
        return self.body[self.payload_start] if self.stream_id == PRIVATE_1 else None


def read_pts(field):
    return ((field[0] >> 1 & 7) << 30 | field[1] << 22 | (field[2] >> 1) << 15 | field[3] << 7 | field[4] >> 1)


def pes_header(body):
    """(payload start, position of the PTS field or None) of a PES packet body, MPEG-2
    or MPEG-1 (stuffing bytes, an optional STD buffer field, then the time stamps)."""
    if body[0] >> 6 == 2:
        return 3 + body[2], (3 if body[1] & 0x80 else None)
    pos = 0
    while body[pos] == 0xFF:
        pos += 1
    if body[pos] >> 6 == 1:
        pos += 2
    if body[pos] >> 4 == 2:
        return pos + 5, pos
    if body[pos] >> 4 == 3:
        return pos + 10, pos
    if body[pos] != 0x0F:
        raise AssertionError(f"no MPEG-1 packet header: {body[:pos + 1].hex()}")
    return pos + 1, None


def walk(data):
    """Every packet of a program stream, in order."""
    packets = []
    pos = pack = 0
    while pos + 4 <= len(data):
        if data[pos:pos + 3] != b"\x00\x00\x01":
            raise AssertionError(f"no start code at {pos}")
        stream_id = data[pos + 3]
        if stream_id == 0xBA:
            pack = pos
            pos += 14 + (data[pos + 13] & 7) if data[pos + 4] >> 6 == 1 else 12
            continue
        if stream_id == 0xB9:
            break
        length = int.from_bytes(data[pos + 4:pos + 6], "big")
        body = data[pos + 6:pos + 6 + length]
        start, pts_at = pes_header(body) if stream_id >= 0xBD and stream_id not in (0xBE, PRIVATE_2) else (0, None)
        pts = read_pts(body[pts_at:pts_at + 5]) if pts_at is not None else None
        packets.append(Packet(pos, pack, stream_id, body, start, pts))
        pos += 6 + length
    return packets


def substream_header_size(substream):
    """What comes before the elementary stream in each payload of a substream."""
    if 0x80 <= substream <= 0x9F:
        return 4  # substream id, frame count, first access unit pointer (AC-3, DTS)
    if 0xA0 <= substream <= 0xBF:
        return 7  # those 4 and 3 LPCM header bytes
    return 1


def substream_bytes(packets, substream):
    return b"".join(p.payload()[substream_header_size(substream):] for p in packets if p.substream() == substream)


def substream_name(substream):
    """How a description line names a private stream 1 packet by its substream."""
    for base, name in ((0x80, "audio"), (0xA0, "lpcm"), (0x20, "subpicture")):
        if base <= substream < base + 32:
            return f"{name} {substream - base}"
    return f"substream id 0x{substream:02x}"


# ---- the fixtures ----

@dataclass(frozen=True)
class Mux:
    name: str
    muxer: str  # "ffmpeg" or "mplex"
    video: str  # the video elementary stream fed to the muxer
    video_format: str  # ffmpeg's raw format for it

    def path(self):
        return FIXTURES / self.name

    def packets(self):
        return walk(self.path().read_bytes())


@dataclass(frozen=True)
class Track:
    mux: Mux
    option: str  # the argument of -p that selects it
    substream: int
    reference: str  # the elementary stream fed to the muxer, in FIXTURES
    codec: str  # "ac3", "dts" or "lpcm"

    def reference_bytes(self):
        return (FIXTURES / self.reference).read_bytes()

    def sync(self):
        return {"ac3": AC3_SYNC, "dts": DTS_SYNC}.get(self.codec)

    def __str__(self):
        return f"{self.mux.name} -p {self.option}"


MUXES = {m.name: m for m in (
    Mux("ffmpeg_vob_2ac3.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video"),
    Mux("ffmpeg_dvd_2ac3.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video"),
    Mux("ffmpeg_vob_dts.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video"),
    Mux("ffmpeg_vob_pcm_dvd.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video"),
    Mux("ffmpeg_vob_pcm_s16be.mpg", "ffmpeg", "video_mpeg2.m2v", "mpeg2video"),
    Mux("ffmpeg_mpeg1_ac3.mpg", "ffmpeg", "video_mpeg1.m1v", "mpeg1video"),
    Mux("mplex_mpeg1_ac3.mpg", "mplex", "video_mpeg1.m1v", "mpeg1video"),
    Mux("mplex_dvd_ac3.mpg", "mplex", "video_mpeg2.m2v", "mpeg2video"),
    Mux("mplex_dvd_lpcm.mpg", "mplex", "video_mpeg2.m2v", "mpeg2video"),
)}


def track(mux, option, substream, reference, codec):
    return Track(MUXES[mux], option, substream, reference, codec)


TRACKS = [
    track("ffmpeg_vob_2ac3.mpg", "audio:0", 0x80, "track0.ac3", "ac3"),
    track("ffmpeg_vob_2ac3.mpg", "audio:1", 0x81, "track1.ac3", "ac3"),
    track("ffmpeg_dvd_2ac3.mpg", "audio:0", 0x80, "track0.ac3", "ac3"),
    track("ffmpeg_dvd_2ac3.mpg", "audio:1", 0x81, "track1.ac3", "ac3"),
    track("ffmpeg_vob_dts.mpg", "audio:8", 0x88, "audio.dts", "dts"),
    track("ffmpeg_vob_pcm_dvd.mpg", "lpcm:0", 0xA0, "audio.lpcm", "lpcm"),
    track("ffmpeg_vob_pcm_s16be.mpg", "lpcm:0", 0xA0, "audio.lpcm", "lpcm"),
    track("ffmpeg_mpeg1_ac3.mpg", "audio:0", 0x80, "track0.ac3", "ac3"),
    track("mplex_mpeg1_ac3.mpg", "audio:0", 0x80, "track0.ac3", "ac3"),
    track("mplex_dvd_ac3.mpg", "audio:0", 0x80, "track0.ac3", "ac3"),
    track("mplex_dvd_lpcm.mpg", "lpcm:0", 0xA0, "audio.lpcm", "lpcm"),
]
WITH_NAVIGATION = [MUXES["mplex_dvd_ac3.mpg"], MUXES["mplex_dvd_lpcm.mpg"], MUXES["ffmpeg_dvd_2ac3.mpg"]]


def tracks_of(mux):
    return [t for t in TRACKS if t.mux == mux]


def track_named(mux, option):
    return next(t for t in TRACKS if t.mux.name == mux and t.option == option)


def ffmpeg_audio(path, substream, codec, out):
    """The substream as ffmpeg finds it: its bytes (-c copy) for AC-3 and DTS, its samples
    decoded to 16-bit big-endian for LPCM."""
    coding = ["-f", "s16be"] if codec == "lpcm" else ["-c", "copy", "-f", codec]
    done = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(path), "-map", f"0:i:0x{substream:x}",
                *coding, str(out)])
    if done.returncode != 0:
        raise RuntimeError(f"ffmpeg could not extract substream 0x{substream:x} of {path}: {done.stderr.decode()}")
    return Path(out).read_bytes()


def ffprobe_id(packet):
    """A walked packet's stream as ffprobe identifies it: 0x1e0 for video 0, the
    substream id (0x80, 0xa0, ...) for private stream 1."""
    return packet.substream() if packet.stream_id == PRIVATE_1 else 0x100 + packet.stream_id


def ffprobe_pts(path):
    """{(offset, ffprobe's stream id): PTS} of the PES packets that have a PTS, as ffprobe
    reports them: each access unit carries the offset of the packet in which it begins
    and, with -fflags +nofillin, only the PTS of that packet's header."""
    probed = ffprobe_json(path, "stream=index,id:packet=stream_index,pts,pos", ["-fflags", "+nofillin"])
    ids = {s["index"]: int(s["id"], 16) for s in probed["streams"] if "id" in s}
    return {(int(p["pos"]), ids[p["stream_index"]]): p["pts"] for p in probed["packets"] if "pts" in p}


def ffprobe_first_pts(path):
    """The PTS of the first packet, in the order of the file, of each stream that has one."""
    first = {}
    for (_, stream), pts in sorted(ffprobe_pts(path).items()):
        first.setdefault(stream, pts)
    return first


def frame_starts(elementary, codec, work):
    """Where ffprobe finds the frames of an AC-3 or DTS elementary stream."""
    path = Path(work) / f"stream.{codec}"
    path.write_bytes(elementary)
    probed = ffprobe_json(path, "packet=pos", ["-f", codec])
    return {int(packet["pos"]) for packet in probed["packets"]}


class DvdTest(rs.RealStreamTest):
    def video_reference(self, mux):
        return rs.ffmpeg_extract(rs.Fixture(mux.name, mux.muxer, mux.video, mux.video_format, "", ""), "v",
                                 self.new_dir())

    def options_to_files(self, selections, work):
        """-v/-p/-a options each bound to a file of its own; the files, in the same order."""
        args, files = [], []
        for n, (option, argument) in enumerate(selections):
            files.append(work / f"out{n}")
            args += [option, argument, "-o", str(files[-1])]
        return args, files


class DvdSourceStreamsTest(DvdTest):
    """What the muxers did with the streams fed to them, as the references of the tests below."""

    def test_muxes_carry_the_source_streams(self):
        for t in TRACKS:
            with self.subTest(str(t)):
                work = self.new_dir()
                reference = t.reference_bytes()
                self.assertSameBytes(ffmpeg_audio(t.mux.path(), t.substream, t.codec, work / "audio"), reference,
                                     "ffmpeg's demux against the source")
                self.assertSameBytes(substream_bytes(t.mux.packets(), t.substream), reference,
                                     f"payloads without their {substream_header_size(t.substream)} header bytes")
        self.assertNotEqual(track_named("ffmpeg_vob_2ac3.mpg", "audio:0").reference_bytes()[:4096],
                            track_named("ffmpeg_vob_2ac3.mpg", "audio:1").reference_bytes()[:4096])
        for mux in MUXES.values():
            with self.subTest(mux.name):
                video, source = self.video_reference(mux), (FIXTURES / mux.video).read_bytes()
                if mux.muxer == "ffmpeg":
                    self.assertSameBytes(video, source, "video against its source")
                else:
                    # mplex leaves out the end of the last picture.
                    self.assertTrue(source.startswith(video), "mplex video is not a prefix of its source")
                    self.assertGreaterEqual(len(video), source.rfind(rs.PICTURE_START))

    def test_time_stamps_of_the_walk_agree_with_ffprobe(self):
        for mux in MUXES.values():
            with self.subTest(mux.name):
                walked = {(p.offset, ffprobe_id(p)): p.pts for p in mux.packets() if p.pts is not None}
                self.assertGreaterEqual(len(walked), 20)
                self.assertEqual(walked, ffprobe_pts(mux.path()))


class SubstreamExtractionTest(DvdTest):
    """-p writes one substream's elementary stream: the payloads without their substream headers."""

    def test_every_track_and_the_video_to_files_in_one_run(self):
        for mux in MUXES.values():
            with self.subTest(mux.name):
                tracks = tracks_of(mux)
                args, files = self.options_to_files([("-v", "0")] + [("-p", t.option) for t in tracks],
                                                    self.new_dir())
                done = psinspect(args, mux)
                self.assertEndOfInput(done, " ".join(args))
                # The files take the payload; the description still goes to standard output.
                self.assertEqual(done.stdout, psinspect([], mux).stdout)
                self.assertSameBytes(files[0].read_bytes(), self.video_reference(mux), "video")
                for t, out in zip(tracks, files[1:]):
                    self.assertSameBytes(out.read_bytes(), t.reference_bytes(), str(t))

    def test_to_standard_output(self):
        for t in TRACKS:
            with self.subTest(str(t)):
                done = psinspect(["-p", t.option], t.mux)
                self.assertEndOfInput(done, str(t))
                self.assertSameBytes(done.stdout, t.reference_bytes(), f"{t} on standard output")

    def test_whole_private_stream_keeps_the_substream_headers(self):
        # -a -3 (0xBD) is every payload of private stream 1 as it is, all substreams mixed.
        for mux in MUXES.values():
            with self.subTest(mux.name):
                done = psinspect(["-a", "-3"], mux)
                self.assertEndOfInput(done, "-a -3")
                self.assertSameBytes(done.stdout, b"".join(p.payload() for p in mux.packets()
                                                           if p.stream_id == PRIVATE_1), "private stream 1")

    def test_substreams_by_number_and_by_id(self):
        track0, track1 = (track_named("ffmpeg_vob_2ac3.mpg", o).reference_bytes() for o in ("audio:0", "audio:1"))
        dts = track_named("ffmpeg_vob_dts.mpg", "audio:8").reference_bytes()
        lpcm = (FIXTURES / "audio.lpcm").read_bytes()
        cases = (
            ("ffmpeg_vob_2ac3.mpg", "0x81", track1),
            ("ffmpeg_vob_2ac3.mpg", "128", track0),
            ("ffmpeg_vob_dts.mpg", "0x88", dts),
            ("mplex_dvd_lpcm.mpg", "160", lpcm),
            ("mplex_dvd_lpcm.mpg", "0xa0", lpcm),
            # Substreams that the stream does not hold give nothing, whatever it holds.
            ("ffmpeg_vob_2ac3.mpg", "audio:2", b""),
            ("ffmpeg_vob_2ac3.mpg", "0x82", b""),
            ("ffmpeg_vob_2ac3.mpg", "lpcm:0", b""),
            ("ffmpeg_vob_2ac3.mpg", "lpcm:1", b""),
            ("ffmpeg_vob_2ac3.mpg", "subpicture:0", b""),
            ("ffmpeg_vob_dts.mpg", "audio:0", b""),
            ("ffmpeg_vob_pcm_dvd.mpg", "audio:0", b""),
            ("mplex_dvd_ac3.mpg", "audio:1", b""),
        )
        for name, argument, expected in cases:
            with self.subTest(f"{name} -p {argument}"):
                done = psinspect(["-p", argument], MUXES[name])
                self.assertEndOfInput(done, f"-p {argument}", [] if expected else [message_name(argument)])
                self.assertSameBytes(done.stdout, expected, f"-p {argument}")


class SubstreamOptionTest(DvdTest):
    """The argument of -p: a kind and a number, or a substream id of one byte."""

    def test_refused_arguments(self):
        usage = psinspect(["-h"]).stderr
        self.assertTrue(usage.startswith(b"usage: "))
        for argument in ("audio:32", "lpcm:32", "subpicture:32", "audio:-1", "audio:", "audio", "lpcm",
                         "ac3:0", "video:0", "audio:1x", "lpcm:0:1", "0x100", "256", "-1", "0x", "12z", ""):
            with self.subTest(repr(argument)):
                never = self.new_dir() / "never"
                done = psinspect(["-p", argument, "-v", "0", "-o", str(never)])
                self.assertEqual((done.stdout, done.returncode), (b"", 1))
                line, _, rest = done.stderr.partition(b"\n")
                self.assertNotIn(b"invalid option", line)  # getopt's, for an unknown -p
                self.assertIn(argument.encode(), line)
                self.assertEqual(rest, usage)
                self.assertFalse(never.exists(), "refused, yet the run went on")

    def test_accepted_arguments(self):
        # The last number of each kind, and the ends of the id byte.
        for argument in ("audio:31", "lpcm:31", "subpicture:31", "audio:0", "0x00", "0", "0xff", "255"):
            with self.subTest(argument):
                self.assertEndOfInput(psinspect(["-p", argument], MUXES["ffmpeg_vob_2ac3.mpg"]), f"-p {argument}",
                                      [] if argument == "audio:0" else [message_name(argument)])


def message_name(argument):
    """The name by which the messages give the substream of a -p argument."""
    if ":" in argument:
        return f"substream {argument}"
    value = int(argument, 0)
    for kind, base in (("subpicture", 0x20), ("audio", 0x80), ("lpcm", 0xA0)):
        if base <= value < base + 32:
            return f"substream {kind}:{value - base}"
    return f"substream 0x{value:02x}"


def cut_inside_a_frame(t):
    """(offset of a pack in the middle of the stream, where the substream's bytes after it
    begin in the reference): the first pack from two fifths of the file on after which the
    substream resumes inside a frame, so that -s has something to skip."""
    data = t.mux.path().read_bytes()
    reference = t.reference_bytes()
    for pack in sorted({p.pack for p in t.mux.packets() if p.pack >= len(data) * 2 // 5}):
        start = len(reference) - len(substream_bytes(walk(data[pack:]), t.substream))
        if t.sync() is None or not reference.startswith(t.sync(), start):
            return pack, start
    raise AssertionError(f"{t}: every pack is followed by a frame start")


class SubstreamSkipTest(DvdTest):
    """-s starts AC-3 and DTS at their first frame sync, LPCM at once."""

    def test_whole_stream_starts_at_its_first_frame(self):
        for t in TRACKS:
            with self.subTest(str(t)):
                reference = t.reference_bytes()
                if t.sync() is not None:
                    self.assertTrue(reference.startswith(t.sync()))
                done = psinspect(["-s", "-p", t.option], t.mux)
                self.assertEndOfInput(done, f"-s -p {t.option}")
                self.assertSameBytes(done.stdout, reference, f"{t} under -s")

    def test_stream_entered_at_a_pack_in_the_middle(self):
        for t in TRACKS:
            with self.subTest(str(t)):
                reference = t.reference_bytes()
                pack, start = cut_inside_a_frame(t)
                tail = t.mux.path().read_bytes()[pack:]
                plain = psinspect(["-p", t.option], stdin_bytes=tail)
                skipped = psinspect(["-s", "-p", t.option], stdin_bytes=tail)
                self.assertEndOfInput(plain, f"-p {t.option} from the middle")
                self.assertEndOfInput(skipped, f"-s -p {t.option} from the middle")
                # Without -s the output is the rest of the stream from the cut on ...
                self.assertSameBytes(plain.stdout, reference[start:], f"{t} from the middle")
                if t.sync() is None:
                    # ... LPCM has no frame sync to wait for ...
                    self.assertSameBytes(skipped.stdout, plain.stdout, f"{t} from the middle under -s")
                    continue
                # ... and with -s it is the same stream from the first frame sync after the cut.
                sync = reference.find(t.sync(), start)
                self.assertIn(sync, frame_starts(reference, t.codec, self.new_dir()), "not a frame's sync")
                self.assertSameBytes(skipped.stdout, reference[sync:], f"{t} from the middle under -s")


class SubstreamOffsetTest(DvdTest):
    """-m with a substream as the first audio stream selected: when the first picture of
    video 0 is shown less when the first frame of that substream plays, as ffprobe
    decodes them."""

    def test_offset_is_difference_of_first_pts(self):
        cases = (
            ("ffmpeg_vob_2ac3.mpg", [("-p", "audio:0"), ("-v", "0")]),
            ("ffmpeg_vob_2ac3.mpg", [("-p", "audio:1"), ("-v", "0")]),
            # The first audio stream on the command line counts, not the lowest id, and
            # video before it does not matter.
            ("ffmpeg_vob_2ac3.mpg", [("-p", "audio:1"), ("-p", "audio:0")]),
            ("ffmpeg_vob_2ac3.mpg", [("-v", "0"), ("-p", "audio:0"), ("-p", "audio:1")]),
            ("ffmpeg_dvd_2ac3.mpg", [("-p", "audio:1"), ("-v", "0")]),
            ("ffmpeg_vob_dts.mpg", [("-p", "audio:8"), ("-v", "0")]),
            ("ffmpeg_vob_pcm_dvd.mpg", [("-p", "lpcm:0"), ("-v", "0")]),
            ("ffmpeg_vob_pcm_s16be.mpg", [("-p", "lpcm:0")]),
            ("ffmpeg_mpeg1_ac3.mpg", [("-p", "audio:0"), ("-v", "0")]),
            ("mplex_mpeg1_ac3.mpg", [("-p", "audio:0"), ("-v", "0")]),
            ("mplex_dvd_ac3.mpg", [("-p", "audio:0"), ("-v", "0")]),
            ("mplex_dvd_lpcm.mpg", [("-p", "lpcm:0"), ("-v", "0")]),
        )
        # The two tracks of one stream begin at different times, so the cases differ.
        first = ffprobe_first_pts(MUXES["ffmpeg_vob_2ac3.mpg"].path())
        self.assertNotEqual(first[0x80], first[0x81])
        for name, selections in cases:
            mux = MUXES[name]
            args, files = self.options_to_files(selections, self.new_dir())
            with self.subTest(f"{name} -m {' '.join(args)}"):
                audio = next(track_named(name, argument) for option, argument in selections if option == "-p")
                first = rs.first_frame_times(mux.path())
                expected = signed32(first[0x1E0] - first[audio.substream])
                done = psinspect(["-m", *args], mux)
                self.assertEqual(done.stdout, f"{expected}\n".encode())
                self.assertEndOfInput(done, "-m with the streams in files")
                for (option, argument), out in zip(selections, files):
                    reference = (self.video_reference(mux) if option == "-v"
                                 else track_named(name, argument).reference_bytes())
                    self.assertSameBytes(out.read_bytes(), reference, f"{option} {argument} under -m")

    def test_offset_never_known(self):
        track0 = (FIXTURES / "track0.ac3").read_bytes()
        mplex_ac3 = MUXES["mplex_dvd_ac3.mpg"].path().read_bytes()
        # mplex's stream up to its first audio pack: the video has a time stamp there.
        before_audio = mplex_ac3[:next(p.pack for p in walk(mplex_ac3) if p.stream_id == PRIVATE_1)]
        self.assertTrue(any(p.stream_id == VIDEO_0 and p.pts is not None for p in walk(before_audio)))
        # All of it, with no time stamp on the audio packets; ffmpeg still finds all the audio.
        no_audio_pts = without_time_stamps(mplex_ac3, PRIVATE_1)
        self.assertFalse(any(p.stream_id == PRIVATE_1 and p.pts is not None for p in walk(no_audio_pts)))
        changed = self.new_dir() / "changed.mpg"
        changed.write_bytes(no_audio_pts)
        self.assertSameBytes(ffmpeg_audio(changed, 0x80, "ac3", self.new_dir() / "audio"), track0,
                             "ffmpeg's demux without audio time stamps")
        # ffmpeg's stream without its video packs.
        no_video = without_packs_of(MUXES["ffmpeg_vob_2ac3.mpg"].path().read_bytes(), VIDEO_0)
        self.assertTrue(any(p.substream() == 0x80 and p.pts is not None for p in walk(no_video)))
        names = {"audio": re.compile(rb"audio[ :]?0\b|0x80\b", re.I),
                 "video": re.compile(rb"video[ :]?0\b|0xe0\b", re.I)}
        cases = (
            ("the audio never comes", before_audio, "audio", None),
            ("the audio comes without time stamps", no_audio_pts, "audio", track0),
            ("the video never comes", no_video, "video", track0),
        )
        for what, stream, missing, audio in cases:
            with self.subTest(what):
                work = self.new_dir()
                out = work / "audio.ac3"
                done = psinspect(["-m", "-p", "audio:0", "-o", str(out), "-v", "0", "-o", str(work / "video")],
                                 stdin_bytes=stream)
                self.assertEqual((done.stdout, done.returncode), (b"", 1))
                # After the end of the input, one line naming the stream that had no
                # time stamp, and not the other.
                # A selected stream that never comes gets its warning first.
                unseen = {"the audio never comes": b"Warning: no packet of substream audio:0 in the input\n",
                          "the video never comes": b"Warning: no packet of video 0 in the input\n"}.get(what, b"")
                self.assertTrue(done.stderr.startswith(unseen + END_OF_INPUT), done.stderr)
                message = done.stderr[len(unseen + END_OF_INPUT):]
                self.assertRegex(message, rb"^[^\n]+\n$")
                self.assertRegex(message, names[missing])
                self.assertNotRegex(message, names["video" if missing == "audio" else "audio"])
                if audio is not None:
                    self.assertSameBytes(out.read_bytes(), audio, "the audio in its file")


def without_time_stamps(data, stream_id):
    """The stream with the time stamps of the MPEG-2 packets of one stream id turned into
    stuffing: the header keeps its length, the payload its place."""
    out = bytearray(data)
    for p in walk(data):
        if p.stream_id != stream_id or p.pts is None:
            continue
        flags = p.body[1]
        stamps = 10 if flags >> 6 == 3 else 5
        header_start = p.offset + 6 + 3
        header_end = p.offset + 6 + p.payload_start
        out[p.offset + 6 + 1] = flags & 0x3F
        out[header_start:header_end] = bytes(out[header_start + stamps:header_end]) + b"\xff" * stamps
    return bytes(out)


def without_packs_of(data, stream_id):
    """The stream without the packs that hold a packet of one stream id."""
    packets = walk(data)
    starts = sorted({p.pack for p in packets}) + [len(data)]
    dropped = {p.pack for p in packets if p.stream_id == stream_id}
    return b"".join(data[a:b] for a, b in zip(starts, starts[1:]) if a not in dropped)


PRIVATE_LINE = re.compile(r"^([0-9a-f]{8}): pes private1, ([^;]+); length=\d+(.*)$")


class PrivateStreamListingTest(DvdTest):
    """Each private stream 1 packet is described with its substream and time stamp, in
    MPEG-1 system streams as in MPEG-2 program streams."""

    def test_packets_named_by_substream(self):
        for mux in MUXES.values():
            with self.subTest(mux.name):
                listing = psinspect([], mux)
                self.assertEndOfInput(listing, "describe")
                described = []
                for line in listing.stdout.decode().splitlines():
                    match = PRIVATE_LINE.match(line)
                    if match:
                        stamps = {n: int(s) * 1000 + int(ms) for n, s, ms in rs.STAMP.findall(match.group(3))}
                        described.append((int(match.group(1), 16), match.group(2), stamps.get("pts")))
                walked = [(p.offset, substream_name(p.substream()), None if p.pts is None else rs.milliseconds(p.pts))
                          for p in mux.packets() if p.stream_id == PRIVATE_1]
                self.assertGreaterEqual(len(walked), 20)
                self.assertEqual(described, walked)


class NavigationPacketTest(DvdTest):
    """-a -1 (private stream 2, 0xBF) writes the navigation packets whole."""

    def navigation(self, mux):
        packets = [p for p in mux.packets() if p.stream_id == PRIVATE_2]
        # A navigation pack holds a PCI packet (substream 0, 980 bytes) and a DSI packet (1, 1018 bytes).
        self.assertEqual([(p.body[0], len(p.body)) for p in packets], [(0, 980), (1, 1018)] * (len(packets) // 2))
        self.assertGreaterEqual(len(packets), 2)
        return b"".join(p.body for p in packets)

    def test_to_standard_output(self):
        for mux in WITH_NAVIGATION:
            with self.subTest(mux.name):
                done = psinspect(["-a", "-1"], mux)
                self.assertEndOfInput(done, "-a -1")
                self.assertSameBytes(done.stdout, self.navigation(mux), "navigation packets")

    def test_with_the_other_streams_in_one_run(self):
        for mux in WITH_NAVIGATION:
            with self.subTest(mux.name):
                tracks = tracks_of(mux)
                args, files = self.options_to_files([("-a", "-1"), ("-v", "0")] + [("-p", t.option) for t in tracks],
                                                    self.new_dir())
                self.assertEndOfInput(psinspect(args, mux), " ".join(args))
                self.assertSameBytes(files[0].read_bytes(), self.navigation(mux), "navigation packets")
                self.assertSameBytes(files[1].read_bytes(), self.video_reference(mux), "video")
                for t, out in zip(tracks, files[2:]):
                    self.assertSameBytes(out.read_bytes(), t.reference_bytes(), str(t))


# ---- the DVD's structure, set in the navigation packs of joined fixtures ----

SECTOR = 2048
PCI, DSI = 0, 1


def field(body, at, size):
    """A field of a PCI or DSI body: `at` as the DVD layout counts, after the substream byte."""
    return int.from_bytes(body[1 + at:1 + at + size], "big")


def navigation_fields(body):
    """The fields psinspect shows of a navigation packet, read here from its bytes."""
    if body[0] == PCI:
        return {"navigation": "pci", "lbn": field(body, 0, 4), "vobu_start": field(body, 0x0C, 4),
                "vobu_end": field(body, 0x10, 4),
                "angles": sum(field(body, 0x3C + 4 * a, 4) != 0 for a in range(9))}
    category = field(body, 0x20, 2)
    gaps = [[audio, field(body, 0x34 + 16 * audio + 4 * n, 4), field(body, 0x3C + 16 * audio + 4 * n, 4)]
            for audio in range(8) for n in range(2) if field(body, 0x3C + 16 * audio + 4 * n, 4) != 0]
    return {"navigation": "dsi", "lbn": field(body, 4, 4), "vob": field(body, 0x18, 2), "cell": field(body, 0x1B, 1),
            "preu": bool(category & 0x8000), "ilvu": bool(category & 0x4000),
            "unit_start": bool(category & 0x2000), "unit_end": bool(category & 0x1000),
            "angles": sum(field(body, 0xB4 + 6 * a, 4) != 0 for a in range(9)), "audio_gaps": gaps}


def set_navigation(data, vob, cell_of, first_sector=0):
    """A copy of a stream whose n-th navigation pack says VOB `vob` and cell cell_of(n),
    with the pack's sector (NV_PCK_LBN, counted from first_sector) and the VOBU's start
    and end (VOBU_S_PTM, VOBU_E_PTM: the first video PTS after the pack and after the
    next one), as an authoring tool fills them in; every other byte as it was."""
    out = bytearray(data)
    packets = walk(data)
    dsis = [i for i, p in enumerate(packets) if p.stream_id == PRIVATE_2 and p.body[0] == DSI]

    def video_pts_from(i):
        return next((p.pts for p in packets[i:] if p.stream_id == VIDEO_0 and p.pts is not None), 0)

    def put(packet, at, size, value):
        start = packet.offset + 6 + 1 + at
        out[start:start + size] = value.to_bytes(size, "big")

    for n, i in enumerate(dsis):
        pci, dsi = packets[i - 1], packets[i]
        lbn = first_sector + dsi.pack // SECTOR
        end = video_pts_from(dsis[n + 1]) if n + 1 < len(dsis) else video_pts_from(len(packets))
        put(pci, 0, 4, lbn)
        put(pci, 0x0C, 4, video_pts_from(i))
        put(pci, 0x10, 4, end)
        put(dsi, 4, 4, lbn)
        put(dsi, 0x18, 2, vob)
        put(dsi, 0x1B, 1, cell_of(n))
    return bytes(out)


class DvdStructureTest(DvdTest):
    """The navigation packets' fields against their bytes, and a two-VOB stream joined from
    two mplex -f 8 streams (each with its own offset of audio against video; the first
    in two cells), each VOB and cell taken out alone."""

    FIRST = "mplex_dvd_ac3.mpg"  # video 200 ms late
    SECOND = "mplex_dvd_ac3_early.mpg"  # video 300 ms early, another AC-3 track
    CELL_2_FROM = 3  # the first VOB's navigation packs from this one on are in cell 2

    def setUp(self):
        super().setUp()
        self.first = set_navigation((FIXTURES / self.FIRST).read_bytes(), 1, lambda n: 1 if n < self.CELL_2_FROM else 2)
        self.second = set_navigation((FIXTURES / self.SECOND).read_bytes(), 2, lambda n: 1,
                                     first_sector=len(self.first) // SECTOR)
        self.joined = self.first + self.second

    def described_navigation(self, data):
        done = psinspect(["--json"], stdin_bytes=data)
        self.assertEqual(done.returncode, 0, done.stderr)
        keys = ("navigation", "lbn", "vobu_start", "vobu_end", "vob", "cell", "preu", "ilvu", "unit_start",
                "unit_end", "angles", "audio_gaps")
        objects = [json.loads(line) for line in done.stdout.decode().splitlines()]
        return {o["offset"]: {k: o[k] for k in keys if k in o} for o in objects if o.get("kind") == "private2"}

    def test_fields_against_the_bytes(self):
        streams = [(m.name, m.path().read_bytes()) for m in WITH_NAVIGATION] + [("joined", self.joined)]
        for name, data in streams:
            with self.subTest(name):
                walked = {}
                base = 0
                for part in ([self.first, self.second] if name == "joined" else [data]):
                    walked.update({base + p.offset: navigation_fields(p.body) for p in walk(part)
                                   if p.stream_id == PRIVATE_2})
                    base += len(part)
                self.assertGreaterEqual(len(walked), 2)
                self.assertEqual(self.described_navigation(data), walked)
        # The joined stream's fields are not all zero, as the muxers leave them.
        cells = [f["cell"] for f in self.described_navigation(self.joined).values() if f["navigation"] == "dsi"]
        self.assertEqual(cells[:self.CELL_2_FROM + 1], [1] * self.CELL_2_FROM + [2])

    def test_each_vob_alone_with_its_own_offset(self):
        offsets = []
        for vob, alone in (("1", self.first), ("2", self.second)):
            with self.subTest(vob=vob):
                chosen = psinspect(["--vob", vob, "-m", "-p", "audio:0"], stdin_bytes=self.joined)
                by_itself = psinspect(["-m", "-p", "audio:0"], stdin_bytes=alone)
                self.assertEqual(chosen.stdout, by_itself.stdout)
                offsets.append(chosen.stdout)
                work = self.new_dir()
                args, files = self.options_to_files([("-v", "0"), ("-p", "audio:0")], work)
                self.assertEndOfInput(psinspect(["--vob", vob, "-s", *args], stdin_bytes=self.joined), vob)
                reference_args, references = self.options_to_files([("-v", "0"), ("-p", "audio:0")], self.new_dir())
                self.assertEndOfInput(psinspect(["-s", *reference_args], stdin_bytes=alone), "alone")
                for got, expected in zip(files, references):
                    self.assertSameBytes(got.read_bytes(), expected.read_bytes(), f"VOB {vob} {got.name}")
        self.assertEqual(offsets, [b"18000\n", b"-27000\n"])
        # The summary's cells have the same delay in the first cell of each VOB, and the
        # time of the first and the last picture that ffprobe finds.
        cells = json.loads(psinspect(["--summary", "--json"], stdin_bytes=self.joined).stdout)["dvd"]["cells"]
        self.assertEqual([(c["vob"], c["cell"], [d["delay"] for d in c["audio_delays"]]) for c in cells[::2]],
                         [(1, 1, [18000]), (2, 1, [-27000])])
        first = ffprobe_json(FIXTURES / self.FIRST, "packet=pts", ["-select_streams", "v"])["packets"]
        last = ffprobe_json(FIXTURES / self.SECOND, "packet=pts,duration", ["-select_streams", "v"])["packets"]
        self.assertEqual(cells[0]["first_time"], min(p["pts"] for p in first if "pts" in p))
        self.assertEqual(cells[-1]["end_time"], max(p["pts"] + p["duration"] for p in last if "pts" in p))

    def test_a_cell_alone(self):
        work = self.new_dir()
        out = work / "cell2.m2v"
        self.assertEndOfInput(psinspect(["--vob", "1", "--cell", "2", "-v", "0", "-o", str(out)],
                                        stdin_bytes=self.joined), "--cell 2")
        packets = walk(self.first)
        dsis = [i for i, p in enumerate(packets) if p.stream_id == PRIVATE_2 and p.body[0] == DSI]
        # From the pack of the cell's first navigation pack on.
        start = packets[dsis[self.CELL_2_FROM]].pack
        expected = b"".join(p.payload() for p in packets if p.stream_id == VIDEO_0 and p.offset > start)
        self.assertGreater(len(expected), 0)
        self.assertSameBytes(out.read_bytes(), expected, "cell 2 of VOB 1")
        # The summary's cells: from the pack of each one's first navigation pack.
        summary = psinspect(["--summary", "--json"], stdin_bytes=self.joined)
        cells = [(c["vob"], c["cell"], c["first_byte"], c["last_byte"], c["vobus"])
                 for c in json.loads(summary.stdout)["dvd"]["cells"]]
        second_dsis = sum(p.stream_id == PRIVATE_2 and p.body[0] == DSI for p in walk(self.second))
        self.assertEqual(cells, [(1, 1, 0, start - 1, self.CELL_2_FROM),
                                 (1, 2, start, len(self.first) - 1, len(dsis) - self.CELL_2_FROM),
                                 (2, 1, len(self.first), len(self.joined) - 1, second_dsis)])
        listing = psinspect(["--vob", "2", "-u"], stdin_bytes=self.joined)
        self.assertTrue(listing.stdout.startswith(b"%08x: mpeg2 pack hdr" % len(self.first)), listing.stdout[:80])


class DvdPipelineTest(DvdTest):
    """psinspect -m feeding a substream and the video through FIFOs to mplex -f 8, with
    the offset that it printed."""

    def remux(self, t, work):
        v = work / "video.fifo"
        # mplex takes LPCM only from a file whose name ends in .lpcm.
        a = work / ("audio.lpcm" if t.codec == "lpcm" else "audio.fifo")
        out = work / "remuxed.mpg"
        os.mkfifo(v)
        os.mkfifo(a)
        lpcm = ["-L", LPCM_FORMAT] if t.codec == "lpcm" else []
        with open(t.mux.path(), "rb") as stdin:
            inspect = subprocess.Popen([rs.PSINSPECT, "-m", "-p", t.option, "-o", str(a), "-v", "0", "-o", str(v)],
                                       stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watchdog = threading.Timer(TIMEOUT, inspect.kill)
        watchdog.start()
        try:
            # The offset comes first; psinspect keeps the streams queued until mplex reads them.
            offset = inspect.stdout.readline()
            self.assertRegex(offset, rb"^-?\d+\n$")
            mplex = run(["mplex", "-v", "0", "-f", "8", *lpcm, "-O", f"{int(offset)}mpt", "-o", str(out),
                         str(v), str(a)])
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
        for t in (track_named("ffmpeg_vob_2ac3.mpg", "audio:1"), track_named("mplex_dvd_ac3.mpg", "audio:0"),
                  track_named("ffmpeg_vob_pcm_dvd.mpg", "lpcm:0"), track_named("mplex_dvd_lpcm.mpg", "lpcm:0")):
            with self.subTest(str(t)):
                work = self.new_dir()
                offset, out = self.remux(t, work)
                # mplex puts the audio on the first substream of its kind.
                substream, option = (0xA0, "lpcm:0") if t.codec == "lpcm" else (0x80, "audio:0")
                probed = ffprobe_json(out, "stream=id,codec_type,codec_name")
                codec = "pcm_dvd" if t.codec == "lpcm" else t.codec
                self.assertEqual(sorted((s["id"], s["codec_name"]) for s in probed["streams"]
                                        if s["codec_type"] in ("audio", "video")),
                                 [("0x1e0", "mpeg2video"), (f"0x{substream:x}", codec)])
                self.assertSameBytes(ffmpeg_audio(out, substream, t.codec, work / "audio.out"), t.reference_bytes(),
                                     "the remux's audio")
                # Every picture but the last one, which mplex leaves out again.
                pictures, source_pictures = (rs.stream_lengths(path)["mpeg2video"][0] for path in (out, t.mux.path()))
                self.assertIn(pictures, (source_pictures, source_pictures - 1))
                # The video begins the printed offset after the audio, as mplex was told.
                first = ffprobe_first_pts(out)
                self.assertEqual(signed32(first[0x1E0] - first[substream]), offset)
                again = psinspect(["-m", "-p", option, "-o", str(work / "again")], stdin_bytes=out.read_bytes())
                self.assertEqual(again.stdout, f"{offset}\n".encode())

def main():
    global FIXTURES
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rs.PSINSPECT = sys.argv[1]
    FIXTURES = rs.FIXTURES = Path(sys.argv[2]).resolve()
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)


if __name__ == "__main__":
    main()
