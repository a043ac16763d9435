#!/usr/bin/env bash
# Drawing figures: the slow presets' drawing alone (lanes against one pixel at a time, then each build
# of the lanes on one CPU), the same presets through `vorlen render` beside an earlier build, and one
# busy 1080p frame on 1, 2, 4 and 8 CPUs. Every timed run is pinned with taskset; pairs alternate,
# three rounds, middles.
#
#   bench/draw_bench.sh BEFORE_BUILD TODAY_BUILD
#
# Each *_BUILD is a release build folder (holding cli/vorlen; TODAY_BUILD also bench/vorlen_draw_bench).
# CPUS2 (default "0,1") and CPUS8 (default "0-7") name the CPUs the two- and eight-CPU runs take (the
# one- and four-CPU runs take the first one and four of CPUS8). ROUNDS=5 runs five rounds.
# Run it on an otherwise idle machine: the figures are wall-clock ratios.
set -euo pipefail

[ $# -eq 2 ] || {
    echo "usage: $0 BEFORE_BUILD TODAY_BUILD" >&2
    exit 2
}
here="$(cd "$(dirname "$0")" && pwd)"
before="$(cd "$1" && pwd)"
today="$(cd "$2" && pwd)"
rounds="${ROUNDS:-3}"
cpus2="${CPUS2:-0,1}"
cpus8="${CPUS8:-0-7}"
presets=(nebula-drift haze-drift flame-licks curve-line-trails light-painting)
for b in "$before" "$today"; do
    [ -x "$b/cli/vorlen" ] || {
        echo "$0: no cli/vorlen in $b" >&2
        exit 1
    }
done
[ -x "$today/bench/vorlen_draw_bench" ] || {
    echo "$0: no bench/vorlen_draw_bench in $today" >&2
    exit 1
}
command -v ffmpeg >/dev/null || {
    echo "$0: ffmpeg is needed (the plate, decoded-pixel comparisons)" >&2
    exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/cpu_sets.sh
source "$here/cpu_sets.sh"

timed() {
    local start end
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>"$work/stderr" || {
        echo "$0: failed: $1" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}

same_pixels() {
    cmp -s "$1" "$2" && return 0
    cmp -s <(ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgba64le -) \
        <(ffmpeg -nostdin -v error -i "$2" -f rawvideo -pix_fmt rgba64le -)
}

echo "== Drawing alone, 1280 x 720, 8-bit, frame 60 of each preset on a white plate, 2 threads on CPUs $cpus2"
taskset -c "$cpus2" "$today/bench/vorlen_draw_bench" --threads 2 --rounds 15 "${presets[@]}"

echo
one=$(first_cpus 1 "$cpus2")
echo "== Drawing alone by each build of the lanes this processor runs, 1 thread on CPU $one"
for lanes in baseline AVX2 AVX-512; do
    taskset -c "$one" "$today/bench/vorlen_draw_bench" --threads 1 --rounds 11 --lanes "$lanes" "${presets[@]}" ||
        echo "(no $lanes lanes on this processor)"
done

echo
echo "== vorlen render to PNG, 1280 x 720, frames 0-59 in sequence (-j 1 --threads 2), CPUs $cpus2"
ffmpeg -nostdin -v error -y -f lavfi -i color=white:size=1280x720 -frames:v 1 "$work/plate.png"
printf '%-20s %10s %10s %8s %10s\n' preset "before fps" "today fps" ratio "pixels"
for preset in "${presets[@]}"; do
    tb=() tt=()
    for ((r = 0; r < rounds; r++)); do
        rm -rf "$work/b" "$work/t"
        mkdir -p "$work/b" "$work/t"
        for side in b t; do
            build=$before
            [ "$side" = t ] && build=$today
            timed "taskset -c '$cpus2' '$build/cli/vorlen' render '$work/plate.png' --preset $preset \
--frames 0-59 -j 1 --threads 2 -q -o '$work/$side/f.####.png'"
            if [ "$side" = b ]; then tb+=("$secs"); else tt+=("$secs"); fi
        done
    done
    same=same
    for f in "$work/b/"*.png; do
        same_pixels "$f" "$work/t/$(basename "$f")" || same=DIFFERENT
    done
    mb=$(middle "${tb[@]}")
    mt=$(middle "${tt[@]}")
    printf '%-20s %10.1f %10.1f %7.2fx %10s\n' "$preset" "$(awk -v s="$mb" 'BEGIN { print 60 / s }')" \
        "$(awk -v s="$mt" 'BEGIN { print 60 / s }')" "$(awk -v a="$mb" -v b="$mt" 'BEGIN { print a / b }')" "$same"
done

echo
echo "== One busy 1920 x 1080 frame (bench/scenes/busy_1080.json, frame 90), N threads on N CPUs of $cpus8"
one=$(first_cpus 1 "$cpus8")
echo "-- in the module (vorlen_draw_bench --scene: simulation memo warm, no file written), today"
for n in 1 2 4 8; do
    taskset -c "$(first_cpus $n "$cpus8")" "$today/bench/vorlen_draw_bench" --scene "$here/scenes/busy_1080.json" \
        --frame 90 --threads "$n" --rounds 21
done
echo "-- the whole command (vorlen render to PNG, -j 1 --threads N): before and today"
printf '%-8s %12s %12s %14s %14s\n' CPUs "before s" "today s" "before scaling" "today scaling"
declare -A base
for n in 1 2 4 8; do
    cpus=$(first_cpus $n "$cpus8")
    tb=() tt=()
    for ((r = 0; r < rounds; r++)); do
        timed "taskset -c '$cpus' '$before/cli/vorlen' render '$here/scenes/busy_1080.json' -j 1 --threads $n -q -o '$work/b.png'"
        tb+=("$secs")
        timed "taskset -c '$cpus' '$today/cli/vorlen' render '$here/scenes/busy_1080.json' -j 1 --threads $n -q -o '$work/t.png'"
        tt+=("$secs")
    done
    same_pixels "$work/b.png" "$work/t.png" || echo "busy_1080 differs between the builds at $n threads" >&2
    mb=$(middle "${tb[@]}")
    mt=$(middle "${tt[@]}")
    [ $n -eq 1 ] && base[b]=$mb && base[t]=$mt
    printf '%-8s %12.3f %12.3f %13.2fx %13.2fx\n' "$n" "$mb" "$mt" \
        "$(awk -v a="${base[b]}" -v b="$mb" 'BEGIN { print a / b }')" \
        "$(awk -v a="${base[t]}" -v b="$mt" 'BEGIN { print a / b }')"
done
