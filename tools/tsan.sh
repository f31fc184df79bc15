#!/bin/sh
# Builds tools/tsan_harness.cpp (the threaded driver and the kernels it runs,
# without R) with ThreadSanitizer and runs it. Any race report, and any
# result that differs from the sequential kernels, fails the run. Usage,
# from the repository root:
#   sh tools/tsan.sh
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx=${CXX:-$(command -v clang++ || command -v clang++-14 || command -v g++)}
"$cxx" -std=c++14 -g -O1 -fsanitize=thread -pthread -Isrc/kernels \
  tools/tsan_harness.cpp -o "$work/tsan_harness"
TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:exitcode=66" \
  "$work/tsan_harness"
