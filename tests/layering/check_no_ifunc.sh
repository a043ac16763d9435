#!/usr/bin/env bash
# No program or library of ours carries an ifunc (GCC's target_clones, for one): its resolver runs
# while the program loads, before a sanitizer's run time is set up, so a ThreadSanitizer build of it
# could not start. Choose a build at run time through a function pointer instead.
#   check_no_ifunc.sh FILE...
set -euo pipefail
status=0
for file in "$@"; do
  found=$(readelf -sW "$file" | awk '$4 == "IFUNC" { print $8 }' | sort -u)
  if [ -n "$found" ]; then
    echo "$file: ifunc symbols: $found" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no ifunc in $# files"
exit $status
