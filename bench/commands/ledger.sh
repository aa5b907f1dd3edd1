#!/bin/sh
# A line of stations on one PostgreSQL ledger: 8 station processes of 4 simulated boards
# each (the virtual clock, so the PC and the ledger bound the time, never the chips'
# write cycles), 10 000 chips in all with each of the counter, a list and a generator,
# on a server of this machine started here on a Unix socket. Each source runs twice:
# on the stations' own logs alone, then with --ledger.
# Prints, for each source: the wall time and chips per hour of both and their ratio, the
# passed chips and the serial numbers two passed chips share, counted in the database and
# in every station's log (with the ledger: 0); what the ledger adds to a chip on a board,
# and so the ratio on chips that take their time on the board (the logs' seconds, the
# board's own time of a chip: the virtual clock's chips take milliseconds); then the claim's latency, median and 99th
# percentile, with as many connections as boards (ledger_claims_bench); then the time
# velnor report takes over 1 000 000 rows, from a CSV log and from a ledger.
# Each wall time is the median of `rounds` runs, local and ledger in turn, so that a
# machine busy with other work weighs on both alike; the load is printed before and after.
# Usage: bench/commands/ledger.sh [build folder] [chips] [stations] [boards] [rounds]
#   (default: build/release, 10000, 8, 4, 3; at most 4 boards a station here)
set -eu
chips=${2:-10000}
stations=${3:-8}
boards=${4:-4}
rounds=${5:-3}
# shellcheck source=bench/commands/common.sh
. "$(dirname "$0")/common.sh"
claims_bench="$build/bench/commands/ledger_claims_bench"
built "$velnor" "$claims_bench"
pgbin=$(find /usr/lib/postgresql -maxdepth 2 -name bin -type d | sort | tail -n 1)
[ -x "$pgbin/pg_ctl" ] || { echo "no PostgreSQL server: scripts/setup.sh installs it" >&2; exit 1; }
now() { date +%s.%N; }

# The server in the scratch folder, as nobody when this is root (PostgreSQL will not run
# as root); stopped at the end, before the folder goes.
server=$work/pg
mkdir "$server"
as_server=""
if [ "$(id -u)" -eq 0 ]; then
  chmod 711 "$work"
  chown nobody:nogroup "$server"
  as_server="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
