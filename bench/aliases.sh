#!/usr/bin/env bash
# Times links with long -alias_list files: 20,000 and 80,000 aliases of one
# name, and chains of 2,000 and 8,000 pairs (each alias the real name of the
# next). Each link's output is checked: the last alias has the address of the
# name it stands for. Prints the median and the fastest wall time of a few
# links of each. Not part of the test suite.
#
# Usage: bench/aliases.sh [KA] [REPS]
#   KA    the linker (default: $BUILD/release/ka, BUILD defaulting to build)
#   REPS  timed links of each list (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
ka=${1:-"$here/../${BUILD:-build}/release/ka"}
reps=${2:-3}
[ -x "$ka" ] || { echo "no linker at $ka (build it first)" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

# One function, _f, entered at _start.
cat >"$dir/f.s" <<'ASM'
    .text
    .globl _start, _f
_start:
_f:
    ret
    .subsections_via_symbols
ASM
llvm-mc -triple=x86_64-none-macho -filetype=obj "$dir/f.s" -o "$dir/f.o"

python3 - "$dir" <<'PY'
import sys
d = sys.argv[1]
for n in (20000, 80000):
    with open(f"{d}/fan{n}.txt", "w") as f:
        f.writelines(f"_f _a{i}\n" for i in range(n))
for n in (2000, 8000):
    with open(f"{d}/chain{n}.txt", "w") as f:
        f.write("_f _c0\n")
        f.writelines(f"_c{i} _c{i + 1}\n" for i in range(n - 1))
PY

address() { llvm-nm "$1" | awk -v name="$2" '$3 == name { print $1 }'; }

printf '%-28s %10s %10s\n' "alias list" "median s" "fastest s"
for list in fan20000:_a19999 fan80000:_a79999 chain2000:_c1999 chain8000:_c7999; do
  name=${list%%:*} last=${list#*:}
  times=()
  for ((i = 0; i < reps; ++i)); do
    start=$EPOCHREALTIME
    "$ka" -arch x86_64 -tarnos_version_min 10.6 -static -e _start -Z -o "$dir/$name.out" "$dir/f.o" \
      -alias_list "$dir/$name.txt"
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  done
  [ "$(address "$dir/$name.out" "$last")" = "$(address "$dir/$name.out" _f)" ] ||
    { echo "$name: $last does not have the address of _f" >&2; exit 1; }
  sorted=($(printf '%s\n' "${times[@]}" | sort -g))
  case $name in
    fan*) what="${name#fan} aliases of one name" ;;
    chain*) what="a chain of ${name#chain} pairs" ;;
  esac
  printf '%-28s %10.3f %10.3f\n' "$what" "${sorted[$((reps / 2))]}" "${sorted[0]}"
done
