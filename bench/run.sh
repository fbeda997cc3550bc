#!/usr/bin/env bash
# Throughput and peak memory of psinspect on a program stream of about 1 GB, beside
# cat, ffmpeg's stream-copy demux and ffprobe on the same input.
#
#   bash bench/run.sh [-r ROUNDS] [-b PSINSPECT] [WORKDIR]
#
# WORKDIR (default: build-bench/ at the top of the checkout, which git ignores) gets a
# build of psinspect (unless -b names a binary), a 20 s MPEG-2 program stream made
# with ffmpeg (9 Mbit/s MPEG-2 video, MP2 audio), and inputs of about 100 MB and 1 GB
# made by repeating its packs. Each round runs every command once, in an order that
# rotates from round to round; the figures are medians over the rounds. The files
# extracted by the last round are checked against the elementary streams the source
# was muxed from, repeated as often as the source was. Nothing is installed: missing
# Debian packages are named and the script stops.
#
# Extraction to files also prints the description lines (no stream goes to standard
# output); they go to /dev/null. Peak memory is the maximum resident set size.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=5
binary=
while getopts "r:b:h" option; do
  case $option in
    r) rounds=$OPTARG ;;
    b) binary=$OPTARG ;;
    *) sed -n '2,17s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
work=${1:-$repo/build-bench}
case $rounds in '' | *[!0-9]* | 0) echo "rounds must be a positive number" >&2; exit 2 ;; esac

# --- tools -----------------------------------------------------------------------
missing=()
need() {  # command, Debian package
  command -v "$1" >/dev/null 2>&1 || [[ " ${missing[*]} " == *" $2 "* ]] || missing+=("$2")
}
need ffmpeg ffmpeg
need ffprobe ffmpeg
need sha256sum coreutils
[ -x /usr/bin/time ] || missing+=(time)
if [ -z "$binary" ]; then
  need cmake cmake
  need g++ g++
  need make make
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: apt-get install ${missing[*]}" >&2
  exit 1
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ -z "$binary" ]; then
  echo "building psinspect in $work/build"
  cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/build" -j "$(nproc)" --target psinspect >/dev/null
  binary=$work/build/psinspect
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

# --- inputs ----------------------------------------------------------------------
source_dir=$work/source
video_es=$source_dir/video.m2v
audio_es=$source_dir/audio.mp2
source_ps=$source_dir/source.mpg
if [ ! -s "$source_ps" ]; then
  echo "making the source stream"
  mkdir -p "$source_dir"
  ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  "${ff[@]}" -f lavfi -i testsrc2=size=720x576:rate=25 -t 20 -c:v mpeg2video \
    -b:v 9M -minrate 9M -maxrate 9M -bufsize 1835k -g 12 -bf 2 -f mpeg2video "$video_es.part"
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 20 \
    -c:a mp2 -b:a 224k -f mp2 "$audio_es.part"
  mv "$video_es.part" "$video_es"
  mv "$audio_es.part" "$audio_es"
  "${ff[@]}" -f mpegvideo -i "$video_es" -f mp3 -i "$audio_es" -c copy -f vob "$source_ps.part"
  mv "$source_ps.part" "$source_ps"
fi

# The source is a whole number of packs with no program end code, so copies of it
# follow one another as a valid sequence of packs, and its elementary streams
# extract to the source's, repeated.
source_size=$(stat -c %s "$source_ps")
if [ "$(tail -c 4 "$source_ps" | od -An -tx1 | tr -d ' \n')" = "000001b9" ]; then
  echo "the source stream ends with a program end code; remove $source_dir to make it again" >&2
  exit 1
fi

repeat_count() { echo $(( ($1 + source_size - 1) / source_size )); }
repeated() {  # file, count: the file's bytes count times on standard output
  local i
  for ((i = 0; i < $2; ++i)); do cat "$1"; done
}
make_input() {  # name, size in bytes
  local file=$work/$1.mpg count
  count=$(repeat_count "$2")
  if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -ne $((count * source_size)) ]; then
    echo "making $1.mpg ($count copies of the source)"
    repeated "$source_ps" "$count" > "$file.part"
    mv "$file.part" "$file"
  fi
  if [ ! -s "$file.sha256" ]; then
    { repeated "$video_es" "$count" | sha256sum | cut -d' ' -f1
      repeated "$audio_es" "$count" | sha256sum | cut -d' ' -f1; } > "$file.sha256"
  fi
}
make_input in-1g 1000000000
make_input in-100m 100000000
big=$work/in-1g.mpg
small=$work/in-100m.mpg
big_size=$(stat -c %s "$big")

