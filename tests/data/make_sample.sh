#!/usr/bin/env bash
# Remakes sample.mpg, the small program stream that the README's examples use:
# 1.6 seconds of MPEG-2 video (352x288, 25 fps, GOPs of 12 with 2 B pictures) and
# MPEG-1 Layer II audio (48 kHz stereo), encoded by ffmpeg and muxed by mplex as a
# DVD program stream, with the video 100 ms behind the audio (-O 100).
# The committed file was made by this script with Debian's ffmpeg 5.1 and
# mjpegtools 2.1; other versions encode slightly different bytes.
#   usage: make_sample.sh [OUTPUT]     (default: sample.mpg beside this script)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/sample.mpg}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

encode=(ffmpeg -nostdin -hide_banner -loglevel error -fflags +bitexact)
"${encode[@]}" -f lavfi -i "testsrc=size=352x288:rate=25:duration=1.6" \
  -c:v mpeg2video -g 12 -bf 2 -b:v 500k -flags:v +bitexact -f mpeg2video "$work/video.m2v"
"${encode[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1.6" \
  -ac 2 -c:a mp2 -b:a 128k -flags:a +bitexact -f mp2 "$work/audio.mp2"
mplex -v 0 -f 8 -O 100 -o "$out" "$work/video.m2v" "$work/audio.mp2"
