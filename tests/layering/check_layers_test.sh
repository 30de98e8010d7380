#!/usr/bin/env bash
# The include check fails on planted upward includes, and on planted includes across families of
# one layer that may not know each other, in a scratch tree, and passes on a clean one.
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

# Families of engines, app and review, and files whose includes their layer allows: the own
# family, shared/, an allowed direction, the one file that reads both testers' codes, the top.
for header in engines/shared/EngineRuntime.h engines/manual/QuibControl.h \
              engines/compression/CollectTessivaneCrimble.h \
              engines/biaxial/CollectTessivaneBiaxial.h app/shared/ControlIds.h \
              app/shell/MainWindow.h app/document/CrimblerQuibDoc.h app/views/ImageView.h \
              app/dialogs/SetParmEditDlg.h app/controls/ChartCtrl.h app/Startup.h \
              review/recorded/ReviewData.h review/tracing/LayerData.h \
              review/session/DocumentReview.h review/exports/CreateAVIDlg.h; do
  mkdir -p "$tree/$(dirname "$header")"
  printf '#pragma once\n' >"$tree/$header"
done
includes() {  # includes <file> <header>...: writes file as the includes of the headers
  local file=$1; shift
  printf '#include "%s"\n' "$@" >"$tree/$file"
}
includes engines/compression/CrimbleRun.cpp engines/compression/CollectTessivaneCrimble.h \
         engines/shared/EngineRuntime.h engines/manual/QuibControl.h
includes engines/manual/LongRequest.cpp engines/compression/CollectTessivaneCrimble.h \
         engines/biaxial/CollectTessivaneBiaxial.h
includes app/views/InputView.cpp app/shared/ControlIds.h app/shell/MainWindow.h \
         app/document/CrimblerQuibDoc.h app/controls/ChartCtrl.h
includes app/Startup.cpp app/views/ImageView.h app/dialogs/SetParmEditDlg.h
includes review/exports/AviCreator2.cpp review/tracing/LayerData.h \
         review/session/DocumentReview.h review/recorded/ReviewData.h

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

# Includes across families that may not know each other: the file, and what it includes.
while read -r bad header; do
  includes "$bad" "$header"
  expect 1 "$bad includes $header"
  rm "$tree/$bad"
done <<'CASES'
engines/compression/Bad.h engines/biaxial/CollectTessivaneBiaxial.h
engines/compression/Bad.cpp ../biaxial/CollectTessivaneBiaxial.h
engines/biaxial/Bad.cpp engines/compression/CollectTessivaneCrimble.h
engines/shared/Bad.h engines/manual/QuibControl.h
engines/manual/Bad.cpp engines/compression/CollectTessivaneCrimble.h
app/shell/Bad.cpp app/views/ImageView.h
app/shared/Bad.h app/shell/MainWindow.h
app/controls/Bad.cpp app/document/CrimblerQuibDoc.h
app/dialogs/Bad.cpp app/Startup.h
review/tracing/Bad.cpp review/exports/CreateAVIDlg.h
review/recorded/Bad.h review/session/DocumentReview.h
CASES

if [ "$fail" -eq 0 ]; then echo "check-layers self-test: passed"; fi
exit "$fail"
