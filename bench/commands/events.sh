#!/bin/sh
# What following a run costs: a production run of 100 full AT89C4051 images on the
# virtual clock, its user + system CPU per chip (the median of five runs)
#   none      as it is;
#   file      with --events into a file;
#   fifo      with --events into a FIFO that a reader empties;
#   page      with --http and an open page (an SSE client reading /events all along);
# and the page's update latency: for every event, the time from its line reaching the
# --events FIFO to the same event arriving on the page's /events stream, both seen by
# one reader on one clock (the median, the 99th percentile and the largest).
# Usage: bench/commands/events.sh [build folder]   (default: build/release)
set -eu
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
unset VELNOR_TIMING VELNOR_TRACE
chips=100
board="sim:chip=4051,clock=virtual,state=chip.state"
echo "build $build; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The run's user + system seconds, with the options given, added to runs.txt.
cpu_of_run() {
  VELNOR_BOARD=$board /usr/bin/time -f '%U %S' -o cpu.txt \
    "$velnor" program full.hex --repeat --yes --count "$chips" --port 1 --quiet "$@" \
    >/dev/null 2>run.err
  awk '{ print $1 + $2 }' cpu.txt >>runs.txt
}

# The same with a reader of the FIFO ev.fifo, which starts the run: MODE, then the options.
read_run() {
  mode=$1
  shift
  rm -f ev.fifo && mkfifo ev.fifo
  VELNOR_BOARD=$board python3 "$root/bench/commands/events_reader.py" "$mode" ev.fifo \
    /usr/bin/time -f '%U %S' -o cpu.txt \
    "$velnor" program full.hex --repeat --yes --count "$chips" --port 1 --quiet "$@" \
    >/dev/null 2>run.err
  awk '{ print $1 + $2 }' cpu.txt >>runs.txt
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # name, then the options; prints ms of CPU per chip
  name=$1
  shift
  : >runs.txt
  for _ in 1 2 3 4 5; do
    case $name in
      fifo) read_run drain --events ev.fifo ;;
      page) read_run page --http 127.0.0.1:0 --events ev.fifo ;;
      *)
        rm -f ev.jsonl
        cpu_of_run "$@" ;;
    esac
  done
  median <runs.txt | awk -v n="$chips" -v name="$name" '{ printf "cpu/chip %-5s %7.3f ms\n", name, $1 * 1000 / n }'
}

measure none
measure file --events ev.jsonl
measure fifo
measure page

# The latency: one reader takes the --events FIFO and the page's stream at once.
rm -f ev.fifo && mkfifo ev.fifo
VELNOR_BOARD=$board python3 "$root/bench/commands/events_reader.py" latency ev.fifo \
  "$velnor" program full.hex --repeat --yes --count "$chips" --port 1 --quiet \
  --http 127.0.0.1:0 --events ev.fifo
