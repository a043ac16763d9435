#!/usr/bin/env bash
# One frame on every core, the worst frame, frei0r through ffmpeg and the round-1 busy frame: each
# pair of runs side by side, alternating, three rounds; the middle wall time of each side and their
# ratio. Every pair's outputs must hold the same pixels (cmp of the files, or of their decoded
# pixels when the PNG encoders differ between the builds).
#
#   bench/frame_bench.sh BEFORE_BUILD TODAY_BUILD [ROUND1_BUILD]
#
# Each *_BUILD is a release build folder (holding cli/vorlen and frei0r/vorlen.so), for example
# build/release. BEFORE_BUILD is the build the worst-frame and frei0r targets compare with;
# ROUND1_BUILD, if given, the one the busy_480 target compares with. Run it on an otherwise idle
# machine: the figures are wall-clock ratios. ROUNDS=5 runs five rounds instead of three.
set -euo pipefail

usage() {
    echo "usage: $0 BEFORE_BUILD TODAY_BUILD [ROUND1_BUILD]" >&2
    exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || usage
here="$(cd "$(dirname "$0")" && pwd)"
scenes="$here/scenes"
. "$here/bench_lib.sh"
bench_builds "cli/vorlen" "$@"
before=${builds[0]} today=${builds[1]} round1=${builds[2]:-}
rounds="${ROUNDS:-3}"
bench_need ffmpeg "frei0r runs, decoded-pixel comparisons"
bench_work

# Runs a command line with $out set to a folder; its wall seconds in $secs.
timed() {
    local start end
    start=$(date +%s.%N)
    out="$1" bash -c "$2" >/dev/null 2>"$work/stderr" || {
        echo "$0: failed: $2" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}

middle() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# Same pixels: the same bytes, or (PNG encoders differ between builds) the same decoded samples.
same_pixels() {
    cmp -s "$1" "$2" && return 0
    case "$1" in
    *.png)
        cmp -s <(ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgba64le -) \
            <(ffmpeg -nostdin -v error -i "$2" -f rawvideo -pix_fmt rgba64le -)
        ;;
    *) return 1 ;;
    esac
}

check_same() {
    local a b
    for a in "$work/a/"*; do
        b="$work/b/$(basename "$a")"
        same_pixels "$a" "$b" || {
            echo "$0: $(basename "$a") differs between the two sides of \"$label\"" >&2
            exit 1
        }
    done
}

# pair LABEL "COMMAND A" "COMMAND B": A and B alternate, each writing into its own folder ($out).
# Prints both middles and B's speed-up over A (A's time / B's time).
pair() {
    label="$1"
    local ta=() tb=() r
    for ((r = 0; r < rounds; r++)); do
        rm -rf "$work/a" "$work/b"
        mkdir -p "$work/a" "$work/b"
        timed "$work/a" "$2"
        ta+=("$secs")
        timed "$work/b" "$3"
        tb+=("$secs")
        check_same
    done
    local ma mb
    ma=$(middle "${ta[@]}")
    mb=$(middle "${tb[@]}")
    printf '%-58s %8.3f s  %8.3f s  %6.2f x\n' "$label" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')"
}

printf '%-58s %10s  %10s  %8s\n' "target" "first" "second" "ratio"

pair "busy_1080, -j 1: one thread (first) / every core (second)" \
    "'$today/cli/vorlen' render '$scenes/busy_1080.json' -o \"\$out/busy.png\" -j 1 --threads 1 -q" \
    "'$today/cli/vorlen' render '$scenes/busy_1080.json' -o \"\$out/busy.png\" -j 1 -q"

pair "worst_frame, -j 1: before (first) / today (second)" \
    "'$before/cli/vorlen' render '$scenes/worst_frame.json' -o \"\$out/worst.png\" -j 1 -q" \
    "'$today/cli/vorlen' render '$scenes/worst_frame.json' -o \"\$out/worst.png\" -j 1 -q"

# frei0r through ffmpeg: 30 frames of a 1080p test clip; frames per second is 30 / wall.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 30 -pix_fmt yuv420p \
    "$work/clip1080.mp4"
frei0r_run() {
    echo "FREI0R_PATH='$1/frei0r' ffmpeg -nostdin -v error -y -i '$work/clip1080.mp4' \
-vf \"frei0r=filter_name=vorlen:filter_params='0.03|n|0.0078125|Birth Rate=3000'\" \
-f rawvideo -pix_fmt rgba \"\$out/out.rgba\""
}
pair "frei0r via ffmpeg, 30 frames 1080p: before / today (fps ratio)" "$(frei0r_run "$before")" \
    "$(frei0r_run "$today")"

if [ -n "$round1" ]; then
    pair "busy_480 frames 60-62, -j 1: round-1 (first) / today" \
        "'$round1/cli/vorlen' render '$scenes/busy_480.json' -o \"\$out/r.####.png\" -j 1 -q" \
        "'$today/cli/vorlen' render '$scenes/busy_480.json' -o \"\$out/r.####.png\" -j 1 -q"
else
    echo "busy_480 against the round-1 build: skipped (no ROUND1_BUILD given)"
fi
