#!/usr/bin/env bash
# Builds the linker, the tools and the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-san/ and runs the whole suite once (the
# tests' own code is linked with the sanitizers but not instrumented).
# Extra arguments go to ctest (e.g. -R <regex>).
set -euo pipefail
cd "$(dirname "$0")/.."
# The linker keeps its files, atoms and failure texts until it exits, by
# design, so leaks are not counted here (the object reader's own test and the
# fuzz targets count them where the code frees what it makes). Any other
# report ends the program that made it, and its test fails.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
# -O1 with line tables only: the sanitizers' usual level, and the build takes
# about half the time of the ordinary optimised build with full debug data.
# The test inputs are the ordinary build's (build/, brought up to date first)
# when there is one: they are the same files, and making them again took a
# fifth of this build.
inputs=()
if [ -f build/build.ninja ]; then
  cmake --build build --target test_inputs | { grep -v '^\[' || true; }
  inputs=(-DKA_TEST_INPUTS_FROM="$PWD/build/tests/inputs")
else
  inputs=(-DKA_TEST_INPUTS_FROM=)
fi
cmake -S . -B build-san -G Ninja -DKA_SANITIZE=ON -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc "${launcher[@]}" "${inputs[@]}" >/dev/null
cmake --build build-san | { grep -v '^\[' || true; }
ctest --test-dir build-san --output-on-failure -j "$(nproc)" "$@"
