#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a given time.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [TARGET...]
#
# -t: seconds per target (default 60); -j: targets run at once (default 1).
# TARGET: names without the fuzz_ prefix (default: every target built), e.g.
# object_reader archive_reader dylib_reader export_trie bitcode_wrapper
# input_file atomprint frameprint rebase imageprint imagelint.
#
# The seed corpus of each target is drawn from the test inputs of build/
# (made first when missing) into build-fuzz/seeds/<target>; what a run adds
# is kept in build-fuzz/corpus/<target>, a failing input in
# build-fuzz/findings/<target>/ and the run's log in build-fuzz/logs/.
# Exits with 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
jobs=1
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

llvm=/usr/lib/llvm-14/bin
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-fuzz -G Ninja -DKA_FUZZ=ON -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER="$llvm/clang++" -DCMAKE_C_COMPILER="$llvm/clang" "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target fuzz_targets | { grep -v '^\[' || true; }
if [ ! -d build/tests/inputs ]; then
  cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target test_inputs | { grep -v '^\[' || true; }
fi
rm -rf build-fuzz/seeds
python3 scripts/fuzz_corpus.py build/tests/inputs build-fuzz/seeds >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-fuzz/fuzz/fuzz_*; do targets+=("${t##*/fuzz_}"); done
fi

# Failure texts and what an archive keeps are never freed, by design.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/leaks.supp:print_suppressions=0"
export ASAN_OPTIONS="abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"

run() {
  local t=$1
  local bin=build-fuzz/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "$t: no such fuzz target" >&2; return 1; }
  mkdir -p build-fuzz/corpus/$t build-fuzz/findings/$t build-fuzz/logs build-fuzz/seeds/$t
  # Leaks count where the code frees what it makes: the object reader (a
  # file deleted frees its atoms), the export-trie reader and rebase. The
  # other readers and tools keep files, names and atoms until the process
  # ends, by design.
  local leaks=0
  case $t in object_reader|export_trie|rebase) leaks=1 ;; esac
  # Standard output and error of the code under test are closed; libFuzzer
  # and the sanitizers report on a copy of standard error.
  if ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=$leaks" nice "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=1048576 \
      -detect_leaks=$leaks \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/$t/ \
      build-fuzz/corpus/$t build-fuzz/seeds/$t >build-fuzz/logs/$t.log 2>&1; then
    echo "$t: $(grep -m1 '^stat::number_of_executed_units' build-fuzz/logs/$t.log | awk '{print $2}') runs, nothing found"
  else
    echo "$t: FOUND something, see build-fuzz/logs/$t.log and build-fuzz/findings/$t/"
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
