#!/bin/sh
# A production run's data at the size of a long batch: a --serial-list of N lines (MAC
# addresses, 6 bytes), and a resume from a results log of N rows, CSV and JSON Lines,
# each run for one chip of a simulated tray on the virtual clock, so that the run is the
# reading of the data and little else; and the list resumed from a log whose rows claim
# half of its values. Prints, for this build and (when given) another build side by
# side, the wall time and the peak memory (max RSS) of each run, medians of 3; for the
# logs also the time a row over a run with an empty log.
# Usage: bench/commands/serial_data.sh [build folder] [lines] [other build folder]
#   (default: build/release, 1000000, none)
set -eu
lines=${2:-1000000}
other=${3:-}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
built "$velnor"
others="$velnor"
if [ -n "$other" ]; then
  other=$(cd "$other" && pwd)/velnor/velnor
  built "$other"
  others="$other $velnor"
fi

head -c 1024 /dev/zero | tr '\0' '\1' >image.bin
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++)
  printf "00:1A:%02X:%02X:%02X:%02X\n", int(i / 16777216) % 256, int(i / 65536) % 256, int(i / 256) % 256, i % 256 }' >list.txt
# The file's CRC-32 as a row of this file gives it: from a first run's log.
VELNOR_BOARD=sim:chip=2051,clock=virtual,state=crc.chip "$velnor" program image.bin --repeat \
  --count 1 --yes --port 1 --serial 0x700:1 --log crc.csv >/dev/null 2>&1 </dev/null
crc=$(sed -n 2p crc.csv | cut -d, -f4)
header=time,chip,file,file_crc32,chip_crc32,device,signature,serial,serial_field,result,differing,lock_bits,seconds,fault,serial_source,serial_line,job,job_crc32,board
{ echo "$header"
  awk -v n="$lines" -v crc="$crc" 'BEGIN { for (i = 0; i < n; i++)
    printf "2026-05-01T10:00:00Z,%d,image.bin,%s,12345678,AT89C2051,1E 21,%d,0700H:4:le,%s,0,,1.52,,,,,,LPT1\n",
      i + 1, crc, 1000 + int(i / 2), i % 2 ? "passed" : "started" }'
} >log.csv
awk -v n="$lines" -v crc="$crc" 'BEGIN { for (i = 0; i < n; i++)
  printf "{\"time\":\"2026-05-01T10:00:00Z\",\"chip\":%d,\"file\":\"image.bin\",\"file_crc32\":\"%s\",\"chip_crc32\":\"12345678\",\"device\":\"AT89C2051\",\"signature\":\"1E 21\",\"serial\":%d,\"serial_field\":\"0700H:4:le\",\"result\":\"%s\",\"differing\":0,\"lock_bits\":[],\"seconds\":1.52,\"fault\":null,\"serial_source\":null,\"serial_line\":null,\"job\":null,\"job_crc32\":null,\"board\":\"LPT1\"}\n",
    i + 1, crc, 1000 + int(i / 2), i % 2 ? "passed" : "started" }' >log.jsonl
# The list's first half claimed, a started and a passed row each.
{ echo "$header"
  awk -v n="$lines" -v crc="$crc" 'BEGIN { for (i = 0; i < n; i++) { v = int(i / 2)
    printf "2026-05-01T10:00:00Z,%d,image.bin,%s,12345678,AT89C2051,1E 21,00:1A:%02X:%02X:%02X:%02X,0700H:6:le,%s,0,,1.52,,list list.txt,%d,,,LPT1\n",
      i + 1, crc, int(v / 16777216) % 256, int(v / 65536) % 256, int(v / 256) % 256, v % 256,
      i % 2 ? "passed" : "started", v + 1 } }'
} >log.list

now() { date +%s.%N; }

# One run of $1 (velnor) with the rest of the arguments, on a fresh chip, its log (when
# $log_start is given) a fresh copy of it: "seconds KB".
measure() {
  program=$1
  shift
  rm -f chip.state run.csv run.jsonl
  [ -z "${log_start:-}" ] || cp "$log_start" "$log_copy"
  VELNOR_BOARD=sim:chip=2051,clock=virtual,state=chip.state "$program" erase --yes --port 1 >/dev/null 2>&1
  start=$(now)
  VELNOR_BOARD=sim:chip=2051,clock=virtual,state=chip.state /usr/bin/time -f '%M' -o rss.txt \
    "$program" program image.bin --repeat --count 1 --yes --port 1 "$@" >/dev/null 2>err.txt </dev/null || {
    echo "the run failed:" >&2; cat err.txt >&2; exit 1; }
  end=$(now)
  [ -z "${resumes:-}" ] || grep -q "$resumes" err.txt || { echo "no resume:" >&2; cat err.txt >&2; exit 1; }
  echo "$(echo "$end - $start" | bc) $(cat rss.txt)"
}
# The median of three runs: "seconds KB".
median_of_3() {
  for _ in 1 2 3; do measure "$@"; done | sort -n | sed -n 2p
}
said() { echo "$1" | awk '{ printf "wall %.3f s, peak %.1f MB", $1, $2 / 1024 }'; }

for program in $others; do
  echo "$program"
  log_start="" resumes=""
  empty=$(median_of_3 "$program" --serial 0x700:1000 --log run.csv)
  echo "  one chip, an empty log:               $(said "$empty")"
  listed=$(median_of_3 "$program" --serial-list list.txt --serial-at 0x700 --serial-bytes 6)
  echo "  --serial-list of $lines lines:      $(said "$listed")"
  log_start=log.list log_copy=run.csv resumes="going on from line $((lines / 2 + 1))"
  listed=$(median_of_3 "$program" --serial-list list.txt --serial-at 0x700 --serial-bytes 6 --log run.csv)
  echo "  the list resumed from $lines rows:  $(said "$listed")"
  for log in log.csv log.jsonl; do
    log_start=$log log_copy=run.${log#log.} resumes="going on from $((1000 + lines / 2))"
    result=$(median_of_3 "$program" --serial 0x700:1000 --log "$log_copy")
    per_row=$(echo "$result $empty" | awk -v n="$lines" '{ printf "%.3f", ($1 - $3) * 1e6 / n }')
    echo "  resume from $log, $lines rows:  $(said "$result"); $per_row us a row"
  done
done
