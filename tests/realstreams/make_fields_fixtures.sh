#!/usr/bin/env bash
# Makes the fixtures of the field checks (check_fields.py) into the directory given
# as the only argument: program streams whose video and audio set the fields the
# summary gives one way and the other, each one second long.
#
#   pal_interlaced.mpg   ffmpeg -f vob: MPEG-2 720x576 interlaced, top field first, 4:3,
#                        4:2:0, closed GOPs of 12; AC-3 3/2.1 (5.1), 448 kbit/s
#   pal_square.mpg       ffmpeg -f vob: MPEG-2 720x576 progressive with square samples
#                        (aspect code 1: 5:4), 4:2:2 profile; AC-3 3/0
#   ntsc_wide.mpg        ffmpeg -f vob: MPEG-2 720x480, 16:9, bottom field first, open
#                        GOPs of 15 with 2 B-pictures; AC-3 2/0.1 (ffmpeg's layout 2.1)
#   film_pulldown.mpg    mpeg2enc -p (3:2 pulldown of 23.976 fps film to 29.97), muxed by
#                        mplex -f 8; MPEG-1 Layer II mono
#   mpeg1_vcd.mpg        ffmpeg -f vcd: MPEG-1 352x288, Layer II stereo
#   pulldown_bff.mpg     mpeg2enc -p -z b (3:2 pulldown, bottom field first) and an AC-3 2/1
#                        (ffmpeg's layout 3.0(back)), muxed by mplex -f 8
#   dts_lpcm96.mpg       ffmpeg -f vob: DTS 5.1 at 1536 kbit/s and LPCM 96 kHz 24-bit stereo
#   gst_flags.mpg        GStreamer: mpeg2enc interlaced into mpegpsmux with twolame's Layer II,
#                        CRC, copyright, not original, 50/15 us emphasis
set -euo pipefail

. "$(dirname "$0")/fixture_setup.sh"
start_fixtures "$@" -- mpg m2v mp2 ac3 y4m
needs_tools "Debian packages ffmpeg, mjpegtools, mediainfo, gstreamer1.0-tools" ffmpeg mplex mpeg2enc mediainfo \
  gst-launch-1.0

tone() { echo "sine=frequency=440:sample_rate=48000:duration=1"; }
mux=(ffmpeg -nostdin -hide_banner -loglevel error -fflags +bitexact)

"${mux[@]}" -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" -f lavfi -i "$(tone)" \
  -c:v mpeg2video -b:v 4M -maxrate 8M -bufsize 1835008 -g 12 -bf 2 -flags +ildct+ilme+cgop -sc_threshold 1000000000 -top 1 \
  -aspect 4:3 -c:a ac3 -b:a 448k -ac 6 -f vob pal_interlaced.mpg
"${mux[@]}" -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" -f lavfi -i "$(tone)" \
  -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -g 12 -bf 2 -aspect 5:4 \
  -c:a ac3 -b:a 192k -af "aformat=channel_layouts=3.0" -f vob pal_square.mpg
"${mux[@]}" -f lavfi -i "testsrc=size=720x480:rate=30000/1001:duration=1" -f lavfi -i "$(tone)" \
  -c:v mpeg2video -b:v 4M -g 15 -bf 2 -flags +ildct+ilme -top 0 -aspect 16:9 \
  -c:a ac3 -b:a 192k -af "aformat=channel_layouts=2.1" -f vob ntsc_wide.mpg

"${encode[@]}" -f lavfi -i "testsrc=size=720x480:rate=24000/1001:duration=1" -pix_fmt yuv420p \
  -f yuv4mpegpipe film.y4m
mpeg2enc -v 0 -f 8 -F 1 -p -b 6000 -o film.m2v < film.y4m
"${encode[@]}" -f lavfi -i "$(tone)" -ac 1 -c:a mp2 -b:a 96k -f mp2 mono.mp2
mplex -v 0 -f 8 -o film_pulldown.mpg film.m2v mono.mp2

"${mux[@]}" -f lavfi -i "testsrc=size=352x288:rate=25:duration=1" -f lavfi -i "$(tone)" \
  -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -ar 44100 -f vcd mpeg1_vcd.mpg

mpeg2enc -v 0 -f 8 -F 1 -p -z b -b 6000 -o film_bff.m2v < film.y4m
"${encode[@]}" -f lavfi -i "$(tone),aformat=channel_layouts=3.0(back)" -c:a ac3 -b:a 256k -f ac3 back.ac3
mplex -v 0 -f 8 -o pulldown_bff.mpg film_bff.m2v back.ac3

"${mux[@]}" -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" \
  -f lavfi -i "$(tone),aformat=channel_layouts=5.1(side)" \
  -f lavfi -i "sine=frequency=440:sample_rate=96000:duration=1,aformat=channel_layouts=stereo" \
  -map 0:v -map 1:a -map 2:a -c:v mpeg2video -b:v 4M -g 12 -bf 2 -aspect 16:9 \
  -c:a:0 dca -strict -2 -b:a:0 1536k -c:a:1 pcm_dvd -sample_fmt:a:1 s32 -f vob dts_lpcm96.mpg

gst-launch-1.0 -q mpegpsmux name=mux ! filesink location=gst_flags.mpg \
  videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=720,height=576,framerate=25/1 ! \
  mpeg2enc format=8 interlace-mode=1 aspect=2 bitrate=6000 ! mpegvideoparse ! mux. \
  audiotestsrc num-buffers=47 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! \
  twolamemp2enc bitrate=192 error-protection=true copyright=true original=false emphasis=1 ! mpegaudioparse ! mux.

rm -f film.y4m