# --- commands --------------------------------------------------------------------
out=$work/out
mkdir -p "$out"
memory_file=$out/peak-kib
error_file=$out/stderr
peak=(/usr/bin/time -f %M -o "$memory_file")

describe() { "${peak[@]}" "$binary" < "$1" > /dev/null 2> "$error_file"; }
extract() { "${peak[@]}" "$binary" -v 0 -o "$out/$2.m2v" -a 0 -o "$out/$2.mp2" < "$1" > /dev/null 2> "$error_file"; }
run_describe_1g() { describe "$big"; }
run_describe_100m() { describe "$small"; }
run_extract_1g() { extract "$big" 1g; }
run_extract_100m() { extract "$small" 100m; }
run_video_pipe() { "${peak[@]}" "$binary" -v 0 < "$big" 2> "$error_file" | cat > /dev/null; }
run_cat_file() { cat "$big" > "$out/cat.mpg" 2> "$error_file"; }
run_cat_pipe() { cat "$big" 2> "$error_file" | cat > /dev/null; }
run_ffmpeg_demux() {
  "${peak[@]}" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$big" \
    -map 0:v:0 -c copy -f mpeg2video "$out/ffmpeg.m2v" \
    -map 0:a:0 -c copy -f mp2 "$out/ffmpeg.mp2" 2> "$error_file"
}
run_ffprobe_packets() { "${peak[@]}" ffprobe -v error -show_packets "$big" > /dev/null 2> "$error_file"; }

names=(describe_1g extract_1g video_pipe cat_file cat_pipe ffmpeg_demux ffprobe_packets describe_100m extract_100m)
declare -A label=(
  [describe_1g]="psinspect < in > /dev/null"
  [extract_1g]="psinspect -v 0 -o F1 -a 0 -o F2 < in > /dev/null"
  [video_pipe]="psinspect -v 0 < in | cat > /dev/null"
  [cat_file]="cat in > file"
  [cat_pipe]="cat in | cat > /dev/null"
  [ffmpeg_demux]="ffmpeg -i in -c copy (video, audio to files)"
  [ffprobe_packets]="ffprobe -show_packets in > /dev/null"
  [describe_100m]="psinspect < in-100m > /dev/null"
  [extract_100m]="psinspect -v 0 -o F1 -a 0 -o F2 < in-100m > /dev/null"
)

# What a run must leave on standard error: psinspect ends every run at the end of its
# input with this line; the other tools print nothing at this log level.
expected_error() {
  case $1 in
    describe_* | extract_* | video_pipe) printf 'Could not read\n' ;;
    *) ;;
  esac
}

# Each run writes new files: cutting a long file down to nothing can take the file
# system longer than writing it (online discard), which would swamp what is measured.
files_written() {  # sets written to the files the command writes
  case $1 in
    extract_1g) written=("$out/1g.m2v" "$out/1g.mp2") ;;
    extract_100m) written=("$out/100m.m2v" "$out/100m.mp2") ;;
    cat_file) written=("$out/cat.mpg") ;;
    ffmpeg_demux) written=("$out/ffmpeg.m2v" "$out/ffmpeg.mp2") ;;
    *) written=() ;;
  esac
}

