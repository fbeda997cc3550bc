#!/usr/bin/env bash
# Makes the DVD-style fixtures into the directory given as the only argument: audio in
# substreams of private stream 1 (AC-3, DTS, LPCM), muxed by ffmpeg and by mjpegtools'
# mplex from elementary streams that stay beside the muxes as the references.
# Each stream lasts two seconds, so the whole set is made in a few seconds.
#
#   video_mpeg2.m2v       MPEG-2 video, 352x240, 29.97 fps, GOPs of 12 with 2 B pictures
#   video_mpeg1.m1v       MPEG-1 video, 352x288, 25 fps, the same picture structure
#   track0.ac3            AC-3, 48 kHz stereo, 192 kbit/s, a 440 Hz tone
#   track1.ac3            AC-3, 48 kHz stereo, 384 kbit/s, a 660 Hz tone (another length
#                         and other bytes, so that mixing the two tracks shows)
#   audio.dts             DTS, 48 kHz stereo (ffmpeg's experimental encoder)
#   audio.lpcm            raw samples, 48 kHz stereo, 16-bit big-endian, the 440 Hz tone
#
# What each muxer writes at the start of each substream payload (the bytes that
# extraction removes):
#   AC-3, DTS  4 bytes: substream id, count of frames beginning in the packet, 16-bit
#              pointer to the first of them (1 = just after the pointer); ffmpeg and mplex
#   LPCM       those 4 and 3 more: frame number (ffmpeg: always 0x0c; mplex: counting
#              modulo 20), 0x01 (16 bits, 48 kHz, 2 channels), dynamic range 0x80;
#              after them the samples as they are in audio.lpcm, big-endian, whole
#              sample frames in every packet
#
#   ffmpeg_vob_2ac3.mpg   ffmpeg -f vob: video, track0.ac3 on substream 0x80 and
#                         track1.ac3 on 0x81, track 1 starting 200 ms after track 0
#   ffmpeg_dvd_2ac3.mpg   ffmpeg -f dvd: the same, with one navigation pack at the start
#   ffmpeg_vob_dts.mpg    ffmpeg -f vob: audio.dts on substream 0x88 (DTS track 0)
#   ffmpeg_vob_pcm_dvd.mpg    ffmpeg -f vob, -c:a pcm_dvd: audio.lpcm on substream 0xA0
#   ffmpeg_vob_pcm_s16be.mpg  ffmpeg -f vob, -c:a pcm_s16be: the same samples, packets
#                         laid out otherwise (ffmpeg 5.1 accepts it, warning of buffer
#                         underflows, and writes the same substream headers)
#   ffmpeg_mpeg1_ac3.mpg  ffmpeg -f mpeg: MPEG-1 system stream, track0.ac3 on 0x80
#   mplex_mpeg1_ac3.mpg   mplex -f 0: MPEG-1 system stream, track0.ac3 on 0x80, packet
#                         headers with STD buffer fields
#   mplex_dvd_ac3.mpg     mplex -f 8: DVD stream with navigation packets (private
#                         stream 2, 980 and 1018 bytes), track0.ac3, video 200 ms late
#   mplex_dvd_lpcm.mpg    mplex -f 8 -L 48000:2:16: audio.lpcm, video 100 ms early
#   mplex_dvd_ac3_early.mpg  mplex -f 8: track1.ac3, video 300 ms early: the second VOB
#                         of the two-VOB stream that check_dvd.py joins
set -euo pipefail

. "$(dirname "$0")/fixture_setup.sh"
start_fixtures "$@" -- m2v m1v ac3 dts lpcm mpg
needs_tools "Debian packages ffmpeg, mjpegtools" ffmpeg ffprobe mplex

seconds=2
gop=(-g 12 -bf 2 -b:v 600k -flags:v +bitexact)
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=$seconds"; }

"${encode[@]}" -f lavfi -i "testsrc=size=352x240:rate=30000/1001:duration=$seconds" \
  -c:v mpeg2video "${gop[@]}" -f mpeg2video video_mpeg2.m2v
