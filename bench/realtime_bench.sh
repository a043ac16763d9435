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
#               rendered in sequence after it, per frame, in each build
#   threads     today's build only: the default thread count against `--threads 2` and
#               `-j 1 --threads 2` on the slowest presets, and the counts the summary line names
# The figures are wall-clock: run it on an otherwise idle machine, or compare the ratios only.
set -euo pipefail

usage() {
    echo "usage: $0 BEFORE_BUILD TODAY_BUILD [render720|render1080|frei0r|worst|threads]..." >&2
    exit 2
}
[ $# -ge 2 ] || usage
here="$(cd "$(dirname "$0")" && pwd)"
before="$(cd "$1" && pwd)"
today="$(cd "$2" && pwd)"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(render720 render1080 frei0r worst threads)
cpus="${CPUS:-0,1}"
frames="${FRAMES:-0-59}"
count=$((${frames#*-} - ${frames%-*} + 1))
for b in "$before" "$today"; do
    [ -x "$b/cli/vorlen" ] && [ -f "$b/frei0r/vorlen.so" ] || {
        echo "$0: no cli/vorlen or frei0r/vorlen.so in $b" >&2
        exit 1
    }
done
command -v ffmpeg >/dev/null || {
    echo "$0: ffmpeg is needed" >&2
    exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pinned() { taskset -c "$cpus" "$@"; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fps() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'; }

run_quiet() {
    "$@" >"$work/stdout" 2>"$work/stderr" || {
        echo "$0: failed: $*" >&2
        cat "$work/stderr" >&2
        exit 1
    }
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
    local name t0 t1 t2 fb ft last=${frames#*-} below=0 total=0 bytes_b=0 bytes_t=0
    printf '%-22s %10s %10s %8s   (%sx%s, frames %s, taskset -c %s)\n' preset "before fps" "today fps" \
        ratio "$1" "$2" "$frames" "$cpus"
    for name in $(presets); do
        rm -rf "$work/b" "$work/t"
        t0=$(now)
        run_quiet pinned "$before/cli/vorlen" render "$work/still.png" --preset "$name" --frames "$frames" \
            -o "$work/b/f.####.png" -q
        t1=$(now)
        run_quiet pinned "$today/cli/vorlen" render "$work/still.png" --preset "$name" --frames "$frames" \
            -o "$work/t/f.####.png" -q
        t2=$(now)
        f=$(printf 'f.%04d.png' "$last")
        [ "$(pixels "$work/b/$f")" = "$(pixels "$work/t/$f")" ] || {
            echo "$0: $name: the two builds' frame $last differs" >&2
            exit 1
        }
        fb=$(fps "$count" "$(seconds "$t0" "$t1")")
        ft=$(fps "$count" "$(seconds "$t1" "$t2")")
        printf '%-22s %10s %10s %8s\n' "$name" "$fb" "$ft" "$(ratio "$ft" "$fb")"
        bytes_b=$((bytes_b + $(cat "$work/b/"*.png | wc -c)))
        bytes_t=$((bytes_t + $(cat "$work/t/"*.png | wc -c)))
        total=$((total + 1))
        awk -v f="$ft" -v a="$3" 'BEGIN { exit !(f < a) }' && below=$((below + 1))
    done
    echo "$((total - below)) of $total presets at $3 fps or more today"
    echo "PNG bytes of every preset's frames: before $bytes_b, today $bytes_t ($(ratio "$bytes_t" "$bytes_b") x)"
}

frei0r_run() { # BUILD CLIP PRESET OUT
    if ! FREI0R_PATH="$1/frei0r" pinned ffmpeg -nostdin -v error -y -i "$2" \
        -vf "frei0r=filter_name=vorlen:filter_params='0.03|n|0|preset=$3'" -f rawvideo -pix_fmt rgba - \
        2>"$work/stderr" | md5sum >"$4"; then
        echo "$0: ffmpeg failed with $3" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
}

frei0r_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 -pix_fmt yuv420p \
        "$work/clip720.mp4"
    printf '%-22s %10s %10s %8s   (frei0r through ffmpeg, 60 frames of 1280x720, taskset -c %s)\n' preset \
        "before fps" "today fps" ratio "$cpus"
    local name t0 t1 t2
    for name in $(presets); do
        t0=$(now)
        frei0r_run "$before" "$work/clip720.mp4" "$name" "$work/before.md5"
        t1=$(now)
        frei0r_run "$today" "$work/clip720.mp4" "$name" "$work/today.md5"
        t2=$(now)
        cmp -s "$work/before.md5" "$work/today.md5" || {
            echo "$0: $name: the two builds' frames differ" >&2
            exit 1
        }
        printf '%-22s %10s %10s %8s\n' "$name" "$(fps 60 "$(seconds "$t0" "$t1")")" \
            "$(fps 60 "$(seconds "$t1" "$t2")")" "$(ratio "$(seconds "$t0" "$t1")" "$(seconds "$t1" "$t2")")"
    done
}

# Frame 500 alone, then 500-530 in one run: the frames after the first are the frames in sequence.
worst_target() {
    local b t0 t1 t2 cold seq
    for b in "$before" "$today"; do
        t0=$(now)
        run_quiet pinned "$b/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.png" --frames 500 -j 1 -q
        t1=$(now)
        run_quiet pinned "$b/cli/vorlen" render "$here/scenes/worst_frame.json" -o "$work/w.####.png" \
            --frames 500-530 -j 1 -q
        t2=$(now)
        cold=$(seconds "$t0" "$t1")
        seq=$(awk -v all="$(seconds "$t1" "$t2")" -v c="$cold" 'BEGIN { printf "%.3f", (all - c) / 30 }')
        [ "$(pixels "$work/w.png")" = "$(pixels "$work/w.0500.png")" ] || {
            echo "$0: worst: frame 500 differs between the runs of $b" >&2
            exit 1
        }
        echo "worst_frame from 500 ($([ "$b" = "$before" ] && echo before || echo today)): cold $cold s," \
            "in sequence $seq s a frame, $(ratio "$cold" "$seq") x"
    done
}

threads_target() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 "$work/still.png"
    local name opts t0 t1 line
    printf '%-22s %-22s %8s   %s\n' preset options "fps" "summary (taskset -c $cpus)"
    for name in nebula-drift haze-drift flame-licks curve-line-trails light-painting snow; do
        for opts in "" "--threads 2" "-j 1 --threads 2"; do
            rm -rf "$work/t"
            t0=$(now)
            # shellcheck disable=SC2086
            run_quiet pinned "$today/cli/vorlen" render "$work/still.png" --preset "$name" --frames "$frames" \
                -o "$work/t/f.####.png" $opts
            t1=$(now)
            line=$(grep -o '([0-9]* jobs\? x [0-9]* threads\?' "$work/stdout" | tr -d '(')
            printf '%-22s %-22s %8s   %s\n' "$name" "${opts:-default}" "$(fps "$count" "$(seconds "$t0" "$t1")")" \
                "$line"
        done
    done
}

for t in "${targets[@]}"; do
    case "$t" in
    render720) render_target 1280 720 30 ;;
    render1080) render_target 1920 1080 20 ;;
    frei0r | worst | threads) "${t}_target" ;;
    *) usage ;;
    esac
done
