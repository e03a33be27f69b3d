#!/usr/bin/env bash
# Builds everything, including the test inputs, and runs every test.
# KA_WERROR=ON in the environment turns warnings into errors (CI sets it);
# unset, the build directory keeps its setting. KA_REQUIRE_CROSS_RUNNERS=ON
# (CI sets it too) makes a missing i386 or armv7 test runner fail the
# configuration instead of skipping their tests. The build checks the facts
# that steps of the link hand to later passes (KA_CHECK_HANDOFFS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKA_CHECK_HANDOFFS=ON ${KA_WERROR:+-DKA_WERROR="$KA_WERROR"} \
  ${KA_REQUIRE_CROSS_RUNNERS:+-DKA_REQUIRE_CROSS_RUNNERS="$KA_REQUIRE_CROSS_RUNNERS"} >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
