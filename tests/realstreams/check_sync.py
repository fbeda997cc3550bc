#!/usr/bin/env python3
"""Sync on decoded output: streams whose video has a bright picture and whose audio a
beep at the same instants, taken apart by psinspect (-s, -m), put together again by
mplex with the printed offset, decoded by ffmpeg, and the markers found again.

usage: check_sync.py PSINSPECT FIXTURE_DIR [unittest arguments, e.g. a test class]

FIXTURE_DIR holds what make_sync_fixtures.sh made. Each case cuts, joins or damages
one fixture as users' recordings are, runs the README's recipe on it and compares
every marker of the remux with the source's own sync: the delay from each bright
picture to its beep must stay within one audio frame of what it is in the source.
A case that only alters stamps (the clock crossing 2^33, one corrupt PTS) must also
give the offset, the outputs and the summary's figures of the stream it came from.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field
from pathlib import Path

import check_streams as rs
from check_dvd import pes_header, walk
from check_streams import END_OF_INPUT, TIMEOUT, ffprobe_json, run
from shift_audio_pts import PTS_HZ, PTS_WRAP, read_stamp, write_stamp

FIXTURES = Path()

PACK_START = b"\x00\x00\x01\xba"
SEQUENCE_HEADER = b"\x00\x00\x01\xb3"
VIDEO_0_START = b"\x00\x00\x01\xe0"
MARKER_PERIOD = 3.0  # seconds between markers; a pairing is sure within half of it
BRIGHT = 200  # mean luma above which a picture is the bright one


# ---- the markers of a decoded stream ----

def flashes(path):
    """Presentation times of the bright pictures of the first video stream."""
    probed = ffprobe_json(f"movie={path},signalstats", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG",
                          ["-f", "lavfi"])
    return [float(f["pts_time"]) for f in probed["frames"] if float(f["tags"]["lavfi.signalstats.YAVG"]) > BRIGHT]


def beeps(path, track=0):
    """Times at which each beep of an audio stream (the first, or the track-th) begins,
    to the sample."""
    audio = [st["index"] for st in ffprobe_json(path, "stream=index,codec_type")["streams"]
             if st["codec_type"] == "audio"]
    graph = f"amovie={path}:si={audio[track]},silencedetect=n=-30dB:d=0.02"
    probed = ffprobe_json(graph, "frame_tags=lavfi.silence_end", ["-f", "lavfi"])
    return [float(f["tags"]["lavfi.silence_end"]) for f in probed["frames"] if "lavfi.silence_end" in f.get("tags", {})]


def delays(path, track=0):
    """(flash time, beep minus flash) for every bright picture, its beep the nearest one."""
    found = beeps(path, track)
    pairs = []
    for flash in flashes(path):
        if not found:
            pairs.append((flash, float("inf")))
            continue
        beep = min(found, key=lambda b: abs(b - flash))
        pairs.append((flash, beep - flash if abs(beep - flash) < MARKER_PERIOD / 2 else float("inf")))
    return pairs


# ---- cutting, joining and damaging streams ----

def cut_mid_gop(data, fraction):
    """The stream from the first pack at or after `fraction` of its length at which the
    video does not begin with a sequence header: a recording started anywhere."""
    pos = data.index(PACK_START, int(len(data) * fraction))
    video = data.index(VIDEO_0_START, pos)
    body = data[video + 6:video + 6 + int.from_bytes(data[video + 4:video + 6], "big")]
    assert not body[pes_header(body)[0]:].startswith(SEQUENCE_HEADER), "the cut is at a GOP start"
    return data[pos:]


def padded_out(data, packets):
    """The stream with those packets turned into padding: their payload lost."""
    out = bytearray(data)
    for packet in packets:
        out[packet.offset + 3] = 0xBE
        out[packet.offset + 6:packet.offset + 6 + len(packet.body)] = b"\xff" * len(packet.body)
    return bytes(out)


def without_audio(data, start, end, stream_id=0xC0):
    """The stream with the packets of one audio stream whose PTS lies in [start, end)
    seconds turned into padding: a second of audio lost in a recording."""
    return padded_out(data, [p for p in walk(data) if p.stream_id == stream_id and p.pts is not None and
                             start * 90000 <= p.pts < end * 90000])


def without_packets(data, fraction, count, stream_ids=(0xE0,)):
    """The stream with `count` packets of those streams turned into padding, from the
    first packet of video 0 at or after `fraction` of its length that holds a
    sequence header: pictures lost mid-recording, the header of their GOP among them
    (and with every stream the audio multiplexed among them)."""
    packets = walk(data)
    first = next(p.offset for p in packets if p.stream_id == 0xE0 and p.offset >= len(data) * fraction and
                 SEQUENCE_HEADER in p.payload())
    return padded_out(data, [p for p in packets if p.stream_id in stream_ids and p.offset >= first][:count])


def read_scr(data, pos):
    """The 33-bit base of an MPEG-2 pack's system_clock_reference at pos: '01',
    base[32..30], marker, base[29..15], marker, base[14..0], marker, extension (9),
    marker."""
    return ((data[pos] >> 3 & 7) << 30 | (data[pos] & 3) << 28 | data[pos + 1] << 20 | (data[pos + 2] >> 3) << 15
            | (data[pos + 2] & 3) << 13 | data[pos + 3] << 5 | data[pos + 4] >> 3)


def write_scr(data, pos, base):
    """Sets the base of the MPEG-2 system_clock_reference at pos; the markers and the
    extension stay."""
    data[pos] = (data[pos] & 0xC4) | (base >> 30 & 7) << 3 | (base >> 28 & 3)
    data[pos + 1] = base >> 20 & 0xFF
    data[pos + 2] = (data[pos + 2] & 0x04) | (base >> 15 & 0x1F) << 3 | (base >> 13 & 3)
    data[pos + 3] = base >> 5 & 0xFF
    data[pos + 4] = (data[pos + 4] & 0x07) | (base & 0x1F) << 3


def pts_position(packet):
    """Where the PTS field of a packet that has one lies in the stream; a DTS follows
    it when the field's first four bits are 0011 (MPEG-1 and MPEG-2 alike)."""
    return packet.offset + 6 + pes_header(packet.body)[1]


