# Sourced by the bench scripts that pin runs to CPUs.

# The first N CPUs of a list such as 0-7 or 0,2,4,6 (expanded by taskset itself).
first_cpus() {
    taskset -c "$2" bash -c 'grep Cpus_allowed_list /proc/self/status' | awk '{print $2}' |
        tr ',' '\n' | awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' |
        head -n "$1" | paste -sd,
}

# The middle of the numbers given.
middle() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
