#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree, checks its control
# fields and contents and that lintian finds no error or warning in it, installs
# the tree into a temporary root with DESTDIR, and checks that both give the same
# files and a working program.
# Usage: package_test.sh BUILD_DIR WORK_DIR VERSION SOURCE_DIR
set -uo pipefail
build=$1 work=$2 version=$3 source=$4
. "$(dirname "$0")/common.sh"

rm -rf "$work" && mkdir -p "$work" || exit 1
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "cpack failed" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/package/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "expected one .deb, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
[ "$(basename "$deb")" = "psinspect_${version}_$(dpkg --print-architecture).deb" ] || fail "package file name $(basename "$deb")"

for field in "Package psinspect" "Version $version" "Architecture $(dpkg --print-architecture)"; do
  set -- $field
  [ "$(dpkg-deb -f "$deb" "$1")" = "$2" ] || fail "control field $1 is '$(dpkg-deb -f "$deb" "$1")', expected '$2'"
done
grep -q 'libc6' < <(dpkg-deb -f "$deb" Depends) || fail "Depends does not name libc6: $(dpkg-deb -f "$deb" Depends)"

# Regular files of the package, as dpkg-deb -c lists them: mode, owner, path.
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $1, $2, $6 }' | sort >"$work/package.files"
expected="-rw-r--r-- root/root ./usr/share/bash-completion/completions/psinspect
-rw-r--r-- root/root ./usr/share/doc/psinspect/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/psinspect/copyright
-rw-r--r-- root/root ./usr/share/man/man1/psinspect.1.gz
-rwxr-xr-x root/root ./usr/bin/psinspect"
[ "$(cat "$work/package.files")" = "$expected" ] || fail "package contents:
$(cat "$work/package.files")
expected:
$expected"

# Debian's own checks of the package: any error (E:) or warning (W:) fails.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
lintian_status=$?
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
  fail "lintian (status $lintian_status):
$(cat "$work/lintian.log")"
fi

# The install rules into a temporary root give the same files as the package.
if ! DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install failed"
fi
(cd "$work/root" && find . -type f | sort) >"$work/installed.files"
awk '{ print $3 }' "$work/package.files" | sort | cmp -s - "$work/installed.files" ||
  fail "installed files differ from the package: $(tr '\n' ' ' <"$work/installed.files")"

dpkg-deb -x "$deb" "$work/extracted" || fail "dpkg-deb -x failed"
zcat "$work/extracted/usr/share/man/man1/psinspect.1.gz" | cmp -s - "$build/man/psinspect.1" ||
  fail "packaged manual page differs from the configured one"
cmp -s "$work/extracted/usr/share/bash-completion/completions/psinspect" "$source/completion/psinspect" ||
  fail "packaged completion differs from completion/psinspect"
grep -q "psinspect $version" < <(zcat "$work/extracted/usr/share/man/man1/psinspect.1.gz") ||
  fail "the packaged manual page does not carry version $version"
doc=$work/extracted/usr/share/doc/psinspect
zcat "$doc/changelog.gz" >"$work/changelog" || fail "the packaged changelog is not gzip data"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is for version '$changelog_version', expected $version"
changelog_maintainer=$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)
[ "$changelog_maintainer" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
  fail "the changelog's entry is by '$changelog_maintainer', the package's Maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"
grep -l '^#' "$work/changelog" "$doc/copyright" && fail "template comment lines in the packaged changelog or copyright"

# The packaged and the installed program describe the sample like the built one.
sample=$source/tests/data/sample.mpg
reference=$("$build/psinspect" <"$sample" 2>&1)
reference_status=$?
[ "$reference_status" -eq 1 ] && [ -n "$reference" ] || fail "built program: status $reference_status, output [$reference]"
for program in "$work/extracted/usr/bin/psinspect" "$work/root/usr/bin/psinspect"; do
  output=$("$program" <"$sample" 2>&1)
  status=$?
  [ "$status" -eq "$reference_status" ] && [ "$output" = "$reference" ] ||
    fail "$program: status $status, output differs from the built program's"
done
finish
