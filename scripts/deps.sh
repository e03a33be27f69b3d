#!/usr/bin/env bash
# Makes sure the packages the build and the tests need are present.
# Run as root, it installs whatever is missing; otherwise it only reports.
set -euo pipefail

missing=()
need() { # need <package> <test command...>
  local pkg=$1; shift
  if ! "$@" >/dev/null 2>&1; then missing+=("$pkg"); fi
}
need cmake         command -v cmake
need ninja-build   command -v ninja
need g++           command -v g++
need clang-14      test -x /usr/lib/llvm-14/bin/clang
need llvm-14       test -x /usr/lib/llvm-14/bin/llvm-mc
need llvm-14-dev   test -f /usr/lib/llvm-14/include/llvm-c/lto.h
need libssl-dev    test -f /usr/include/openssl/evp.h
need uuid-dev      test -f /usr/include/uuid/uuid.h
need googletest    test -f /usr/src/googletest/CMakeLists.txt
need python3       command -v python3
# The i386 and armv7 test runners: g++ -m32 with the 32-bit C and C++
# libraries, and the ARM cross compiler with its C library, run under
# qemu-arm. (Debian's gcc-multilib and the ARM cross compiler conflict; the
# versioned multilib packages install beside it.)
need gcc-12-multilib           test -f /usr/lib/gcc/x86_64-linux-gnu/12/32/crtbegin.o
need g++-12-multilib           test -e /usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so
need libc6-dev-i386            test -f /usr/lib32/libc.so
need g++-arm-linux-gnueabihf   command -v arm-linux-gnueabihf-g++
need libc6-dev-armhf-cross     test -f /usr/arm-linux-gnueabihf/lib/libc.so
need qemu-user                 command -v qemu-arm

if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
