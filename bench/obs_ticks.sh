#!/usr/bin/env bash
# The OBS filter at 1280 x 720, 30 fps, every shipped preset on two CPUs: for each build, per preset,
# frames rendered and skipped in TICKS ticks and the render's time per frame (inside OBS: median and
# worst, where the build's vorlen_obs_bench reports it; alone: the median for a changing source).
# The two builds run at the same time, each pinned to its own two CPUs, and swap CPUs on each repeat;
# with fewer than four CPUs allowed they take turns on the same two.
#   bench/obs_ticks.sh BEFORE_BUILD TODAY_BUILD [PRESET...]     # REPEAT=2 TICKS=150 CPUS=0-3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/bench_lib.sh"
. "$here/cpu_sets.sh"
bench_pair "bench/vorlen_obs_bench" "BEFORE_BUILD TODAY_BUILD [PRESET...]" "" "$@"
bench_need ffmpeg "for the emitter picture"
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$here"/../presets/*.json; do targets+=("$(basename "$f" .json)"); done
fi
repeat=${REPEAT:-2} ticks=${TICKS:-150}
cpus=$(first_cpus 4 "${CPUS:-$(taskset -pc $$ | awk '{print $NF}')}")
IFS=, read -r -a cpu <<<"$cpus"
bench_work
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 "$work/card.png"

run() { # BUILD CPUS OUT
    taskset -c "$2" "$1/bench/vorlen_obs_bench" "$work/card.png" "$ticks" "${targets[@]}" >"$3" 2>"$3.err" ||
        { echo "$0: $1's bench failed:" >&2; tail -n 5 "$3.err" >&2; exit 1; }
}
for r in $(seq "$repeat"); do
    if [ ${#cpu[@]} -ge 4 ]; then
        a="${cpu[0]},${cpu[1]}" b="${cpu[2]},${cpu[3]}"
        [ $((r % 2)) -eq 0 ] && { t=$a a=$b b=$t; }
        echo "repeat $r: before on CPUs $a, today on CPUs $b (at once)" >&2
        run "$before" "$a" "$work/before.$r" & p1=$!
        run "$today" "$b" "$work/today.$r" & p2=$!
        wait $p1 && wait $p2
    else
        a="${cpu[0]},${cpu[1]:-${cpu[0]}}"
        echo "repeat $r: before, then today, on CPUs $a" >&2
        run "$before" "$a" "$work/before.$r"
        run "$today" "$a" "$work/today.$r"
    fi
done

# Rows are "preset still changing | draw-median draw-worst rendered skipped lat-median lat-worst
# lagged/all [| live-median live-worst]"; each cell lists every repeat's figure in turn.
printf '%s\n' "${targets[@]}" >"$work/presets"
awk -v repeat="$repeat" -v ticks="$ticks" '
    FILENAME ~ /presets$/ { order[++n] = $1; want[$1] = 1; next }
    !($1 in want) || $4 != "|" { next }
    {
        split(FILENAME, part, "/"); split(part[length(part)], name, ".")
        k = name[1] SUBSEP $1
        add(rs, k, $7 "/" $8); add(alone, k, $3)
        if ($12 == "|") { add(med, k, $13); add(wst, k, $14) } else { add(med, k, "-"); add(wst, k, "-") }
        if ($8 == 0) fit[name[1], name[2]]++
    }
    function add(a, k, v) { a[k] = a[k] " " v; sub(/^ +/, "", a[k]) }
    END {
        printf "%d ticks per preset; each cell lists the %d repeats\n\n", ticks, repeat
        printf "| Preset | Rendered/skipped, before | Rendered/skipped, today | Live render ms, today: median | worst | Alone (changing) ms, before | today |\n"
        printf "|---|---|---|---|---|---|---|\n"
        for (i = 1; i <= n; i++) {
            p = order[i]
            printf "| %s | %s | %s | %s | %s | %s | %s |\n", p, rs["before", p], rs["today", p],
                med["today", p], wst["today", p], alone["before", p], alone["today", p]
        }
        printf "\nPresets with no frame skipped, of %d:", n
        for (r = 1; r <= repeat; r++)
            printf " repeat %d: before %d, today %d;", r, fit["before", r] + 0, fit["today", r] + 0
        printf "\n"
    }' "$work/presets" "$work"/before.* "$work"/today.*
