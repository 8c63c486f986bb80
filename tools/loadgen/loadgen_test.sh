#!/bin/sh
# A short load against a real server on loopback: two players and three
# spectators for twenty seconds on the seed-1 planet (time for a busy machine
# to found both capitals). No player may be closed,
# every client must join, and the figures printed must hold together.
set -eu
server="$1"
worldgen="$2"
loadgen="$3"
dir="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

"$worldgen" --out "$dir/assets" --seed 1 > "$dir/worldgen.log" 2>&1
QUARN_ATLAS_DIR="$dir/assets/atlas" QUARN_CACHE_DIR="$dir/cache" QUARN_LOG=info \
  "$server" --bind 127.0.0.1:0 --max-players 1000 --players-to-start 1 --late-join > "$dir/server.log" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's/.*in ascolto su 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/server.log" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then echo "the server never listened:"; cat "$dir/server.log"; exit 1; fi

"$loadgen" --server "127.0.0.1:$port" --players 2 --spectators 3 --ramp-per-sec 5 --seconds 20 > "$dir/out" 2> "$dir/err"
cat "$dir/out"
fail() { echo "FAIL: $1"; echo "--- server log (tail)"; tail -n 40 "$dir/server.log"; exit 1; }

grep -q "^giocatori: 2, entrati 2, capitale fondata 2, chiusi dal server 0$" "$dir/out" || fail "players"
grep -q "^spettatori: 3, entrati 3, chiusi dal server 0$" "$dir/out" || fail "spectators"
# Every joined client received the world's state: thousands of bytes, and the
# smallest no more than the median no more than the largest.
sed -n 's/.*byte ricevuti per client: min \([0-9]*\), mediana \([0-9]*\), max \([0-9]*\)$/\1 \2 \3/p' "$dir/out" > "$dir/bytes"
[ "$(wc -l < "$dir/bytes")" -eq 2 ] || fail "two byte lines"
while read -r lo mid hi; do
  [ "$lo" -ge 1000 ] && [ "$lo" -le "$mid" ] && [ "$mid" -le "$hi" ] || fail "bytes $lo $mid $hi"
done < "$dir/bytes"
# A ping every second from each player: answered, and in round trips a
# loopback can give (positive, under the run's length).
set -- $(sed -n 's/.*ping RTT: mediana \([0-9.]*\) ms, p99 \([0-9.]*\) ms su \([0-9]*\) risposte$/\1 \2 \3/p' "$dir/out")
[ "$#" -eq 3 ] || fail "ping line"
[ "$3" -ge 4 ] || fail "only $3 pongs"
awk -v m="$1" -v p="$2" 'BEGIN { exit !(m > 0 && m <= p && p < 10000) }' || fail "rtt $1 $2"
# Both players gave orders and see their own town hall and walls.
set -- $(sed -n 's/.*ordini inviati \([0-9]*\), costruzioni rifiutate \([0-9]*\), edifici propri \([0-9]*\)$/\1 \2 \3/p' "$dir/out")
[ "$#" -eq 3 ] || fail "orders line"
[ "$1" -ge 2 ] && [ "$3" -ge 2 ] || fail "orders $1, own buildings $3"
# The server is still up after the load.
kill -0 "$pid" || fail "the server ended"
