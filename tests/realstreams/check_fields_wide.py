#!/usr/bin/env python3
"""The summary's fields against ffprobe and mediainfo on some eighty streams, run by hand.

usage: check_fields_wide.py PSINSPECT WORK_DIR [-j JOBS] [-k NAME_PART] [-v]

Makes each stream of the table below in WORK_DIR (ffmpeg's dvd, vob, svcd, vcd and
mpeg muxers, mpeg2enc and mp2enc with mplex, GStreamer's mpegpsmux; a stream already
there is made again only when its command changed), reads it with psinspect --summary
--json, ffprobe and mediainfo, compares every field that psinspect and a reference
both report, and prints each disagreement and their count per field. It needs Debian's
ffmpeg, mjpegtools, mediainfo and, for the GStreamer streams, gstreamer1.0-tools and
gstreamer1.0-plugins-{base,good,bad,ugly}; the streams of a missing tool are skipped.

A disagreement that a reference is known to get wrong (the header bytes say otherwise,
as the notes in KNOWN_REFERENCE_FAULTS explain) is counted apart, so that what is left
is what needs a look. The exit status is 1 when anything is left.
"""

import argparse
import collections
import concurrent.futures
import json
import shutil
import subprocess
import sys
from fractions import Fraction
from pathlib import Path

SECONDS = 2
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact"]
TIMEOUT = 300


# ---------------------------------------------------------------------------------------
# The streams: each a name and the commands that make NAME.mpg in the work folder.

def lavfi_video(size, rate, seconds=SECONDS):
    return ["-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}:duration={seconds}"]


def lavfi_audio(sample_rate=48000, layout="stereo", seconds=SECONDS):
    return ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={sample_rate}:duration={seconds},"
            f"aformat=channel_layouts={layout}"]


def mpeg2(rate_bits="4M", gop=12, bframes=2, extra=()):
    return ["-c:v", "mpeg2video", "-b:v", rate_bits, "-maxrate", "8M", "-bufsize", "1835008", "-g", str(gop),
            "-bf", str(bframes), "-sc_threshold", "1000000000", *extra]


def mpeg1(rate_bits="1150k", gop=12, bframes=2, extra=()):
    return ["-c:v", "mpeg1video", "-b:v", rate_bits, "-g", str(gop), "-bf", str(bframes),
            "-sc_threshold", "1000000000", *extra]


INTERLACED_TOP = ["-flags", "+ildct+ilme", "-top", "1"]
INTERLACED_BOTTOM = ["-flags", "+ildct+ilme", "-top", "0"]


def ff(name, video_in, video_out, audio=(), muxer="vob", aspect=None, seconds=SECONDS):
    """An ffmpeg stream: one video input and output, audio given as (input, output) pairs."""
    inputs = list(video_in)
    outputs = ["-map", "0:v"]
    for number, (audio_in, _) in enumerate(audio, start=1):
        inputs += audio_in
        outputs += ["-map", f"{number}:a"]
    outputs += video_out
    if aspect:
        outputs += ["-aspect", aspect]
    for number, (_, audio_out) in enumerate(audio):
        outputs += [f"{option}:a:{number}" if option in ("-c", "-b", "-sample_fmt") else option for option in audio_out]
    return name, [FFMPEG + inputs + outputs + ["-t", str(seconds), "-f", muxer, f"{name}.mpg"]]


def ac3(rate="192k", layout="stereo", sample_rate=48000, extra=()):
    return lavfi_audio(sample_rate, layout), ["-c", "ac3", "-b", rate, *extra]


def mp2(rate="192k", layout="stereo", sample_rate=48000, codec="mp2"):
    return lavfi_audio(sample_rate, layout), ["-c", codec, "-b", rate]


def mp3(rate="128k", layout="stereo", sample_rate=48000):
    return lavfi_audio(sample_rate, layout), ["-c", "libmp3lame", "-b", rate]


def lpcm(sample_rate=48000, layout="stereo", bits=16):
    return lavfi_audio(sample_rate, layout), ["-c", "pcm_dvd", "-sample_fmt", "s16" if bits == 16 else "s32"]


def dts(rate="768k", layout="stereo", sample_rate=48000):
    return lavfi_audio(sample_rate, layout), ["-c", "dca", "-strict", "-2", "-b", rate]


