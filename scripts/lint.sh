#!/usr/bin/env bash
# Format and static checks: the layers of src/ (scripts/check_layers.sh), clang-format over the C++ sources of src/, tests/, fuzz/
# and bench/, clang-tidy over src/, tests/ and fuzz/ (configuration in .clang-format
# and .clang-tidy, with tests/.clang-tidy for the test code; every clang-tidy
# warning is an error). Any finding fails the script.
# Usage: scripts/lint.sh [build-dir]; the build directory (default build-lint) is
# configured with the tests, to export the compile commands that clang-tidy reads
# (the test sources need GoogleTest's include paths from them). fuzz/ is built only
# by clang in a configuration of its own, so its sources get their flags here.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-lint}

list_sources() {
  local dirs=()
  for dir in "$@"; do [ -d "$dir" ] && dirs+=("$dir"); done
  [ "${#dirs[@]}" -gt 0 ] || return 0
  find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) | LC_ALL=C sort
}

echo "layers: includes of src/"
bash scripts/check_layers.sh

mapfile -t format_sources < <(list_sources src tests fuzz bench)
echo "clang-format: ${#format_sources[@]} files"
clang-format --dry-run -Werror "${format_sources[@]}"

cmake -S . -B "$build_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=ON >/dev/null
mapfile -t tidy_sources < <(list_sources src tests | grep -E '\.(cpp|cc)$')
mapfile -t fuzz_sources < <(list_sources fuzz | grep -E '\.(cpp|cc)$')
echo "clang-tidy: $((${#tidy_sources[@]} + ${#fuzz_sources[@]})) files"
# One clang-tidy per file, in parallel; a file's output is shown only when it fails.
tidy_each() {
  xargs -0 -I{} -P "$(nproc)" sh -c '
    file=$1; shift
    out=$(clang-tidy --quiet "$file" "$@" 2>&1) || { printf "%s\n" "$out" >&2; exit 1; }' sh {} "$@"
}
printf '%s\0' "${tidy_sources[@]}" | tidy_each -p "$build_dir"
if [ "${#fuzz_sources[@]}" -gt 0 ]; then
  printf '%s\0' "${fuzz_sources[@]}" | tidy_each -- -std=c++20 -Isrc -Itests/support
fi
echo "lint: clean"
