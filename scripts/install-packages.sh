#!/usr/bin/env bash
# Installs the Debian packages named in the given list files (one package per line,
# # for comments) that this machine does not have yet; does nothing when it has them
# all. Runs apt-get through sudo unless it runs as root.
# Usage: scripts/install-packages.sh LIST...
set -euo pipefail
wanted=()
for list in "$@"; do
  mapfile -t -O "${#wanted[@]}" wanted < <(grep -v -E '^\s*(#|$)' "$list")
done
missing=()
for package in "${wanted[@]}"; do
  grep -q 'install ok installed' < <(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
