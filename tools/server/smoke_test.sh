#!/bin/sh
# Starts the headless server on a loopback port, checks that it listens and
# wrote its certificate, then stops it with SIGTERM.
set -eu
bin="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$bin" --bind 127.0.0.1:0 --cert-out "$dir/cert.der" > "$dir/out" 2>&1 &
pid=$!
for _ in $(seq 1 50); do
  grep -q "in ascolto su 127.0.0.1:" "$dir/out" && break
  sleep 0.1
done
grep -q "in ascolto su 127.0.0.1:" "$dir/out"
test -s "$dir/cert.der"
kill -TERM "$pid"
wait "$pid"