def ffmpeg_streams():
    pal = lavfi_video("720x576", 25)
    ntsc = lavfi_video("720x480", "30000/1001")
    film = lavfi_video("720x480", "24000/1001")
    hd = lambda rate: lavfi_video("1920x1080", rate)  # noqa: E731
    return [
        # DVD-sized MPEG-2 in ffmpeg's vob and dvd muxers, every AC-3 layout.
        ff("vob_pal_tff_43_ac3_51", pal, mpeg2(extra=[*INTERLACED_TOP, "-flags", "+cgop"]), [ac3("448k", "5.1(side)")],
           aspect="4:3"),
        ff("vob_pal_bff_169_ac3_20", pal, mpeg2(extra=INTERLACED_BOTTOM), [ac3("192k")], aspect="16:9"),
        ff("vob_pal_prog_169_ac3_10", pal, mpeg2(), [ac3("96k", "mono")], aspect="16:9"),
        ff("vob_pal_square_ac3_30", pal, mpeg2(), [ac3("256k", "3.0")], aspect="5:4"),
        ff("vob_ntsc_tff_43_ac3_21", ntsc, mpeg2(gop=15, extra=INTERLACED_TOP), [ac3("256k", "3.0(back)")], aspect="4:3"),
        ff("vob_ntsc_bff_169_ac3_22", ntsc, mpeg2(gop=15, extra=INTERLACED_BOTTOM), [ac3("320k", "quad(side)")],
           aspect="16:9"),
        ff("vob_ntsc_prog_ac3_31", ntsc, mpeg2(gop=18, bframes=3), [ac3("384k", "4.0")], aspect="4:3"),
        ff("vob_ntsc_ac3_32", ntsc, mpeg2(gop=15), [ac3("448k", "5.0(side)")], aspect="16:9"),
        ff("vob_ntsc_ac3_201", ntsc, mpeg2(gop=15), [ac3("192k", "2.1")], aspect="16:9"),
        ff("vob_ntsc_ac3_51_dialnorm", ntsc, mpeg2(gop=15), [ac3("384k", "5.1(side)", extra=["-dialnorm", "-20"])],
           aspect="4:3"),
        ff("vob_pal_ac3_surround", pal, mpeg2(), [ac3("192k", extra=["-dsur_mode", "on", "-dialnorm", "-27"])],
           aspect="4:3"),
        ff("vob_pal_ac3_notsurround", pal, mpeg2(), [ac3("192k", extra=["-dsur_mode", "off", "-dialnorm", "-1"])],
           aspect="4:3"),
        ff("vob_pal_ac3_44k", pal, mpeg2(), [ac3("192k", sample_rate=44100)], aspect="4:3"),
        ff("vob_pal_ac3_32k", pal, mpeg2(), [ac3("128k", sample_rate=32000)], aspect="4:3"),
        ff("vob_film_prog_ac3", film, mpeg2(gop=12), [ac3("192k")], aspect="16:9"),
        ff("vob_24_prog_ac3", lavfi_video("720x480", 24), mpeg2(gop=12), [ac3("192k")], aspect="16:9"),
        ff("vob_30_prog_ac3", lavfi_video("720x480", 30), mpeg2(gop=15), [ac3("192k")], aspect="4:3"),
        ff("dvd_pal_ac3_mp2", pal, mpeg2(), [ac3("192k"), mp2("224k")], muxer="dvd", aspect="16:9"),
        ff("dvd_ntsc_mp2", ntsc, mpeg2(gop=15, extra=INTERLACED_TOP), [mp2("192k")], muxer="dvd", aspect="4:3"),
        ff("dvd_pal_704", lavfi_video("704x576", 25), mpeg2(), [ac3("192k")], muxer="dvd", aspect="4:3"),
        ff("vob_ntsc_704", lavfi_video("704x480", "30000/1001"), mpeg2(gop=15), [mp2("224k", "mono")], aspect="16:9"),
        ff("vob_pal_352", lavfi_video("352x288", 25), mpeg2("1500k"), [mp2("128k")], aspect="4:3"),
        ff("vob_ntsc_352", lavfi_video("352x240", "30000/1001"), mpeg2("1500k", gop=15), [mp2("128k")], aspect="4:3"),
        ff("vob_pal_352x576", lavfi_video("352x576", 25), mpeg2(), [ac3("192k")], aspect="16:9"),
        ff("vob_pal_221", pal, mpeg2(), [ac3("192k")], aspect="221:100"),
        # Profiles and levels: 4:2:2, high level and high 1440, fifty and sixty frames.
        ff("vob_pal_422", pal, mpeg2(extra=["-pix_fmt", "yuv422p"]), [ac3("192k")], aspect="4:3"),
        ff("vob_ntsc_422_tff", ntsc, mpeg2(gop=15, extra=["-pix_fmt", "yuv422p", *INTERLACED_TOP]), [ac3("192k")],
           aspect="4:3"),
        ff("vob_hd_25i", hd(25), mpeg2("12M", extra=[*INTERLACED_TOP, "-maxrate", "20M"]), [ac3("448k", "5.1")],
           aspect="16:9"),
        ff("vob_hd_2997i", hd("30000/1001"), mpeg2("12M", gop=15, extra=[*INTERLACED_TOP, "-maxrate", "20M"]),
           [ac3("384k")], aspect="16:9"),
        ff("vob_hd_23976p", hd("24000/1001"), mpeg2("10M", extra=["-maxrate", "20M"]), [ac3("192k")], aspect="16:9"),
        ff("vob_hd_24p_square", hd(24), mpeg2("10M", extra=["-maxrate", "20M"]), [mp2("256k")], aspect="16:9"),
        ff("vob_1440_25", lavfi_video("1440x1080", 25), mpeg2("10M", extra=["-maxrate", "20M"]), [ac3("192k")],
           aspect="16:9"),
        ff("vob_pal_50p", lavfi_video("720x576", 50), mpeg2("8M", gop=24), [ac3("192k")], aspect="16:9"),
        ff("vob_ntsc_5994p", lavfi_video("720x480", "60000/1001"), mpeg2("8M", gop=30), [ac3("192k")], aspect="16:9"),
        ff("vob_hd_5994p_720", lavfi_video("1280x720", "60000/1001"), mpeg2("12M", gop=30, extra=["-maxrate", "20M"]),
           [ac3("192k")], aspect="16:9"),
        # GOP structures.
        ff("vob_intra_only", pal, mpeg2("8M", gop=1, bframes=0), [ac3("192k")], aspect="4:3"),
        ff("vob_ip_only", pal, mpeg2(gop=12, bframes=0), [ac3("192k")], aspect="4:3"),
        ff("vob_closed_15", ntsc, mpeg2(gop=15, extra=["-flags", "+cgop"]), [ac3("192k")], aspect="4:3"),
        ff("vob_open_9_b1", pal, mpeg2(gop=9, bframes=1), [ac3("192k")], aspect="4:3"),
        ff("vob_open_30_b4", pal, mpeg2(gop=30, bframes=4), [ac3("192k")], aspect="4:3"),
        ff("vob_hard_telecine", lavfi_video("720x480", "24000/1001"),
           ["-vf", "telecine", *mpeg2(gop=15, extra=INTERLACED_TOP)], [ac3("192k")], aspect="4:3"),
        # LPCM and DTS.
        ff("vob_lpcm_48_16", pal, mpeg2(), [lpcm(48000, "stereo", 16)], aspect="4:3"),
        ff("vob_lpcm_48_24", pal, mpeg2(), [lpcm(48000, "stereo", 24)], aspect="4:3"),
        ff("vob_lpcm_96_16", ntsc, mpeg2(gop=15), [lpcm(96000, "stereo", 16)], aspect="16:9"),
        ff("vob_lpcm_96_24", ntsc, mpeg2(gop=15), [lpcm(96000, "stereo", 24)], aspect="16:9"),
        ff("vob_lpcm_mono", pal, mpeg2(), [lpcm(48000, "mono", 16)], aspect="4:3"),
        ff("vob_lpcm_51", pal, mpeg2(), [lpcm(48000, "5.1(side)", 16)], aspect="4:3"),
        ff("vob_dts_20", pal, mpeg2(), [dts("768k")], aspect="16:9"),
        ff("vob_dts_51", ntsc, mpeg2(gop=15), [dts("1536k", "5.1(side)")], aspect="16:9"),
        ff("vob_dts_10", pal, mpeg2(), [dts("384k", "mono")], aspect="4:3"),
        ff("vob_dts_50", pal, mpeg2(), [dts("1152k", "5.0(side)")], aspect="4:3"),
        ff("vob_dts_44k", pal, mpeg2(), [dts("768k", sample_rate=44100)], aspect="4:3"),
        ff("vob_dts_ac3_lpcm", pal, mpeg2(), [dts("768k"), ac3("192k"), lpcm(48000, "stereo", 16)], aspect="4:3"),
        # MPEG audio in every version ffmpeg writes.
        ff("vob_mp2_44k_mono", pal, mpeg2(), [mp2("96k", "mono", 44100)], aspect="4:3"),
        ff("vob_mp2_32k", pal, mpeg2(), [mp2("192k", "stereo", 32000)], aspect="4:3"),
        ff("vob_mp2_24k_lsf", pal, mpeg2(), [mp2("64k", "stereo", 24000)], aspect="4:3"),
        ff("vob_mp2_16k_lsf", pal, mpeg2(), [mp2("32k", "mono", 16000)], aspect="4:3"),
        ff("vob_mp2_fixed_384", pal, mpeg2(), [mp2("384k", "stereo", 48000, "mp2fixed")], aspect="4:3"),
        ff("vob_mp3_48k", pal, mpeg2(), [mp3("128k")], aspect="4:3"),
        ff("vob_mp3_44k_mono", pal, mpeg2(), [mp3("64k", "mono", 44100)], aspect="4:3"),
        ff("vob_mp3_22k_lsf", pal, mpeg2(), [mp3("64k", "stereo", 22050)], aspect="4:3"),
        ff("vob_two_mp2", pal, mpeg2(), [mp2("192k"), mp2("96k", "mono")], aspect="4:3"),
        # SVCD, VCD and the MPEG-1 system stream.
        ff("svcd_pal", lavfi_video("480x576", 25), mpeg2("2M", extra=["-maxrate", "2520k", "-bufsize", "1835008"]),
           [mp2("224k", "stereo", 44100)], muxer="svcd", aspect="4:3"),
        ff("svcd_ntsc_tff", lavfi_video("480x480", "30000/1001"),
           mpeg2("2M", gop=15, extra=[*INTERLACED_TOP, "-maxrate", "2520k", "-bufsize", "1835008"]),
           [mp2("224k", "stereo", 44100)], muxer="svcd", aspect="16:9"),
        ff("vcd_pal", lavfi_video("352x288", 25), mpeg1(), [mp2("224k", "stereo", 44100)], muxer="vcd"),
        ff("vcd_ntsc", lavfi_video("352x240", "30000/1001"), mpeg1(gop=18), [mp2("224k", "stereo", 44100)],
           muxer="vcd"),
        ff("vcd_film", lavfi_video("352x240", "24000/1001"), mpeg1(), [mp2("224k", "stereo", 44100)], muxer="vcd"),
        ff("mpeg1_pal_43", lavfi_video("704x576", 25), mpeg1("3M"), [mp2("192k")], muxer="mpeg", aspect="4:3"),
        ff("mpeg1_ntsc_169", lavfi_video("720x480", "30000/1001"), mpeg1("3M", gop=15), [mp2("192k")], muxer="mpeg",
           aspect="16:9"),
        ff("mpeg1_square_640", lavfi_video("640x480", 30), mpeg1("2M", gop=15), [mp3("128k")], muxer="mpeg"),
        ff("mpeg1_24", lavfi_video("352x240", 24), mpeg1(), [mp2("128k", "mono")], muxer="mpeg"),
        ff("mpeg1_50", lavfi_video("352x288", 50), mpeg1("2M", gop=24), [mp2("128k")], muxer="mpeg"),
        ff("mpeg1_5994", lavfi_video("352x240", "60000/1001"), mpeg1("2M", gop=30), [mp2("128k")], muxer="mpeg"),
        ff("mpeg1_intra_ac3", lavfi_video("352x288", 25), mpeg1("3M", gop=1, bframes=0), [ac3("192k")], muxer="mpeg"),
        ff("mpeg_sys_mpeg2_video", pal, mpeg2(extra=INTERLACED_TOP), [mp2("192k")], muxer="mpeg", aspect="4:3"),
    ]