fi
stop_server() {
  $as_server "$pgbin/pg_ctl" -D "$server/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_server EXIT
(cd / && $as_server "$pgbin/initdb" -U velnor --auth-local=trust -D "$server/data" >"$server/initdb.log" 2>&1) ||
  { cat "$server/initdb.log" >&2; exit 1; }
(cd / && $as_server "$pgbin/pg_ctl" -D "$server/data" -l "$server/log" -w \
  -o "-k $server -c listen_addresses= -c max_connections=200" start >/dev/null)
psql() { "$pgbin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -d "postgresql:///$1?host=$server&user=velnor" -c "$2"; }
psql postgres "CREATE DATABASE line"
psql postgres "CREATE DATABASE big"
uri="postgresql:///line?host=$server&user=velnor"
"$velnor" ledger init "$uri" 2>/dev/null

# The image: 1 KB without FF, for 2051s; one erased chip, copied into every tray.
awk 'BEGIN { for (i = 0; i < 1024; i++) printf "%c", (i * 7 + 31) % 255 + 1 }' >image.bin
VELNOR_BOARD="sim:chip=2051,clock=virtual,state=erased.chip" "$velnor" erase --yes --port 1 \
  >/dev/null 2>&1
per_station=$((chips / stations))
per_board=$((per_station / boards + 100))
mkdir one
i=1
while [ "$i" -le "$per_board" ]; do cp erased.chip "one/$(printf %05d "$i")"; i=$((i + 1)); done
ports="--port 1 --port 2 --port /dev/parport2 --port /dev/parport3"
keys="1 2 parport2 parport3"
# Fresh trays for every station's boards.
trays() {
  rm -rf trays
  s=1
  while [ "$s" -le "$stations" ]; do
    b=0
    for key in $keys; do
      b=$((b + 1))
      [ "$b" -le "$boards" ] || break
      mkdir -p "trays/$s"
      cp -r one "trays/$s/$key"
    done
    s=$((s + 1))
  done
}
# shellcheck disable=SC2086 # the ports' words
set -- $ports
station_ports=""
b=0
while [ $# -gt 0 ] && [ "$b" -lt "$boards" ]; do station_ports="$station_ports $1 $2"; shift 2; b=$((b + 1)); done

# The list: more lines than the chips; loaded once into the ledger.
awk -v n=$((chips + 1000)) 'BEGIN { for (i = 0; i < n; i++) print 100000 + i }' >list.txt
"$velnor" ledger add-list list.txt --ledger "$uri" 2>/dev/null
# The generator: each station's own numbers, from the previous one (the station in the
# top byte), so that they never meet.
cat >gen.sh <<'EOF'
#!/bin/sh
printf '%02X%06X\n' "$STATION" $((0x${VELNOR_PREVIOUS_SERIAL:-00000000} % 16777216 + 1))
EOF
chmod +x gen.sh

# All stations at once with the source's options and the mode (local or ledger); prints
# the wall time.
line_run() {
  source=$1
  mode=$2
  shift 2
  trays
  rm -f "$source-$mode"-*.csv
  start=$(now)
  s=1
  pids=""
  while [ "$s" -le "$stations" ]; do
    ledger=""
    [ "$mode" = local ] || ledger="--ledger $uri --station s$s"
    # shellcheck disable=SC2086 # the options' words
    STATION=$s VELNOR_BOARD="sim:clock=virtual,tray=trays/$s" "$velnor" program image.bin \
      --repeat --count "$per_station" --yes $station_ports --quiet --log "$source-$mode-$s.csv" \
      $ledger "$@" >/dev/null 2>"$source-$mode-$s.err" </dev/null &
    pids="$pids $!"
    s=$((s + 1))
  done
  failed=0
  for pid in $pids; do wait "$pid" || failed=$((failed + 1)); done
  end=$(now)
  [ "$failed" -eq 0 ] || { echo "$source $mode: $failed stations failed:" >&2; cat "$source-$mode"-*.err >&2; exit 1; }
  echo "$end - $start" | bc
}

# The median of the words given.
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The passed chips' serial numbers of every station's log: how many, and how many are
# on two chips or more.
log_figures() {
  cat "$1"-*.csv | awk -F, '$10 == "passed" { print $8 }' >passed.txt
  echo "$(wc -l <passed.txt) $(sort passed.txt | uniq -d | wc -l)"
}

printf 'line: %d stations x %d boards, %d chips a source (virtual clock), median of %d rounds\n' \
  "$stations" "$boards" "$chips" "$rounds"
echo "load before: $(uptime)"
for source in counter list generator; do
  case $source in
    counter) options="--serial 0x7FC:1000" ;;
    list) options="--serial-list list.txt --serial-at 0x7FC" ;;
    generator) options="--serial-command ./gen.sh --serial-at 0x7FC" ;;
  esac
  # The rows and claims of this source in the database: the counter's rows have no
  # serial_source.
  case $source in
    counter) named="''" claimed="'counter'" ;;
    list) named="'list list.txt'" claimed="'list ' || (SELECT crc32 FROM velnor.lists WHERE name = 'list.txt')" ;;
    generator) named="'command ./gen.sh'" claimed="'command ./gen.sh'" ;;
  esac
  local_walls=""
  ledger_walls=""
  round=1
  while [ "$round" -le "$rounds" ]; do
    # shellcheck disable=SC2086
    local_walls="$local_walls $(line_run "$source" local $options)"
    # Each round's ledger its own: the database's rows of the earlier rounds go.
    [ "$round" -eq 1 ] || psql line "DELETE FROM velnor.results WHERE cells[15] = $named;
      DELETE FROM velnor.claims WHERE source = $claimed; UPDATE velnor.list_values SET taken = false;
      DELETE FROM velnor.counters"
    # shellcheck disable=SC2086
    ledger_walls="$ledger_walls $(line_run "$source" ledger $options)"
    round=$((round + 1))
  done
  # shellcheck disable=SC2086
  local_wall=$(median $local_walls)
  # shellcheck disable=SC2086
  ledger_wall=$(median $ledger_walls)
  read -r local_passed local_twice <<EOF
$(log_figures "$source-local")
EOF
  read -r ledger_passed ledger_twice <<EOF
