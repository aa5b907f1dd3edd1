#!/bin/sh
# velnor program against quillet: the same full AT89C4051 image (no 0xFF byte, so every
# location gets its pulse) on the simulated board with the real clock, once in each timing
# profile; then the bytes one velnor program writes to a terminal, the progress bar's
# among them, recorded by script(1).
# Prints the seconds of each run, velnor's over quillet's, and the terminal's bytes.
# Usage: bench/commands/program_vs_quillet.sh [build folder]   (default: build/release)
set -eu
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor" "$quillet"
command -v script >/dev/null || { echo "script (util-linux) is needed" >&2; exit 1; }
printf 1 >velnor.cfg

seconds() {  # the wall time of the command line, in seconds
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

for timing in standard fast; do
  v=$(VELNOR_TIMING=$timing VELNOR_BOARD=sim:chip=4051,state=v.chip \
        seconds "$velnor" program full.hex --yes --port 1)
  # quillet's four key waits are answered by the end of its input.
  q=$(VELNOR_TIMING=$timing VELNOR_BOARD=sim:chip=4051,state=q.chip \
        seconds setsid -w "$quillet" full 4 n)
  cmp -n 4096 v.chip q.chip || { echo "the two chips differ" >&2; exit 1; }
  printf '%-8s velnor program %6.2f s  quillet %6.2f s  ratio %.3f\n' "$timing" "$v" "$q" \
    "$(echo "$v / $q" | bc -l)"
done

# On a terminal: every byte the run wrote to it, and the bar's share (its draws, each from
# a carriage return to the erase to the line's end, and the erase that takes it away).
VELNOR_BOARD=sim:chip=4051,state=t.chip script -q -e -c "$velnor program full.hex --yes --port 1" \
  tty.bytes >/dev/null
awk 'BEGIN { RS = "\r"; ORS = "" }
  /^\[[#-]+\].*\033\[K$/ { bar += length($0) + 1; draws++ }
  /^\033\[K/ { bar += 4 }
  END { printf "terminal: the bar %d bytes in %d draws\n", bar, draws }' tty.bytes
echo "terminal: $(sed -e '1d' -e '$d' tty.bytes | wc -c) bytes in all (the default timing)"
