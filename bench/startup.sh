#!/usr/bin/env bash
# Start-up of the program against a minimal Qt main window, both under the offscreen platform:
# the time from launch to the first paint of the main window and the resident memory then,
# the median of several runs each; the program's 2 s splash wait is subtracted from its time.
# Run by hand (not in CI), on an idle machine or pinned: taskset -c 2-7 bench/startup.sh
# Usage: bench/startup.sh [build folder (build/dev)] [runs (9)] [program (the build's quellometer)]
set -eu
build=${1:-build/dev}
runs=${2:-9}
program=${3:-$build/quellometer}
probe=$build/bench/startup/libstartup_probe.so
minimal=$build/bench/startup/bench_minimal_window
splash_ms=2000
for f in "$program" "$minimal" "$probe"; do
  [ -e "$f" ] || { echo "missing $f (build the targets quellometer, bench_minimal_window, startup_probe)" >&2; exit 2; }
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT

# One run: prints "milliseconds resident-kB shared-objects".
run_once() {
  : >"$out"
  local start
  start=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen QM_STARTUP_PROBE_OUT=$out LD_PRELOAD=$(realpath "$probe") \
    timeout 60 "$1" </dev/null >/dev/null 2>&1 || true
  local shown kb objects
  read -r shown kb objects <"$out" || { echo "no window from $1" >&2; exit 1; }
  echo "$(( (shown - start) / 1000000 )) $kb $objects"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs alternate between the two, so a change in the machine's load falls on both alike.
minimal_times=() minimal_kbs=() program_times=() program_kbs=()
for _ in $(seq "$runs"); do
  read -r t kb minimal_objects <<<"$(run_once "$minimal")"
  minimal_times+=("$t") minimal_kbs+=("$kb")
  read -r t kb program_objects <<<"$(run_once "$program")"
  program_times+=("$t") program_kbs+=("$kb")
done
minimal_ms=$(printf '%s\n' "${minimal_times[@]}" | median)
minimal_kb=$(printf '%s\n' "${minimal_kbs[@]}" | median)
program_ms=$(printf '%s\n' "${program_times[@]}" | median)
program_kb=$(printf '%s\n' "${program_kbs[@]}" | median)
minimal_all=${minimal_times[*]}
program_all=${program_times[*]}
program_net=$(awk -v t="$program_ms" -v s="$splash_ms" 'BEGIN { print t - s }')

printf '%-26s %10s %12s %8s   %s\n' "" "start ms" "resident kB" "objects" "runs (ms)"
printf '%-26s %10s %12s %8s   %s\n' "minimal Qt main window" "$minimal_ms" "$minimal_kb" "$minimal_objects" "$minimal_all"
printf '%-26s %10s %12s %8s   %s\n' "program (splash wait out)" "$program_net" "$program_kb" "$program_objects" "$program_all"
awk -v p="$program_net" -v m="$minimal_ms" -v pk="$program_kb" -v mk="$minimal_kb" \
  'BEGIN { printf "ratio: start %.2fx, resident memory %.2fx\n", p / m, pk / mk }'
