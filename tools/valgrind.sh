#!/bin/sh
# Runs the whole test suite under valgrind's memcheck against QUORVEL built
# (with -g, as R builds packages) into a scratch library, and summarises what
# valgrind says of QUORVEL's code: invalid reads and writes, uses of
# uninitialised values and definite leaks whose stacks pass through the
# package. Slow (some minutes); run before each release. Usage, from the
# repository root:
#   sh tools/valgrind.sh
set -eu
cd "$(dirname "$0")/.."
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
# Test dependencies that are missing go to the scratch library as well.
R_LIBS="$lib" Rscript -e 'source("tools/setup.R"); ensure_packages(c("Rcpp", "testthat", "transport", "rlang"), lib = Sys.getenv("R_LIBS"))'
R CMD INSTALL --preclean --no-multiarch --library="$lib" . >"$lib/install.log" 2>&1 || {
  cat "$lib/install.log"
  exit 1
}
rm -f src/*.o src/*.so
log=${VALGRIND_LOG:-valgrind.log}
R_LIBS="$lib" R -d "valgrind --tool=memcheck --leak-check=full --track-origins=yes --num-callers=30 --log-file=$log" \
  --vanilla --slave -e '
  library(testthat)
  Sys.setenv(NOT_CRAN = "true")
  stopifnot(startsWith(find.package("QUORVEL"), Sys.getenv("R_LIBS")))
  test_dir("tests/testthat", package = "QUORVEL", load_package = "installed", stop_on_failure = TRUE)
'
echo "--- valgrind summary ($log)"
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$log" || true
# Every error record valgrind printed, kept when its stack mentions QUORVEL.
awk '/^==[0-9]+== [A-Z]/ { if (rec ~ /QUORVEL|quorvel|wd_/) print rec; rec = $0; next }
     /^==[0-9]+==/ { rec = rec "\n" $0 }
     END { if (rec ~ /QUORVEL|quorvel|wd_/) print rec }' "$log" > "$log.package"
if grep -qE "Invalid (read|write)|uninitialised|definitely lost" "$log.package"; then
  echo "valgrind found problems in package code; see $log.package" >&2
  exit 1
fi
echo "valgrind: nothing in package code"
