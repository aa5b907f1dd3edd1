#!/bin/sh
# Builds quillet and programs the blink example into a simulated AT89C2051.
# The run stops at the power prompts as on a real board: press a key at each.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
echo "Building quillet …"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target quillet
work="$root/build/demo"
mkdir -p "$work"
cp "$root/examples/blink.hex" "$work/"
printf 1 >"$work/velnor.cfg"
cd "$work"
VELNOR_BOARD="${VELNOR_BOARD:-sim:chip=2051}" "$root/build/release/quillet/quillet" blink 2 n
echo
echo "The simulated chip is in $work/velnor-sim.chip (xxd or cmp read it)."