def y4m(name, size, rate, extra=()):
    return FFMPEG + lavfi_video(size, rate) + ["-pix_fmt", "yuv420p", *extra, "-f", "yuv4mpegpipe", f"{name}.y4m"]


def wav(name, sample_rate=48000, layout="stereo"):
    return FFMPEG + lavfi_audio(sample_rate, layout) + ["-c:a", "pcm_s16le", "-f", "wav", f"{name}.wav"]


def mplex_streams():
    """mpeg2enc and mp2enc into mplex, with AC-3, DTS and LPCM from ffmpeg."""
    def encode(name, size, rate, options, frame_rate_code=None, ext="m2v"):
        rate_option = ["-F", str(frame_rate_code)] if frame_rate_code else []
        return [y4m(name, size, rate),
                ["sh", "-c", f"mpeg2enc -v 0 {' '.join(rate_option + options)} -o {name}.{ext} < {name}.y4m"]]

    def audio(name, options, sample_rate=48000, layout="stereo"):
        return [wav(name, sample_rate, layout), ["sh", "-c", f"mp2enc -v 0 {options} -o {name}.mp2 < {name}.wav"]]

    def mux(name, video, audios, fmt=8, extra=""):
        return ["sh", "-c", f"mplex -v 0 -f {fmt} {extra} -o {name}.mpg {video} {' '.join(audios)}"]

    def raw(name, codec_args, ext, sample_rate=48000, layout="stereo"):
        return FFMPEG + lavfi_audio(sample_rate, layout) + [*codec_args, f"{name}.{ext}"]

    made = []
    made.append(("mplex_film_pulldown", encode("film", "720x480", "24000/1001", ["-f", "8", "-p", "-b", "6000"], 1)
                 + audio("film_a", "-m -b 96") + [mux("mplex_film_pulldown", "film.m2v", ["film_a.mp2"])]))
    made.append(("mplex_film_pulldown_169", encode("film169", "720x480", "24000/1001",
                                                   ["-f", "8", "-p", "-a", "3", "-b", "6000"], 1)
                 + [raw("film169_a", ["-c:a", "ac3", "-b:a", "256k"], "ac3", layout="3.0(back)")]
                 + [mux("mplex_film_pulldown_169", "film169.m2v", ["film169_a.ac3"])]))
    made.append(("mplex_film_pulldown_bff", encode("filmb", "720x480", "24000/1001",
                                                   ["-f", "8", "-p", "-z", "b", "-b", "6000"], 1)
                 + audio("filmb_a", "-b 224") + [mux("mplex_film_pulldown_bff", "filmb.m2v", ["filmb_a.mp2"])]))
    made.append(("mplex_pal_interlaced", encode("pali", "720x576", 25, ["-f", "8", "-I", "1", "-a", "2", "-b", "6000"])
                 + audio("pali_a", "-b 192 -e") + [mux("mplex_pal_interlaced", "pali.m2v", ["pali_a.mp2"])]))
    made.append(("mplex_pal_bff_closed", encode("palb", "720x576", 25,
                                                ["-f", "8", "-I", "1", "-z", "b", "-c", "-g", "6", "-G", "15", "-a", "3"])
                 + [raw("palb_a", ["-c:a", "ac3", "-b:a", "448k"], "ac3", layout="5.1(side)")]
                 + [mux("mplex_pal_bff_closed", "palb.m2v", ["palb_a.ac3"])]))
    made.append(("mplex_ntsc_lpcm", encode("ntscl", "720x480", "30000/1001", ["-f", "8", "-I", "1", "-b", "5000"])
                 + [raw("ntscl_a", ["-c:a", "pcm_s16be", "-f", "s16be"], "lpcm")]
                 + [mux("mplex_ntsc_lpcm", "ntscl.m2v", ["ntscl_a.lpcm"], extra="-L 48000:2:16")]))
    made.append(("mplex_dts", encode("dtsv", "720x576", 25, ["-f", "8", "-a", "3", "-b", "6000"])
                 + [raw("dtsv_a", ["-c:a", "dca", "-strict", "-2", "-b:a", "768k", "-f", "dts"], "dts")]
                 + [mux("mplex_dts", "dtsv.m2v", ["dtsv_a.dts"])]))
    made.append(("mplex_layer1", encode("l1", "720x576", 25, ["-f", "8", "-b", "6000"])
                 + audio("l1_a", "-l 1 -b 384") + [mux("mplex_layer1", "l1.m2v", ["l1_a.mp2"])]))
    made.append(("mplex_layer1_crc_mono", encode("l1m", "352x288", 25, ["-f", "3", "-b", "1500"])
                 + audio("l1m_a", "-l 1 -m -e -b 192") + [mux("mplex_layer1_crc_mono", "l1m.m2v", ["l1m_a.mp2"], 3)]))
    made.append(("mplex_svcd", encode("svcd", "480x576", 25, ["-f", "4", "-a", "2"])
                 + audio("svcd_a", "-V -b 224") + [mux("mplex_svcd", "svcd.m2v", ["svcd_a.mp2"], 4)]))
    made.append(("mplex_svcd_pulldown", encode("svcdp", "480x480", "24000/1001", ["-f", "5", "-p", "-a", "3", "-b", "2500"], 1)
                 + audio("svcdp_a", "-V -b 224") + [mux("mplex_svcd_pulldown", "svcdp.m2v", ["svcdp_a.mp2"], 4)]))
    made.append(("mplex_vcd", encode("vcd", "352x288", 25, ["-f", "1"], ext="m1v")
                 + audio("vcd_a", "-V -b 224") + [mux("mplex_vcd", "vcd.m1v", ["vcd_a.mp2"], 1)]))
    made.append(("mplex_mpeg1_generic", encode("m1g", "352x240", "30000/1001", ["-f", "0", "-b", "1500", "-a", "1"])
                 + audio("m1g_a", "-b 128 -r 32000", 32000)
                 + [mux("mplex_mpeg1_generic", "m1g.m2v", ["m1g_a.mp2"], 0)]))
    made.append(("mplex_hd", encode("hd", "1920x1080", 25, ["-f", "3", "--no-constraints", "-b", "15000", "-V", "600", "-a", "3"])
                 + audio("hd_a", "-b 384") + [mux("mplex_hd", "hd.m2v", ["hd_a.mp2"], 3)]))
    made.append(("mplex_two_audio", encode("two", "720x576", 25, ["-f", "8", "-b", "6000"])
                 + audio("two_a", "-b 224") + [raw("two_b", ["-c:a", "ac3", "-b:a", "192k"], "ac3")]
                 + [mux("mplex_two_audio", "two.m2v", ["two_a.mp2", "two_b.ac3"])]))
    return made


