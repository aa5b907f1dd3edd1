#!/bin/sh
# What a byte costs on the bus and what a chip costs the machine, on the simulated board
# with the virtual clock (one microsecond a port access), side by side for the commands'
# fast profile (the lean bus) and the standard one (the programmer's bus sequences):
#   accesses/byte  port accesses (outb, outw, inb) of the operation's loop in a trace of
#                  velnor program, verify, read and blank of a full AT89C4051 image (no
#                  0xFF byte, so every location gets its pulse), over 4096: program's
#                  from its 8255 mode word to the standing one, the others' from their
#                  read-code word to the chip's release;
#   polls/byte     program's reads of RDY/BSY over 4096;
#   loop_board_ms  the loop's board time (twc 1200 for program);
#   board/floor    program's loop in board time over what the chip needs in it (its two
#                  12 V steps of 50 ms and 4096 write cycles), at twc 300 and 1200;
#   cpu/chip       user CPU (/usr/bin/time %U) of velnor program --repeat --count N
#                  (default 200) over N, from a tray of erased chips.
# Usage: bench/commands/bus_accesses.sh [build folder] [chips]
#   (default: build/release, 200)
set -eu
chips=${2:-200}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"
unset VELNOR_TIMING VELNOR_TRACE
echo "build $build; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# A traced run of command $1 in timing $2 on a chip of write cycle $3 (microseconds),
# from an erased chip for program and blank, a programmed one for verify and read.
traced() {
  rm -f run.chip trace.txt
  case $1 in
    verify|read)
      VELNOR_BOARD="sim:chip=4051,clock=virtual,state=run.chip" \
        "$velnor" program full.hex --yes --port 1 >/dev/null 2>&1 ;;
  esac
  # shellcheck disable=SC2046
  VELNOR_TRACE=trace.txt VELNOR_BOARD="sim:chip=4051,clock=virtual,twc=$3,state=run.chip" \
    "$velnor" $(args "$1") --yes --port 1 --timing "$2" >/dev/null 2>&1 </dev/null ||
    { echo "velnor $1 --timing $2 failed" >&2; exit 1; }
}

# The loop's section of the trace: accesses, reads and board microseconds, each over 4096
# where it is a count. It starts and ends with a byte latched into an 8255 register (the
# control register's write strobe after that byte in the data register): program's with
# the mode words 89 and 99 into the control register (strobe 05), the others' with the
# read-code word 72 and the release 80 into port B (strobe 0d). The longest such section:
# the board check before a production run's first chip has one of its own.
section() {
  case $1 in
    program) strobe=05; from=89; to=99 ;;
    *) strobe=0d; from=72; to=80 ;;
  esac
  awk -v strobe="$strobe" -v from="$from" -v to="$to" '
    $2 == "outb" && $3 == "0378" { data = $4 }
    on && ($2 == "outb" || $2 == "outw" || $2 == "inb") { n++ }
    on && $2 == "inb" { reads++ }
    $2 == "outb" && $3 == "037a" && $4 == strobe {
      if (!on && data == from) { on = 1; start = $1; n = 0; reads = 0 }
      else if (on && data == to) {
        on = 0
        if (n > best) { best = n; best_reads = reads; took = $1 - start }
      }
    }
    END { printf "%.2f %.2f %d", best / 4096, best_reads / 4096, took }' trace.txt
}

printf '%-8s %-9s %14s %10s %12s\n' command timing accesses/byte polls/byte loop_board_ms
for command in program verify read blank; do
  for timing in fast standard; do
    traced "$command" "$timing" 1200
    # shellcheck disable=SC2046 # its three fields, split on purpose
    set -- $(section "$command")
    polls=$2
    [ "$command" = program ] || polls=-
    printf '%-8s %-9s %14s %10s %12.1f\n' "$command" "$timing" "$1" "$polls" \
      "$(echo "$3 / 1000" | bc -l)"
  done
done

printf '\n%-8s %-9s %6s %12s %12s %11s\n' command timing twc board_ms floor_ms board/floor
for twc in 300 1200; do
  for timing in fast standard; do
    traced program "$timing" "$twc"
    # shellcheck disable=SC2046 # its three fields, split on purpose
    set -- $(section program)
    floor=$((100000 + 4096 * twc))
    printf '%-8s %-9s %6d %12.1f %12.1f %11.4f\n' program "$timing" "$twc" \
      "$(echo "$3 / 1000" | bc -l)" "$(echo "$floor / 1000" | bc -l)" "$(echo "$3 / $floor" | bc -l)"
  done
done

echo
for timing in fast standard; do
  rm -rf tray
  erased_tray tray "$chips"
  VELNOR_BOARD=sim:tray=tray,clock=virtual /usr/bin/time -f '%U %S' -o cpu.txt \
    "$velnor" program full.hex --repeat --count "$chips" --yes --port 1 --timing "$timing" \
    >/dev/null 2>&1 </dev/null || { echo "the production run failed" >&2; exit 1; }
  printf 'cpu/chip %-9s user %5.2f ms, system %5.2f ms (virtual clock, production run of %d)\n' \
    "$timing" "$(awk -v n="$chips" '{ print $1 * 1000 / n }' cpu.txt)" \
    "$(awk -v n="$chips" '{ print $2 * 1000 / n }' cpu.txt)" "$chips"
done
