#!/usr/bin/env bash
# Builds the fuzz targets (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; part of the sanitizer build in build-san/, see
# scripts/sanitizer_build.sh) and runs each for a given time.
#
#   scripts/fuzz.sh [-t SECONDS | -r RUNS] [-j JOBS] [-s SEED] [-f] [TARGET...]
#
# -t: seconds per target (default 60); -r: instead, a fixed number of runs
# per target, in one process: one for each of its seed and corpus files and
# the empty input, then RUNS mutated inputs; -j: targets run at once
# (default 1).
# TARGET: names without the fuzz_ prefix (default: every target built), e.g.
# object_reader archive_reader dylib_reader export_trie bitcode_wrapper
# input_file atomprint frameprint rebase imageprint imagelint link_static
# link_pie link_dylib link_relocatable.
#
# The seed corpus of each target is drawn from the test inputs of build/
# into build-san/fuzzing/seeds/<target>; what a run adds is kept in
# build-san/fuzzing/corpus/<target>, a failing input in
# build-san/fuzzing/findings/<target>/ and the run's log in
# build-san/fuzzing/logs/. Exits with 1 when any target found something.
#
# -s: libFuzzer's random seed (default: a new one each run, printed in the
# log as "Seed:"); -f: a fresh corpus, the target's corpus directory emptied
# first so that the run starts from the seeds alone. With both, a run makes
# the same inputs again: all of them with -r, as many as -t allows on the
# machine otherwise (CI runs -r RUNS -s 1 -f, see .ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
runs=
jobs=1
seed=()
fresh=0
while getopts "t:r:j:s:f" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    s) seed=(-seed="$OPTARG") ;;
    f) fresh=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

bash scripts/sanitizer_build.sh --target fuzz_targets
work=build-san/fuzzing
rm -rf $work/seeds
python3 scripts/fuzz_corpus.py build/tests/inputs $work/seeds >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-san/fuzz/fuzz_*; do targets+=("${t##*/fuzz_}"); done
fi

# Failure texts and what an archive keeps are never freed, by design.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/leaks.supp:print_suppressions=0"
export ASAN_OPTIONS="abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"

run() {
  local t=$1
  local bin=build-san/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "$t: no such fuzz target" >&2; return 1; }
  [ $fresh -eq 0 ] || rm -rf $work/corpus/$t
  mkdir -p $work/corpus/$t $work/findings/$t $work/logs $work/seeds/$t
  # Leaks count where the code frees what it makes: the object reader (a
  # file deleted frees its atoms), the export-trie reader and rebase. The
  # other readers and tools keep files, names and atoms until the process
  # ends, by design.
  local leaks=0
  case $t in object_reader|export_trie|rebase) leaks=1 ;; esac
  # A whole link keeps what it makes until the process ends (by design), a
  # few hundred kilobytes a link: a link target's run of more than a minute
  # goes in libFuzzer's fork mode, each stretch of runs in a process of its
  # own, and stops at the first finding, hang or exhausted memory as the
  # others do. Fork mode passes over seeds that fail, so the seeds (and the
  # corpus) are run once in one process before.
  # A fixed number of runs (-r) stays in one process, so that it makes the
  # same inputs each time.
  local mode=()
  local length=(-max_total_time="$seconds")
  if [ -n "$runs" ]; then
    # libFuzzer's count takes in the pass over the files and the empty input
    # run first.
    local files
    files=$(find $work/corpus/$t $work/seeds/$t -type f | wc -l)
    length=(-runs=$((files + 1 + runs)))
  else
    case $t in link_*) [ "$seconds" -le 60 ] || mode=(-fork=1 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0) ;; esac
  fi
  # Standard output and error of the code under test are closed; libFuzzer
  # and the sanitizers report on a copy of standard error.
  local flags=(-timeout=10 -rss_limit_mb=4096 -max_len=1048576 -detect_leaks=$leaks "${seed[@]}"
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=$work/findings/$t/)
  export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=$leaks"
  if { [ ${#mode[@]} -eq 0 ] || nice "$bin" -runs=0 "${flags[@]}" $work/corpus/$t $work/seeds/$t \
         >$work/logs/$t.seeds.log 2>&1 || { mv $work/logs/$t.seeds.log $work/logs/$t.log; false; }; } &&
     nice "$bin" "${length[@]}" "${flags[@]}" "${mode[@]}" $work/corpus/$t $work/seeds/$t \
       >$work/logs/$t.log 2>&1; then
    # (a fork-mode run reports its count on its last progress line)
    local count
    count=$(grep -m1 '^stat::number_of_executed_units' $work/logs/$t.log | awk '{print $2}' || true)
    [ -n "$count" ] || count=$(grep -E '^#[0-9]+:' $work/logs/$t.log | tail -1 | sed -E 's/^#([0-9]+):.*/\1/' || true)
    echo "$t: $count runs, nothing found"
  else
    echo "$t: FOUND something, see $work/logs/$t.log and $work/findings/$t/"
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
