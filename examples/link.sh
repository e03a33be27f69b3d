#!/usr/bin/env bash
# Compiles the example for x86_64 and links it with the release linker
# (build-dir/release/ka: scripts/build.sh makes it).
# Usage: examples/link.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
out="$build/examples"
mkdir -p "$out"
clang=/usr/lib/llvm-14/bin/clang
objdump=/usr/lib/llvm-14/bin/llvm-objdump

"$clang" --target=x86_64-none-macho -O1 -c "$here/hello.c" -o "$out/hello.o"
"$build/release/ka" -arch x86_64 -tarnos_version_min 10.6 -static -e _main "$out/hello.o" -o "$out/hello"
echo "linked $out/hello"
"$objdump" --macho --private-headers "$out/hello" | head -20
