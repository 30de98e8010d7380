#!/usr/bin/env bash
# The bench's --help (and -h) prints the usage and ends: no bench is put in place and the program
# does not start. A bench that started anyway would still be running when the time-out ends it.
# Usage: bench_help_test.sh <path of the quellometer-simbench executable>
set -u
bench=$1
work=$(mktemp -d) || { echo "FAILED: mktemp"; exit 1; }
trap 'rm -rf "$work"' EXIT
for option in --help -h; do
  QT_QPA_PLATFORM=offscreen timeout -s TERM 20 "$bench" --folder "$work/bench" "$option" \
    </dev/null >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $option ended with $status"; cat "$work/err"; exit 1
  fi
  if ! head -n 1 "$work/out" | grep -q '^usage: quellometer-simbench .*\[--help\]'; then
    echo "FAILED: $option printed no usage:"; cat "$work/out"; exit 1
  fi
  if [ "$(wc -l <"$work/out")" -ne 1 ] || [ -s "$work/err" ]; then
    echo "FAILED: $option printed more than the usage:"; cat "$work/out" "$work/err"; exit 1
  fi
  if [ -e "$work/bench" ]; then
    echo "FAILED: $option put a bench in place"; exit 1
  fi
done
echo "bench help: passed"
