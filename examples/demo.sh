#!/bin/sh
# From a fresh clone: installs what the machine lacks (scripts/setup.sh), builds the
# programs, programs the blink example into a simulated AT89C2051 with quillet, reads the
# chip back with velnor and shows what it holds beside the file. quillet stops at the power
# prompts as on a real board: press a key at each.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
echo "Building the programs …"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
bin="$root/build/release"
work="$root/build/demo"
mkdir -p "$work"
cp "$root/examples/blink.hex" "$work/"
printf 1 >"$work/velnor.cfg"
cd "$work"
rm -f velnor-sim.chip
board="${VELNOR_BOARD:-sim:chip=2051}"
echo
echo "Programming blink.hex into the simulated AT89C2051 (quillet blink 2 n):"
VELNOR_BOARD="$board" "$bin/quillet/quillet" blink 2 n
echo
echo "Reading the chip back (velnor read chip.hex):"
VELNOR_BOARD="$board" "$bin/velnor/velnor" read chip.hex --yes --port 1
echo
echo "The file and the chip's read-back, converted by ostrel (blink.bin, chip.bin):"
"$bin/ostrel/ostrel" blink >/dev/null
"$bin/ostrel/ostrel" chip >/dev/null
size=$(wc -c <blink.bin)
od -A x -t x1 -N "$size" blink.bin | head -n 4
echo "the chip:"
od -A x -t x1 -N "$size" chip.bin | head -n 4
chip_size=2048
rest=$(tail -c +"$((size + 1))" chip.bin | tr -d '\377' | wc -c)
if [ "$(wc -c <chip.bin)" -eq "$chip_size" ] && cmp -s -n "$size" blink.bin chip.bin &&
  [ "$rest" -eq 0 ]; then
  echo "The chip holds the file's $size bytes; the rest of it is erased (FF)."
else
  echo "The chip differs from the file." >&2
  exit 1
fi
echo "All is in $work: velnor-sim.chip is the simulated chip, chip.hex what velnor read from it."
echo "Install the programs with: cmake --install build/release --prefix ~/.local"
