#!/usr/bin/env bash
# Makes the sync fixtures into the directory given as the only argument: program
# streams whose video has a bright frame and whose audio a 1 kHz beep at the same
# instants (every 3 s from 1 s on), muxed by ffmpeg and by mplex. check_sync.py takes
# them through psinspect, mplex and an ffmpeg decode and finds the markers again.
#
#   video_dvd.m2v         MPEG-2, 352x288, 25 fps, GOPs of 12 with 2 B pictures (open),
#                         15 s; dark noisy pictures, the bright one at 1, 4, 7, 10, 13 s
#   video_svcd.m2v        the same at 480x576
#   video_vcd.m1v         the same as MPEG-1
#   beep48.mp2            MPEG-1 layer II, 48 kHz stereo, 192 kbit/s: beeps of 100 ms at
#                         the same instants
#   beep44.mp2            the same at 44.1 kHz, 224 kbit/s (VCD)
#   beep.ac3              AC-3, 48 kHz stereo, 192 kbit/s
#   beep_late.mp2         beep48.mp2's beeps from 3.2 s on only (a track starting late,
#                         muxed 3.2 s after the start so that its beeps stay in sync)
#   beep_lead.mp2         from 0.3 s on (a recording whose audio starts 300 ms after
#                         its video)
#
#   ffmpeg_dvd_mp2.mpg    ffmpeg -f dvd, video_dvd.m2v and beep48.mp2 on 0xC0
#   ffmpeg_vob_ac3.mpg    ffmpeg -f vob, beep.ac3 on substream 0x80
#   ffmpeg_vob_lpcm.mpg   ffmpeg -f vob, the beeps as pcm_dvd on substream 0xA0
#   ffmpeg_svcd.mpg       ffmpeg -f svcd, video_svcd.m2v and beep44.mp2
#   ffmpeg_vcd.mpg        ffmpeg -f vcd, video_vcd.m1v and beep44.mp2
#   mplex_dvd_mp2.mpg     mplex -f 8, video_dvd.m2v and beep48.mp2
#   mplex_dvd_ac3.mpg     mplex -f 8, video_dvd.m2v and beep.ac3
#   ffmpeg_dvd_lead.mpg   ffmpeg -f dvd, beep_lead.mp2 300 ms after the video
#   ffmpeg_dvd_late.mpg   ffmpeg -f dvd, beep48.mp2 on 0xC0 and beep_late.mp2 on 0xC1
set -euo pipefail

. "$(dirname "$0")/fixture_setup.sh"
start_fixtures "$@" -- m2v m1v mp2 ac3 mpg
needs_tools "Debian packages ffmpeg, mjpegtools" ffmpeg ffprobe mplex

seconds=15
# Picture 25 of every 75 (1 s, 4 s, ...) is bright; the others are the test pattern
# darkened, with noise so that every picture takes several packets.
flash="geq=lum='if(eq(mod(N\,75)\,25)\,235\,lum(X\,Y)/2)':cb=128:cr=128,noise=alls=12:allf=t"
gop=(-g 12 -bf 2 -b:v 2000k -maxrate 4000k -bufsize 1835k -flags:v +bitexact)
# A beep of 100 ms from 1 s on every 3 s, in a track whose first sample is at `from` s.
beeps() {
  echo "aevalsrc='if(between(mod(t+$1\,3)\,1\,1.1)\,0.5*sin(2*PI*1000*t)\,0)':s=$2:d=$(awk "BEGIN { print $seconds - $1 }")"
}

"${encode[@]}" -f lavfi -i "testsrc=s=352x288:r=25:d=$seconds" -vf "$flash" -c:v mpeg2video "${gop[@]}" \
  -f mpeg2video video_dvd.m2v
"${encode[@]}" -f lavfi -i "testsrc=s=480x576:r=25:d=$seconds" -vf "$flash" -c:v mpeg2video "${gop[@]}" \
  -f mpeg2video video_svcd.m2v
"${encode[@]}" -f lavfi -i "testsrc=s=352x288:r=25:d=$seconds" -vf "$flash" -c:v mpeg1video \
  -g 12 -bf 2 -b:v 1150k -flags:v +bitexact -f mpeg1video video_vcd.m1v
"${encode[@]}" -f lavfi -i "$(beeps 0 48000)" -ac 2 -c:a mp2 -b:a 192k -f mp2 beep48.mp2
"${encode[@]}" -f lavfi -i "$(beeps 0 44100)" -ac 2 -c:a mp2 -b:a 224k -f mp2 beep44.mp2
"${encode[@]}" -f lavfi -i "$(beeps 0 48000)" -ac 2 -c:a ac3 -b:a 192k -flags:a +bitexact -f ac3 beep.ac3
"${encode[@]}" -f lavfi -i "$(beeps 3.2 48000)" -ac 2 -c:a mp2 -b:a 192k -f mp2 beep_late.mp2
"${encode[@]}" -f lavfi -i "$(beeps 0.3 48000)" -ac 2 -c:a mp2 -b:a 192k -f mp2 beep_lead.mp2

mux=(ffmpeg -nostdin -hide_banner -loglevel error -fflags +bitexact)
"${mux[@]}" -i video_dvd.m2v -i beep48.mp2 -map 0 -map 1 -c copy -f dvd ffmpeg_dvd_mp2.mpg
"${mux[@]}" -i video_dvd.m2v -i beep.ac3 -map 0 -map 1 -c copy -f vob ffmpeg_vob_ac3.mpg
"${mux[@]}" -f lavfi -i "$(beeps 0 48000)" -i video_dvd.m2v -map 1 -map 0 -c:v copy -ac 2 -sample_fmt s16 -c:a pcm_dvd \
  -f vob ffmpeg_vob_lpcm.mpg
"${mux[@]}" -i video_svcd.m2v -i beep44.mp2 -map 0 -map 1 -c copy -f svcd ffmpeg_svcd.mpg
"${mux[@]}" -i video_vcd.m1v -i beep44.mp2 -map 0 -map 1 -c copy -f vcd ffmpeg_vcd.mpg
"${mux[@]}" -i video_dvd.m2v -itsoffset 0.3 -i beep_lead.mp2 -map 0 -map 1 -c copy -f dvd ffmpeg_dvd_lead.mpg
"${mux[@]}" -i video_dvd.m2v -i beep48.mp2 -itsoffset 3.2 -i beep_late.mp2 -map 0 -map 1 -map 2 -c copy \
  -f dvd ffmpeg_dvd_late.mpg
mplex -v 0 -f 8 -o mplex_dvd_mp2.mpg video_dvd.m2v beep48.mp2
mplex -v 0 -f 8 -o mplex_dvd_ac3.mpg video_dvd.m2v beep.ac3

for made in video_dvd.m2v video_svcd.m2v video_vcd.m1v beep48.mp2 beep44.mp2 beep.ac3 beep_late.mp2 \
            beep_lead.mp2 ffmpeg_dvd_mp2.mpg ffmpeg_vob_ac3.mpg ffmpeg_vob_lpcm.mpg ffmpeg_svcd.mpg \
            ffmpeg_vcd.mpg ffmpeg_dvd_lead.mpg ffmpeg_dvd_late.mpg mplex_dvd_mp2.mpg mplex_dvd_ac3.mpg; do
  [ -s "$made" ] || { echo "$made was not made" >&2; exit 1; }
done
