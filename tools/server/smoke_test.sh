#!/bin/sh
# Starts the headless server on a loopback port, checks that it listens and
# wrote its certificate, then stops it with SIGTERM. Then once more with
# QUARN_LOG=off, which must leave standard error empty (this folder has no
# atlas, so the server has warnings to give).
set -eu
bin="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

# start_and_stop LEVEL OUT ERR: runs the server with QUARN_LOG=LEVEL until it
# listens, then stops it.
start_and_stop() {
  env QUARN_LOG="$1" "$bin" --bind 127.0.0.1:0 --cert-out "$dir/cert.der" > "$2" 2> "$3" &
  pid=$!
  for _ in $(seq 1 50); do
    grep -q "in ascolto su 127.0.0.1:" "$2" && break
    sleep 0.1
  done
  grep -q "in ascolto su 127.0.0.1:" "$2"
  test -s "$dir/cert.der"
  kill -TERM "$pid"
  wait "$pid"
}

start_and_stop info "$dir/out" "$dir/err"
grep -q "arresto" "$dir/err"
rm -f "$dir/cert.der"
start_and_stop off "$dir/quiet.out" "$dir/quiet.err"
if [ -s "$dir/quiet.err" ]; then
  echo "QUARN_LOG=off still wrote:" >&2
  cat "$dir/quiet.err" >&2
  exit 1
fi
