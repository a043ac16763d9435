#!/usr/bin/env bash
# The command's start as every call pays it (a farm's chunk, `vorlen presets`, an editor's call):
# `vorlen --help`, `vorlen presets` and a one-frame render of examples/ramp.png to PNG, for several builds side by
# side, each the mean of RUNS (default 30) runs under `perf stat`, build after build, ROUNDS (default
# 3) times; the middle round prints. CPUS (default "0-3") names the CPUs the runs are pinned to.
#
#   bench/startup_bench.sh BUILD...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/bench_lib.sh
source "$here/bench_lib.sh"
# shellcheck source=bench/cpu_sets.sh
source "$here/cpu_sets.sh"
bench_usage 1 "BUILD..." "$@"
bench_builds "cli/vorlen" "$@"
bench_need perf "times each command (linux-perf)"
bench_work
runs="${RUNS:-30}"
rounds="${ROUNDS:-3}"
cpus="${CPUS:-0-3}"
image="$here/../examples/ramp.png"

# Mean wall milliseconds of `perf stat -r RUNS` of the command.
wall_ms() {
    taskset -c "$cpus" perf stat -r "$runs" "$@" 2>&1 >/dev/null |
        awk '/seconds time elapsed/ { printf "%.2f", $1 * 1000 }'
}

declare -A times
labels=("--help" "presets" "one PNG frame")
for ((r = 0; r < rounds; r++)); do
    for i in "${!builds[@]}"; do
        v="${builds[$i]}/cli/vorlen"
        times[$i,0]+=" $(wall_ms "$v" --help)"
        times[$i,1]+=" $(wall_ms "$v" presets)"
        times[$i,2]+=" $(wall_ms "$v" render "$image" -o "$work/f.png" --frames 0 -q)"
    done
done

echo "== wall ms (mean of $runs runs, middle of $rounds rounds; ratio against build 1)"
for k in 0 1 2; do
    line="${labels[$k]}:"
    # shellcheck disable=SC2086
    base=$(middle ${times[0,$k]})
    for i in "${!builds[@]}"; do
        # shellcheck disable=SC2086
        m=$(middle ${times[$i,$k]})
        line+="  build $((i + 1)) $m ($(awk -v a="$base" -v b="$m" 'BEGIN { printf "%.2f", a / b }')x)"
    done
    echo "$line"
done
