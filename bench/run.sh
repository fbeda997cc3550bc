#!/usr/bin/env bash
# Throughput and peak memory of psinspect on a program stream of about 1 GB, beside
# cat, dd, ffmpeg's stream-copy demux and ffprobe on the same input.
#
#   bash bench/run.sh [-r ROUNDS] [-b PSINSPECT] [-o OUTDIR] [-s] [-4] [WORKDIR]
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
# Commands for modes the binary does not offer (its --help does not name the option)
# are skipped. -s also counts the system calls of one extraction of the 1 GB input
# to two files with strace -c -f (skipped when strace is not installed). -4 adds an
# input of about 4 GB, described and extracted, to show that memory stays flat.
#
# The files the commands write go to OUTDIR (default WORKDIR/out). On a disk whose
# write-back and discards come and go from run to run (a virtual disk, online
# discard), the rows that write files vary by half or more between runs, dd's among
# them; an OUTDIR on a tmpfs (-o /dev/shm/bench) takes the disk out of those rows and
# leaves the copies in memory that psinspect and dd both make.
#
# Every psinspect row is rated against its limit: reading the input (cat > /dev/null)
# for the modes that only describe, a copy (dd bs=1M) for extraction to files, and
# cat | cat for a stream into a pipe. Besides the main input, an input with the same
# pictures and an AC-3 track, and one with 31 MPEG audio tracks beside the video,
# serve the substream row and the rows with 1, 2, 8 and 32 outputs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=5
binary=
count_calls=no
huge_input=no
outdir=
while getopts "r:b:o:s4h" option; do
  case $option in
    r) rounds=$OPTARG ;;
    b) binary=$OPTARG ;;
    o) outdir=$OPTARG ;;
    s) count_calls=yes ;;
    4) huge_input=yes ;;
    *) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2; exit 2 ;;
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
# The same pictures beside an AC-3 track (private stream 1, substream 0x80), and beside
# 31 copies of the MPEG audio track (audio 0 to 30): inputs with 1 to 32 streams to extract.
ac3_es=$source_dir/audio.ac3
ac3_ps=$source_dir/source-ac3.mpg
many_ps=$source_dir/source-32.mpg
if [ ! -s "$ac3_ps" ]; then
  echo "making the source stream with AC-3 audio"
  ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 20 \
    -c:a ac3 -b:a 448k -f ac3 "$ac3_es.part"
  mv "$ac3_es.part" "$ac3_es"
  "${ff[@]}" -f mpegvideo -i "$video_es" -f ac3 -i "$ac3_es" -c copy -f vob "$ac3_ps.part"
  mv "$ac3_ps.part" "$ac3_ps"
fi
if [ ! -s "$many_ps" ]; then
  echo "making the source stream with 32 streams"
  ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  maps=(-map 0:v:0)
  for ((i = 0; i < 31; ++i)); do maps+=(-map 1:a:0); done
  "${ff[@]}" -f mpegvideo -i "$video_es" -f mp3 -i "$audio_es" "${maps[@]}" -c copy -f vob "$many_ps.part"
  mv "$many_ps.part" "$many_ps"
fi

# The source is a whole number of packs with no program end code, so copies of it
# follow one another as a valid sequence of packs, and its elementary streams
# extract to the source's, repeated.
source_size=$(stat -c %s "$source_ps")
if [ "$(tail -c 4 "$source_ps" | od -An -tx1 | tr -d ' \n')" = "000001b9" ]; then
  echo "the source stream ends with a program end code; remove $source_dir to make it again" >&2
  exit 1
fi