def gst_streams():
    """GStreamer's encoders (mpeg2enc, twolame, lame, libav) into its mpegpsmux."""
    def video(width, height, rate, encoder):
        pictures = int(SECONDS * Fraction(rate))
        return ["videotestsrc", f"num-buffers={pictures}", "!",
                f"video/x-raw,format=I420,width={width},height={height},framerate={rate}", "!", *encoder, "!",
                "mpegvideoparse", "!", "mux."]

    def audio(encoder, sample_rate=48000, channels=2, parser="mpegaudioparse"):
        buffers = SECONDS * sample_rate // 1024
        return ["audiotestsrc", f"num-buffers={buffers}", "samplesperbuffer=1024", "!",
                f"audio/x-raw,rate={sample_rate},channels={channels}", "!", "audioconvert", "!", *encoder, "!", parser,
                "!", "mux."]

    def gst(name, *chains):
        line = ["gst-launch-1.0", "-q", "mpegpsmux", "name=mux", "!", "filesink", f"location={name}.mpg"]
        for chain in chains:
            line += chain
        return name, [line]

    twolame = lambda *props: ["twolamemp2enc", *props]  # noqa: E731
    return [
        gst("gst_dvd_pulldown", video(720, 480, "24000/1001", ["mpeg2enc", "format=8", "pulldown-3-2=true",
                                                              "bitrate=6000"]),
            audio(twolame("bitrate=192"))),
        gst("gst_pal_interlaced_flags",
            video(720, 576, "25/1", ["mpeg2enc", "format=8", "interlace-mode=1", "aspect=3", "bitrate=6000"]),
            audio(twolame("bitrate=192", "error-protection=true", "copyright=true", "original=false", "emphasis=1"))),
        gst("gst_twolame_ccitt_mono", video(720, 576, "25/1", ["mpeg2enc", "format=8", "aspect=2", "bitrate=5000"]),
            audio(twolame("bitrate=96", "mode=mono", "emphasis=3", "original=true"), channels=1)),
        gst("gst_twolame_dual", video(720, 576, "25/1", ["mpeg2enc", "format=8", "aspect=3", "bitrate=5000"]),
            audio(twolame("bitrate=192", "mode=dual"))),
        gst("gst_mpeg1_mp3", video(352, 288, "25/1", ["mpeg2enc", "format=1"]),
            audio(["lamemp3enc", "target=bitrate", "bitrate=128", "cbr=true"], 44100)),
        gst("gst_ntsc_libav_mp2", video(720, 480, "30000/1001", ["mpeg2enc", "format=3", "bitrate=4000", "aspect=3"]),
            audio(["avenc_mp2", "bitrate=224000"])),
        # Video from a raw elementary stream has no time stamps, and mpegpsmux writes its
        # packets without a PTS: the summary has no timeline for it.
        ("gst_untimed_video",
         [FFMPEG + lavfi_video("720x576", 25) + [*mpeg2(), "-f", "mpeg2video", "gun.m2v"],
          ["gst-launch-1.0", "-q", "mpegpsmux", "name=mux", "!", "filesink", "location=gst_untimed_video.mpg",
           "filesrc", "location=gun.m2v", "!", "mpegvideoparse", "!", "mux.", *audio(twolame("bitrate=128"))]]),
    ]


# Field pictures are missing: ffmpeg encodes frame pictures only, and mpeg2enc's field
# encoding (-I 2, GStreamer's interlace-mode=2) crashes on this machine's build.


def all_streams():
    return ffmpeg_streams() + mplex_streams() + gst_streams()


def tool_of(commands):
    first = {command[0] if command[0] != "sh" else command[2].split()[0] for command in commands}
    return first


def make(work, name, commands):
    """Makes NAME.mpg unless it is there from the same commands; returns an error text or None."""
    stamp = work / f"{name}.commands"
    wanted = json.dumps(commands)
    if (work / f"{name}.mpg").exists() and stamp.exists() and stamp.read_text() == wanted:
        return None
    for command in commands:
        done = subprocess.run(command, cwd=work, capture_output=True, timeout=TIMEOUT)
        if done.returncode != 0:
            return f"{' '.join(command)}: {done.stderr.decode(errors='replace')[-400:]}"
    stamp.write_text(wanted)
    for leftover in ("y4m", "wav", "ps"):
        for path in work.glob(f"*.{leftover}"):
            if any(f"{path.name}" in " ".join(c) for c in commands):
                path.unlink()
    return None


# ---------------------------------------------------------------------------------------
# Reading the reports.

def run_json(args):
    done = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]}: {done.stderr.decode(errors='replace')}")
    return json.loads(done.stdout)


def ffprobe_of(path):
    streams = run_json(["ffprobe", "-v", "error", "-count_frames", "-count_packets", "-show_streams", "-show_format",
                        "-of", "json", str(path)])
    frames = run_json(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "frame=pict_type,interlaced_frame,top_field_first,repeat_pict", "-of", "json", str(path)])
    streams["video_frames"] = frames.get("frames", [])
    packets = run_json(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,duration", "-of", "json",
                        str(path)])
    spans = {}
    for packet in packets.get("packets", []):
        spans.setdefault(packet["stream_index"], []).append((packet.get("pts"), packet.get("duration")))
    for stream in streams["streams"]:
        timed = [(int(pts), int(duration)) for pts, duration in spans.get(stream["index"], [])
                 if pts is not None and duration is not None]
        if timed and len(timed) == len(spans[stream["index"]]):
            stream["packet_span"] = (max(p + d for p, d in timed) - min(p for p, _ in timed)) / 90000
    return streams


def mediainfo_of(path):
    return run_json(["mediainfo", "--Output=JSON", "--Full", str(path)])["media"]["track"]


# ---------------------------------------------------------------------------------------
# The comparison: psinspect's value of a field beside each reference's.

def period_of(stream):
    """The ticks of one picture at the sequence header's frame rate."""
    return 90000 / float(frame_rate_of(stream["codec"]["frame_rate"]))


