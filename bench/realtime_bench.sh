#!/usr/bin/env bash
# Real time on two CPUs: two builds side by side, alternating preset by preset, every pair's frames
# holding the same pixels (PNG bytes may differ between builds: their decoded samples are compared).
#
#   bench/realtime_bench.sh BEFORE_BUILD TODAY_BUILD [TARGET...]
#
# Each *_BUILD is a release build folder (holding cli/vorlen and frei0r/vorlen.so). Every command
# runs under `taskset -c $CPUS` (default 0,1: two CPUs). TARGETs (default: all):
#   render720   `vorlen render` of a 1280 x 720 still to PNG, frames $FRAMES (default 0-59) of every
#               shipped preset, default jobs and threads: frames per second before and today
#   render1080  the same at 1920 x 1080
#   frei0r      every shipped preset through ffmpeg's frei0r filter, a 60-frame 1280 x 720 clip
#   worst       bench/scenes/worst_frame.json with -j 1: frame 500 alone (cold) against frames 501-530
#               rendered in sequence after it, per frame, in each build (frame 530 the same pixels in
#               both builds and, today, as rendered alone); then, when TODAY_BUILD has bench/vorlen_bench,
#               the module alone on one thread (no file written), each build's module loaded in turn
#   threads     today's build only: the default thread count against `--threads 2` and
#               `-j 1 --threads 2` on the slowest presets, and the counts the summary line names
# The figures are wall-clock: run it on an otherwise idle machine, or compare the ratios only.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/bench_lib.sh"
usage_text="BEFORE_BUILD TODAY_BUILD [render720|render1080|frei0r|worst|threads]..."
bench_pair "cli/vorlen frei0r/vorlen.so" "$usage_text" "render720 render1080 frei0r worst threads" "$@"
cpus="${CPUS:-0,1}"
frames="${FRAMES:-0-59}"
count=$((${frames#*-} - ${frames%-*} + 1))
bench_need ffmpeg
bench_work

# Runs a command pinned and quiet; its wall seconds in $wall, its CPU seconds (user + system) in $cpu.
run_timed() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$cpus" "$@" >"$work/stdout" 2>"$work/stderr" || {
        echo "$0: failed: $*" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    read -r wall user system <"$work/time"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

# Milliseconds of CPU a frame.
per_frame() { awk -v c="$1" -v n="$2" 'BEGIN { printf "%.1f", 1000 * c / n }'; }
row_header() { printf '%-20s %8s %8s %6s %9s %9s %6s\n' "$1" "fps bef" "fps now" ratio "cpu bef" "cpu now" ratio; }
# NAME FRAMES WALL_BEFORE CPU_BEFORE WALL_TODAY CPU_TODAY: frames per second and CPU ms a frame
row() {
    printf '%-20s %8s %8s %6s %9s %9s %6s\n' "$1" "$(fps "$2" "$3")" "$(fps "$2" "$5")" "$(ratio "$3" "$5")" \
        "$(per_frame "$4" "$2")" "$(per_frame "$6" "$2")" "$(ratio "$4" "$6")"
}

pixels() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgba64le - | md5sum; }

presets() {
    "$today/cli/vorlen" presets --json |
        python3 -c 'import json,sys; print(" ".join(p["name"] for p in json.load(sys.stdin) if not p.get("user")))'
}

# Every preset rendered by both builds from one still; prints fps before and today, their ratio,
# then the slowest today and how many reach `aim`.
render_target() { # WIDTH HEIGHT AIM
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${1}x$2" -frames:v 1 "$work/still.png"
    local name wb cb last=${frames#*-} below=0 total=0 bytes_b=0 bytes_t=0
    echo "vorlen render to PNG, ${1}x$2, frames $frames, default jobs and threads, taskset -c $cpus"
    row_header preset
    for name in $(presets); do
        rm -rf "$work/b" "$work/t"
        run_timed "$before/cli/vorlen" render "$work/still.png" --preset "$name" --frames "$frames" \
            -o "$work/b/f.####.png" -q
        wb=$wall cb=$cpu
        run_timed "$today/cli/vorlen" render "$work/still.png" --preset "$name" --frames "$frames" \
            -o "$work/t/f.####.png" -q
        f=$(printf 'f.%04d.png' "$last")
        [ "$(pixels "$work/b/$f")" = "$(pixels "$work/t/$f")" ] || {
            echo "$0: $name: the two builds' frame $last differs" >&2
            exit 1
        }
        row "$name" "$count" "$wb" "$cb" "$wall" "$cpu"
        bytes_b=$((bytes_b + $(cat "$work/b/"*.png | wc -c)))
        bytes_t=$((bytes_t + $(cat "$work/t/"*.png | wc -c)))
        total=$((total + 1))
        awk -v n="$count" -v w="$wall" -v a="$3" 'BEGIN { exit !(n / w < a) }' && below=$((below + 1))
    done
    echo "$((total - below)) of $total presets at $3 fps or more today"
    echo "PNG bytes of every preset's frames: before $bytes_b, today $bytes_t ($(ratio "$bytes_t" "$bytes_b") x)"
}

frei0r_run() { # BUILD CLIP PRESET OUT: ffmpeg's own frame loop, raw RGBA out, kept as its digest
    if ! FREI0R_PATH="$1/frei0r" /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$cpus" \
        ffmpeg -nostdin -v error -y -i "$2" -vf "frei0r=filter_name=vorlen:filter_params='0.03|n|0|preset=$3'" \
        -f rawvideo -pix_fmt rgba - 2>"$work/stderr" | md5sum >"$4"; then
        echo "$0: ffmpeg failed with $3" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    read -r wall user system <"$work/time"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

frei0r_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 -pix_fmt yuv420p \
        "$work/clip720.mp4"
    echo "ffmpeg's frei0r filter, 60 frames of a 1280x720 clip, taskset -c $cpus"
    row_header preset
    local name wb cb
    for name in $(presets); do
        frei0r_run "$before" "$work/clip720.mp4" "$name" "$work/before.md5"
        wb=$wall cb=$cpu
        frei0r_run "$today" "$work/clip720.mp4" "$name" "$work/today.md5"
        cmp -s "$work/before.md5" "$work/today.md5" || {
            echo "$0: $name: the two builds' frames differ" >&2
            exit 1
        }
        row "$name" 60 "$wb" "$cb" "$wall" "$cpu"
    done
}

# Frame 500 alone, then 500-530 in one run: the frames after the first are the frames in sequence.
worst_target() {
    local b cold ccold
    for b in "$before" "$today"; do
        run_timed "$b/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.png" --frames 500 -j 1 -q
        cold=$wall ccold=$cpu
        run_timed "$b/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.####.png" \
            --frames 500-530 -j 1 -q
        [ "$(pixels "$work/w.png")" = "$(pixels "$work/w.0500.png")" ] || {
            echo "$0: worst: frame 500 differs between the runs of $b" >&2
            exit 1
        }
        # The first of the 31 frames is cold too: the other 30 are the frames in sequence.
        awk -v name="$([ "$b" = "$before" ] && echo before || echo today)" -v c="$cold" -v cc="$ccold" \
            -v all="$wall" -v call="$cpu" 'BEGIN {
                s = (all - c) / 30; cs = (call - cc) / 30
                printf "worst_frame from 500, -j 1 (%s): cold %.3f s (cpu %.3f s), in sequence %.3f s a frame (cpu %.3f s): %.2f x (cpu %.2f x)\n", name, c, cc, s, cs, c / s, cc / cs }'
        pixels "$work/w.0530.png" >"$work/$([ "$b" = "$before" ] && echo before || echo today).530"
    done
    cmp -s "$work/before.530" "$work/today.530" || {
        echo "$0: worst: frame 530 in sequence differs between the builds" >&2
        exit 1
    }
    run_timed "$today/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.png" --frames 530 -j 1 -q
    [ "$(pixels "$work/w.png")" = "$(cat "$work/today.530")" ] || {
        echo "$0: worst: frame 530 in sequence differs from frame 530 alone" >&2
        exit 1
    }
    [ -x "$today/bench/vorlen_bench" ] || return 0
    local cpu1=${cpus%%[,-]*} csv
    for b in "$before" "$today"; do
        csv=$(VORLEN_BENCH_MODULE="$b/Vorlen.so" taskset -c "$cpu1" "$today/bench/vorlen_bench" \
            --benchmark_filter='^WorstFrame/' --benchmark_format=csv 2>/dev/null)
        awk -F, -v name="$([ "$b" = "$before" ] && echo before || echo today)" '
            /^"WorstFrame\/sequence:0/ { cold = $3 } /^"WorstFrame\/sequence:1/ { seq = $3 }
            END { printf "worst_frame, the module alone on one CPU (%s): cold %.1f ms, in sequence %.1f ms: %.2f x\n", name, cold, seq, cold / seq }' <<<"$csv"
    done
}

threads_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 "$work/still.png"
    local name opts
    echo "today's build, 1280x720, frames $frames, taskset -c $cpus"
    printf '%-20s %-18s %8s %9s   %s\n' preset options fps "cpu ms" "the summary line's count"
    for name in nebula-drift haze-drift flame-licks curve-line-trails light-painting snow; do
        for opts in "" "--threads 2" "-j 1 --threads 2"; do
            rm -rf "$work/t"
            # shellcheck disable=SC2086
            run_timed "$today/cli/vorlen" render "$work/still.png" --preset "$name" --frames "$frames" \
                -o "$work/t/f.####.png" $opts
            printf '%-20s %-18s %8s %9s   %s\n' "$name" "${opts:-default}" "$(fps "$count" "$wall")" \
                "$(per_frame "$cpu" "$count")" "$(grep -o '[0-9]* jobs\? x [0-9]* threads\?' "$work/stdout")"
        done
    done
}

for t in "${targets[@]}"; do
    case "$t" in
    render720) render_target 1280 720 30 ;;
    render1080) render_target 1920 1080 20 ;;
    frei0r | worst | threads) "${t}_target" ;;
    *) bench_usage 1 "$usage_text" ;;
    esac
done
