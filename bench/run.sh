#!/usr/bin/env bash
# Runs the whole link benchmark: builds ka and the test runner, writes and
# compiles the programs, links each several times with ka, gold and GNU ld
# (static executables; for the dynamic sizes also position-independent
# executables and dylibs), checks that every linked program prints the same
# checksum, and reports the figures.
#
# Usage: bench/run.sh [--update-readme] [run.py options...]
#   --update-readme   also write the figures into bench/README.md
# Environment: BUILD (default: build) is the build directory of ka; the
# benchmark links with its release linker, BUILD/release/ka.
set -euo pipefail
cd "$(dirname "$0")/.."

# Setup: the packages the benchmark needs besides the build's own.
bash scripts/deps.sh
missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v ld.gold >/dev/null || missing+=(binutils)
command -v make >/dev/null || missing+=(make)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=${BUILD:-build}
# The release linker (release/ka), without the hand-off checks that the
# tests' linker (ka) of the same build carries.
if [ ! -f "$build/build.ninja" ]; then
  bash scripts/configure.sh "$build"
fi
cmake --build "$build" --target ka_release karunner

args=()
for a in "$@"; do
  if [ "$a" = --update-readme ]; then args+=(--readme bench/README.md); else args+=("$a"); fi
done
exec python3 bench/run.py --ka "$build/release/ka" --runner "$build/tests/karunner" --work "$build/bench" "${args[@]}"
