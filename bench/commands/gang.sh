#!/bin/sh
# Several boards at once: a production run of full AT89C4051 images (no 0xFF byte, so
# every location gets its pulse) in the fast profile on 1, 2, 4, 8 and 9 simulated
# boards with the real clock, each board with a tray of its own (tray/1, tray/2,
# tray/parport2 ...), --yes and a CSV results log. The chip's write cycles bound the
# time, not the PC: N boards should give nearly N times the chips per hour, and the CPU
# time a chip costs should not grow with the boards (goal: at most 1.05 times one
# board's).
# Prints for each: the chips per hour by the wall clock, the ratio to one board, the CPU
# time (user + system) per chip and its ratio to one board's, and the log's bytes per
# chip; and the machine's load.
# Usage: bench/commands/gang.sh [build folder] [chips] [boards ...]
#   (default: build/release, 40, 1 2 4 8 9)
set -eu
chips=${2:-40}
counts="1 2 4 8 9"
if [ $# -gt 2 ]; then counts=$(echo "$@" | cut -d ' ' -f 3-); fi
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"
[ -x /usr/bin/time ] || { echo "no /usr/bin/time" >&2; exit 1; }
export VELNOR_TIMING=fast

# What names port $1 (from 1): "1" and "2" are LPT1 and LPT2, the others the kernel's
# parportN of a port card, from parport2; its tray's sub-folder has the same name.
port_key() {
  case $1 in 1|2) echo "$1" ;; *) echo "parport$(($1 - 1))" ;; esac
}

# A tray of `chips` erased 4051s for each of the first $2 ports, in folder $1.
trays() {
  port=1
  while [ "$port" -le "$2" ]; do
    erased_tray "$1/$(port_key "$port")" "$chips"
    port=$((port + 1))
  done
}

echo "load before: $(uptime)"
one=""
one=""
one_cpu=""
for boards in $counts; do
  trays "tray$boards" "$boards"
  ports=""
  port=1
  while [ "$port" -le "$boards" ]; do
    key=$(port_key "$port")
    case $key in parport*) ports="$ports --port /dev/$key" ;; *) ports="$ports --port $key" ;; esac
    port=$((port + 1))
  done
  # One --port is a run as it always was: its tray is the folder itself.
  tray="tray$boards"
  [ "$boards" -gt 1 ] || tray="tray1/1"
  # shellcheck disable=SC2086
  /usr/bin/time -f '%e %U %S' -o "time$boards" env VELNOR_BOARD="sim:tray=$tray" \
    "$velnor" program full.hex --repeat --count "$chips" --yes $ports --log "run$boards.csv" \
    >/dev/null 2>"err$boards" </dev/null || { echo "the run on $boards boards failed:" >&2; cat "err$boards" >&2; exit 1; }
  passed=$(grep -c ',passed,' "run$boards.csv")
  [ "$passed" -eq "$chips" ] || { echo "$boards boards: $passed of $chips passed" >&2; exit 1; }
  read -r wall user sys <"time$boards"
  per_hour=$(echo "$chips * 3600 / $wall" | bc -l)
  cpu=$(echo "($user + $sys) / $chips" | bc -l)
  [ -n "$one" ] || { one=$per_hour; one_cpu=$cpu; }
  body=$(($(wc -c <"run$boards.csv") - $(head -n 1 "run$boards.csv" | wc -c)))
  printf '%d board(s): %d chips in %.2f s, %.0f chips per hour, %.2fx one board; CPU %.4f s a chip, %.3fx one board; log %d bytes a chip\n' \
    "$boards" "$chips" "$wall" "$per_hour" "$(echo "$per_hour / $one" | bc -l)" \
    "$cpu" "$(echo "$cpu / $one_cpu" | bc -l)" $((body / chips))
done
echo "load after: $(uptime)"