results=$out/results
: > "$results"
cat "$big" "$small" > /dev/null  # into the page cache
echo "input: $big_size bytes; $rounds rounds"
for ((round = 0; round < rounds; ++round)); do
  for ((i = 0; i < ${#names[@]}; ++i)); do
    name=${names[(i + round) % ${#names[@]}]}
    files_written "$name"
    rm -f "$memory_file" "${written[@]}"
    sync  # nothing from the last run left to write back during this one
    start=$(date +%s%N)
    "run_$name" || true  # psinspect ends with status 1 at the end of its input
    end=$(date +%s%N)
    if [ "$(cat "$error_file")" != "$(expected_error "$name")" ]; then
      echo "${label[$name]}: unexpected output on standard error:" >&2
      cat "$error_file" >&2
      exit 1
    fi
    kib=-
    [ -s "$memory_file" ] && kib=$(tail -n 1 "$memory_file")
    echo "$name $((end - start)) $kib" >> "$results"
  done
  echo "round $((round + 1)) done"
done

# --- checks ----------------------------------------------------------------------
status=0
check_extracted() {  # input, output stem
  local expected video audio
  expected=$(cat "$1.sha256")
  video=$(sha256sum < "$out/$2.m2v" | cut -d' ' -f1)
  audio=$(sha256sum < "$out/$2.mp2" | cut -d' ' -f1)
  if [ "$video"$'\n'"$audio" = "$expected" ]; then
    echo "extracted streams of $(basename "$1") equal the source's: yes"
  else
    echo "extracted streams of $(basename "$1") equal the source's: NO"
    status=1
  fi
}
check_extracted "$big" 1g
check_extracted "$small" 100m
if [ "$("$binary" -v 0 < "$big" 2> /dev/null | sha256sum | cut -d' ' -f1)" = "$(head -n 1 "$big.sha256")" ]; then
  echo "video on standard output equals the source's: yes"
else
  echo "video on standard output equals the source's: NO"
  status=1
fi
ffmpeg_same=no
[ "$(cat "$out/ffmpeg.m2v" "$out/ffmpeg.mp2" | wc -c)" -eq "$(cat "$out/1g.m2v" "$out/1g.mp2" | wc -c)" ] &&
  cmp -s "$out/ffmpeg.m2v" "$out/1g.m2v" && cmp -s "$out/ffmpeg.mp2" "$out/1g.mp2" && ffmpeg_same=yes
echo "ffmpeg's demux equals psinspect's: $ffmpeg_same"

# --- report ----------------------------------------------------------------------
median() {  # name, field (2 = nanoseconds, 3 = KiB)
  awk -v name="$1" -v field="$2" '$1 == name && $field != "-" { print $field }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
declare -A seconds kib
echo
printf '%-56s %9s %9s %10s\n' command "median s" "GB/s" "peak MiB"
for name in "${names[@]}"; do
  ns=$(median "$name" 2)
  seconds[$name]=$(awk -v ns="$ns" 'BEGIN { printf "%.4f", ns / 1e9 }')
  kib[$name]=$(median "$name" 3)
  size=$big_size
  [[ $name == *_100m ]] && size=$(stat -c %s "$small")
  rate=$(awk -v b="$size" -v s="${seconds[$name]}" 'BEGIN { printf "%.3f", b / s / 1e9 }')
  mib=-
  [ "${kib[$name]}" != - ] && mib=$(awk -v k="${kib[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '%-56s %9s %9s %10s\n' "${label[$name]}" "${seconds[$name]}" "$rate" "$mib"
done

echo
printf '%-58s %7s %7s  %s\n' ratio value target result
ratio() {  # text, numerator name, denominator name, target (the ratio must reach it)
  local value
  value=$(awk -v a="${seconds[$2]}" -v b="${seconds[$3]}" 'BEGIN { printf "%.2f", a / b }')
  printf '%-58s %7s %7s  %s\n' "$1" "$value" "$4" \
    "$(awk -v v="$value" -v t="$4" 'BEGIN { print (v >= t ? "met" : "MISSED") }')"
}
ratio "extraction to files, speed against cat in > file" cat_file extract_1g 0.8
ratio "extraction to files, speed against ffmpeg's demux" ffmpeg_demux extract_1g 2.5
ratio "-v 0 | cat, speed against cat | cat" cat_pipe video_pipe 0.7
ratio "describe mode, speed against ffprobe -show_packets" ffprobe_packets describe_1g 2
memory() {  # text, 100 MB name, 1 GB name
  local small_kib=${kib[$2]} big_kib=${kib[$3]}
  # Peak RSS varies by a few pages from run to run; growth with the input does not.
  printf '%-58s %7s %7s  %s\n' "$1 (KiB, 100 MB / 1 GB)" "$small_kib/$big_kib" "<16384" \
    "$(awk -v s="$small_kib" -v b="$big_kib" 'BEGIN { d = b - s; if (d < 0) d = -d
        print (d <= 256 && s < 16384 && b < 16384 ? "met" : "MISSED") }')"
}
memory "describe mode, peak memory" describe_100m describe_1g
memory "extraction to files, peak memory" extract_100m extract_1g
echo
echo "raw results (name, nanoseconds, peak KiB): $results"
exit $status
