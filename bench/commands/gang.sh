#!/bin/sh
# Several boards at once: a production run of full AT89C4051 images (no 0xFF byte, so
# every location gets its pulse) in the fast profile on 1, 2 and 4 simulated boards with
# the real clock, each board with a tray of its own (tray/1, tray/2 ...), --yes and a
# CSV results log. The chip's write cycles bound the time, not the PC: N boards should
# give nearly N times the chips per hour.
# Prints for each: the chips per hour by the wall clock, the ratio to one board, the CPU
# time (user + system) per chip, and the log's bytes per chip; and the machine's load.
# Usage: bench/commands/gang.sh [build folder] [chips]
#   (default: build/release, 40)
set -eu
chips=${2:-40}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"
[ -x /usr/bin/time ] || { echo "no /usr/bin/time" >&2; exit 1; }
export VELNOR_TIMING=fast

# A tray of `chips` erased 4051s for each of the first $2 ports, in folder $1.
trays() {
  port=1
  while [ "$port" -le "$2" ]; do
    erased_tray "$1/$port" "$chips"
    port=$((port + 1))
  done
}

echo "load before: $(uptime)"
one=""
for boards in 1 2 4; do
  trays "tray$boards" "$boards"
  ports=""
  port=1
  while [ "$port" -le "$boards" ]; do
    # Ports 1 and 2 are LPT1 and LPT2; the others the kernel's parportN of a port card.
    case $port in 1|2) ports="$ports --port $port" ;; *) ports="$ports --port /dev/parport$((port - 1))" ;; esac
    port=$((port + 1))
  done
  # The sub-folders are named after the ports: 1, 2, parport2, parport3.
  [ -d "tray$boards/3" ] && mv "tray$boards/3" "tray$boards/parport2"
  [ -d "tray$boards/4" ] && mv "tray$boards/4" "tray$boards/parport3"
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
  [ -n "$one" ] || one=$per_hour
  body=$(($(wc -c <"run$boards.csv") - $(head -n 1 "run$boards.csv" | wc -c)))
  printf '%d board(s): %d chips in %.2f s, %.0f chips per hour, %.2fx one board; CPU %.3f s a chip; log %d bytes a chip\n' \
    "$boards" "$chips" "$wall" "$per_hour" "$(echo "$per_hour / $one" | bc -l)" \
    "$(echo "($user + $sys) / $chips" | bc -l)" $((body / chips))
done
echo "load after: $(uptime)"
