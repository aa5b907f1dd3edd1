#!/bin/sh
# Builds velnor and starts it on a simulated AT89C4051, in a folder with the blink
# example and a velnor.cfg for LPT1. It needs a terminal of at least 80 x 25.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
echo "Building velnor …"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target velnor
work="$root/build/velnor-demo"
mkdir -p "$work"
cp "$root/examples/blink.hex" "$work/"
printf 1 >"$work/velnor.cfg"
cd "$work"
status=0
VELNOR_BOARD="${VELNOR_BOARD:-sim:chip=4051}" "$root/build/release/velnor/velnor" || status=$?
echo "The simulated chip is in $work/velnor-sim.chip (xxd or cmp read it)."
exit $status
