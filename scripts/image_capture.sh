#!/usr/bin/env bash
# Runs the test suite of a build with every image that `ka` writes kept aside,
# so that two builds (before and after a refactor or a speed change) can be
# compared byte for byte with scripts/image_compare.py.
#
#   scripts/image_capture.sh BUILD_DIR CAPTURE_DIR [ctest arguments...]
#
# While the suite runs, BUILD_DIR/ka is a small wrapper around the real linker.
# Tests link in fresh temporary directories (/tmp/ka-test-XXXXXX), whose names
# end up in images (a dylib's default install name, debug notes); the wrapper
# hands the linker the same paths through a symbolic link of the same length
# whose name follows from the command line, so that the bytes do not depend on
# the random name. After a successful link it copies the output into
# CAPTURE_DIR/images (named by its MD5) and appends "key<TAB>md5" to
# CAPTURE_DIR/index, the key being the command line with every path reduced to
# its last component. The images the build and the in-process writer tests made
# (every Mach-O file under BUILD_DIR/tests that is not an object) are listed in
# CAPTURE_DIR/build-index. The real linker is put back at the end.
#
# A few tests look at the linker's own path, command line or output paths and
# fail under the wrapper (the classic-linker hand-off, the snapshot's command
# line, two driver tests, the LTO temporary files, a bitcode failure text and
# one call-frame test whose input the wrapper's path rewriting hides); that
# does not matter for the comparison. Capture both builds from the same
# checkout directory: images with debug notes record their objects' paths.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR CAPTURE_DIR [ctest arguments...]" >&2
  exit 2
fi
build=$(realpath "$1")
capture=$(realpath -m "$2")
shift 2
[ -x "$build/ka" ] || { echo "no linker at $build/ka" >&2; exit 1; }
rm -rf "$capture" "$build/tests/tmp"
mkdir -p "$capture/images" "$capture/locks"
: >"$capture/index"

real="$build/ka.capture-real"
cp -p "$build/ka" "$real"
restore() { mv -f "$real" "$build/ka"; }
trap restore EXIT
cat >"$build/ka" <<EOF
#!/usr/bin/env bash
key=
for a in "\$@"; do key="\$key \${a##*/}"; done
key=\$(printf '%s' "\$key" | sed -E 's/ka-test-[A-Za-z0-9]{6}/ka-test/g')
tag=\$(printf '%s' "\$key" | md5sum | cut -c1-7)
stable=/tmp/ka-cap-\$tag
args=()
for a in "\$@"; do
  if [[ \$a =~ (/tmp/ka-test-[A-Za-z0-9]{6}) ]]; then
    dir=\${BASH_REMATCH[1]}
    a=\${a//\$dir/\$stable}
  fi
  args+=("\$a")
done
exec 9>"$capture/locks/\$tag"
flock 9
[ -n "\${dir:-}" ] && ln -sfn "\$dir" "\$stable"
(exec -a "\$0" "$real" "\${args[@]}")
rc=\$?
[ -n "\${dir:-}" ] && rm -f "\$stable"
if [ \$rc = 0 ]; then
  out=a.out; prev=
  for a in "\$@"; do [ "\$prev" = -o ] && out=\$a; prev=\$a; done
  if [ -f "\$out" ]; then
    sum=\$(md5sum <"\$out" | cut -d' ' -f1)
    cp -f "\$out" "$capture/images/\$sum"
    printf '%s\t%s\n' "\$key" "\$sum" >>"$capture/index"
  fi
fi
exit \$rc
EOF
chmod +x "$build/ka"
status=0
# The tests that fail under the wrapper (above) can leave the link snapshot
# of their failure in /tmp instead of their own directory: those made while
# the suite runs are removed afterwards.
started="$capture/.started"
touch "$started"
ctest --test-dir "$build" "$@" || status=$?
# (other programs' temporary directories may vanish while find reads /tmp)
find /tmp -maxdepth 1 -name 'ka_snapshot-*' -newer "$started" -exec rm -rf {} + 2>/dev/null || true
rm -f "$started"

(cd "$build/tests" && find . -type f -size +0 -print0 | sort -z |
  while IFS= read -r -d '' f; do
    magic=$(od -An -tx1 -N4 "$f" | tr -d ' ')
    case "$magic" in
      cffaedfe|cefaedfe|cafebabe) ;;
      *) continue ;;
    esac
    # File type 1 is an object: compiled by clang, not linked.
    type=$(od -An -tu4 -j12 -N4 "$f" | tr -d ' ')
    [ "$magic" != cafebabe ] && [ "$type" = 1 ] && continue
    printf '%s\t%s\n' "$(printf '%s' "$f" | sed -E 's/\.[A-Za-z0-9]{6}\//\//')" \
      "$(md5sum <"$f" | cut -d' ' -f1)"
  done) >"$capture/build-index"
echo "captured $(wc -l <"$capture/index") links, $(wc -l <"$capture/build-index") build images in $capture"
exit $status
