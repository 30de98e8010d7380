#!/usr/bin/env bash
# The include check fails on planted upward includes in a scratch tree and passes on a clean one.
# Usage: check_layers_test.sh <path of scripts/check-layers>
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/platform" "$tree/model" "$tree/devices" "$tree/imaging" "$tree/tracking" \
         "$tree/display" "$tree/tests/sim"
printf '#pragma once\n' >"$tree/devices/Serial.h"
printf '#pragma once\n' >"$tree/display/View.h"
printf '#pragma once\n' >"$tree/display/VideoWindow.h"
printf '#pragma once\n' >"$tree/tests/sim/Sim.h"
printf '#include "platform/Numbers.h"\n#include <vector>\n' >"$tree/devices/Serial.cpp"
printf '#pragma once\n' >"$tree/platform/Numbers.h"

fail=0
expect() {  # expect <0|1> <what>
  "$check" "$tree" >"$tree/out" 2>&1
  local got=$?
  if [ "$got" -ne "$1" ]; then
    echo "FAILED: $2 (exit $got)"; cat "$tree/out"; fail=1
  fi
}

expect 0 "a clean tree passes"
for planted in '#include "devices/Serial.h"' '  #  include <devices/Serial.h>' \
               '#include "../devices/Serial.h"' '#include "tests/sim/Sim.h"'; do
  printf '%s\n' "$planted" >"$tree/platform/Bad.cpp"
  expect 1 "platform/Bad.cpp with: $planted"
done
rm "$tree/platform/Bad.cpp"
printf '#include "display/View.h"\n' >"$tree/imaging/Image.h"
expect 1 "imaging includes display"
rm "$tree/imaging/Image.h"
printf '#include "display/VideoWindow.h"\n' >"$tree/tracking/Tracker.cpp"
expect 1 "tracking includes display"
rm "$tree/tracking/Tracker.cpp"
printf '#include "devices/Serial.h"\n' >"$tree/model/SetTable.cpp"
expect 1 "model includes devices"
rm "$tree/model/SetTable.cpp"
printf '// #include "display/View.h"\n' >"$tree/devices/Commented.h"
expect 0 "a commented-out include is no include"

if [ "$fail" -eq 0 ]; then echo "check-layers self-test: passed"; fi
exit "$fail"
