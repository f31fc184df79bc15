#!/bin/sh
# Sends a real SIGINT to an Rscript computing a long distance matrix (3000
# objects of 100 points), five times each with 1 and with 8 threads, and
# prints the latency from the signal to R's interrupt condition. Run from
# the repository root, with QUORVEL installed:
#   sh bench/interrupts.sh
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for threads in 1 8; do
  ready="$work/ready"
  Rscript bench/interrupts.R latency "$threads" "$ready" >"$work/caught" &
  pid=$!
  : >"$work/sent"
  for k in 1 2 3 4 5; do
    while [ ! -f "$ready" ]; do sleep 0.02; done
    sleep 0.5
    date +%s.%N >>"$work/sent"
    kill -INT "$pid"
    while [ -f "$ready" ]; do sleep 0.02; done
  done
  wait "$pid"
  paste "$work/sent" "$work/caught" | awk -v t="$threads" '
    { ms = 1000 * ($2 - $1); printf "threads %s: SIGINT to interrupt %.1f ms\n", t, ms }'
done
