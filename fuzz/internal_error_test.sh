#!/usr/bin/env bash
# The test of the fuzz targets' findings for an internal error (ctest, in the
# fuzz build): with KA_FUZZ_INTERNAL_ERROR in the environment, the object
# reader of this build raises one (a hook that only this build compiles). Each
# target named runs the input once, as a corpus, with it: the run must end in
# a finding that gives the error's text, libFuzzer's report of the abort, and
# the input kept as the failing one. Without it, the same run finds nothing.
#
#   internal_error_test.sh FUZZ_DIR INPUT TARGET...
set -uo pipefail
dir=$1
input=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset KA_FUZZ_INTERNAL_ERROR
# Leaks are not what this is about: a link keeps what it makes, by design.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
failed=0
for t in "$@"; do
  mkdir -p "$work/$t/corpus" "$work/$t/clean" "$work/$t/hook"
  cp "$input" "$work/$t/corpus/"
  ok=1
  fail() {
    echo "$t: $1" >&2
    sed 's/^/    /' "$2" >&2
    ok=0
  }
  # One run over the corpus, its failing input kept in $1.
  run() { "$dir/fuzz_$t" -runs=0 -detect_leaks=0 -artifact_prefix="$1/" "$work/$t/corpus" >"$1.log" 2>&1; }
  if ! run "$work/$t/clean"; then
    fail "the input alone is a finding" "$work/$t/clean.log"
  elif KA_FUZZ_INTERNAL_ERROR=1 run "$work/$t/hook"; then
    fail "no finding for an internal error" "$work/$t/hook.log"
  else
    log=$work/$t/hook.log
    grep -q "^internal error: KA_FUZZ_INTERNAL_ERROR is set, reading " "$log" ||
      fail "the finding does not give the internal error's text" "$log"
    grep -q "ERROR: libFuzzer: deadly signal" "$log" || fail "libFuzzer reports no abort" "$log"
    kept=$(ls "$work/$t/hook/"crash-* 2>/dev/null | head -1)
    { [ -n "$kept" ] && cmp -s "$input" "$kept"; } || fail "libFuzzer did not keep the input" "$log"
  fi
  if [ $ok -eq 1 ]; then echo "$t: an internal error is a finding"; else failed=1; fi
done
exit $failed
