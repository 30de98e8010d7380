#!/usr/bin/env bash
# The program needs the sensor-amplifier library at load time, finds it beside itself, and
# starts: after a few seconds it is still running its (offscreen) main window.
# Usage: program_starts_test.sh <path of the quellometer executable>
set -u
program=$1
dynamic=$(readelf -d "$program") || { echo "FAILED: readelf"; exit 1; }
if ! grep -q 'NEEDED.*\[libMfcGtLibrary\.so\]' <<<"$dynamic"; then
  echo "FAILED: libMfcGtLibrary.so is not NEEDED"; exit 1
fi
if ! grep -q 'R.*PATH.*\[\$ORIGIN\]' <<<"$dynamic"; then
  echo "FAILED: no \$ORIGIN run path"; exit 1
fi
cd /  # not the build folder: the run path must find the library
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH= timeout -s TERM 3 "$program" </dev/null
status=$?
if [ "$status" -ne 124 ]; then
  echo "FAILED: the program ended with $status instead of running"; exit 1
fi
echo "program starts: passed"
