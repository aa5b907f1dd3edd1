#!/bin/sh
# A production run against single programs: ten full AT89C4051 images (no 0xFF byte, so
# every location gets its pulse) programmed with velnor program --repeat from a tray of
# simulated chips, with --yes and a results log, against velnor program of the same image
# on one chip, in the fast profile on the simulated board with the real clock.
# Prints the seconds per chip of each (the wall time, and the chip's own time on the
# board from the log and from --json), the run's over the single program's, and the
# log's bytes per chip as CSV and as JSON Lines.
# Usage: bench/commands/production_run.sh [build folder] [chips]
#   (default: build/release, 10)
set -eu
chips=${2:-10}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"
export VELNOR_TIMING=fast

now() { date +%s.%N; }

# One program of one erased chip, three times: the median wall time and board time.
singles=""
boards=""
for n in 1 2 3; do
  start=$(now)
  VELNOR_BOARD="sim:chip=4051,state=single$n.chip" \
    "$velnor" program full.hex --yes --port 1 --json >single$n.json 2>/dev/null </dev/null
  end=$(now)
  singles="$singles $(echo "$end - $start" | bc)"
  boards="$boards $(sed 's/.*"seconds":\([0-9.]*\).*/\1/' single$n.json)"
done
median() { echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -n | sed -n 2p; }
single=$(median "$singles")
single_board=$(median "$boards")

for log in run.csv run.jsonl; do
  erased_tray "tray-$log" "$chips"
  start=$(now)
  VELNOR_BOARD="sim:tray=tray-$log" "$velnor" program full.hex --repeat --count "$chips" \
    --yes --port 1 --log "$log" >/dev/null 2>"$log.err" </dev/null || {
    echo "the run failed:" >&2; cat "$log.err" >&2; exit 1; }
  end=$(now)
  wall=$(echo "($end - $start) / $chips" | bc -l)
  case $log in
    *.csv) board=$(awk -F, 'NR > 1 { s += $13; n++ } END { printf "%.4f", s / n }' "$log")
           body=$(($(wc -c <"$log") - $(head -n 1 "$log" | wc -c))) ;;
    *) board=$(sed 's/.*"seconds":\([0-9.]*\).*/\1/' "$log" | awk '{ s += $1 } END { printf "%.4f", s / NR }')
       body=$(wc -c <"$log") ;;
  esac
  printf '%-9s per chip: wall %6.3f s (single %6.3f s, ratio %.4f); on the board %6.3f s (single %6.3f s, ratio %.4f); log %d bytes a chip\n' \
    "$log" "$wall" "$single" "$(echo "$wall / $single" | bc -l)" "$board" "$single_board" \
    "$(echo "$board / $single_board" | bc -l)" $((body / chips))
  for f in "tray-$log"/*; do cmp -n 4096 "$f" single1.chip || { echo "$f differs" >&2; exit 1; }; done
done
