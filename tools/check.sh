#!/bin/sh
# Builds the source tarball and checks it as CRAN would (without the PDF
# manual), in a scratch directory. Fails on any ERROR or WARNING; NOTEs are
# printed but do not fail. Packages the build or the check needs that are not
# installed (Imports, LinkingTo, the vignette builder; Suggests as far as
# they install) go to a scratch library. Usage, from the repository root:
#   sh tools/check.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"

# R CMD check --as-cran wants qpdf for the size of the vignettes' files and
# warns without it; Debian has it as a package.
if ! command -v qpdf >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get install -y qpdf >"$work/qpdf.log" 2>&1 || cat "$work/qpdf.log"
  fi
fi

Rscript -e '
  source("tools/setup.R")
  lib <- strsplit(Sys.getenv("R_LIBS"), ":", fixed = TRUE)[[1]][1]
  ensure_packages(
    description_requirements(c("Depends", "Imports", "LinkingTo", "VignetteBuilder")),
    lib = lib
  )
  # A Suggests package that cannot be installed is reported by the check,
  # which is told not to insist on them. duckdb is left out: it compiles
  # for most of an hour, and the tests that use it skip without it.
  suggested <- description_requirements("Suggests")
  suggested <- suggested[setdiff(names(suggested), "duckdb")]
  for (p in names(suggested)) {
    tryCatch(ensure_packages(suggested[p], lib = lib), error = function(e) message(e))
  }
'

cd "$work"
R CMD build "$root" >build.log 2>&1 || {
  cat build.log
  exit 1
}
tarball=$(ls QUORVEL_*.tar.gz)
# Checks that need the network (CRAN's database, URLs, the system clock
# against a time server) are left out, so the run is the same offline.
# --as-cran still asks CRAN's package database whether a suggested package
# that is not installed here (duckdb) is orphaned, and cannot be told not
# to; an empty database stands in for it, so the answer is "no".
mkdir -p "$work/cran-web/web/packages"
Rscript -e 'saveRDS(data.frame(Package = character(), Maintainer = character()), commandArgs(TRUE)[1])' \
  "$work/cran-web/web/packages/packages.rds"
status=0
R_CRAN_WEB="file://$work/cran-web" \
_R_CHECK_FORCE_SUGGESTS_=false \
_R_CHECK_CRAN_INCOMING_REMOTE_=false \
_R_CHECK_SYSTEM_CLOCK_=false \
  R CMD check --as-cran --no-manual "$tarball" >check.log 2>&1 || status=$?
cat check.log
summary=$(grep -E "^Status:" check.log || echo "Status: no status line")
echo "R CMD check: $summary"
if [ "$status" -ne 0 ] || echo "$summary" | grep -qE "ERROR|WARNING|no status"; then
  echo "R CMD check found errors or warnings" >&2
  exit 1
fi