repeat_count() { echo $(( ($1 + source_size - 1) / source_size )); }  # of the main source
repeated() {  # file, count: the file's bytes count times on standard output
  local i
  for ((i = 0; i < $2; ++i)); do cat "$1"; done
}
make_input() {  # name, size in bytes
  local file=$work/$1.mpg count
  count=$(repeat_count "$2")
  if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -ne $((count * source_size)) ]; then
    echo "making $1.mpg ($count copies of the source)"
    rm -f "$file.sha256"  # made for another number of copies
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
make_copies() {  # name, source: copies of the source, as many as in-1g has of the main one
  local file=$work/$1.mpg count
  count=$(repeat_count 1000000000)
  if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -ne $((count * $(stat -c %s "$2"))) ]; then
    echo "making $1.mpg ($count copies of $(basename "$2"))"
    repeated "$2" "$count" > "$file.part"
    mv "$file.part" "$file"
  fi
}
make_copies in-ac3-1g "$ac3_ps"
make_copies in-32-1g "$many_ps"
# shellcheck disable=SC2034  # read by the evaluated commands
ac3=$work/in-ac3-1g.mpg
# shellcheck disable=SC2034
many=$work/in-32-1g.mpg
huge=
if [ "$huge_input" = yes ]; then
  make_input in-4g 4000000000
  huge=$work/in-4g.mpg
fi

