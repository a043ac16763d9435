#!/usr/bin/env bash
# One busy 1080p frame (bench/scenes/busy_1080.json, frame 90) on 1, 2, 4 and 8 CPUs, N threads on
# N CPUs, for several builds side by side: each round runs every build once per CPU count, in turn.
#
#   bench/scaling_bench.sh BUILD...
#
# Each BUILD is a release build folder. Builds with bench/vorlen_draw_bench are timed in the module
# (`--scene`: the simulation memo warm, nothing written, middle of 21 renders); builds with
# cli/vorlen through the whole command (`vorlen render ... -j 1 --threads N` to PNG). CPUS (default
# "0-7") names the CPUs, the first N taken for N; ROUNDS (default 3) the rounds; the middles print.
set -euo pipefail

[ $# -ge 1 ] || {
    echo "usage: $0 BUILD..." >&2
    exit 2
}
here="$(cd "$(dirname "$0")" && pwd)"
scene="$here/scenes/busy_1080.json"
rounds="${ROUNDS:-3}"
cpus="${CPUS:-0-7}"
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/cpu_sets.sh
source "$here/cpu_sets.sh"

module_ms() {
    taskset -c "$2" "$1/bench/vorlen_draw_bench" --scene "$scene" --frame 90 --threads "$3" --rounds 21 |
        sed -n 's/.*: \([0-9.]*\) ms.*/\1/p'
}
command_s() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$2" "$1/cli/vorlen" render "$scene" -j 1 --threads "$3" -q -o "$work/f.png"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

declare -A times
for ((r = 0; r < rounds; r++)); do
    for n in 1 2 4 8; do
        set_=$(first_cpus "$n" "$cpus")
        for i in "${!builds[@]}"; do
            b=${builds[$i]}
            [ -x "$b/bench/vorlen_draw_bench" ] && times[m,$i,$n]+=" $(module_ms "$b" "$set_" "$n")"
            [ -x "$b/cli/vorlen" ] && times[c,$i,$n]+=" $(command_s "$b" "$set_" "$n")"
        done
    done
done

for kind in m c; do
    [ "$kind" = m ] && echo "== in the module (ms), scaling against the same build on one CPU" ||
        echo "== the whole command (s), scaling against the same build on one CPU"
    for i in "${!builds[@]}"; do
        [ -n "${times[$kind,$i,1]:-}" ] || continue
        # shellcheck disable=SC2086
        base=$(middle ${times[$kind,$i,1]})
        line="build $((i + 1)):"
        for n in 1 2 4 8; do
            # shellcheck disable=SC2086
            t=$(middle ${times[$kind,$i,$n]})
            line+=$(awk -v n="$n" -v t="$t" -v b="$base" 'BEGIN { printf "  %d CPUs %.4g (%.2fx)", n, t, b / t }')
        done
        echo "$line"
    done
done
