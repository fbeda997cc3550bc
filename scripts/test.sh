#!/usr/bin/env bash
# Builds psinspect and runs every test: installs what a new machine lacks, then the
# normal build (warnings are errors) and the sanitizer build, each with its whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests need, one per line in these files.
bash scripts/install-packages.sh scripts/build-packages.txt scripts/test-packages.txt

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DPSINSPECT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
run_suite build
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-sanitize -DPSINSPECT_SANITIZE=ON
echo "== format and static checks"
bash scripts/lint.sh build