# --- commands --------------------------------------------------------------------
out=${outdir:-$work/out}
mkdir -p "$out"
memory_file=$out/peak-kib
error_file=$out/stderr
# shellcheck disable=SC2317  # used by the evaluated commands
peaked() { /usr/bin/time -f %M -o "$memory_file" "$@"; }  # keeps the peak memory
# shellcheck disable=SC2317
psi() { peaked "$binary" "$@"; }
# shellcheck disable=SC2034
ffmpeg_quiet=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# One row a command:
#   row NAME NEEDS TITLE LABEL COMMAND [OTHER:TARGET ...]
# NEEDS is an option that psinspect's --help must name for the row to run, or -.
# LABEL names the command in the table of figures, TITLE in the ratios. COMMAND is
# evaluated with $big and $small the inputs and $stem the start of the name of every
# file it writes (such files are removed before each run); figures are rated against
# the size of the input the command reads ($big unless it names another). Each OTHER:TARGET prints the speed of the
# command against row OTHER (OTHER's time over this one's) and whether it reaches
# TARGET. Standard error must stay empty, but for psinspect's end-of-input line (and
# the Sync: lines of --keep-sync).
names=()
declare -A needs title label command against
row() {
  local name=$1
  names+=("$name")
  needs[$name]=$2 title[$name]=$3 label[$name]=$4 command[$name]=$5
  shift 5
  against[$name]="$*"
}
# shellcheck disable=SC2016  # the commands are expanded when they run
{
row describe_1g     -         "describe"          "psinspect < in > /dev/null"                             'psi < "$big" > /dev/null'                                              cat_null:0.8 ffprobe_packets:5
row extract_1g      -         "extract"           "psinspect -v 0 -o F1 -a 0 -o F2 < in > /dev/null"       'psi -v 0 -o "$stem.m2v" -a 0 -o "$stem.mp2" < "$big" > /dev/null'      dd_file:0.8 ffmpeg_demux:3 cat_file:0.8
row extract_mplex   -         "extract with -m"   "psinspect -m -v 0 -o F1 -a 0 -o F2 < in > /dev/null"    'psi -m -v 0 -o "$stem.m2v" -a 0 -o "$stem.mp2" < "$big" > /dev/null'   dd_file:0.85
row video_pipe      -         "-v 0 | cat"        "psinspect -v 0 < in | cat > /dev/null"                  'psi -v 0 < "$big" | cat > /dev/null'                                   cat_pipe:2.5
# --summary and --plot follow every picture and audio frame on the timeline: within
# 1.5 times a plain extraction (extract's time over theirs at least 0.67).
row summary_1g      --summary "--summary"         "psinspect --summary in > /dev/null"                     'psi --summary "$big" > /dev/null'                                      cat_null:0.9 ffprobe_packets:5 extract_1g:0.67
row json_1g         --json    "--json"            "psinspect --json in > /dev/null"                        'psi --json "$big" > /dev/null'                                         cat_null:0.7 ffprobe_json:2
row plot_1g         --plot    "--plot"            "psinspect --plot out.svg in > /dev/null"                'psi --plot "$stem.svg" "$big" > /dev/null'                             describe_1g:0.8 extract_1g:0.67
# --keep-sync edits the audio output frame by frame against video 0 on the same
# timeline: within 1.5 times the plain extraction of the same streams.
row keep_sync_1g    --keep-sync "--keep-sync"     "psinspect --keep-sync -v 0 -o F1 -a 0 -o F2 < in > /dev/null" 'psi --keep-sync -v 0 -o "$stem.m2v" -a 0 -o "$stem.mp2" < "$big" > /dev/null' extract_1g:0.67
row ac3_audio       -         "-p audio:0 (AC-3)" "psinspect -p audio:0 < in-ac3 > /dev/null"              'psi -p audio:0 < "$ac3" > /dev/null'                                   cat_ac3:0.8
row outputs_1       -         "1 output"          "psinspect -v 0 -o F < in-32 > /dev/null"                'psi -v 0 -o "$stem.0" < "$many" > /dev/null'                           dd_many:0.8
row outputs_2       -         "2 outputs"         "psinspect -v 0 -o F -a 0 -o F < in-32 > /dev/null"      'psi $(outputs 2) < "$many" > /dev/null'                                dd_many:0.8
row outputs_8       -         "8 outputs"         "psinspect -v 0 -o F -a 0 -o F ... -a 6 -o F < in-32"    'psi $(outputs 8) < "$many" > /dev/null'                                dd_many:0.65
row outputs_32      -         "32 outputs"        "psinspect -v 0 -o F -a 0 -o F ... -a 30 -o F < in-32"   'psi $(outputs 32) < "$many" > /dev/null'                               dd_many:0.65
row cat_null        -         "cat > /dev/null"   "cat in > /dev/null"                                     'cat "$big" > /dev/null'
row cat_ac3         -         "cat in-ac3 > /dev/null" "cat in-ac3 > /dev/null"                            'cat "$ac3" > /dev/null'
row dd_many         -         "dd copy of in-32"  "dd if=in-32 of=file bs=1M"                              'dd if="$many" of="$stem.mpg" bs=1M status=none'
row cat_file        -         "cat > file"        "cat in > file"                                          'cat "$big" > "$stem.mpg"'
row cat_pipe        -         "cat | cat"         "cat in | cat > /dev/null"                               'cat "$big" | cat > /dev/null'
row dd_file         -         "dd copy"           "dd if=in of=file bs=1M"                                 'dd if="$big" of="$stem.mpg" bs=1M status=none'
row ffmpeg_demux    -         "ffmpeg -c copy"    "ffmpeg -i in -c copy (video, audio to files)"           'peaked "${ffmpeg_quiet[@]}" -i "$big" -map 0:v:0 -c copy -f mpeg2video "$stem.m2v" -map 0:a:0 -c copy -f mp2 "$stem.mp2"'
row ffprobe_packets -         "ffprobe -show_packets" "ffprobe -show_packets in > /dev/null"               'peaked ffprobe -v error -show_packets "$big" > /dev/null'
row ffprobe_json    --json    "ffprobe -show_packets -of json" "ffprobe -show_packets -of json in > /dev/null" 'peaked ffprobe -v error -show_packets -of json "$big" > /dev/null'
row describe_100m   -         "describe, 100 MB"  "psinspect < in-100m > /dev/null"                        'psi < "$small" > /dev/null'
row extract_100m    -         "extract, 100 MB"   "psinspect -v 0 -o F1 -a 0 -o F2 < in-100m > /dev/null"  'psi -v 0 -o "$stem.m2v" -a 0 -o "$stem.mp2" < "$small" > /dev/null'
if [ -n "$huge" ]; then
  row describe_4g   -         "describe, 4 GB"    "psinspect < in-4g > /dev/null"                          'psi < "$huge" > /dev/null'
  row extract_4g    -         "extract, 4 GB"     "psinspect -v 0 -o F1 -a 0 -o F2 < in-4g > /dev/null"    'psi -v 0 -o "$stem.m2v" -a 0 -o "$stem.mp2" < "$huge" > /dev/null'
fi
}
# The options of psinspect that send video 0 and audio 0 to count - 2 to files of $stem.
# shellcheck disable=SC2317
outputs() {
  local i
  echo "-v 0 -o $stem.0"
  for ((i = 0; i < $1 - 1; ++i)); do echo "-a $i -o $stem.$((i + 1))"; done
}
# Peak memory must not grow from the 100 MB input to the 1 GB one: text, 100 MB row,
# 1 GB row, and the difference in KiB allowed either way. Peak RSS varies by a few
# pages from run to run; an output's queue chunk (1 MiB) is touched page by page as it
# fills, so which chunks are touched at the peak varies with the length of the input
# (the 4 GB input of -4 has shown it below the 1 GB one), by at most one chunk.
memory_checks=(
  "describe mode, peak memory" describe_100m describe_1g 256
  "extraction to files, peak memory" extract_100m extract_1g 1024
)
if [ -n "$huge" ]; then
  memory_checks+=("describe mode, peak memory to 4 GB" describe_100m describe_4g 256
    "extraction to files, peak memory to 4 GB" extract_100m extract_4g 1024)