def wrapped_at(data, seconds):
    """The stream with every SCR, PTS and DTS moved so that the clock wraps at 2^33
    `seconds` after its first PTS: the same recording, made 26.5 hours into a
    broadcast."""
    packets = walk(data)
    ticks = PTS_WRAP - min(p.pts for p in packets if p.pts is not None) - round(seconds * PTS_HZ)
    out = bytearray(data)
    for pack in sorted({p.pack for p in packets}):
        if data[pack + 4] >> 6 == 1:
            write_scr(out, pack + 4, (read_scr(data, pack + 4) + ticks) % PTS_WRAP)
        else:  # MPEG-1: the SCR has the layout of a PTS
            write_stamp(out, pack + 4, (read_stamp(data, pack + 4) + ticks) % PTS_WRAP)
    for at in [pts_position(p) for p in packets if p.pts is not None]:
        for field in [at, at + 5] if data[at] >> 4 == 3 else [at]:
            write_stamp(out, field, (read_stamp(data, field) + ticks) % PTS_WRAP)
    return bytes(out)


def with_pts_bit_flipped(data, stream_id, fraction, bit):
    """The stream with one bit of one PTS flipped: that of the first packet of the
    stream that carries one at or after `fraction` of its length. Its DTS stays."""
    out = bytearray(data)
    packet = next(p for p in walk(data) if p.stream_id == stream_id and p.pts is not None and
                  p.offset >= len(data) * fraction)
    write_stamp(out, pts_position(packet), packet.pts ^ (1 << bit))
    return bytes(out)


def fixture(name):
    return (FIXTURES / name).read_bytes()


@dataclass(frozen=True)
class Case:
    name: str
    source: str  # the fixture whose own sync is the reference
    make: object  # () -> the input bytes
    audio: list  # psinspect's options selecting each audio track, e.g. ["-a", "0"]
    audio_suffix: str  # mplex takes the format by the file name
    mplex_format: str
    fifo: bool = False  # the one-pass recipe through FIFOs
    mplex_extra: list = field(default_factory=list)
    tolerance: float = 0.024  # one audio frame of the track, in seconds
    skip_markers: int = 0  # bright pictures of the remux that come before its audio
    keep_sync: bool = False  # the recipe with --keep-sync
    second_audio: list = field(default_factory=list)  # options selecting a second track, checked too
    # What is still to be built for the case to hold; the test is expected to fail
    # until then, and an unexpected pass fails the run.
    pending: str = ""
    # () -> the stream before its stamps were altered: -m, every output and the
    # summary's figures must be the same for both, but for `outlier`.
    twin: object = None
    outlier: str = ""  # the summary's section in which the one altered stamp is the one outlier


