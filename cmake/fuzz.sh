#!/bin/sh
# Builds libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, the
# library's bounds checks) in a build directory of their own, then runs each for SECONDS
# on a corpus seeded from its tests' table. A target is named by its folder and its name:
#   cmake/fuzz.sh 20 image/hex_fuzz sim/state_fuzz platform/board_fuzz \
#     platform/config_fuzz console/key_fuzz
# VELNOR_FUZZ_BUILD_DIR chooses the build directory (build/fuzz by default).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 SECONDS FOLDER/TARGET..." >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELNOR_FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=$1
shift
# Some targets write a scratch file every run: in memory where the machine has it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

targets=
for named in "$@"; do
  name=${named##*/}
  targets="$targets $name ${name}_seeds"
done
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_FUZZ=ON -DVELNOR_SANITIZE=ON \
  -DVELNOR_WERROR=ON -DVELNOR_TESTS=OFF -DVELNOR_BENCH=OFF
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target $targets

for named in "$@"; do
  name=${named##*/}
  fuzz=$build/${named%/*}/fuzz
  rm -rf "$fuzz/seeds-$name"
  mkdir -p "$fuzz/seeds-$name" "$fuzz/corpus-$name"
  "$fuzz/${name}_seeds" "$fuzz/seeds-$name"
  "$fuzz/$name" -max_total_time="$seconds" -artifact_prefix="$fuzz/$name-" \
    "$fuzz/corpus-$name" "$fuzz/seeds-$name"
done
