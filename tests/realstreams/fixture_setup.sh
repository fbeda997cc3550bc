# Sourced by the fixture makers: takes their one argument, the output folder, makes it
# the working folder and empties it of the kinds of file a maker writes (given as
# extensions), and stops with a message when a tool is missing.
#   start_fixtures "$@" -- m2v mpg ...      needs_tools "Debian packages" ffmpeg ...
# The ffmpeg command line every maker encodes with, bit-exact and quiet.
encode=(ffmpeg -nostdin -hide_banner -loglevel error -fflags +bitexact)

start_fixtures() {
  if [ $# -lt 2 ] || [ "$2" != "--" ]; then
    echo "usage: $0 OUTPUT_DIR" >&2
    exit 2
  fi
  mkdir -p "$1"
  cd "$1" || exit 1
  shift 2
  local extension
  for extension in "$@"; do rm -f ./*."$extension"; done
}

needs_tools() {
  local packages=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing ($packages)" >&2; exit 1; }
  done
}
