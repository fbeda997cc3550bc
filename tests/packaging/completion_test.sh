#!/usr/bin/env bash
# The bash completion offers the binary's options and long options, stream numbers
# after -a and -v, substream names after -p, nothing after -d, and file names (blanks
# included) after -o and --plot and as the input operand.
# Usage: completion_test.sh COMPLETION_FILE PSINSPECT_BINARY WORK_DIR
set -uo pipefail
completion=$1 binary=$2 work=$3
. "$(dirname "$0")/common.sh"

# shellcheck source=/dev/null
. "$completion" || { echo "cannot source $completion" >&2; exit 1; }
grep -q -- '-F _psinspect' < <(complete -p psinspect) || fail "psinspect is not bound to _psinspect"

# complete_words WORD...: the replies for the last word, one per line, sorted.
complete_words() {
  COMP_WORDS=(psinspect "$@")
  COMP_LINE="psinspect $*"
  COMP_POINT=${#COMP_LINE}
  COMP_CWORD=${#COMP_WORDS[@]}
  COMP_CWORD=$((COMP_CWORD - 1))
  COMPREPLY=()
  _psinspect
  [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
  local expected=$1; shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$expected" ] || fail "completing '$*': expected [$expected], got [$got]"
}

letters=$(usage_option_letters "$binary") || exit 1
all_options=$(printf -- '-%s\n' $letters | LC_ALL=C sort)
expect "$all_options" -
expect "$all_options" -s -u -
expect "-m" -m
expect "$(printf '%s\n' 3 30 31)" -a 3
expect "$(printf '%s\n' 1 10 11 12 13 14 15)" -v 1
expect "2" -v 2
expect "" -v 16
expect "" -d ""
# After -p the kinds and numbers; bash replaces only what follows the last colon.
expect "$(printf '%s\n' 3 30 31)" -p audio:3
expect "$(printf '%s\n' 7)" -v 0 -o x -p subpicture:7
expect "$(printf 'subpicture:%s\n' 0 1 10 11 12 13 14 15 16 17 18 19 2 20 21 22 23 24 25 26 27 28 29 3 30 31 4 5 6 7 8 9)" -p su
expect "" -p 0x
COMP_WORDBREAKS=" " expect "$(printf '%s\n' lpcm:3 lpcm:30 lpcm:31)" -p lpcm:3
expect "" -a 0 somefile
# The long options are those that --help lists.
long_options=$("$binary" --help | grep -o -E -- '--[a-z]+(-[a-z]+)*' | LC_ALL=C sort -u)
[ -n "$long_options" ] || fail "--help lists no long option"
expect "$long_options" --
expect "--summary" --su

rm -rf "$work" && mkdir -p "$work/clips" && cd "$work" || exit 1
: >"clip one.mpg"
: >clap.mpg
: >other.mpg
expect "$(printf '%s\n' clap.mpg 'clip one.mpg' clips)" -a 0 -o cl
expect "other.mpg" -v 0 -o ot
expect "$(printf '%s\n' clap.mpg 'clip one.mpg' clips)" --plot cl
expect "other.mpg" -s --plot x.svg ot
expect "other.mpg" --summary ot
finish
