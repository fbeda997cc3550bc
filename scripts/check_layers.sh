#!/usr/bin/env bash
# Refuses an include that points up a layer. The folders of src/ are layers, top to
# bottom: run > report, plot > describe > io > common. A file may include its own
# folder or a lower one; report and plot stand side by side and include neither the
# other. Prints each offending include and exits 1; exits 0 when there is none.
# Usage: scripts/check_layers.sh [source-root]   (default: src of this checkout)
set -euo pipefail
root=${1:-"$(dirname "$0")/../src"}
rank() {
  case $1 in
    common) echo 1 ;; io) echo 2 ;; describe) echo 3 ;; report | plot) echo 4 ;; run) echo 5 ;;
    *) echo 0 ;;
  esac
}
status=0
while IFS= read -r file; do
  folder=${file#"$root"/}
  folder=${folder%%/*}
  [ -d "$root/$folder" ] || continue  # main.cpp sits above every layer
  own=$(rank "$folder")
  if [ "$own" -eq 0 ]; then
    echo "$file: the folder $folder is not a known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r target; do
    [ "$target" = "$folder" ] && continue
    other=$(rank "$target")
    if [ "$other" -eq 0 ] || [ "$other" -ge "$own" ]; then
      echo "$file: includes $target/, which is not below $folder/" >&2
      status=1
    fi
  done < <(sed -n 's#^[[:space:]]*\#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*#\1#p' "$file")
done < <(find "$root" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
exit $status
