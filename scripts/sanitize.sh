#!/usr/bin/env bash
# Builds the linker, the tools and the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-san/ (scripts/sanitizer_build.sh) and
# runs the whole suite once. The tests' own code is linked with the
# sanitizers but not instrumented: what runs under them is the code under
# test. Extra arguments go to ctest (e.g. -R <regex>); CTEST_PARALLEL_LEVEL in
# the environment sets how many tests run at once (by default one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
# The linker keeps its files, atoms and failure texts until it exits, by
# design, so leaks are not counted here (the object reader's own test and the
# fuzz targets count them where the code frees what it makes). Any other
# report ends the program that made it, and its test fails.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
bash scripts/sanitizer_build.sh
ctest --test-dir build-san --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
