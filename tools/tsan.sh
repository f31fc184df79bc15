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
# The first compiler whose ThreadSanitizer runtime is installed (clang's
# comes in a package of its own, gcc's with libtsan).
echo 'int main() { return 0; }' >"$work/probe.cpp"
cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for candidate in clang++ clang++-14 g++; do
    if command -v "$candidate" >/dev/null 2>&1 &&
      "$candidate" -fsanitize=thread "$work/probe.cpp" -o "$work/probe" 2>/dev/null; then
      cxx=$candidate
      break
    fi
  done
fi
[ -n "$cxx" ] || {
  echo "no compiler with a ThreadSanitizer runtime" >&2
  exit 1
}
"$cxx" -std=c++14 -g -O1 -fsanitize=thread -pthread -Isrc/kernels \
  tools/tsan_harness.cpp -o "$work/tsan_harness"
TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:exitcode=66" \
  "$work/tsan_harness"
