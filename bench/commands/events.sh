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

# The run's user + system seconds, with the options given, added to runs.txt. (No
# command substitution: dash runs the EXIT trap, which removes the folder, in one.)
cpu_of_run() {
  VELNOR_BOARD=$board /usr/bin/time -f '%U %S' -o cpu.txt \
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
      fifo)
        rm -f ev.fifo && mkfifo ev.fifo
        cat ev.fifo >/dev/null &
        reader=$!
        cpu_of_run --events ev.fifo
        wait "$reader" ;;
      page)
        # The page's reader starts once the run says where the page is.
        rm -f ev.fifo && mkfifo ev.fifo
        ( trap - EXIT
          url=$(trap - EXIT; grep -m1 -o '"url":"[^"]*"' ev.fifo | cut -d'"' -f4)
          curl -sN "${url}events" >/dev/null ) &
        reader=$!
        cpu_of_run --http 127.0.0.1:0 --events ev.fifo
        wait "$reader" || true ;;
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
python3 "$root/bench/commands/events_latency.py" &
reader=$!
VELNOR_BOARD=$board "$velnor" program full.hex --repeat --yes --count "$chips" --port 1 --quiet \
  --http 127.0.0.1:0 --events ev.fifo >/dev/null 2>&1
wait "$reader"
