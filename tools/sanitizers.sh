#!/bin/sh
# Builds QUORVEL with AddressSanitizer and UndefinedBehaviorSanitizer (gcc's
# runtimes) into a scratch library and runs the whole test suite against it.
# Debian's R is not instrumented, so the ASan runtime is preloaded into R.
# Any sanitizer report aborts the run. R keeps vectors of up to 16 doubles in
# its own pages, where ASan cannot see a read past the end; the suite's
# test-native-hostile.R passes longer vectors and lists, in every malformed
# shape the routines accept, through every routine. Usage, from the
# repository root:
#   sh tools/sanitizers.sh
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cat > "$work/Makevars" <<MAKEVARS
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

# Missing test dependencies go to the scratch library first, without the
# sanitizers in the way.
R_LIBS="$work/lib" Rscript -e 'source("tools/setup.R"); ensure_packages(c("Rcpp", "testthat", "transport", "rlang"), lib = Sys.getenv("R_LIBS"))'
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean --no-test-load \
  --library="$work/lib" . >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
grep -q -- "-fsanitize=address" "$work/install.log" || {
  echo "the sanitizer flags did not reach the compiler" >&2
  exit 1
}
rm -f src/*.o src/*.so

asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
# R itself leaks on exit and was not built with the sanitizers: leak checks
# are valgrind's job; ASan and UBSan watch every access and operation.
LD_PRELOAD="$asan $ubsan" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
R_LIBS="$work/lib" Rscript -e '
  library(testthat)
  Sys.setenv(NOT_CRAN = "true")
  stopifnot(grepl(Sys.getenv("R_LIBS"), find.package("QUORVEL"), fixed = TRUE))
  test_dir("tests/testthat", package = "QUORVEL", load_package = "installed", stop_on_failure = TRUE)
' 2>&1 | tee "$work/test.log"
if grep -qE "AddressSanitizer|runtime error:" "$work/test.log"; then
  echo "sanitizer reports found" >&2
  exit 1
fi
echo "sanitizers: clean"