def cut(name, fraction=0.4):
    return lambda: cut_mid_gop(fixture(name), fraction)


MP2 = (["-a", "0"], ".mp2")
AC3 = (["-p", "audio:0"], ".ac3")
LPCM = (["-p", "lpcm:0"], ".lpcm")

CASES = [
    # ffmpeg stamps the second picture of the stream, not its first: -m counts back.
    Case("dvd_whole", "ffmpeg_dvd_mp2.mpg", lambda: fixture("ffmpeg_dvd_mp2.mpg"), *MP2, "8"),
    Case("dvd_cut", "ffmpeg_dvd_mp2.mpg", cut("ffmpeg_dvd_mp2.mpg"), *MP2, "8"),
    Case("dvd_cut_fifo", "ffmpeg_dvd_mp2.mpg", cut("ffmpeg_dvd_mp2.mpg", 0.55), *MP2, "8", fifo=True),
    Case("vob_ac3_cut", "ffmpeg_vob_ac3.mpg", cut("ffmpeg_vob_ac3.mpg"), *AC3, "8", tolerance=0.032),
    Case("vob_ac3_cut_fifo", "ffmpeg_vob_ac3.mpg", cut("ffmpeg_vob_ac3.mpg", 0.55), *AC3, "8", fifo=True,
         tolerance=0.032),
    Case("vob_lpcm_cut", "ffmpeg_vob_lpcm.mpg", cut("ffmpeg_vob_lpcm.mpg", 0.36), *LPCM, "8",
         mplex_extra=["-L", "48000:2:16"]),
    Case("svcd_cut", "ffmpeg_svcd.mpg", cut("ffmpeg_svcd.mpg"), *MP2, "4", tolerance=1152 / 44100),
    Case("vcd_cut", "ffmpeg_vcd.mpg", cut("ffmpeg_vcd.mpg", 0.36), *MP2, "1", tolerance=1152 / 44100),
    Case("mplex_mp2_cut", "mplex_dvd_mp2.mpg", cut("mplex_dvd_mp2.mpg", 0.5), *MP2, "8"),
    # Here the audio that -s writes begins 1.3 s before the first picture, more than
    # mplex buffers: it stops with under-runs unless those frames are dropped.
    # --keep-sync drops them.
    Case("mplex_mp2_cut_far", "mplex_dvd_mp2.mpg", cut("mplex_dvd_mp2.mpg", 0.42), *MP2, "8", keep_sync=True),
    # mplex stamps the first picture of every GOP, so the first PTS after a cut is
    # that of the picture where -s starts.
    Case("mplex_ac3_cut", "mplex_dvd_ac3.mpg", cut("mplex_dvd_ac3.mpg", 0.45), *AC3, "8", tolerance=0.032),
    # The first bright picture comes before the track begins.
    Case("late_track_alone", "ffmpeg_dvd_late.mpg", lambda: fixture("ffmpeg_dvd_late.mpg"), ["-a", "1"], ".mp2",
         "8", skip_markers=1),
    # --keep-sync: silent frames where the audio was lost (MPEG audio, AC-3, LPCM), the
    # second recording of a join on its own lead, a second track that starts 3.2 s
    # late in sync with the first, and the README's recipes through FIFOs.
    Case("audio_gap", "ffmpeg_dvd_mp2.mpg", lambda: without_audio(fixture("ffmpeg_dvd_mp2.mpg"), 5.5, 6.5), *MP2,
         "8", keep_sync=True),
    Case("joined", "ffmpeg_dvd_mp2.mpg", lambda: fixture("ffmpeg_dvd_mp2.mpg") + fixture("ffmpeg_dvd_lead.mpg"),
         *MP2, "8", keep_sync=True),
    Case("ac3_gap", "ffmpeg_vob_ac3.mpg",
         lambda: without_audio(cut_mid_gop(fixture("ffmpeg_vob_ac3.mpg"), 0.2), 5.5, 6.5, 0xBD), *AC3, "8",
         tolerance=0.032, keep_sync=True),
    Case("lpcm_gap", "ffmpeg_vob_lpcm.mpg", lambda: without_audio(fixture("ffmpeg_vob_lpcm.mpg"), 5.5, 6.5, 0xBD),
         *LPCM, "8", mplex_extra=["-L", "48000:2:16"], keep_sync=True),
    Case("late_tracks_kept", "ffmpeg_dvd_late.mpg", lambda: fixture("ffmpeg_dvd_late.mpg"), *MP2, "8",
         keep_sync=True, second_audio=["-a", "1"]),
    Case("dvd_cut_fifo_kept", "ffmpeg_dvd_mp2.mpg", cut("ffmpeg_dvd_mp2.mpg", 0.55), *MP2, "8", fifo=True,
         keep_sync=True),
    Case("svcd_cut_fifo_kept", "ffmpeg_svcd.mpg", cut("ffmpeg_svcd.mpg"), *MP2, "4", fifo=True,
         tolerance=1152 / 44100, keep_sync=True),
    Case("vcd_cut_fifo_kept", "ffmpeg_vcd.mpg", cut("ffmpeg_vcd.mpg", 0.36), *MP2, "1", fifo=True,
         tolerance=1152 / 44100, keep_sync=True),
    Case("joined_lead_first_fifo_kept", "ffmpeg_dvd_mp2.mpg",
         lambda: fixture("ffmpeg_dvd_lead.mpg") + fixture("ffmpeg_dvd_mp2.mpg"), *MP2, "8", fifo=True,
         keep_sync=True),
    # Pictures lost within a recording with the header of their GOP (two pictures,
    # 0.08 s; with the audio among them three, 0.12 s), less than the jump limit:
    # mplex plays the video by its pictures, so --keep-sync drops the audio of the
    # time lost.
    Case("video_loss_kept", "ffmpeg_dvd_mp2.mpg", lambda: without_packets(fixture("ffmpeg_dvd_mp2.mpg"), 0.3, 12),
         *MP2, "8", keep_sync=True),
    Case("pack_loss_kept", "ffmpeg_dvd_mp2.mpg",
         lambda: without_packets(fixture("ffmpeg_dvd_mp2.mpg"), 0.3, 16, (0xE0, 0xC0)), *MP2, "8", keep_sync=True),
    # The clock wraps at 2^33 in the middle; and in a cut stream between the first
    # audio frame and the first picture, so that -m and the early start of --keep-sync
    # count across it.
    Case("wrap_mid", "ffmpeg_dvd_mp2.mpg", lambda: wrapped_at(fixture("ffmpeg_dvd_mp2.mpg"), 7.5), *MP2, "8",
         twin=lambda: fixture("ffmpeg_dvd_mp2.mpg")),
    Case("wrap_at_start_fifo_kept", "ffmpeg_vob_ac3.mpg",
         lambda: wrapped_at(cut_mid_gop(fixture("ffmpeg_vob_ac3.mpg"), 0.55), 0.5), *AC3, "8", fifo=True,
         tolerance=0.032, keep_sync=True, twin=cut("ffmpeg_vob_ac3.mpg", 0.55)),
    # One corrupt PTS mid-stream: its highest bit flipped on a picture (half the clock's
    # range away) and bit 30 (3.3 hours) on an audio frame; an outlier that moves
    # nothing.
    Case("corrupt_video_pts_kept", "ffmpeg_dvd_mp2.mpg",
         lambda: with_pts_bit_flipped(fixture("ffmpeg_dvd_mp2.mpg"), 0xE0, 0.5, 32), *MP2, "8", keep_sync=True,
         twin=lambda: fixture("ffmpeg_dvd_mp2.mpg"), outlier="video 0 (stream 0xe0)"),
    Case("corrupt_audio_pts_fifo_kept", "ffmpeg_dvd_mp2.mpg",
         lambda: with_pts_bit_flipped(fixture("ffmpeg_dvd_mp2.mpg"), 0xC0, 0.5, 30), *MP2, "8", fifo=True,
         keep_sync=True, twin=lambda: fixture("ffmpeg_dvd_mp2.mpg"), outlier="audio 0 (stream 0xc0)"),
    # A stamp off by less than half a frame (bit 10: 11.4 ms early, of 32 ms frames) is
    # no fault: --keep-sync changes nothing for it, whatever offset its start left.
    Case("ac3_pts_jitter_kept", "ffmpeg_vob_ac3.mpg",
         lambda: with_pts_bit_flipped(cut_mid_gop(fixture("ffmpeg_vob_ac3.mpg"), 0.2), 0xBD, 0.5, 10), *AC3, "8",
         tolerance=0.032, keep_sync=True, twin=cut("ffmpeg_vob_ac3.mpg", 0.2)),
]