"${encode[@]}" -f lavfi -i "testsrc=size=352x288:rate=25:duration=$seconds" \
  -c:v mpeg1video "${gop[@]}" -f mpeg1video video_mpeg1.m1v
"${encode[@]}" -f lavfi -i "$(tone 440)" -ac 2 -c:a ac3 -b:a 192k -flags:a +bitexact -f ac3 track0.ac3
"${encode[@]}" -f lavfi -i "$(tone 660)" -ac 2 -c:a ac3 -b:a 384k -flags:a +bitexact -f ac3 track1.ac3
"${encode[@]}" -f lavfi -i "$(tone 440)" -ac 2 -strict -2 -c:a dca -flags:a +bitexact -f dts audio.dts
"${encode[@]}" -f lavfi -i "$(tone 440)" -ac 2 -f s16be audio.lpcm

# -c copy keeps the elementary stream bytes as they are; the LPCM is coded anew from
# the same samples, which pcm_dvd and pcm_s16be store unchanged at 16 bits.
mux=(ffmpeg -nostdin -hide_banner -loglevel error -fflags +bitexact)
samples=(-f s16be -ar 48000 -ac 2 -i audio.lpcm)
"${mux[@]}" -i video_mpeg2.m2v -i track0.ac3 -itsoffset 0.2 -i track1.ac3 -map 0 -map 1 -map 2 \
  -c copy -f vob ffmpeg_vob_2ac3.mpg
"${mux[@]}" -i video_mpeg2.m2v -i track0.ac3 -itsoffset 0.2 -i track1.ac3 -map 0 -map 1 -map 2 \
  -c copy -f dvd ffmpeg_dvd_2ac3.mpg
"${mux[@]}" -i video_mpeg2.m2v -i audio.dts -map 0 -map 1 -c copy -f vob ffmpeg_vob_dts.mpg
"${mux[@]}" -i video_mpeg2.m2v "${samples[@]}" -map 0 -map 1 -c:v copy -c:a pcm_dvd -f vob ffmpeg_vob_pcm_dvd.mpg
# ffmpeg reports buffer underflows of this mux at level error; only a failure counts.
"${mux[@]}" -loglevel fatal -i video_mpeg2.m2v "${samples[@]}" -map 0 -map 1 -c:v copy -c:a pcm_s16be \
  -f vob ffmpeg_vob_pcm_s16be.mpg
"${mux[@]}" -i video_mpeg1.m1v -i track0.ac3 -map 0 -map 1 -c copy -f mpeg ffmpeg_mpeg1_ac3.mpg

# ffmpeg marks its MPEG-1 video as variable bit rate, so mplex needs a mux rate.
mplex -v 0 -f 0 -r 800 -o mplex_mpeg1_ac3.mpg video_mpeg1.m1v track0.ac3
mplex -v 0 -f 8 -O 200 -o mplex_dvd_ac3.mpg video_mpeg2.m2v track0.ac3
# mplex takes a file for LPCM by its name ending in .lpcm, with -L giving its format.
mplex -v 0 -f 8 -L 48000:2:16 -O -100 -o mplex_dvd_lpcm.mpg video_mpeg2.m2v audio.lpcm
mplex -v 0 -f 8 -O -300 -o mplex_dvd_ac3_early.mpg video_mpeg2.m2v track1.ac3

for made in video_mpeg2.m2v video_mpeg1.m1v track0.ac3 track1.ac3 audio.dts audio.lpcm \
            ffmpeg_vob_2ac3.mpg ffmpeg_dvd_2ac3.mpg ffmpeg_vob_dts.mpg ffmpeg_vob_pcm_dvd.mpg \
            ffmpeg_vob_pcm_s16be.mpg ffmpeg_mpeg1_ac3.mpg mplex_mpeg1_ac3.mpg mplex_dvd_ac3.mpg \
            mplex_dvd_lpcm.mpg mplex_dvd_ac3_early.mpg; do
  [ -s "$made" ] || { echo "$made was not made" >&2; exit 1; }
done