def ends_at_last_pts(ours, theirs, stream, unit):
    """Whether a reference's picture count or duration (in ticks a unit) stops one
    picture after the largest PES PTS of the stream, short of psinspect's."""
    if stream.get("kind") != "video" or stream.get("last_pts") is None or stream["first_pts"] is None:
        return False
    period = period_of(stream)
    pictures = round((stream["last_pts"] - stream["first_pts"]) / period) + 1
    return theirs < ours and abs(theirs * unit - pictures * period) <= period / 2


def codec_is(stream, kind, **fields):
    codec = stream.get("codec") or {}
    return codec.get("type") == kind and all(codec.get(k) == v for k, v in fields.items())


# Disagreements whose reason is known: the header bytes say what psinspect reports, and
# the reference reads them otherwise. Each is (reference, field, a test over (psinspect's
# value, the reference's, psinspect's stream object), the reason).
KNOWN_REFERENCE_FAULTS = [
    ("mediainfo", "pictures", lambda ours, theirs, s: theirs < ours == s.get("decoded"),
     "mediainfo's count stops short of the last pictures: it counts up to the largest PES PTS (and one), "
     "and the pictures after it begin in packets without a PTS of their own (a PES PTS belongs to the first "
     "picture that starts in the packet), their temporal_reference placing them later; ffprobe decodes as "
     "many pictures as psinspect counts picture headers"),
    ("mediainfo", "video duration", lambda ours, theirs, s: s.get("mediainfo_pictures") is not None
     and s["mediainfo_pictures"] < s.get("decoded", 0)
     and abs(theirs * 90000 - s["mediainfo_pictures"] * period_of(s)) <= period_of(s) / 2,
     "mediainfo's video duration is its picture count at the frame rate, and the count is short (see pictures)"),
    ("mediainfo", "video duration", lambda ours, theirs, s: (s.get("video") or {}).get("pulldown")
     and abs(theirs * 90000 + 1501.5 - ours * 90000) < 200,
     "3:2 pulldown: 48 pictures, 24 with repeat_first_field, are 120 fields of 1501.5 ticks (2.002 s); "
     "mediainfo gives one field less (psinspect presents each picture at its temporal_reference times the "
     "mean frame period, a few ticks over the sum of the fields)"),
    ("mediainfo", "overall duration", lambda ours, theirs, s: theirs < ours and any(
        abs(x["duration_seconds"] - theirs) < 0.002 for x in s.get("streams", []) if x.get("duration_seconds")),
     "mediainfo's overall duration is its longest track's; its own duration of the stream shown longest is "
     "short (video: see video duration; LPCM: see audio duration), so another track's stands"),
    ("mediainfo", "audio duration", lambda ours, theirs, s: codec_is(s, "lpcm") and theirs < ours,
     "mediainfo's LPCM duration is its stream size over the byte rate (its size is short of the payload by "
     "a few hundred bytes); ffmpeg's LPCM stamps step over one packet's time after the second packet, a gap "
     "that psinspect keeps in the stream's time and reports (faults: 1 gap), as ffprobe's packet times do"),
    ("mediainfo", "pictures", lambda ours, theirs, s: (s.get("timeline") or {}).get("faults", {}).get("outliers"),
     "the stream's PTS contradict its pictures' order (mpegpsmux stamps each B-picture stream's pictures with "
     "their decode times as PTS): psinspect counts the stamps as outliers and times the pictures by their "
     "temporal_reference; mediainfo's count comes from the stamps; ffprobe decodes as many as psinspect counts"),
    ("mediainfo", "video duration", lambda ours, theirs, s: (s.get("timeline") or {}).get("faults", {}).get("outliers"),
     "as for the pictures: the stamps contradict the pictures' order"),
    ("ffprobe", "video duration", lambda ours, theirs, s: ends_at_last_pts(ours, theirs, s, 90000),
     "ffprobe's stream duration is its largest PES PTS less the first, and one picture; the pictures after "
     "that PTS carry none"),
    ("mediainfo", "audio frames",
     lambda ours, theirs, s: codec_is(s, "ac3") and s["codec"]["sample_rate"] != 48000
     and theirs == round(s["duration_seconds"] * 31.25),
     "mediainfo counts AC-3 frames at 31.25 a second, the rate at 48 kHz, whatever fscod says; at 32 kHz "
     "(fscod 10, frmsizecod 16: frames of 768 bytes) the payload is 42 frames in 2.016 s, as ffprobe counts "
     "too, where mediainfo's own SamplingCount (64512 = 42 x 1536) agrees"),
    ("mediainfo", "sample rate", lambda ours, theirs, s: codec_is(s, "lpcm", sample_rate=96000) and theirs == 32000,
     "the LPCM header's byte after the frame number, 0x91 in vob_lpcm_96_24 (quantization_word_length 10: "
     "24 bits, sampling_frequency 01: 96 kHz, channels less one 001), gives 96 kHz; mediainfo reads 01 as "
     "32 kHz (ffprobe: 96000)"),
    ("mediainfo", "audio bit rate",
     lambda ours, theirs, s: codec_is(s, "lpcm") and (s["codec"]["sample_rate"] == 96000
                                                       or s["codec"]["bits_per_sample"] != 16),
     "mediainfo's LPCM bit rate is rate x channels x 16 bits at its own sample rate (32 kHz for 96): a "
     "24-bit stream holds 3 bytes a sample (vob_lpcm_48_24: 576000 payload bytes in 2.003 s, 2304000 bit/s, "
     "as ffprobe says)"),
    ("mediainfo", "payload bytes",
     lambda ours, theirs, s: codec_is(s, "lpcm") and (s["codec"]["sample_rate"] == 96000
                                                       or s["codec"]["bits_per_sample"] != 16),
     "mediainfo's LPCM stream size is its bit rate over the duration (see the bit rate), not the bytes the "
     "packets carry after their 7-byte substream headers"),
    ("mediainfo", "display aspect",
     lambda ours, theirs, s: codec_is(s, "mpeg1_video", aspect_ratio_code=8)
     and abs(theirs - s["codec"]["width"] / s["codec"]["height"] / 0.9375) < 0.002,
     "MPEG-1's pel_aspect_ratio code 8 is 0.9157 (625-line 4:3); mediainfo takes 0.9375"),
    ("mediainfo", "frame rate", lambda ours, theirs, s: (s.get("video") or {}).get("pulldown") and abs(theirs - 23.976) < 0.001,
     "the sequence header's frame_rate_code is 4 (29.97 frames/s) and repeat_first_field on every other "
     "picture shows 23.976 pictures a second as 29.97 frames; mediainfo names the film rate, not the code"),
    ("ffprobe", "frame rate", lambda ours, theirs, s: (s.get("video") or {}).get("pulldown")
     and theirs in (Fraction(60000, 1001), Fraction(24000, 1001)),
     "frame_rate_code 4 (30000/1001) with 3:2 pulldown; ffprobe's r_frame_rate is the field rate that the "
     "repeated fields suggest (60000/1001) or the film rate, not the code"),
    ("mediainfo", "audio bit rate", lambda ours, theirs, s: codec_is(s, "dts") and s["codec"]["sample_rate"] != 48000
     and abs(theirs - ours) <= 0.002 * ours,
     "the DTS RATE code gives 768 kbit/s; mediainfo works the rate out of FSIZE (the frame's bytes) at "
     "44.1 kHz, which the encoder rounds to whole bytes"),
]

