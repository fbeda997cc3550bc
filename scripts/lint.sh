#!/usr/bin/env bash
# Format and static checks: clang-format over the C++ sources of src/, tests/, fuzz/
# and bench/, clang-tidy over src/ (configuration in .clang-format and .clang-tidy,
# where every clang-tidy warning is an error). Any finding fails the script.
# Usage: scripts/lint.sh [build-dir]; the build directory (default build-lint) is
# configured to export the compile commands that clang-tidy reads.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-lint}

list_sources() {
  local dirs=()
  for dir in "$@"; do [ -d "$dir" ] && dirs+=("$dir"); done
  [ "${#dirs[@]}" -gt 0 ] || return 0
  find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) | LC_ALL=C sort
}

mapfile -t format_sources < <(list_sources src tests fuzz bench)
echo "clang-format: ${#format_sources[@]} files"
clang-format --dry-run -Werror "${format_sources[@]}"

cmake -S . -B "$build_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t tidy_sources < <(list_sources src | grep -E '\.(cpp|cc)$')
echo "clang-tidy: ${#tidy_sources[@]} files"
# One clang-tidy per file, in parallel; a file's output is shown only when it fails.
printf '%s\0' "${tidy_sources[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c '
  out=$(clang-tidy -p "$0" --quiet "$1" 2>&1) || { printf "%s\n" "$out" >&2; exit 1; }' "$build_dir"
echo "lint: clean"
