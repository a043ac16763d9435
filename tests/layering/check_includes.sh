#!/usr/bin/env bash
# The module's folders include one way: entry and pipeline on top, the stages below them, the frame's
# shared types and the host-call helpers at the ground. Prints every include that breaks the order.
#   check_includes.sh SRC_DIR
set -euo pipefail
src=${1:?usage: check_includes.sh SRC_DIR}

# folder: the folders its files may not include
declare -A forbidden=(
  [frame_data]="entry pipeline sim renderlist raster gradient host_calls"
  [host_calls]="entry pipeline sim renderlist raster gradient"
  [gradient]="entry pipeline sim renderlist raster"
  [sim]="entry pipeline renderlist raster gradient"
  [renderlist]="entry pipeline raster"
  [raster]="entry pipeline sim"
  [pipeline]="entry"
)

status=0
while IFS= read -r -d '' file; do
  folder=${file#"$src"/}
  folder=${folder%%/*}
  while IFS= read -r target; do
    top=${target%%/*}
    case "$top" in
      host | cli | src | frei0r)
        echo "$file includes \"$target\": the module includes nothing from the tools around it"
        status=1
        ;;
    esac
    for banned in ${forbidden[$folder]:-}; do
      if [ "$top" = "$banned" ]; then
        echo "$file includes \"$target\": $folder/ may not include $banned/"
        status=1
      fi
    done
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
exit $status