# What each encoder was told, where no reference reports the field (CRC, copyright,
# original and emphasis of MPEG audio, the layer, the surround mode and dialogue level
# of AC-3): the first audio stream's codec fields as the recipe set them.
RECIPES = {
    "gst_pal_interlaced_flags": {"crc": True, "copyright": True, "original": False, "emphasis": "50/15 us"},
    "gst_twolame_ccitt_mono": {"emphasis": "CCITT J.17", "original": True, "mode": "single channel", "crc": False},
    "gst_twolame_dual": {"mode": "dual channel", "copyright": False},
    "mplex_pal_interlaced": {"crc": True, "layer": 2},
    "mplex_layer1": {"layer": 1, "crc": False, "bit_rate": 384000},
    "mplex_layer1_crc_mono": {"layer": 1, "crc": True, "mode": "single channel", "bit_rate": 192000},
    "vob_pal_ac3_surround": {"surround_mode": "surround encoded", "dialogue_level": -27},
    "vob_pal_ac3_notsurround": {"surround_mode": "not surround encoded", "dialogue_level": -1},
    "vob_ntsc_ac3_51_dialnorm": {"dialogue_level": -20, "layout": "3/2.1"},
    "vob_ntsc_ac3_201": {"layout": "2/0.1"},
    "vob_ntsc_tff_43_ac3_21": {"layout": "2/1"},
}


class Comparison:
    def __init__(self):
        self.rows = []  # (stream, field, reference, psinspect, reference value, known reason)
        self.compared = collections.Counter()
        self.stream = {}  # psinspect's stream object of the checks that follow

    def check(self, stream, field, reference, ours, theirs, close=None, context=None):
        if theirs is None or ours is None:
            return
        self.compared[(field, reference)] += 1
        if close is not None:
            agree = abs(float(ours) - float(theirs)) <= close * max(abs(float(theirs)), 1e-9)
        else:
            agree = ours == theirs
        if agree:
            return
        reason = next((why for (who, what, test, why) in KNOWN_REFERENCE_FAULTS
                       if who == reference and what == field and test(ours, theirs, context or self.stream)), None)
        self.rows.append((stream, field, reference, ours, theirs, reason))


def number(text):
    if text is None:
        return None
    try:
        return float(text)
    except ValueError:
        return None


def integer(text):
    value = number(text)
    return None if value is None else int(round(value))


def tracks_of(info, kind):
    return [t for t in info if t["@type"] == kind]


def ffprobe_streams_of(probe, kind):
    return [s for s in probe["streams"] if s["codec_type"] == kind]


def ffprobe_id(stream):
    """ffprobe's id of a stream (0x1e0, 0x80, 0xa0) as (stream id, substream id)."""
    value = int(stream["id"], 16)
    if value >= 0x100:
        return value & 0xFF, None
    return 0xBD, value


def mediainfo_id(track):
    """mediainfo's ID of a track ("224", "189-128") as (stream id, substream id)."""
    parts = track.get("ID", "").split("-")
    if not parts[0]:
        return None
    stream = int(parts[0].split(" ")[0])
    return stream, (int(parts[1].split(" ")[0]) if len(parts) > 1 else None)


def our_id(stream):
    return stream["id"], stream["substream"]


PROFILES = {"Simple": "Simple", "Main": "Main", "High": "High", "4:2:2": "4:2:2", "SNR Scalable": "SNR",
            "Spatially Scalable": "Spatial"}
FFPROBE_LEVELS = {4: "High", 6: "High 1440", 8: "Main", 10: "Low"}
FFPROBE_422_LEVELS = {2: "High", 5: "Main"}
CHROMA_OF_PIXELS = {"yuv420p": "4:2:0", "yuv422p": "4:2:2", "yuv444p": "4:4:4"}
AC3_LAYOUTS = ["1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"]
AC3_FFPROBE_LAYOUTS = {"1+1": "stereo", "1/0": "mono", "2/0": "stereo", "3/0": "3.0", "2/1": "3.0(back)",
                       "3/1": "4.0", "2/2": "quad(side)", "3/2": "5.0(side)", "1/0.1": "2.1", "2/0.1": "2.1",
                       "3/0.1": "3.1", "2/1.1": "3.1(back)", "3/1.1": "4.1", "2/2.1": "quad(side)+LFE",
                       "3/2.1": "5.1(side)"}
MPEG_AUDIO_MODES = {"stereo": "Stereo", "joint stereo": "Joint stereo", "dual channel": "Dual mono", "single channel": None}
EMPHASIS = {"none": "none", "50/15 us": "50/15ms", "CCITT J.17": "CCITT"}


def frame_rate_of(text):
    num, den = text.split("/")
    return Fraction(int(num), int(den))


def pictures_of(stream):
    return sum(stream["timeline"]["pictures"].values()) if stream["timeline"] else None


