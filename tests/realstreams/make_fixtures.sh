#!/usr/bin/env bash
# Makes the real-stream fixtures into the directory given as the only argument:
# elementary streams encoded by ffmpeg, then program streams muxed from exactly
# those bytes by two independent muxers (ffmpeg and mjpegtools' mplex).
# Each stream lasts two seconds, so the whole set is made in a few seconds.
#
#   video_mpeg2.m2v     MPEG-2 video, 352x240, 29.97 fps, GOPs of 12 with 2 B pictures
#   video_mpeg1.m1v     MPEG-1 video, 352x288, 25 fps, the same picture structure
#   audio_48k.mp2       MPEG-1 Layer II, 48 kHz stereo, 128 kbit/s
#   audio_44k.mp2       MPEG-1 Layer II, 44.1 kHz stereo, 128 kbit/s (frames of 417 and
#                       418 bytes)
#   audio.ac3           AC-3, 48 kHz stereo, 192 kbit/s
# Pictures of 1001/30000 s and audio frames of 1152/44100 s give time stamps that are
# not whole milliseconds, so that the millisecond printed is a truncation.
#
#   ffmpeg_vob_mp2.mpg  ffmpeg -f vob: MPEG-2 program stream, MP2 on audio stream 0
#   ffmpeg_vob_ac3.mpg  ffmpeg -f vob: AC-3 in private stream 1 (substream 0x80)
#   ffmpeg_mpeg1.mpg    ffmpeg -f mpeg: MPEG-1 system stream, 48 kHz audio; packets of
#                       2324 bytes (the VCD sector payload), at which ffmpeg 5.1 writes
#                       6 stuffing bytes into one audio packet header of these streams
#   mplex_dvd.mpg       mplex -f 8: DVD program stream with navigation packets; the
#                       video is muxed 200 ms behind the audio (-O 200), so that the
#                       first time stamps of the two streams differ
#   mplex_mpeg1.mpg     mplex -f 0: generic MPEG-1 system stream, 44.1 kHz audio, with
#                       STD buffer fields
#   ffmpeg_vob_lpcm.mpg ffmpeg -f vob: 48 kHz stereo 16-bit LPCM in private stream 1
#                       (substream 0xA0)
#   ffmpeg_vob_dts.mpg  ffmpeg -f vob: DTS (ffmpeg's experimental encoder) in private
#                       stream 1 (substream 0x88)
set -euo pipefail

. "$(dirname "$0")/fixture_setup.sh"
start_fixtures "$@" -- m2v m1v mp2 ac3 mpg
needs_tools "Debian packages ffmpeg, mjpegtools" ffmpeg ffprobe mplex

seconds=2
gop=(-g 12 -bf 2 -b:v 600k -flags:v +bitexact)
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$seconds"; }

"${encode[@]}" -f lavfi -i "testsrc=size=352x240:rate=30000/1001:duration=$seconds" \
  -c:v mpeg2video "${gop[@]}" -f mpeg2video video_mpeg2.m2v
"${encode[@]}" -f lavfi -i "testsrc=size=352x288:rate=25:duration=$seconds" \
  -c:v mpeg1video "${gop[@]}" -f mpeg1video video_mpeg1.m1v
for rate in 48000 44100; do
  "${encode[@]}" -f lavfi -i "$(tone $rate)" -ac 2 -c:a mp2 -b:a 128k -flags:a +bitexact \
    -f mp2 "audio_${rate:0:2}k.mp2"
done
"${encode[@]}" -f lavfi -i "$(tone 48000)" -ac 2 -c:a ac3 -b:a 192k -flags:a +bitexact -f ac3 audio.ac3

# -c copy keeps the elementary stream bytes as they are.
mux=(ffmpeg -nostdin -hide_banner -loglevel error -fflags +bitexact)
"${mux[@]}" -i video_mpeg2.m2v -i audio_48k.mp2 -map 0 -map 1 -c copy -f vob ffmpeg_vob_mp2.mpg
"${mux[@]}" -i video_mpeg2.m2v -i audio.ac3 -map 0 -map 1 -c copy -f vob ffmpeg_vob_ac3.mpg
"${mux[@]}" -i video_mpeg1.m1v -i audio_48k.mp2 -map 0 -map 1 -c copy -packetsize 2324 -f mpeg ffmpeg_mpeg1.mpg

# The vob muxer complains of buffer underflows with uncompressed audio; the streams
# are sound all the same.
"${mux[@]/error/fatal}" -i video_mpeg2.m2v -f lavfi -i "$(tone 48000)" -map 0 -map 1 -c:v copy \
  -c:a pcm_s16be -ac 2 -f vob ffmpeg_vob_lpcm.mpg
"${mux[@]/error/fatal}" -i video_mpeg2.m2v -f lavfi -i "$(tone 48000)" -map 0 -map 1 -c:v copy \
  -c:a dca -strict -2 -ac 2 -f vob ffmpeg_vob_dts.mpg

mplex -v 0 -f 8 -O 200 -o mplex_dvd.mpg video_mpeg2.m2v audio_48k.mp2
# ffmpeg marks its MPEG-1 video as variable bit rate, so mplex needs a mux rate.
mplex -v 0 -f 0 -r 800 -o mplex_mpeg1.mpg video_mpeg1.m1v audio_44k.mp2

for made in video_mpeg2.m2v video_mpeg1.m1v audio_48k.mp2 audio_44k.mp2 audio.ac3 \
            ffmpeg_vob_mp2.mpg ffmpeg_vob_ac3.mpg ffmpeg_mpeg1.mpg mplex_dvd.mpg mplex_mpeg1.mpg \
            ffmpeg_vob_lpcm.mpg ffmpeg_vob_dts.mpg; do
  [ -s "$made" ] || { echo "$made was not made" >&2; exit 1; }
done
