#!/usr/bin/env bash
# Configures a build directory, by default build/, the one that
# scripts/build.sh, scripts/test.sh, bench/run.sh and the sanitizer build (for
# its test inputs) share, the same way for all of them, so that none rebuilds
# what another built: one build makes both linkers, BUILD/ka with the hand-off
# checks and BUILD/release/ka without them.
#
#   scripts/configure.sh [BUILD_DIR] [cmake arguments...]
#
# BUILD_DIR (default build) is taken when the first argument does not start
# with "-". KA_WERROR and KA_REQUIRE_CROSS_RUNNERS in the environment (CI sets
# both to ON) set those options; unset, the build directory keeps its
# settings. The other arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${KA_WERROR:+-DKA_WERROR="$KA_WERROR"} \
  ${KA_REQUIRE_CROSS_RUNNERS:+-DKA_REQUIRE_CROSS_RUNNERS="$KA_REQUIRE_CROSS_RUNNERS"} "$@" >/dev/null
