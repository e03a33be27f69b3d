#!/usr/bin/env bash
# Smoke test of the benchmark program: a small generated program linked by ka
# and run under the test runner prints the same checksum as the same sources
# built natively by gcc (unoptimised, so that the compilers share nothing).
# The objects also go through -r output in two halves, which are then linked
# in both orders (the halves share string literals, and the copy that stays
# comes from whichever half is first): each program prints the same checksum.
# With IMAGELINT, every linked image must also pass imagelint.
#
# Usage: bench/smoke.sh KA RUNNER CLANG [IMAGELINT]
set -euo pipefail
ka=$1 runner=$2 clang=$3 imagelint=${4:-}
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

python3 "$here/gen.py" --units 2 --seed 7 --out "$dir/src" >/dev/null
flags=(-O2 -ffreestanding -fno-builtin -fno-stack-protector -fcommon)
(cd "$dir" && "$clang" --target=x86_64-none-macho "${flags[@]}" -c src/*.c)
objects=("$dir"/*.o)
"$ka" -arch x86_64 -static -e _start -o "$dir/ka.out" "${objects[@]}" 2>"$dir/ka.txt" || { cat "$dir/ka.txt"; exit 1; }
if [ -n "$imagelint" ]; then "$imagelint" "$dir/ka.out"; fi
gcc -O0 "${flags[@]:1}" -nostdlib -static -o "$dir/native.out" "$dir"/src/*.c

got="$("$runner" "$dir/ka.out")"
want="$("$dir/native.out")"
echo "ka: $got; native: $want"
[[ "$want" =~ ^checksum\ [0-9a-f]{16}$ ]] || { echo "the native build printed no checksum"; exit 1; }
[ "$got" = "$want" ]

half=$(( ${#objects[@]} / 2 ))
"$ka" -arch x86_64 -r -o "$dir/first.ro" "${objects[@]:0:half}"
"$ka" -arch x86_64 -r -o "$dir/second.ro" "${objects[@]:half}"
for order in "first second" "second first"; do
  read -r one two <<<"$order"
  out="$dir/$one-$two.out"
  "$ka" -arch x86_64 -static -e _start -o "$out" "$dir/$one.ro" "$dir/$two.ro" 2>"$dir/ka.txt" ||
    { cat "$dir/ka.txt"; exit 1; }
  if [ -n "$imagelint" ]; then "$imagelint" "$out"; fi
  got="$("$runner" "$out")"
  echo "ka, through -r halves ($one, $two): $got"
  [ "$got" = "$want" ]
done
