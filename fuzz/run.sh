#!/bin/sh
# Builds the fuzzer with clang (libFuzzer, ASan, UBSan) and runs it for the
# given number of seconds (default 600) from the seed corpus in fuzz/corpus.
# New inputs go to fuzz/build/corpus, which is not kept. Needs clang and
# compiler-rt (Debian: clang-14, libclang-rt-14-dev). Usage:
#   sh fuzz/run.sh [seconds]
set -eu
cd "$(dirname "$0")"
seconds=${1:-600}
clang=$(command -v clang++ || command -v clang++-14)
mkdir -p build/corpus
"$clang" -std=c++14 -g -O1 -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=all -I../src/kernels fuzz_kernels.cpp -o build/fuzz_kernels
./build/fuzz_kernels -max_total_time="$seconds" -timeout=5 -print_final_stats=1 \
  build/corpus corpus
