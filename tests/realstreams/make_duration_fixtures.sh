#!/usr/bin/env bash
# Makes the streams the summary's durations and mean bit rates are checked on, into
# the directory given as the only argument: ten seconds each, long enough that one
# frame is well within 1 %, muxed as the disc formats ffmpeg writes and by mplex.
#
#   ffmpeg_dvd.mpg   ffmpeg -f dvd: MPEG-2 720x576 25 fps, MP2 48 kHz 192 kbit/s
#   ffmpeg_vob.mpg   ffmpeg -f vob: the same video, AC-3 48 kHz 192 kbit/s
#   ffmpeg_svcd.mpg  ffmpeg -f svcd: MPEG-2 480x576, MP2 44.1 kHz 224 kbit/s
#   ffmpeg_vcd.mpg   ffmpeg -f vcd: MPEG-1 352x288, MP2 44.1 kHz 224 kbit/s
#   mplex_dvd.mpg    mplex -f 8 of the first stream's video and audio
set -euo pipefail

. "$(dirname "$0")/fixture_setup.sh"
start_fixtures "$@" -- m2v mp2 mpg
needs_tools "Debian packages ffmpeg, mjpegtools" ffmpeg mplex

seconds=10
picture() { echo "testsrc=size=$1:rate=25:duration=$seconds"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$seconds"; }
video=(-g 12 -bf 2 -b:v 2M -flags:v +bitexact)

"${encode[@]}" -f lavfi -i "$(picture 720x576)" -f lavfi -i "$(tone 48000)" -c:v mpeg2video "${video[@]}" \
  -c:a mp2 -b:a 192k -ac 2 -f dvd ffmpeg_dvd.mpg
"${encode[@]}" -f lavfi -i "$(picture 720x576)" -f lavfi -i "$(tone 48000)" -c:v mpeg2video "${video[@]}" \
  -c:a ac3 -b:a 192k -ac 2 -f vob ffmpeg_vob.mpg
"${encode[@]}" -f lavfi -i "$(picture 480x576)" -f lavfi -i "$(tone 44100)" -c:v mpeg2video "${video[@]}" \
  -c:a mp2 -b:a 224k -ac 2 -f svcd ffmpeg_svcd.mpg
"${encode[@]}" -f lavfi -i "$(picture 352x288)" -f lavfi -i "$(tone 44100)" -c:v mpeg1video -g 12 -bf 2 \
  -b:v 1150k -c:a mp2 -b:a 224k -ac 2 -f vcd ffmpeg_vcd.mpg
"${encode[@]}" -f lavfi -i "$(picture 720x576)" -c:v mpeg2video "${video[@]}" -f mpeg2video video.m2v
"${encode[@]}" -f lavfi -i "$(tone 48000)" -c:a mp2 -b:a 192k -ac 2 -f mp2 audio.mp2
mplex -v 0 -f 8 -o mplex_dvd.mpg video.m2v audio.mp2

for made in ffmpeg_dvd.mpg ffmpeg_vob.mpg ffmpeg_svcd.mpg ffmpeg_vcd.mpg mplex_dvd.mpg; do
  [ -s "$made" ] || { echo "$made was not made" >&2; exit 1; }
done