$(log_figures "$source-ledger")
EOF
  db_twice=$(psql line "SELECT count(*) FROM (SELECT cells[9], cells[8] FROM velnor.results
    WHERE result = 'passed' AND cells[15] = $named GROUP BY 1, 2 HAVING count(*) > 1) AS d")
  printf '%-9s local: %.1f s, %.0f chips/h, %d passed, %d serials on two chips or more\n' \
    "$source" "$local_wall" "$(echo "$chips * 3600 / $local_wall" | bc -l)" "$local_passed" "$local_twice"
  printf '%-9s ledger: %.1f s, %.0f chips/h (%.3fx local), %d passed, serials on two chips: %d in the logs, %d in the database\n' \
    "$source" "$ledger_wall" "$(echo "$chips * 3600 / $ledger_wall" | bc -l)" \
    "$(echo "$local_wall / $ledger_wall" | bc -l)" "$ledger_passed" "$ledger_twice" "$db_twice"
  board=$(cat "$source-local"-*.csv | awk -F, '$10 == "passed" { s += $13; n++ } END { print s / n }')
  added=$(echo "($ledger_wall - $local_wall) * $stations * $boards / $chips" | bc -l)
  printf '%-9s the ledger adds %.2f ms to a chip on a board; on chips of %.2f s a board: %.4fx local\n' \
    "$source" "$(echo "$added * 1000" | bc -l)" "$board" "$(echo "$board / ($board + $added)" | bc -l)"
done
echo "the database's passed rows: $(psql line "SELECT count(*) FROM velnor.results WHERE result = 'passed'"), claims: $(psql line "SELECT count(*) FROM velnor.claims") (the last round's)"
echo "load after: $(uptime)"

# The claim's latency, as many connections at once as the line has boards.
psql line "INSERT INTO velnor.lists (crc32, name, lines) VALUES ('BENCH', 'bench', $chips)"
psql line "INSERT INTO velnor.list_values (list, line, value) SELECT 'BENCH', i, (500000 + i)::text FROM generate_series(1, $chips) AS i"
"$claims_bench" "$uri" BENCH "$chips" "$stations" "$boards"

# velnor report over 1 000 000 rows: a CSV log, then a ledger.
rows=1000000
awk -v n=$rows 'BEGIN {
  print "time,chip,file,file_crc32,chip_crc32,device,signature,serial,serial_field,result,differing,lock_bits,seconds,fault,serial_source,serial_line,job,job_crc32,board"
  for (i = 1; i <= n; i++) {
    # From 2027-01-01, a chip every 3 s: 35 days.
    t = i * 3
    day = int(t / 86400) + 1
    month = day > 31 ? 2 : 1
    if (day > 31) day -= 31
    s = t % 86400
    failed = i % 50 == 0
    printf "2027-%02d-%02dT%02d:%02d:%02dZ,%d,image.bin,F4DDCEED,%08X,AT89C2051,1E 21,%d,07FCH:4:le,%s,%d,,1.45,%s,,,line.toml,0D3E53F7,LPT%d\n",
      month, day, int(s / 3600), int(s % 3600 / 60), s % 60, i % 100000 + 1, i, 1000 + i, failed ? "failed" : "passed",
      failed ? i % 7 + 1 : 0, failed ? (i % 7 + 1) " locations differ from the file" : "", i % 4 + 1
  }
}' >big.csv
start=$(now)
"$velnor" report big.csv --json >big.json
end=$(now)
printf 'report over %d rows of a CSV log: %.2f s\n' "$rows" "$(echo "$end - $start" | bc)"
big="postgresql:///big?host=$server&user=velnor"
"$velnor" ledger init "$big" 2>/dev/null
psql big "INSERT INTO velnor.results (station, run, key, board, job, result, time, cells)
  SELECT 's' || (i % 8 + 1), 'run ' || (i / 100000), md5(i::text), 'LPT' || (i % 4 + 1), 'line.toml',
    CASE WHEN i % 50 = 0 THEN 'failed' ELSE 'passed' END,
    to_char(to_timestamp(1800000000 + i * 3) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),
    ARRAY[to_char(to_timestamp(1800000000 + i * 3) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),
      (i % 100000 + 1)::text, 'image.bin', 'F4DDCEED', '', 'AT89C2051', '1E 21', (1000 + i)::text,
      '07FCH:4:le', CASE WHEN i % 50 = 0 THEN 'failed' ELSE 'passed' END, '0', '', '1.45',
      CASE WHEN i % 50 = 0 THEN (i % 7 + 1) || ' locations differ from the file' ELSE '' END,
      '', '', 'line.toml', '0D3E53F7', 'LPT' || (i % 4 + 1)]
  FROM generate_series(1, $rows) AS i"
start=$(now)
"$velnor" report "$big" --json >big-ledger.json
end=$(now)
printf 'report over %d rows of a ledger: %.2f s\n' "$rows" "$(echo "$end - $start" | bc)"
