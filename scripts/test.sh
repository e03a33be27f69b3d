#!/usr/bin/env bash
# Builds everything, including the test inputs, and runs every test, in the
# build directory that scripts/build.sh uses too (scripts/configure.sh).
# KA_WERROR=ON in the environment turns warnings into errors (CI sets it);
# unset, the build directory keeps its setting. KA_REQUIRE_CROSS_RUNNERS=ON
# (CI sets it too) makes a missing i386 or armv7 test runner fail the
# configuration instead of skipping their tests. The tests run build/ka and
# the linker's library with the checks of the facts that steps of the link
# hand to later passes (KA_CHECK_HANDOFFS); the build also makes the release
# linker without them (build/release/ka), so that its warnings count too.
# CTEST_PARALLEL_LEVEL in the environment sets how many tests run at once
# (by default one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh
cmake --build build
ctest --test-dir build --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
