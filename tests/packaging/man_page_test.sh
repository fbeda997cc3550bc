#!/usr/bin/env bash
# The manual page lints clean under groff and mandoc, and documents every option
# that the binary accepts, long options included.
# Usage: man_page_test.sh MAN_PAGE PSINSPECT_BINARY
set -uo pipefail
page=$1 binary=$2
. "$(dirname "$0")/common.sh"

[ -s "$page" ] || { echo "no manual page at $page" >&2; exit 1; }

groff_messages=$(groff -ww -z -man "$page" 2>&1)
[ -z "$groff_messages" ] || fail "groff -ww reports: $groff_messages"

# mandoc prints every message down to style level; none is accepted.
mandoc_messages=$(mandoc -T lint "$page" 2>&1)
mandoc_status=$?
[ "$mandoc_status" -eq 0 ] && [ -z "$mandoc_messages" ] ||
  fail "mandoc -T lint (status $mandoc_status) reports: $mandoc_messages"

# The page as a reader sees it renders without warnings.
rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$rendered" ] || fail "man -l reports: $rendered"

letters=$(usage_option_letters "$binary") || exit 1
[ "$(printf '%s\n' "$letters" | wc -l)" -ge 8 ] || fail "too few options read from the usage text: $letters"
for letter in $letters; do
  # Each option is a tagged paragraph of the OPTIONS section: .TP, then .B or .BI \-X.
  grep -q -E "^\.BI? \\\\-$letter( |\$)" < <(grep -A1 -x '\.TP' "$page") || fail "option -$letter is not documented"
done

long_options=$("$binary" --help | grep -o -E -- '--[a-z]+(-[a-z]+)*' | sort -u)
[ -n "$long_options" ] || fail "--help lists no long option"
for long in $long_options; do
  # .B --name, or .BI --name " argument" for an option with one; a hyphen within
  # the name is escaped as the others.
  name=${long#--}
  grep -q -E "^\.BI? \\\\-\\\\-${name//-/\\\\-}( |\$)" < <(grep -A1 -x '\.TP' "$page") || fail "option $long is not documented"
done

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FIFOS EXAMPLES; do
  grep -q -x "\.SH \"\?$section\"\?" "$page" || fail "section $section is missing"
done
finish
