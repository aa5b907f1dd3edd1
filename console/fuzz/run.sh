#!/bin/sh
# Builds the key decoder's fuzz target with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) in its own build directory and runs it on a corpus seeded from
# the decoder tests' table. Usage: console/fuzz/run.sh [SECONDS] (60 by default).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELNOR_FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${1:-60}

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_FUZZ=ON -DVELNOR_SANITIZE=ON \
  -DVELNOR_TESTS=OFF -DVELNOR_BENCH=OFF
cmake --build "$build" -j4 --target key_fuzz key_fuzz_seeds

fuzz=$build/console/fuzz
rm -rf "$fuzz/seeds"
mkdir -p "$fuzz/seeds" "$fuzz/corpus"
"$fuzz/key_fuzz_seeds" "$fuzz/seeds"
"$fuzz/key_fuzz" -max_total_time="$seconds" -artifact_prefix="$fuzz/" \
  "$fuzz/corpus" "$fuzz/seeds"
