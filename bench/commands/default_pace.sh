#!/bin/sh
# velnor's commands as a user runs them, with no timing setting, against what the chip
# needs; what a chip costs the machine on the virtual clock; quillet's writes to its
# console.
#   command   velnor program, verify, read and blank of a full AT89C4051 image (no 0xFF
#             byte, so every location gets its pulse) on the simulated board with the
#             real clock and twc=1200: the median wall time of three runs;
#   floor     what the chip needs: program's write cycles (4096 x 1.2 ms) plus the fixed
#             waits of the fast profile (resets, the erase pulse, the 12 V steps, the
#             signature's settle), summed from the whole-millisecond delay lines of a
#             traced run of the same command on the virtual clock;
#   cpu/chip  user + system CPU of a production run of 100 chips on the virtual clock
#             over 100, in each profile;
#   writes    quillet's write() calls to its console (standard error, no terminal) in a
#             run of the full image and of a 1-byte image on the virtual clock.
# Usage: bench/commands/default_pace.sh [build folder] [skip-wall]
#   (default: build/release; a second word skips the real-clock runs)
set -eu
walls=${2:-}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor" "$quillet"
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
printf ':0100000000FF\n:00000001FF\n' >one.hex
printf 1 >velnor.cfg
unset VELNOR_TIMING VELNOR_TRACE
echo "build $build; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The chip each command starts from: program an erased one, verify and read a programmed
# one, blank an erased one.
prepare() {
  rm -f "$2"
  case $1 in
    verify|read)
      VELNOR_TIMING=fast VELNOR_BOARD="sim:chip=4051,clock=virtual,state=$2" \
        "$velnor" program full.hex --yes --port 1 >/dev/null 2>&1 ;;
  esac
}

fixed_waits() {  # seconds of whole-millisecond waits of the fast profile's run
  prepare "$1" floor.chip
  # shellcheck disable=SC2046
  VELNOR_TIMING=fast VELNOR_TRACE=floor.txt VELNOR_BOARD=sim:chip=4051,clock=virtual,state=floor.chip \
    "$velnor" $(args "$1") --yes --port 1 >/dev/null 2>&1
  awk '$2 == "delay" && $3 ~ /^[0-9]+$/ { s += $3 } END { printf "%.3f", s / 1000 }' floor.txt
}

now() { date +%s.%N; }
median() { echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -n | sed -n 2p; }

if [ -z "$walls" ]; then
  printf '%-8s %8s %8s %8s\n' command floor_s wall_s /floor
  for command in program verify read blank; do
    floor=$(fixed_waits "$command")
    [ "$command" = program ] && floor=$(echo "$floor + 4096 * 0.0012" | bc -l)
    times=""
    for _ in 1 2 3; do
      prepare "$command" run.chip
      start=$(now)
      # shellcheck disable=SC2046
      VELNOR_BOARD=sim:chip=4051,twc=1200,state=run.chip \
        "$velnor" $(args "$command") --yes --port 1 >/dev/null 2>&1 </dev/null ||
        { echo "velnor $command failed" >&2; exit 1; }
      end=$(now)
      times="$times $(echo "$end - $start" | bc)"
    done
    wall=$(median "$times")
    printf '%-8s %8.3f %8.3f %8.3f\n' "$command" "$floor" "$wall" "$(echo "$wall / $floor" | bc -l)"
  done
fi

chips=100
for timing in standard fast; do
  rm -rf tray
  erased_tray tray "$chips"
  VELNOR_TIMING=$timing VELNOR_BOARD=sim:tray=tray,clock=virtual /usr/bin/time -f '%U %S' -o cpu.txt \
    "$velnor" program full.hex --repeat --count "$chips" --yes --port 1 >/dev/null 2>&1 </dev/null
  printf 'cpu/chip %-8s %6.2f ms (virtual clock, production run of %d)\n' "$timing" \
    "$(awk -v n="$chips" '{ print ($1 + $2) * 1000 / n }' cpu.txt)" "$chips"
done

for image in full one; do
  rm -f q.chip
  VELNOR_BOARD=sim:chip=4051,clock=virtual,state=q.chip \
    setsid -w strace -qq -e trace=write -o writes.txt "$quillet" "$image" 4 n >/dev/null 2>&1 </dev/null
  printf 'quillet %-4s %6d write() calls to the console\n' "$image" "$(grep -c '^write(2,' writes.txt)"
done
