#!/bin/sh
# velnor on a real terminal: PROGRAM CHIP then VERIFY of a full AT89C4051 image on the
# simulated board with the real clock, in a tmux pane of 80 x 25. Measures, over the two
# operations (from the Enter that starts each to its result line on the pane):
#   - the bytes velnor wrote to the tty (tmux pipe-pane), target under 64 KiB;
#   - velnor's CPU time (utime + stime) / wall time, target at most 0.05;
#   - wall time / the waits the driver asked for (the trace's delay lines), target at
#     most 1.02.
# Usage: bench/velnor/program_tty.sh [path/to/velnor]   (default: the release build)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
velnor=${1:-"$root/build/release/velnor/velnor"}
[ -x "$velnor" ] || { echo "no velnor at $velnor: build it first (cmake --preset release)" >&2; exit 1; }
velnor=$(cd "$(dirname "$velnor")" && pwd)/$(basename "$velnor")
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

work=$(mktemp -d)
socket="velnor-bench-$$"
tmux() { command tmux -u -f /dev/null -L "$socket" "$@"; }
cleanup() { tmux kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A full 4096-byte image with no 0xFF byte, so that every location gets its pulse.
sh "$root/bench/full_image_hex.sh" >"$work/full.hex"
printf 1 >"$work/velnor.cfg"
cat >"$work/run.sh" <<EOF
cd "$work"
sh -c 'echo \$\$ > "$work/pid"; exec env VELNOR_BOARD=sim:chip=4051,state="$work/chip" VELNOR_TRACE="$work/trace.txt" "$velnor" 2>"$work/err.txt"'
echo velnor-ended \$?
exec sh
EOF
LANG=C.UTF-8 LC_ALL=C.UTF-8 SHELL=/bin/bash tmux new-session -d -s bench -x 80 -y 25 \
  "env TERM=screen LANG=C.UTF-8 LC_ALL=C.UTF-8 sh $work/run.sh"

now() { date +%s.%N; }
# Waits (10 ms steps, at most 120 s) until the pane shows the text.
wait_text() {
  i=0
  until tmux capture-pane -p -t bench | grep -qF -- "$1"; do
    i=$((i + 1)); [ $i -lt 12000 ] || { echo "timed out waiting for: $1" >&2; tmux capture-pane -p -t bench >&2; exit 1; }
    sleep 0.01
  done
}
gone_text() {
  while tmux capture-pane -p -t bench | grep -qF -- "$1"; do sleep 0.01; done
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$(cat "$work/pid")/stat"; }
keys() { tmux send-keys -t bench "$@"; }

wait_text "Turn the power off and place"; keys k
wait_text "Turn the power on."; keys k
wait_text "QUIT TO DOS"; keys Enter                      # READ SIGNATURE: the 4051
wait_text "Device changed to 4051."; keys k
gone_text "Read signature bytes"
keys Down Down Down Enter                                 # LOAD HEX FILE
wait_text "full.hex"; keys Enter
wait_text "The current file loaded is full.hex"
keys Down Down Down                                       # to PROGRAM CHIP
sleep 0.3

tmux pipe-pane -t bench "cat > $work/tty.bytes"
ticks0=$(cpu_ticks); t0=$(now); keys Enter
wait_text "Press any key to return."
t1=$(now); ticks1=$(cpu_ticks)
keys k; gone_text "Programming code data"; keys Down
sleep 0.3
ticks2=$(cpu_ticks); t2=$(now); keys Enter                # VERIFY
wait_text "All locations verify OK."
t3=$(now); ticks3=$(cpu_ticks)
tmux pipe-pane -t bench
keys k; gone_text "Verifing chip data"
keys Down Down Down Down Down Enter                       # QUIT TO DOS
wait_text "Turn the power off and remove"; keys k
wait_text "velnor-ended 0"

# The waits each operation asked for: write_data's from its PPI_MODE_WRITE mode word
# (0x89 strobed into the 8255's control register) to its PPI_MODE_READ (0x99), verify's
# from there to the release at the exit (0x80 strobed into port B).
waits=$(awk '
  / outb 0378 / { latch = $4 }
  / outb 037a 05$/ && latch == "89" && phase == 0 { phase = 1 }
  / outb 037a 05$/ && latch == "99" && phase == 1 { phase = 2 }
  / outb 037a 0d$/ && latch == "80" && phase == 2 { phase = 3 }
  / delay / { if (phase == 1) p += $3; else if (phase == 2) v += $3 }
  END { printf "%d %d", p, v }' "$work/trace.txt")
bytes=$(wc -c <"$work/tty.bytes")
hz=$(getconf CLK_TCK)
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v c0="$ticks0" -v c1="$ticks1" \
    -v c2="$ticks2" -v c3="$ticks3" -v hz="$hz" -v waits="$waits" -v bytes="$bytes" 'BEGIN {
  split(waits, w, " ")
  wall_p = t1 - t0; wall_v = t3 - t2; wall = wall_p + wall_v
  cpu = (c1 - c0 + c3 - c2) / hz
  printf "tty bytes, PROGRAM CHIP + VERIFY:  %d (%.1f KiB; target < 64 KiB)\n", bytes, bytes / 1024
  printf "CPU / elapsed:                     %.4f (%.2f s CPU over %.2f s; target <= 0.05)\n", cpu / wall, cpu, wall
  printf "wall / waits asked, PROGRAM CHIP:  %.4f (%.3f s over %.3f s)\n", wall_p / (w[1] / 1000), wall_p, w[1] / 1000
  printf "wall / waits asked, VERIFY:        %.4f (%.3f s over %.3f s)\n", wall_v / (w[2] / 1000), wall_v, w[2] / 1000
  printf "wall / waits asked, both:          %.4f (target <= 1.02)\n", wall / ((w[1] + w[2]) / 1000)
}'
