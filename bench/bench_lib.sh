# What the side-by-side benchmark scripts share; sourced, not run.
#   bench_usage MIN TEXT ARG...    stops with "usage: SCRIPT TEXT" unless at least MIN ARGs follow
#   bench_pair NEEDED USAGE DEFAULT_TARGETS ARG...   the usual BEFORE_BUILD TODAY_BUILD [TARGET...]:
#                                  $before, $today and $targets (DEFAULT_TARGETS, space-separated,
#                                  when none is named)
#   bench_builds NEEDED BUILD...   each BUILD as an absolute folder in $builds, each holding NEEDED
#                                  (space-separated paths inside it, e.g. "cli/vorlen frei0r/vorlen.so")
#   bench_need PROGRAM WHY         stops unless PROGRAM is on PATH
#   bench_work                     a scratch folder in $work, removed on exit
#   now, seconds A B, ratio A B, fps N S   timestamps and their arithmetic, as the tables print them

bench_usage() {
    local min=$1 text=$2
    shift 2
    [ $# -ge "$min" ] || {
        echo "usage: $0 $text" >&2
        exit 2
    }
}

bench_builds() {
    local needed=$1 b path
    shift
    builds=()
    for b in "$@"; do
        b="$(cd "$b" && pwd)"
        for path in $needed; do
            [ -e "$b/$path" ] || {
                echo "$0: no $path in $b" >&2
                exit 1
            }
        done
        builds+=("$b")
    done
}

bench_pair() {
    local needed=$1 usage=$2 defaults=$3
    shift 3
    bench_usage 2 "$usage" "$@"
    bench_builds "$needed" "$1" "$2"
    before=${builds[0]} today=${builds[1]}
    shift 2
    targets=("$@")
    [ ${#targets[@]} -gt 0 ] || read -r -a targets <<<"$defaults"
}

bench_need() {
    command -v "$1" >/dev/null || {
        echo "$0: $1 is needed${2:+ ($2)}" >&2
        exit 1
    }
}

bench_work() {
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
}

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fps() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'; }
