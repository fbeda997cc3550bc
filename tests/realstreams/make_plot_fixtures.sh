#!/usr/bin/env bash
# Makes the fixtures of the --plot checks into the directory given as the only
# argument: two DVD program streams muxed by ffmpeg -f dvd, each with one fault that
# the picture must show where it happens.
#
#   audio_gap.mpg   8 s of MPEG-2 video (5 Mbit/s, 720x480, 25 fps) and MP2 audio;
#                   from 3 s of audio on (by its own time stamps) every audio PTS is
#                   2 s later than the muxer wrote it, while the audio bytes and the
#                   system clock go on without a break: a jump of the audio clock in
#                   the middle of a recording (shift_audio_pts.py)
#   rate_peak.mpg   11 s of video: 4 s at 5 Mbit/s, 3 s of noise at 15 Mbit/s, 4 s at
#                   5 Mbit/s (three encodes, one elementary stream), muxed at a mux
#                   rate of 20 Mbit/s so that the peak reaches the multiplex too
#   *.json          the time stamps that the checks measure against, from ffprobe
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/fixture_setup.sh"
start_fixtures "$@" -- m2v mpg json
needs_tools "Debian packages ffmpeg, python3" ffmpeg ffprobe python3

tone() { echo "sine=frequency=440:sample_rate=48000:duration=$1"; }
# Constant-rate MPEG-2 video of one lavfi source: encode_video NAME SOURCE KBITS [LOGLEVEL]
encode_video() {
  "${encode[@]/error/${4:-error}}" -f lavfi -i "$2" -c:v mpeg2video -g 12 -bf 2 -flags:v +bitexact -pix_fmt yuv420p \
    -b:v "$3k" -minrate "$3k" -maxrate "$3k" -bufsize 1835k -f mpeg2video "$1"
}

# Video and audio encoded and muxed in one run, so that both carry their encoder's
# time stamps; then the audio clock jumps.
"${encode[@]}" -f lavfi -i "testsrc=size=720x480:rate=25:duration=8" -f lavfi -i "$(tone 8)" -map 0 -map 1 \
  -c:v mpeg2video -g 12 -bf 2 -b:v 5000k -maxrate 5000k -bufsize 1835k -flags:v +bitexact \
  -c:a mp2 -b:a 192k -ac 2 -flags:a +bitexact -f dvd audio_gap_source.mpg
python3 "$here/shift_audio_pts.py" audio_gap_source.mpg audio_gap.mpg 3 2 >audio_gap.json

encode_video peak_low1.m2v "testsrc=size=720x480:rate=25:duration=4" 5000
# Noise does not fit 15 Mbit/s; the encoder says so at every picture.
encode_video peak_high.m2v "color=c=gray:s=720x480:r=25:d=3,noise=alls=100:allf=t" 15000 fatal
encode_video peak_low2.m2v "testsrc=size=720x480:rate=25:duration=4" 5000
cat peak_low1.m2v peak_high.m2v peak_low2.m2v >rate_peak.m2v
# A raw elementary stream has no time stamps of its own: +genpts makes them from the
# frame rate.
"${encode[@]}" -fflags +genpts -r 25 -i rate_peak.m2v -f lavfi -i "$(tone 11)" -map 0 -map 1 \
  -c:v copy -c:a mp2 -b:a 192k -ac 2 -muxrate 20000000 -f dvd rate_peak.mpg
ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of json rate_peak.mpg >rate_peak.json

for made in audio_gap.mpg audio_gap.json rate_peak.mpg rate_peak.json; do
  [ -s "$made" ] || { echo "$made was not made" >&2; exit 1; }
done
