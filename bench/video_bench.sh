#!/usr/bin/env bash
# Video files against image files, side by side in one run: the same 60 frames of "snow" over a
# 1920 x 1080 clip read from a lossless FFV1 .mkv or from its PNG frames, and written as a PNG sequence
# or as each video format. Wall-clock seconds and peak memory of each, and the ratio to the PNG route.
#
#   taskset -c 0-3 bench/video_bench.sh BUILD [JOBS]
#
# BUILD is a release build folder (holding cli/vorlen); JOBS is -j (default 4).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD [JOBS]" >&2; exit 2; }
vorlen="$(cd "$1" && pwd)/cli/vorlen"
jobs="${2:-4}"
[ -x "$vorlen" ] || { echo "$0: no cli/vorlen in $1" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=2,format=rgba" -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -v error -i clip.mkv -start_number 0 clip.%04d.png

run() {  # label, then the render's arguments; prints "seconds peak-KB"
    local label="$1"
    shift
    /usr/bin/time -f "%e %M" -o time.txt "$vorlen" render "$@" --preset snow -j "$jobs" -q
    read -r seconds kb <time.txt
    echo "$label $seconds $kb"
}
{
    run "png-in-png-out" clip.####.png -o a/f.####.png
    run "mkv-in-png-out" clip.mkv -o b/f.####.png
    run "png-in-mkv-out" clip.####.png -o c.mkv
    run "png-in-mov-out" clip.####.png -o d.mov
    run "png-in-webm-out" clip.####.png -o e.webm
    run "png-in-mp4-out" clip.####.png -o f.mp4
} >runs.txt
base="$(awk 'NR == 1 {print $2}' runs.txt)"
printf '%-18s %8s %10s %8s\n' route seconds "peak MB" ratio
awk -v base="$base" '{printf "%-18s %8.2f %10.0f %8.2f\n", $1, $2, $3 / 1024, $2 / base}' runs.txt
