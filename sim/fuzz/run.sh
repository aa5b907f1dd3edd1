#!/bin/sh
# Builds the state file's fuzz target with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) in its own build directory and runs it on a corpus seeded from
# the state file tests' table. Usage: sim/fuzz/run.sh [SECONDS] (20 by default).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELNOR_FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${1:-20}
# Every run writes a scratch file: in memory where the machine has it, many times faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_FUZZ=ON -DVELNOR_SANITIZE=ON \
  -DVELNOR_TESTS=OFF -DVELNOR_BENCH=OFF
cmake --build "$build" -j4 --target state_fuzz state_fuzz_seeds

fuzz=$build/sim/fuzz
rm -rf "$fuzz/seeds"
mkdir -p "$fuzz/seeds" "$fuzz/corpus"
"$fuzz/state_fuzz_seeds" "$fuzz/seeds"
"$fuzz/state_fuzz" -max_total_time="$seconds" -artifact_prefix="$fuzz/" \
  "$fuzz/corpus" "$fuzz/seeds"
