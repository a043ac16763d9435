#!/usr/bin/env bash
# The plug-ins' cost of a frame with no particle at all ("Threshold" 100, "Softness" 0), two builds
# side by side: a 1280 x 720 FFV1 clip of 120 frames through ffmpeg's frei0r filter on two CPUs, output
# hashed with framemd5. The plug-in's time is ffmpeg with the filter minus ffmpeg with only the filter's
# pixel format (-vf format=rgba: the same decode, conversion and hashing), per frame. Runs alternate
# (plain, before, today), ROUNDS rounds (default 7); the figure is each side's fastest run, with its
# median beside it; peak memory (maximum resident size) is the largest of the runs. Both builds must
# give the same hashes, with and without "Particles Only".
#
#   bench/fixed_cost.sh BEFORE_BUILD TODAY_BUILD [CPUS]
#
# Each *_BUILD is a release build folder (holding frei0r/vorlen.so). CPUS (default 0,1) is the taskset
# list. Run it on an otherwise idle machine: the figures are wall-clock.
set -euo pipefail

usage() {
    echo "usage: $0 BEFORE_BUILD TODAY_BUILD [CPUS]" >&2
    exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || usage
before="$(cd "$1" && pwd)"
today="$(cd "$2" && pwd)"
cpus="${3:-0,1}"
rounds="${ROUNDS:-7}"
frames=120
for b in "$before" "$today"; do
    [ -f "$b/frei0r/vorlen.so" ] || {
        echo "$0: no frei0r/vorlen.so in $b" >&2
        exit 1
    }
done
command -v ffmpeg >/dev/null || {
    echo "$0: ffmpeg is needed" >&2
    exit 1
}
[ -x /usr/bin/time ] || {
    echo "$0: /usr/bin/time is needed (Debian's time package) for peak memory" >&2
    exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v "$frames" -c:v ffv1 \
    "$work/clip.mkv"

# run NAME BUILD PARTICLES_ONLY: one ffmpeg run (BUILD "-" for no filter); appends seconds and KiB.
run() {
    local name="$1" build="$2" only="$3" filter="format=rgba"
    [ "$build" = - ] ||
        filter="frei0r=filter_name=vorlen:filter_params='0|$only|0|Threshold=100;Softness=0'"
    FREI0R_PATH="${build}/frei0r" /usr/bin/time -f "%e %M" -o "$work/time" \
        taskset -c "$cpus" ffmpeg -nostdin -v error -y -i "$work/clip.mkv" -vf "$filter" -f framemd5 \
        "$work/$name.md5"
    read -r secs kib <"$work/time"
    echo "$secs" >>"$work/$name.secs"
    echo "$kib" >>"$work/$name.kib"
}

fastest() { sort -g "$work/$1.secs" | head -1; }
median() { sort -g "$work/$1.secs" | sed -n "$(((rounds + 1) / 2))p"; }
peak() { sort -g "$work/$1.kib" | tail -1; }
perFrame() { awk -v a="$1" -v b="$2" -v n="$frames" 'BEGIN { printf "%.2f", (a - b) * 1000 / n }'; }

for only in n y; do
    for ((r = 0; r < rounds; r++)); do
        run "plain" - "$only"
        run "before_$only" "$before" "$only"
        run "today_$only" "$today" "$only"
    done
    cmp -s "$work/before_$only.md5" "$work/today_$only.md5" || {
        echo "$0: the two builds' frames differ (Particles Only $only)" >&2
        exit 1
    }
done

base=$(fastest plain)
printf 'ffmpeg alone (format=rgba): %.3f s fastest, %.3f s median, %d frames, CPUs %s\n' "$base" \
    "$(median plain)" "$frames" "$cpus"
printf '%-28s %12s %12s %14s %12s\n' "" "wall, s" "median, s" "plug-in ms/f" "peak MiB"
for only in n y; do
    label="over the input"
    [ "$only" = y ] && label="Particles Only"
    for side in before today; do
        name="${side}_$only"
        printf '%-28s %12.3f %12.3f %14s %12d\n' "$side, $label" "$(fastest "$name")" "$(median "$name")" \
            "$(perFrame "$(fastest "$name")" "$base")" "$(($(peak "$name") / 1024))"
    done
    printf '%-28s %41s\n' "ratio, $label" "$(awk -v a="$(fastest "before_$only")" -v b="$(fastest "today_$only")" \
        -v c="$base" 'BEGIN { printf "%.1f x less plug-in time", (a - c) / (b - c) }')"
done
