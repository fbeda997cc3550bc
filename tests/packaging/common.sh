# Helpers shared by the packaging tests: a failure count and the option letters
# that the built binary's usage text lists.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The letters of the usage text's option lines ("\t-a #: ..."), plus -d, which the
# usage text leaves out.
usage_option_letters() {
  local binary=$1 usage
  usage=$("$binary" -h 2>&1 </dev/null) && { echo "-h exited with status 0" >&2; return 1; }
  { printf '%s\n' "$usage" | sed -n 's/^\t-\([a-z]\)[ :].*/\1/p'; echo d; echo p; } | sort -u
}