def compare_video(cmp, name, ours, probe, info):
    codec = ours["codec"]
    fields = ours["video"]
    label = f"{name} {ours['name']}"
    ffv = next((s for s in ffprobe_streams_of(probe, "video") if ffprobe_id(s) == our_id(ours)), None)
    miv = next((t for t in tracks_of(info, "Video") if mediainfo_id(t) == our_id(ours)), None)
    mpeg2 = codec["type"] == "mpeg2_video"
    context = cmp.stream = ours
    if ffv:
        cmp.check(label, "width", "ffprobe", codec["width"], ffv.get("width"))
        cmp.check(label, "height", "ffprobe", codec["height"], ffv.get("height"))
        ratio = ffv.get("display_aspect_ratio")
        if ratio and ratio != "0:1":
            cmp.check(label, "display aspect", "ffprobe", round(fields["display_aspect_ratio_value"], 4),
                      round(float(frame_rate_of(ratio.replace(":", "/"))), 4), 0.0005, context=context)
        cmp.check(label, "frame rate", "ffprobe", frame_rate_of(codec["frame_rate"]), frame_rate_of(ffv["r_frame_rate"]),
                  context=context)
        side = (ffv.get("side_data_list") or [{}])[0]
        if mpeg2 or side.get("max_bitrate"):
            cmp.check(label, "video bit rate", "ffprobe", codec["bit_rate"], side.get("max_bitrate"), context=context)
        cmp.check(label, "vbv buffer size", "ffprobe", fields["vbv_buffer_size"], side.get("buffer_size"),
                  context=context)
        if mpeg2:
            profile, level = (fields["profile_and_level"] or "@").split("@")
            cmp.check(label, "profile", "ffprobe", profile, ffv.get("profile"))
            levels = FFPROBE_422_LEVELS if profile == "4:2:2" else FFPROBE_LEVELS
            cmp.check(label, "level", "ffprobe", level, levels.get(ffv.get("level"), ffv.get("level")))
        cmp.check(label, "chroma format", "ffprobe", fields["chroma_format"], CHROMA_OF_PIXELS.get(ffv.get("pix_fmt")))
        interlaced = fields["scan"].startswith("interlaced")
        order = ("tt" if fields["top_field_first"] else "bb") if interlaced else "progressive"
        cmp.check(label, "scan and field order", "ffprobe", order, ffv.get("field_order"), context=context)
        ours["decoded"] = integer(ffv.get("nb_read_frames"))
        cmp.check(label, "pictures", "ffprobe", pictures_of(ours), ours["decoded"])
        frames = probe["video_frames"] if ffv is ffprobe_streams_of(probe, "video")[0] else []
        if frames and ours["timeline"]:
            for kind in "IPB":
                cmp.check(label, f"{kind}-pictures", "ffprobe", ours["timeline"]["pictures"][kind],
                          sum(f.get("pict_type") == kind for f in frames))
            cmp.check(label, "repeat_first_field pictures", "ffprobe", fields["repeat_first_field_pictures"],
                      sum(int(f.get("repeat_pict", 0)) > 0 for f in frames), context=context)
            if mpeg2:
                cmp.check(label, "progressive frames", "ffprobe", fields["progressive_frames"],
                          sum(int(f.get("interlaced_frame", 0)) == 0 for f in frames), context=context)
            cmp.check(label, "gops (I-pictures)", "ffprobe", fields["gops"]["count"],
                      sum(f.get("pict_type") == "I" for f in frames), context=context)
        # Only where every packet has a PTS: ffprobe's stream duration otherwise ends at the
        # largest PES PTS it saw (plus a picture), and its packets without one have no time.
        cmp.check(label, "video duration", "ffprobe", ours["duration_seconds"], ffv.get("packet_span"), 0.005,
                  context=context)
    if miv:
        ours["mediainfo_pictures"] = integer(miv.get("FrameCount"))
        cmp.check(label, "width", "mediainfo", codec["width"], integer(miv.get("Width")))
        cmp.check(label, "height", "mediainfo", codec["height"], integer(miv.get("Height")))
        cmp.check(label, "display aspect", "mediainfo", round(fields["display_aspect_ratio_value"], 3),
                  number(miv.get("DisplayAspectRatio")), 0.002, context=context)
        rate = frame_rate_of(codec["frame_rate"])
        cmp.check(label, "frame rate", "mediainfo", round(float(rate), 3), number(miv.get("FrameRate")), 0.0005,
                  context=context)
        if miv.get("FrameRate_Original"):
            cmp.check(label, "frame rate", "mediainfo (original)", round(float(rate), 3),
                      number(miv.get("FrameRate_Original")), 0.0005, context=context)
        header_rate = miv.get("BitRate_Nominal") or miv.get("BitRate_Maximum")
        cmp.check(label, "video bit rate", "mediainfo", codec["bit_rate"], integer(header_rate), context=context)
        cmp.check(label, "vbv buffer size", "mediainfo", fields["vbv_buffer_size"],
                  8 * integer(miv["BufferSize"]) if miv.get("BufferSize") else None, context=context)
        if mpeg2:
            profile, level = (fields["profile_and_level"] or "@").split("@")
            cmp.check(label, "profile", "mediainfo", profile, miv.get("Format_Profile"))
            cmp.check(label, "level", "mediainfo", level, miv.get("Format_Level"))
        cmp.check(label, "chroma format", "mediainfo", fields["chroma_format"], miv.get("ChromaSubsampling"))
        interlaced = fields["scan"].startswith("interlaced")
        scan_type = miv.get("ScanType")
        cmp.check(label, "scan", "mediainfo", "Interlaced" if interlaced else "Progressive",
                  "Interlaced" if scan_type in ("Interlaced", "MBAFF") else scan_type, context=context)
        if interlaced and miv.get("ScanOrder") in ("TFF", "BFF"):
            cmp.check(label, "field order", "mediainfo", "TFF" if fields["top_field_first"] else "BFF",
                      miv.get("ScanOrder"), context=context)
        pulldown = (miv.get("ScanOrder") or "").endswith("Pulldown") or "Pulldown" in (miv.get("ScanType_Original") or "")
        cmp.check(label, "3:2 pulldown", "mediainfo", fields["pulldown"], pulldown, context=context)
        cmp.check(label, "pictures", "mediainfo", pictures_of(ours),
                  integer(miv.get("FrameCount")), context=context)
        gop = miv.get("Format_Settings_GOP", "")
        if gop.startswith("M="):
            parts = dict(p.strip().split("=") for p in gop.split(","))
            lengths = fields["gops"]["lengths"]
            usual = max(lengths, key=lambda k: (lengths[k], int(k)))
            cmp.check(label, "gop length (N)", "mediainfo", int(usual), int(parts["N"]), context=context)
        closed = miv.get("Gop_OpenClosed")
        if closed in ("Open", "Closed"):
            gops = fields["gops"]
            # mediainfo names the GOPs after the first: Closed when every one is.
            later_closed = gops["closed"] - (1 if gops["count"] else 0)
            ours_closed = "Closed" if later_closed >= gops["count"] - 1 else "Open"
            cmp.check(label, "gops closed", "mediainfo", ours_closed, closed, context=context)
        cmp.check(label, "video duration", "mediainfo", ours["duration_seconds"], number(miv.get("Duration")), 0.005,
                  context=context)
        # mediainfo's StreamSize of a program stream's track spreads the packet overhead
        # over the tracks (it is off by -2 % to +100 %): no count of payload bytes.


def audio_format_of(codec):
    kind = codec["type"]
    if kind == "mpeg_audio":
        return {1: "mp1", 2: "mp2", 3: "mp3"}[codec["layer"]]
    return {"ac3": "ac3", "dts": "dts", "lpcm": "pcm_dvd"}.get(kind, kind)


MEDIAINFO_FORMATS = {"MPEG Audio": None, "AC-3": "ac3", "DTS": "dts", "PCM": "pcm_dvd"}


