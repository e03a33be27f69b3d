#!/usr/bin/env bash
# Configures the sanitizer build in build-san/ (clang; AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz targets included) and builds it:
#
#   scripts/sanitizer_build.sh [cmake --build options, e.g. --target fuzz_targets]
#
# Its tests use the test inputs of the ordinary build (build/, configured when
# missing and brought up to date first): they are the same files, and making
# them again took a fifth of this build. Used by scripts/sanitize.sh and
# scripts/fuzz.sh. Its linker and linker library check the facts that steps
# of the link hand to later passes (KA_CHECK_HANDOFFS), as build/ka does; it
# makes no release linker. KA_WERROR=ON in the environment turns
# warnings into errors (CI sets it); unset, each build directory keeps its
# setting.
set -euo pipefail
cd "$(dirname "$0")/.."
llvm=/usr/lib/llvm-14/bin
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
if [ ! -f build/build.ninja ]; then
  bash scripts/configure.sh "${launcher[@]}"
fi
cmake --build build --target test_inputs | { grep -v '^\[' || true; }
# A build directory configured with another compiler starts afresh.
if [ -f build-san/CMakeCache.txt ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$llvm/clang++\$" build-san/CMakeCache.txt; then
  rm -rf build-san
fi
# -O1 with line tables only: the sanitizers' usual level.
cmake -S . -B build-san -G Ninja -DKA_SANITIZE=ON -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DCMAKE_C_FLAGS="-O1 -gline-tables-only" \
  -DCMAKE_CXX_COMPILER="$llvm/clang++" -DCMAKE_C_COMPILER="$llvm/clang" "${launcher[@]}" \
  -DKA_TEST_INPUTS_FROM="$PWD/build/tests/inputs" ${KA_WERROR:+-DKA_WERROR="$KA_WERROR"} >/dev/null
cmake --build build-san "$@" | { grep -v '^\[' || true; }
