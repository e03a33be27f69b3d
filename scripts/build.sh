#!/usr/bin/env bash
# Builds the linker and its tools, then links the bundled example with the
# release linker (build/release/ka: without the hand-off checks that
# build/ka, the linker the tests run, carries). The same build directory and
# configuration as scripts/test.sh (scripts/configure.sh): after either, the
# other compiles nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh
cmake --build build
bash examples/link.sh build
