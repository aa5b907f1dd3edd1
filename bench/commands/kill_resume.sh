#!/bin/sh
# kill -9 and resume, across two serial sources on one log: runs of velnor program
# --repeat take turns with the counter (--serial) and a list of the same numbers
# (--serial-list), on one results log, each killed with SIGKILL at a random bus access
# of its board (the simulated board's pause=N stops the run itself there, so the kill
# falls where it was meant to), then the next run resumes from the log. At the end every
# passed chip's number must differ from every other's in the log, and every chip whose
# field was written whole (its four bytes; the numbers have no FF byte) holds a number
# no other chip holds, killed or not: a number claimed once is never given again.
# Usage: bench/commands/kill_resume.sh [build folder] [kills] [seed]
#   (default: build/release, 20, 1)
set -eu
kills=${2:-20}
seed=${3:-1}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"

head -c 1024 /dev/zero | tr '\0' '\7' >image.bin
awk 'BEGIN { for (i = 256; i < 511; i++) print i }' >list.txt
# A chip's bus accesses: the kill falls within the first five chips of a run.
accesses=$(VELNOR_BOARD=sim:chip=2051,clock=virtual,state=probe.chip VELNOR_TRACE=probe.trace \
  "$velnor" program image.bin --yes --port 1 >/dev/null 2>&1; grep -c " outb \| outw \| inb " probe.trace)

# A tray of five erased 2051s in folder $1.
tray() {
  mkdir -p "$1"
  for n in 1 2 3 4 5; do
    VELNOR_BOARD="sim:chip=2051,clock=virtual,state=$1/$n" "$velnor" erase --yes --port 1 >/dev/null 2>&1
  done
}

# Whether process $1 is stopped, or gone.
stopped() {
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ "$state" = T ] || [ "$state" = Z ] || [ -z "$state" ]
}

# Run $1 with the source of its turn: killed at its bus access $2, or to its end.
run() {
  if [ $(($1 % 2)) -eq 0 ]; then
    source="--serial 0x7FC:256 --serial-format be"
  else
    source="--serial-list list.txt --serial-at 0x7FC --serial-format be"
  fi
  tray "tray$1"
  board="sim:clock=virtual,tray=tray$1"
  [ "$2" -eq 0 ] || board="$board,pause=$2"
  # shellcheck disable=SC2086 # the source's words
  VELNOR_BOARD="$board" "$velnor" program image.bin \
    --repeat --count 5 --yes --port 1 --log run.csv $source >"out$1" 2>"err$1" </dev/null &
  pid=$!
  if [ "$2" -gt 0 ]; then
    until stopped "$pid"; do sleep 0.01; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid" || true
}

i=0
while [ "$i" -lt "$kills" ]; do
  at=$(awk -v s="$seed" -v i="$i" -v b="$accesses" 'BEGIN { srand(s * 1000 + i); printf "%d", 1 + rand() * b * 5 }')
  run "$i" "$at"
  i=$((i + 1))
done
# One run of each source to its end.
run "$i" 0
grep -q "passed" "err$i" || { echo "the last run passed no chip:" >&2; cat "err$i" >&2; exit 1; }
run $((i + 1)) 0

passed=$(awk -F, 'NR > 1 && $10 == "passed"' run.csv | wc -l)
repeated=$(awk -F, 'NR > 1 && $10 == "passed" { print $8 }' run.csv | sort | uniq -d)
# The field of every chip that holds one, whatever its row says.
chips=$(for f in tray*/*; do
  case $f in *.lock) continue ;; esac
  od -An -tx1 -j 2044 -N 4 "$f"
done | grep -v "ff ff ff ff" | sort)
chip_repeats=$(echo "$chips" | uniq -d)
resumed=$(cat err* | grep -c "going on from\|other serial sources" || true)
echo "runs $((kills + 2)), killed $kills, passed chips $passed, chips with a number $(echo "$chips" | grep -c .), resumes said $resumed"
if [ -n "$repeated$chip_repeats" ]; then
  echo "a number on two passed chips: $repeated $chip_repeats" >&2
  exit 1
fi
echo "no number on two chips"