# ---- audio frames, as a decoder finds them ----

MPEG_AUDIO_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
MPEG_AUDIO_KBPS = {(3, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
                   (3, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
                   (3, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]}
AC3_KBPS = [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640]


def mpeg_audio_frame(data, pos):
    """(length, (version, layer, rate)) of the MPEG-1 audio frame at pos, or None."""
    if pos + 4 > len(data):
        return None
    h = int.from_bytes(data[pos:pos + 4], "big")
    version, layer, rate, sample = h >> 19 & 3, 4 - (h >> 17 & 3), h >> 12 & 15, h >> 10 & 3
    if h >> 21 != 0x7FF or version != 3 or layer == 4 or rate in (0, 15) or sample == 3:
        return None
    bits, hz, padding = MPEG_AUDIO_KBPS[(version, layer)][rate] * 1000, MPEG_AUDIO_RATES[version][sample], h >> 9 & 1
    length = (12 * bits // hz + padding) * 4 if layer == 1 else 144 * bits // hz + padding
    return length, (version, layer, sample)


def ac3_frame(data, pos):
    """(length, (fscod,)) of the AC-3 frame at pos, or None."""
    if pos + 5 > len(data) or data[pos:pos + 2] != b"\x0b\x77":
        return None
    fscod, code = data[pos + 4] >> 6, data[pos + 4] & 0x3F
    if fscod == 3 or code >= 38:
        return None
    kbps = AC3_KBPS[code // 2]
    words = kbps * 2 if fscod == 0 else kbps * 3 if fscod == 2 else kbps * 1000 * 1536 // (44100 * 16) + (code & 1)
    return words * 2, (fscod,)


def whole_frames(data, frame):
    """The count of whole frames that follow each other from the first byte on, all of
    one kind; None when the first bytes are no frame or the chain breaks before the
    last (cut) frame."""
    pos, count, kind = 0, 0, None
    while pos < len(data):
        found = frame(data, pos)
        if found is None or (kind is not None and found[1] != kind):
            return None if pos + 5 < len(data) else count
        kind = found[1]
        if pos + found[0] > len(data):
            return count
        pos, count = pos + found[0], count + 1
    return count


# ---- the recipes ----

def audio_outputs(case, work):
    """The options and the output file of each audio track the case writes."""
    tracks = [(case.audio, work / f"audio{case.audio_suffix}")]
    if case.second_audio:
        tracks.append((case.second_audio, work / f"audio1{case.audio_suffix}"))
    return tracks


def extraction_options(case, work):
    options = ["--keep-sync"] if case.keep_sync else []
    for selection, path in audio_outputs(case, work):
        options += [*selection, "-o", str(path)]
    return [*options, "-v", "0", "-o", str(work / "video.m2v")]


def check_extraction_end(errors, case):
    """Standard error at the end: the normal end of the input, after the lines of the
    changes --keep-sync made."""
    lines = errors.decode().splitlines(keepends=True)
    kept = [line for line in lines if not (case.keep_sync and line.startswith("Sync: "))]
    if "".join(kept).encode() != END_OF_INPUT:
        raise AssertionError(f"psinspect: {errors.decode()}")


def remux_with_files(case, data, work):
    # -m measures audio 0 unless -a or -p names another stream.
    keep = ["--keep-sync"] if case.keep_sync else []
    offset = rs.psinspect(["-m", *keep, *([] if case.audio == ["-a", "0"] else case.audio)], None, data)
    extracted = rs.psinspect(["-s", *extraction_options(case, work)], None, data)
    check_extraction_end(extracted.stderr, case)
    return offset.stdout.decode().strip(), None


def remux_through_fifos(case, data, work):
    ticks = work / "offset"
    for fifo in [path for _, path in audio_outputs(case, work)] + [work / "video.m2v", ticks]:
        os.mkfifo(fifo)
    with open(work / "input.mpg", "wb") as source:
        source.write(data)
    with open(work / "input.mpg", "rb") as stdin:
        feeder = subprocess.Popen([rs.PSINSPECT, "-m", "-s", *extraction_options(case, work)], stdin=stdin,
                                  stdout=os.open(ticks, os.O_RDWR), stderr=subprocess.PIPE)
    with open(ticks, "rb") as reader:
        offset = reader.readline().decode().strip()
    return offset, feeder


def remux(case, data, work):
    out = work / "remuxed.mpg"
    if case.fifo:
        offset, feeder = remux_through_fifos(case, data, work)
    else:
        offset, feeder = remux_with_files(case, data, work)
    if not offset:
        raise AssertionError("psinspect -m printed no offset")
    mux = run(["mplex", "-v", "0", "-f", case.mplex_format, *case.mplex_extra, "-O", f"{offset}mpt", "-o", str(out),
               str(work / "video.m2v"), *[str(path) for _, path in audio_outputs(case, work)]])
    if feeder is not None:
        _, errors = feeder.communicate(timeout=TIMEOUT)
        check_extraction_end(errors, case)
    if mux.returncode != 0 or not out.exists():
        raise AssertionError(f"mplex failed: {mux.stderr.decode()[-2000:]}")
    if case.keep_sync and abs(int(offset)) >= case.tolerance * 90000:
        raise AssertionError(f"-m under --keep-sync printed {offset}: more than one frame")
    return out, offset


class SyncTest(unittest.TestCase):
    """One test per case, made from the table above."""

    maxDiff = None
    source_delays = {}

    @classmethod
    def source_delay(cls, name):
        """The source's own sync: the delay from bright picture to beep, which the
        encoders make the same at every marker."""
        if name not in cls.source_delays:
            found = [d for _, d in delays(FIXTURES / name)]
            assert len(found) >= 4 and max(found) - min(found) < 0.008, f"markers of {name}: {found}"
            cls.source_delays[name] = sorted(found)[len(found) // 2]
        return cls.source_delays[name]

    def check_case(self, case):
        expected = self.source_delay(case.source)
        with tempfile.TemporaryDirectory() as scratch:
            data = case.make()
            out, offset = remux(case, data, Path(scratch))
            tracks = [delays(out, track)[case.skip_markers:] for track in range(len(audio_outputs(case, Path())))]
            if case.twin:
                self.check_as_twin(case, data, offset, Path(scratch))
        for track, found in enumerate(tracks):
            # A track that starts late has no beep for the markers before it.
            found = [(t, d) for t, d in found if d != float("inf")] if track > 0 else found
            self.assertGreaterEqual(len(found), 2, f"too few markers in the remux, track {track}")
            late = [(round(t, 3), round(d - expected, 3)) for t, d in found if abs(d - expected) > case.tolerance]
            self.assertEqual(late, [], f"track {track}: markers (time, error in s) beyond {case.tolerance:.3f} s")

    def check_as_twin(self, case, data, offset, work):
        """What psinspect makes of a stream whose stamps alone were altered is what it
        makes of the stream before: the offset, every output byte for byte, the
        durations, segments and faults of the summary; but for one outlier where the
        case flipped a bit, at the packet of that stamp and off by the flip."""
        twin = case.twin()
        outputs = []
        for name, stream in (("altered", data), ("twin", twin)):
            (work / name).mkdir()
            outputs.append((remux_with_files(case, stream, work / name)[0],
                            [path.read_bytes() for _, path in audio_outputs(case, work / name)],
                            (work / name / "video.m2v").read_bytes()))
        self.assertEqual(outputs[0][0], offset, "-m alone and in the recipe")
        self.assertEqual(outputs[0][0], outputs[1][0], "-m")
        self.assertTrue(outputs[0][1] == outputs[1][1], "the audio outputs differ")
        self.assertTrue(outputs[0][2] == outputs[1][2], "the video outputs differ")
        expected = summary_figures(rs.psinspect(["--summary"], None, twin).stdout)
        if case.outlier:
            altered = [(a.offset, pts_step(a.pts, b.pts)) for a, b in zip(walk(data), walk(twin)) if a.pts != b.pts]
            self.assertEqual(len(altered), 1)
            (at, step), = altered
            figures = expected[case.outlier]
            self.assertIn("faults: 0 outliers, 0 gaps, 0 backward steps", figures)
            place = figures.index("faults: 0 outliers, 0 gaps, 0 backward steps")
            figures[place:place + 1] = ["faults: 1 outlier, 0 gaps, 0 backward steps",
                                        f"outlier at byte {at}: {step} ticks ({step / PTS_HZ:.6f} s) off"]
        self.assertEqual(summary_figures(rs.psinspect(["--summary"], None, data).stdout), expected)


def pts_step(to, start):
    """90 kHz ticks from one stamp to another, the shorter way round the wrap."""
    return (to - start + PTS_WRAP // 2) % PTS_WRAP - PTS_WRAP // 2


# The summary's lines that a stream's stamps decide and that a wrap of its clock or
# one corrupt stamp leaves as they are (its packets' own steps are not among them: a
# corrupt PTS is a jump between packets).
SUMMARY_FIGURES = ("scr jumps:", "overall duration:", "duration:", "audio frames:", "pictures:", "segments:",
                   "faults:", "outlier at", "gap at", "back at", "untimed units:", "mplex offset:")


def summary_figures(text):
    """Those lines of a summary, by section (the pack layer, each stream)."""
    sections = {}
    for line in text.decode().splitlines():
        if not line.startswith(" "):
            section = sections.setdefault(line, [])
        elif line.strip().startswith(SUMMARY_FIGURES):
            section.append(line.strip())
    return sections


def add_case(case):
    def test(self):
        self.check_case(case)
    test.__doc__ = f"{case.name}: {case.source}" + (f" (needs {case.pending})" if case.pending else "")
    setattr(SyncTest, f"test_{case.name}", unittest.expectedFailure(test) if case.pending else test)


for each in CASES:
    add_case(each)


class EveryCutPointTest(unittest.TestCase):
    """-s on a stream cut at the pack of every audio packet: the audio output begins
    with a frame a decoder takes, whatever lies at the start of the packet's payload,
    and mplex takes it with every whole frame."""

    def check_cuts(self, name, audio, suffix, frame, codec):
        data = fixture(name)
        # Cut points far enough from the end that video follows each of them.
        packs = sorted({p.pack for p in walk(data) if p.stream_id in (0xC0, 0xBD) and 0 < p.pack < len(data) * 0.9})
        refused = []
        with tempfile.TemporaryDirectory() as scratch:
            work = Path(scratch)
            out, video, remuxed = work / f"audio{suffix}", work / "video.m2v", work / "remuxed.mpg"
            for pack in packs:
                segment = data[pack:]
                done = rs.psinspect(["-s", *audio, "-o", str(out), "-v", "0", "-o", str(video)], None, segment)
                self.assertEqual(done.stderr, END_OF_INPUT)
                written = out.read_bytes()
                frames = whole_frames(written, frame)
                if frames is None or frames == 0:
                    refused.append((pack, written[:4].hex()))
                    continue
                mux = run(["mplex", "-v", "0", "-f", "8", "-o", str(remuxed), str(video), str(out)])
                if mux.returncode != 0:
                    refused.append((pack, written[:4].hex(), mux.stderr.decode()[-200:]))
                    continue
                kept = ffprobe_json(remuxed, "stream=nb_read_packets", ["-count_packets", "-select_streams", codec])
                counts = [int(s["nb_read_packets"]) for s in kept["streams"]]
                if counts != [frames]:
                    refused.append((pack, written[:4].hex(), counts, frames))
        self.assertGreater(len(packs), 50)
        self.assertEqual(refused, [], "cut points whose audio output does not begin with a frame, or loses frames")

    def test_mpeg_audio_ffmpeg(self):
        self.check_cuts("ffmpeg_dvd_mp2.mpg", ["-a", "0"], ".mp2", mpeg_audio_frame, "a")

    def test_mpeg_audio_mplex(self):
        self.check_cuts("mplex_dvd_mp2.mpg", ["-a", "0"], ".mp2", mpeg_audio_frame, "a")

    def test_ac3_ffmpeg(self):
        self.check_cuts("ffmpeg_vob_ac3.mpg", ["-p", "audio:0"], ".ac3", ac3_frame, "a")


def main():
    global FIXTURES
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rs.PSINSPECT = sys.argv[1]
    FIXTURES = rs.FIXTURES = Path(sys.argv[2]).resolve()
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)


if __name__ == "__main__":
    main()
