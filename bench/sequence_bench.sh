#!/usr/bin/env bash
# Frames in sequence: two builds side by side, alternating, every pair's outputs byte for byte equal.
#
#   bench/sequence_bench.sh BEFORE_BUILD TODAY_BUILD [TARGET...]
#
# Each *_BUILD is a release build folder (holding cli/vorlen and frei0r/vorlen.so). TARGETs (default:
# all but memory) pick what runs:
#   presets   every shipped preset through ffmpeg's frei0r filter, 90 frames of a moving 1280 x 720 clip:
#             frames per second before and today, and their ratio
#   snow      "snow" on a 1280 x 720 still, frames 240-299 with -j 1, in order and shuffled
#   worst     bench/scenes/worst_frame.json played 30 frames in sequence from frame 500 against frame
#             500 alone (today's build only)
#   rain      "rain" at frame 300 and frame 108000 (one hour): drawn pixels and cost (today's build only)
#   memory    peak memory of a 1-minute and a 10-minute 1280 x 720 clip through ffmpeg (today's build
#             only; the long clip takes minutes)
# The figures are wall-clock: run it on an otherwise idle machine, or compare the ratios only.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
. "$here/bench_lib.sh"
usage_text="BEFORE_BUILD TODAY_BUILD [presets|snow|worst|rain|memory]..."
bench_pair "cli/vorlen frei0r/vorlen.so" "$usage_text" "presets snow worst rain" "$@"
bench_need ffmpeg
bench_work

run_quiet() {
    "$@" >/dev/null 2>"$work/stderr" || {
        echo "$0: failed: $*" >&2
        cat "$work/stderr" >&2
        exit 1
    }
}

# The frei0r filter on a clip with a preset: ffmpeg's own frame loop, raw RGBA out, kept as its digest
# (no disk write in the timing).
frei0r_run() { # BUILD CLIP PRESET OUT
    if ! FREI0R_PATH="$1/frei0r" ffmpeg -nostdin -v error -y -i "$2" \
        -vf "frei0r=filter_name=vorlen:filter_params='0.03|n|0|preset=$3'" -f rawvideo -pix_fmt rgba - \
        2>"$work/stderr" | md5sum >"$4"; then
        echo "$0: ffmpeg failed with $3" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
}

presets_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 90 -pix_fmt yuv420p \
        "$work/clip720.mp4"
    printf '%-20s %10s %10s %8s\n' preset "before fps" "today fps" ratio
    local name t0 t1 t2 fb ft
    for name in $("$today/cli/vorlen" presets --json | python3 -c 'import json,sys; print(" ".join(p["name"] for p in json.load(sys.stdin) if not p.get("user")))'); do
        t0=$(now)
        frei0r_run "$before" "$work/clip720.mp4" "$name" "$work/before.rgba"
        t1=$(now)
        frei0r_run "$today" "$work/clip720.mp4" "$name" "$work/today.rgba"
        t2=$(now)
        cmp -s "$work/before.rgba" "$work/today.rgba" || {
            echo "$0: $name: the two builds' frames differ" >&2
            exit 1
        }
        fb=$(awk -v s="$(seconds "$t0" "$t1")" 'BEGIN { printf "%.1f", 90 / s }')
        ft=$(awk -v s="$(seconds "$t1" "$t2")" 'BEGIN { printf "%.1f", 90 / s }')
        printf '%-20s %10s %10s %8s\n' "$name" "$fb" "$ft" "$(ratio "$ft" "$fb")"
    done
}

snow_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 "$work/still.png"
    local t0 t1 t2 f
    mkdir -p "$work/sb" "$work/st" "$work/sh"
    t0=$(now)
    run_quiet "$before/cli/vorlen" render "$work/still.png" -o "$work/sb/s.####.png" --frames 240-299 \
        --preset snow -j 1 -q
    t1=$(now)
    run_quiet "$today/cli/vorlen" render "$work/still.png" -o "$work/st/s.####.png" --frames 240-299 \
        --preset snow -j 1 -q
    t2=$(now)
    run_quiet "$today/cli/vorlen" render "$work/still.png" -o "$work/sh/s.####.png" \
        --frames "$(seq 240 299 | shuf --random-source=<(yes) | paste -sd,)" --preset snow -j 1 -q
    for f in "$work/sb/"*.png; do
        cmp -s "$f" "$work/st/$(basename "$f")" && cmp -s "$f" "$work/sh/$(basename "$f")" || {
            echo "$0: snow: $(basename "$f") differs" >&2
            exit 1
        }
    done
    echo "snow 240-299 -j 1: before $(seconds "$t0" "$t1") s, today $(seconds "$t1" "$t2") s," \
        "$(ratio "$(seconds "$t0" "$t1")" "$(seconds "$t1" "$t2")") x; in order and shuffled identical"
}

worst_target() {
    local t0 t1 t2 cold warm
    t0=$(now)
    run_quiet "$today/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.png" --frames 500 -j 1 -q
    t1=$(now)
    run_quiet "$today/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.####.png" \
        --frames 500-530 -j 1 -q
    t2=$(now)
    cold=$(seconds "$t0" "$t1")
    # The first of the 31 frames is cold too: the other 30 are the frames in sequence.
    warm=$(awk -v all="$(seconds "$t1" "$t2")" -v c="$cold" 'BEGIN { printf "%.3f", (all - c) / 30 }')
    cmp -s "$work/w.png" "$work/w.0500.png" || {
        echo "$0: worst: frame 500 differs" >&2
        exit 1
    }
    echo "worst_frame from 500: cold $cold s a frame, in sequence $warm s a frame, $(ratio "$cold" "$warm") x"
}

rain_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 "$work/still.png"
    local f t0 t1 csv
    for f in 300 108000; do
        t0=$(now)
        run_quiet "$today/cli/vorlen" render "$work/still.png" -o "$work/r.png" --frames "$f" --preset rain \
            --particles "$work/r.csv" -j 1 -q
        t1=$(now)
        csv=$(($(wc -l <"$work/r.csv") - 1))
        echo "rain frame $f: $csv particles, $(seconds "$t0" "$t1") s"
    done
}

memory_target() {
    local minutes
    for minutes in 1 10; do
        ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t $((minutes * 60)) \
            -pix_fmt yuv420p "$work/long.mp4"
        FREI0R_PATH="$today/frei0r" /usr/bin/time -f "%M" -o "$work/rss" ffmpeg -nostdin -v error -y \
            -i "$work/long.mp4" -vf "frei0r=filter_name=vorlen:filter_params='0.03|n|0|preset=snow'" \
            -f null - 2>/dev/null
        echo "$minutes-minute clip: peak resident $(($(cat "$work/rss") / 1024)) MiB"
    done
}

cd "$repo"
for t in "${targets[@]}"; do
    case "$t" in
    presets | snow | worst | rain | memory) "${t}_target" ;;
    *) bench_usage 1 "$usage_text" ;;
    esac
done
