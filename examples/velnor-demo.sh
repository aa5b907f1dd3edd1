#!/bin/sh
# Installs what the machine lacks, builds velnor and starts it on a simulated AT89C2051,
# the device velnor's screen starts with, in a folder with the blink example and a
# velnor.cfg for LPT1. It needs a terminal of at least 80 x 25. For another chip:
# VELNOR_BOARD=sim:chip=4051 examples/velnor-demo.sh, then SELECT DEVICE 4051 in velnor.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
echo "Building velnor …"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target velnor
work="$root/build/velnor-demo"
mkdir -p "$work"
cp "$root/examples/blink.hex" "$work/"
printf 1 >"$work/velnor.cfg"
cd "$work"
status=0
VELNOR_BOARD="${VELNOR_BOARD:-sim:chip=2051}" "$root/build/release/velnor/velnor" || status=$?
echo "The simulated chip is in $work/velnor-sim.chip (xxd or cmp read it)."
exit $status
