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
#                        GOPs of 15 with 2 B-pictures; AC-3 2/1
#   film_pulldown.mpg    mpeg2enc -p (3:2 pulldown of 23.976 fps film to 29.97), muxed by
#                        mplex -f 8; MPEG-1 Layer II mono
#   mpeg1_vcd.mpg        ffmpeg -f vcd: MPEG-1 352x288, Layer II stereo
set -euo pipefail

. "$(dirname "$0")/fixture_setup.sh"
start_fixtures "$@" -- mpg m2v mp2 ac3 y4m
needs_tools "Debian packages ffmpeg, mjpegtools, mediainfo" ffmpeg mplex mpeg2enc mediainfo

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

rm -f film.y4m
