#!/usr/bin/env bash
# Builds the linker and its tools (the release build: without the hand-off
# checks that scripts/test.sh turns on in the same build directory), then
# links the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKA_CHECK_HANDOFFS=OFF >/dev/null
cmake --build build
bash examples/link.sh build
