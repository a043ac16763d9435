#!/bin/bash
# The files compiled for one instruction set (*_avx2, *_avx512, *_sse41) may define no weak or
# unique symbol: an inline function from a shared header compiled there is a copy the linker may
# keep for every caller, and the baseline code would then run AVX2 instructions on processors
# without them.
# Usage: check_isa_objects.sh OBJECT...  (only the instruction-set objects are read)
set -euo pipefail
status=0
checked=0
for object in "$@"; do
    case "$(basename "$object")" in
        *_avx2.cpp.o | *_avx512.cpp.o | *_sse41.cpp.o) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    # DW.ref.__gxx_personality_v0 is the exception tables' pointer to the runtime's personality
    # routine: data, the same in every object, never code of this instruction set.
    shared=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/ && $3 != "DW.ref.__gxx_personality_v0"' || true)
    if [ -n "$shared" ]; then
        echo "$object defines symbols other objects may share:"
        echo "$shared"
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "no instruction-set objects among the arguments" >&2
    exit 1
fi
exit $status