fi

# Rows for modes the binary does not offer are left out.
help_text=$("$binary" --help 2>/dev/null || true)
active=()
skipped=()
absent=()
for name in "${names[@]}"; do
  option=${needs[$name]}
  if [ "$option" = - ] || grep -q -- "$option" <<< "$help_text"; then
    active+=("$name")
  else
    skipped+=("$name")
    [[ " ${absent[*]} " == *" $option "* ]] || absent+=("$option")
  fi
done
is_active() { [[ " ${active[*]} " == *" $1 "* ]]; }
if [ "${#skipped[@]}" -gt 0 ]; then
  echo "skipped, as psinspect --help names no ${absent[*]}: ${skipped[*]}"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
results=$out/results
: > "$results"
cat "$big" "$small" > /dev/null  # into the page cache
echo "input: $big_size bytes; $rounds rounds; $(nproc) cores; load average before: $(load)"
for ((round = 0; round < rounds; ++round)); do
  for ((i = 0; i < ${#active[@]}; ++i)); do
    name=${active[(i + round) % ${#active[@]}]}
    # Each run writes new files: cutting a long file down to nothing can take the file
    # system longer than writing it (online discard), which would swamp what is measured.
    stem=$out/$name
    rm -f "$memory_file" "$stem".*
    sync  # nothing from the last run left to write back during this one
    start=$(date +%s%N)
    { eval "${command[$name]}"; } 2> "$error_file" || true  # psinspect ends with status 1 at the end of its input
    end=$(date +%s%N)
    errors=$(cat "$error_file")
    # The input repeats its packs, each repeat a joined recording for --keep-sync: its
    # changes are said on standard error, but it must follow every one to the end.
    [[ ${command[$name]} == *--keep-sync* ]] &&
      errors=$({ grep -v '^Sync: ' "$error_file"; grep 'written as it is from here on' "$error_file"; } || true)
    if [ -n "$errors" ] && ! [[ ${command[$name]} == psi\ * && $errors == "Could not read" ]]; then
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
echo "load average after: $(load)"

# --- checks ----------------------------------------------------------------------
status=0
check_extracted() {  # input, stem of the extracted files
  local expected video audio
  expected=$(cat "$1.sha256")
  video=$(sha256sum < "$2.m2v" | cut -d' ' -f1)
  audio=$(sha256sum < "$2.mp2" | cut -d' ' -f1)
  if [ "$video"$'\n'"$audio" = "$expected" ]; then
    echo "extracted streams of $(basename "$1") equal the source's: yes"
  else
    echo "extracted streams of $(basename "$1") equal the source's: NO"
    status=1
  fi
}
check_extracted "$big" "$out/extract_1g"
check_extracted "$small" "$out/extract_100m"
if [ "$("$binary" -v 0 < "$big" 2> /dev/null | sha256sum | cut -d' ' -f1)" = "$(head -n 1 "$big.sha256")" ]; then
  echo "video on standard output equals the source's: yes"
else
  echo "video on standard output equals the source's: NO"
  status=1
fi
if cmp -s "$out/dd_file.mpg" "$big" && cmp -s "$out/cat_file.mpg" "$big"; then
  echo "copies by cat and dd equal the input: yes"
else
  echo "copies by cat and dd equal the input: NO"
  status=1
fi
ffmpeg_same=no
cmp -s "$out/ffmpeg_demux.m2v" "$out/extract_1g.m2v" && cmp -s "$out/ffmpeg_demux.mp2" "$out/extract_1g.mp2" &&
  ffmpeg_same=yes
echo "ffmpeg's demux equals psinspect's: $ffmpeg_same"

# --- report ----------------------------------------------------------------------
median() {  # name, field (2 = nanoseconds, 3 = KiB)
  awk -v name="$1" -v field="$2" '$1 == name && $field != "-" { print $field }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
declare -A seconds kib
echo
printf '%-56s %9s %9s %10s\n' command "median s" "GB/s" "peak MiB"
for name in "${active[@]}"; do
  ns=$(median "$name" 2)
  seconds[$name]=$(awk -v ns="$ns" 'BEGIN { printf "%.4f", ns / 1e9 }')
  kib[$name]=$(median "$name" 3)
  size=$big_size
  # shellcheck disable=SC2016
  for input in small ac3 many huge; do
    [[ ${command[$name]} == *"\"\$$input\""* ]] && size=$(stat -c %s "${!input}")
  done
  rate=$(awk -v b="$size" -v s="${seconds[$name]}" 'BEGIN { printf "%.3f", b / s / 1e9 }')
  mib=-
  [ "${kib[$name]}" != - ] && mib=$(awk -v k="${kib[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '%-56s %9s %9s %10s\n' "${label[$name]}" "${seconds[$name]}" "$rate" "$mib"
done

echo
printf '%-58s %7s %7s  %s\n' "speed ratio (the other's time / this one's)" value target result
for name in "${active[@]}"; do
  for pair in ${against[$name]}; do
    other=${pair%%:*} target=${pair#*:}
    is_active "$other" || continue
    value=$(awk -v a="${seconds[$other]}" -v b="${seconds[$name]}" 'BEGIN { printf "%.2f", a / b }')
    printf '%-58s %7s %7s  %s\n' "${title[$name]} vs ${title[$other]}" "$value" "$target" \
      "$(awk -v v="$value" -v t="$target" 'BEGIN { print (v >= t ? "met" : "MISSED") }')"
  done
done
for ((i = 0; i < ${#memory_checks[@]}; i += 4)); do
  text=${memory_checks[i]} small_kib=${kib[${memory_checks[i + 1]}]} big_kib=${kib[${memory_checks[i + 2]}]}
  allowed=${memory_checks[i + 3]}
  printf '%-58s %7s %7s  %s\n' "$text (KiB, 100 MB / larger)" "$small_kib/$big_kib" "<16384" \
    "$(awk -v s="$small_kib" -v b="$big_kib" -v a="$allowed" 'BEGIN { d = b - s; if (d < 0) d = -d
        print (d <= a && s < 16384 && b < 16384 ? "met" : "MISSED") }')"
done

if is_active outputs_32; then
  printf '%-58s %7s %7s  %s\n' "32 outputs, peak memory (KiB)" "${kib[outputs_32]}" "<16384" \
    "$(awk -v k="${kib[outputs_32]}" 'BEGIN { print (k != "-" && k < 16384 ? "met" : "MISSED") }')"
fi

# --- system calls ----------------------------------------------------------------
if [ "$count_calls" = yes ]; then
  echo
  trace=$out/strace-extract
  stem=$out/strace_extract
  if ! command -v strace > /dev/null 2>&1; then
    echo "system call counts skipped: strace is not installed (Debian package strace)"
  else
    rm -f "$trace" "$stem".*
    strace -c -f -o "$trace" "$binary" -v 0 -o "$stem.m2v" -a 0 -o "$stem.mp2" < "$big" > /dev/null 2> "$error_file" || true
    if ! grep -q ' total$' "$trace" 2> /dev/null; then
      echo "system call counts skipped: strace could not trace psinspect" >&2
      cat "$error_file" >&2
    else
      same=no
      cmp -s "$stem.m2v" "$out/extract_1g.m2v" && cmp -s "$stem.mp2" "$out/extract_1g.mp2" && same=yes
      echo "system calls of one extraction of $(basename "$big") to two files (strace -c -f; output as without strace: $same)"
      awk '{ calls[$NF] = $4 }
        END { n = split("read write writev pselect6 select total", names, " ")
              for (i = 1; i <= n; ++i) printf "  %-9s %9d\n", names[i], calls[names[i]] }' "$trace"
    fi
  fi
fi
echo
echo "raw results (name, nanoseconds, peak KiB): $results"
exit $status
