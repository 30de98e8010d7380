#!/usr/bin/env bash
# The program starts without FFmpeg's libraries: only the movie writer module beside it links
# them, and it is there for the first movie.
# Usage: starts_without_movie_libraries_test.sh <path of the quellometer executable>
set -u
program=$1
libraries=$(ldd "$program") || { echo "FAILED: ldd"; exit 1; }
if grep -E 'lib(avformat|avcodec|avutil|swscale|swresample)\.so' <<<"$libraries"; then
  echo "FAILED: the program loads FFmpeg's libraries at start"; exit 1
fi
module=$(dirname "$program")/libQmAviModule.so
if ! ldd "$module" | grep -q 'libavformat\.so'; then
  echo "FAILED: no movie writer module beside the program, or it does not link libavformat"; exit 1
fi
echo "starts without movie libraries: passed"
