#!/usr/bin/env bash
# Runs psinspect under valgrind's memcheck on one input with the given options, in a
# fresh directory, and fails on any memcheck report or an unexpected end.
# Usage: memcheck.sh PSINSPECT INPUT EXPECTED_STATUS [OPTION...]
set -u
binary=$1 input=$2 expected=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
valgrind --tool=memcheck -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --track-origins=yes --log-file=memcheck.log "$binary" "$@" <"$input" >out 2>err
status=$?
if [ -s memcheck.log ]; then
  cat memcheck.log
  exit 1
fi
if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected; stderr:"
  cat err
  exit 1
fi
if [ "$status" -eq 1 ]; then want="Could not read"; else want=""; fi
if [ "$(cat err)" != "$want" ]; then
  echo "unexpected stderr:"
  cat err
  exit 1
fi
echo "memcheck clean: $* (exit status $status)"