def compare_audio(cmp, name, ours, probe, info):
    codec = ours["codec"]
    label = f"{name} {ours['name']}"
    context = cmp.stream = ours
    ffa = next((s for s in ffprobe_streams_of(probe, "audio") if ffprobe_id(s) == our_id(ours)), None)
    mia = next((t for t in tracks_of(info, "Audio") if mediainfo_id(t) == our_id(ours)), None)
    frames = ours["timeline"]["units"] if ours["timeline"] else None
    lpcm = codec["type"] == "lpcm"
    if ffa:
        cmp.check(label, "audio codec", "ffprobe", audio_format_of(codec), ffa.get("codec_name"), context=context)
        cmp.check(label, "sample rate", "ffprobe", codec["sample_rate"], integer(ffa.get("sample_rate")))
        cmp.check(label, "channels", "ffprobe", codec["channels"], ffa.get("channels"), context=context)
        if codec["type"] == "ac3":
            cmp.check(label, "channel layout", "ffprobe", AC3_FFPROBE_LAYOUTS.get(codec["layout"], codec["layout"]),
                      ffa.get("channel_layout"), context=context)
        if codec["type"] == "mpeg_audio":
            cmp.check(label, "channel layout", "ffprobe", "mono" if codec["mode"] == "single channel" else "stereo",
                      ffa.get("channel_layout"), context=context)
        if lpcm:
            cmp.check(label, "bits per sample", "ffprobe", codec["bits_per_sample"],
                      integer(ffa.get("bits_per_raw_sample")) or integer(ffa.get("bits_per_sample")), context=context)
            cmp.check(label, "audio bit rate", "ffprobe",
                      codec["sample_rate"] * codec["channels"] * codec["bits_per_sample"], integer(ffa.get("bit_rate")),
                      context=context)
        else:
            cmp.check(label, "audio bit rate", "ffprobe", codec["bit_rate"], integer(ffa.get("bit_rate")),
                      context=context)
        if not lpcm:
            cmp.check(label, "audio frames", "ffprobe", frames, integer(ffa.get("nb_read_packets")), context=context)
        cmp.check(label, "audio duration", "ffprobe", ours["duration_seconds"], ffa.get("packet_span"), 0.005,
                  context=context)
    if mia:
        form = mia.get("Format")
        theirs = MEDIAINFO_FORMATS.get(form, form)
        if form == "MPEG Audio":
            theirs = "mp" + mia.get("Format_Profile", "Layer ?")[-1]
            version = mia.get("Format_Version", "").replace("Version ", "")
            cmp.check(label, "mpeg audio version", "mediainfo", codec["version"], version)
            mode = MPEG_AUDIO_MODES[codec["mode"]]
            if mode or mia.get("Format_Settings_Mode"):
                cmp.check(label, "mpeg audio mode", "mediainfo", mode, mia.get("Format_Settings_Mode"), context=context)
            cmp.check(label, "emphasis", "mediainfo", EMPHASIS.get(codec["emphasis"], codec["emphasis"]),
                      mia.get("Format_Settings_Emphasis", "none"),
                      context=context)
            crc = (mia.get("extra") or {}).get("CRC") or mia.get("Format_Settings_CRC") or mia.get("Protection")
            if crc is not None:
                cmp.check(label, "crc", "mediainfo", codec["crc"], crc in ("Yes", "1"), context=context)
            copyright_ = mia.get("Copyright") or (mia.get("extra") or {}).get("Copyright")
            if copyright_ is not None:
                cmp.check(label, "copyright", "mediainfo", codec["copyright"], copyright_ in ("Yes", "1"),
                          context=context)
        cmp.check(label, "audio codec", "mediainfo", audio_format_of(codec), theirs, context=context)
        cmp.check(label, "sample rate", "mediainfo", codec["sample_rate"], integer(mia.get("SamplingRate")))
        cmp.check(label, "channels", "mediainfo", codec["channels"], integer(mia.get("Channels")), context=context)
        if lpcm:
            cmp.check(label, "bits per sample", "mediainfo", codec["bits_per_sample"], integer(mia.get("BitDepth")),
                      context=context)
            cmp.check(label, "audio bit rate", "mediainfo",
                      codec["sample_rate"] * codec["channels"] * codec["bits_per_sample"], integer(mia.get("BitRate")),
                      context=context)
        else:
            cmp.check(label, "audio bit rate", "mediainfo", codec["bit_rate"], integer(mia.get("BitRate")),
                      context=context)
            cmp.check(label, "audio frames", "mediainfo", frames, integer(mia.get("FrameCount")), context=context)
        if codec["type"] == "ac3":
            extra = mia.get("extra") or {}
            if "acmod" in extra:
                cmp.check(label, "ac3 acmod", "mediainfo", codec["acmod"], int(extra["acmod"]))
                cmp.check(label, "ac3 layout", "mediainfo", codec["layout"],
                          AC3_LAYOUTS[int(extra["acmod"])] + (".1" if extra.get("lfeon") == "1" else ""))
            if "dialnorm" in extra:
                cmp.check(label, "dialogue normalisation", "mediainfo", codec["dialogue_level"], int(extra["dialnorm"]))
            if "dsurmod" in extra:
                modes = ["not indicated", "not surround encoded", "surround encoded", "reserved"]
                cmp.check(label, "surround mode", "mediainfo", codec["surround_mode"], modes[int(extra["dsurmod"])])
            elif codec["surround_mode"] is not None:
                cmp.check(label, "surround mode", "mediainfo", codec["surround_mode"], "absent")
        cmp.check(label, "audio duration", "mediainfo", ours["duration_seconds"], number(mia.get("Duration")), 0.005,
                  context=context)


def compare_file(cmp, name, summary, probe, info):
    cmp.stream = summary
    general = tracks_of(info, "General")[0]
    packs = summary["packs"]
    duration = packs["overall_duration"] / 90000 if packs["overall_duration"] is not None else None
    cmp.check(name, "overall duration", "mediainfo", duration, number(general.get("Duration")), 0.005)
    cmp.check(name, "overall bit rate", "mediainfo", packs["overall_bit_rate"], integer(general.get("OverallBitRate")),
              0.01)
    # ffprobe's format duration and bit rate run from the first to the last PES time stamp
    # it saw, without the last unit's own length: another quantity, not compared.
    ours_kinds = collections.Counter(s["kind"] for s in summary["streams"] if s["kind"] in ("video", "audio"))
    cmp.check(name, "video streams", "mediainfo", ours_kinds["video"], integer(general.get("VideoCount")) or 0)
    cmp.check(name, "audio streams", "mediainfo", ours_kinds["audio"], integer(general.get("AudioCount")) or 0)
    audio = [s for s in summary["streams"] if s["kind"] == "audio" and s["codec"]]
    for field, wanted in RECIPES.get(name, {}).items():
        cmp.check(f"{name} {audio[0]['name']}", field, "recipe", audio[0]["codec"].get(field), wanted)
    for stream in summary["streams"]:
        if stream["kind"] == "video" and stream["codec"]:
            compare_video(cmp, name, stream, probe, info)
        elif stream["kind"] == "audio" and stream["codec"]:
            compare_audio(cmp, name, stream, probe, info)


def read_all(psinspect, path):
    summary = run_json([psinspect, "--summary", "--json", str(path)])
    return summary, ffprobe_of(path), mediainfo_of(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("psinspect")
    parser.add_argument("work")
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("-k", "--keep", default="", help="only the streams whose name holds this")
    parser.add_argument("-v", "--verbose", action="store_true", help="also list the known disagreements")
    args = parser.parse_args()
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    streams = [(n, c) for n, c in all_streams() if args.keep in n]
    usable = []
    for name, commands in streams:
        missing = sorted(t for t in tool_of(commands) if shutil.which(t) is None)
        if missing:
            print(f"skipped {name}: {', '.join(missing)} missing")
        else:
            usable.append((name, commands))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        errors = dict(zip([n for n, _ in usable], pool.map(lambda s: make(work, *s), usable)))
    made = [n for n, _ in usable if errors[n] is None]
    for name in sorted(set(errors) - set(made)):
        print(f"could not make {name}: {errors[name]}")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        reports = dict(zip(made, pool.map(lambda n: read_all(args.psinspect, work / f"{n}.mpg"), made)))
    cmp = Comparison()
    for name in made:
        compare_file(cmp, name, *reports[name])
    open_rows = [r for r in cmp.rows if r[5] is None]
    known_rows = [r for r in cmp.rows if r[5] is not None]
    for title, rows in (("disagreements", open_rows), ("known reference faults", known_rows if args.verbose else [])):
        if rows:
            print(f"\n{title}:")
        for stream, field, reference, ours, theirs, reason in rows:
            print(f"  {stream}: {field}: psinspect {ours!r}, {reference} {theirs!r}" + (f" ({reason})" if reason else ""))
    print(f"\n{len(made)} streams, {sum(cmp.compared.values())} comparisons")
    counts = collections.Counter((r[1], r[2], r[5] is not None) for r in cmp.rows)
    print(f"{'field':32} {'reference':22} {'compared':>8} {'open':>5} {'known':>6}")
    for field, reference in sorted(cmp.compared):
        print(f"{field:32} {reference:22} {cmp.compared[(field, reference)]:8} {counts[(field, reference, False)]:5} "
              f"{counts[(field, reference, True)]:6}")
    return 1 if open_rows or len(made) < len(usable) else 0


if __name__ == "__main__":
    sys.exit(main())
