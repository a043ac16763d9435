#!/usr/bin/env bash
# A production plate through `vorlen render`: an N-frame 1920 x 1080 8-bit PNG sequence, frames
# FIRST-LAST rendered with -j JOBS, timed with its peak memory (GNU time's maximum resident set).
# The plate is the effect's own layer and its emitter, so every birth slice reads a plate frame.
# Not a test: run it by hand, beside another build for a side-by-side figure.
#
#   bench/plate_bench.sh [VORLEN] [FRAMES] [FIRST-LAST] [JOBS]
#   bench/plate_bench.sh build/release/cli/vorlen 600 500-509 1
#
# The plate is made once per length in $PLATE_DIR (default /tmp/vorlen-plate): ffmpeg draws 24
# distinct test-pattern frames (fast PNG compression), and the other names are hard links to them,
# so a 1200-frame plate takes seconds to make and little disk, while every frame is still a real
# 1080p PNG the renderer must decode.
set -euo pipefail

vorlen=${1:-build/release/cli/vorlen}
frames=${2:-600}
range=${3:-500-509}
jobs=${4:-1}
plates=${PLATE_DIR:-/tmp/vorlen-plate}
plate="$plates/$frames"
distinct=24

if [[ ! -f "$plate/done" ]]; then
    rm -rf "$plate"
    mkdir -p "$plate/distinct"
    ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$distinct" \
        -compression_level 1 "$plate/distinct/d.%04d.png"
    for ((i = 0; i < frames; i++)); do
        ln "$plate/distinct/$(printf 'd.%04d.png' $((i % distinct + 1)))" "$plate/$(printf 'p.%04d.png' "$i")"
    done
    touch "$plate/done"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/time -f "%e s elapsed, %U s user + %S s system, %M KB peak resident" \
    "$vorlen" render "$plate/p.####.png" -o "$out/f.####.png" --frames "$range" -j "$jobs" -q
