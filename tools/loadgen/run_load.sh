#!/bin/bash
# One load of the performance notes against a fresh server of one build:
#   run_load.sh BUILD ATLAS OUT active|calm|burst
# BUILD is a build folder (holding tools/server/quarn-server and
# tools/loadgen/quarn-loadgen), ATLAS the seed-1 planet's atlas folder
# (quarn-worldgen --out DIR --seed 1 writes DIR/atlas), OUT a new folder for
# the logs. "active": 61 players and 200 spectators for 130 s; "calm": the
# same with players that order only idle villagers (`--calm`); "burst": the
# same for 80 s and, 30 s in, 700 spectators joining at 50 a second for 30 s.
# The server and the tools run at nice -10 (as root); the host's load is
# written to OUT/uptime at the start, the burst and the end, the server's
# resident memory to OUT/rss every second. Two builds compared side by side
# take turns: A B B A.
set -euo pipefail
usage() { echo "usage: run_load.sh BUILD ATLAS OUT active|calm|burst" >&2; exit 2; }
[ "$#" -eq 4 ] || usage
build=$1 atlas=$2 out=$3 load=$4
case "$load" in active|calm|burst) ;; *) echo "run_load.sh: load '$load': active, calm or burst" >&2; exit 2 ;; esac
server="$build/tools/server/quarn-server"
loadgen="$build/tools/loadgen/quarn-loadgen"
[ -x "$server" ] && [ -x "$loadgen" ] || { echo "run_load.sh: no quarn-server or quarn-loadgen under '$build'" >&2; exit 2; }
[ -d "$atlas" ] || { echo "run_load.sh: atlas folder '$atlas' not found" >&2; exit 2; }
[ -e "$out" ] && { echo "run_load.sh: '$out' exists already" >&2; exit 2; }
mkdir -p "$out"
echo "start $(date -u +%H:%M:%S) $(uptime)" > "$out/uptime"
QUARN_ATLAS_DIR="$atlas" QUARN_CACHE_DIR="$out/cache" QUARN_LOG=info nice -n -10 \
  "$server" --bind 127.0.0.1:0 --max-players 1000 --players-to-start 1 --late-join > "$out/server.log" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 1200); do
  port="$(sed -n 's/.*in ascolto su 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/server.log" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "run_load.sh: the server never listened (see $out/server.log)" >&2; exit 1; }
for _ in $(seq 1 3000); do grep -q "mondo pronto" "$out/server.log" && break; sleep 0.1; done
( while kill -0 $pid 2>/dev/null; do grep VmRSS /proc/$pid/status >> "$out/rss" 2>/dev/null || true; sleep 1; done ) &
to="127.0.0.1:$port"
if [ "$load" = active ] || [ "$load" = calm ]; then
  calm=()
  [ "$load" = calm ] && calm=(--calm)
  nice -n -10 "$loadgen" --server "$to" --players 61 --spectators 200 --ramp-per-sec 20 --seconds 130 "${calm[@]}" \
    > "$out/base.out" 2> "$out/base.err"
else
  nice -n -10 "$loadgen" --server "$to" --players 61 --spectators 200 --ramp-per-sec 20 --seconds 80 > "$out/base.out" 2> "$out/base.err" &
  first=$!
  sleep 30
  echo "burst $(date -u +%H:%M:%S) $(uptime)" >> "$out/uptime"
  nice -n -10 "$loadgen" --server "$to" --spectators 700 --ramp-per-sec 50 --seconds 30 > "$out/burst.out" 2> "$out/burst.err"
  wait $first
fi
echo "end $(date -u +%H:%M:%S) $(uptime)" >> "$out/uptime"
# The minute lines ("tick lavori …") and the tools' summaries:
grep -h "tick lavori\|oltre il budget" "$out/server.log" || true
cat "$out/base.out" "$out/burst.out" 2>/dev/null || true
