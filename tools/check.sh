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

# R CMD check --as-cran wants qpdf to test whether the PDFs under inst/doc
# could be made smaller, and warns when it is missing, PDFs or not. Debian has
# it as a package; a new machine may never have fetched apt's lists, so they
# are fetched first. Where qpdf still cannot be had (not root, no apt, no
# network), that one check is skipped below, with the reason in the log.
if ! command -v qpdf >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "qpdf is missing: installing it with apt-get"
    {
      timeout 600 apt-get update &&
        DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y qpdf
    } >"$work/qpdf.log" 2>&1 || {
      cat "$work/qpdf.log"
      echo "apt-get could not install qpdf"
    }
  else
    echo "qpdf is missing and apt-get cannot be used here (not root, or no apt-get)"
  fi
fi
have_qpdf=no
if command -v qpdf >/dev/null 2>&1; then have_qpdf=yes; fi
echo "qpdf: $have_qpdf"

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
# R quotes the name with the locale's quotation marks ('qpdf' or curly ones).
qpdf_warning="qpdf.{1,3} is needed for checks on size reduction of PDFs"
if [ "$have_qpdf" = no ] && [ "$status" -eq 0 ] &&
  echo "$summary" | grep -qE "^Status: 1 WARNING(, [0-9]+ NOTEs?)?$" &&
  grep -qE "$qpdf_warning" check.log; then
  # The one warning is the missing tool, not the package: the size check of
  # PDFs is the only part of the check that needs qpdf, and every other
  # ERROR or WARNING still fails the run.
  pdfs=$(tar -tzf "$tarball" | grep -ciE '/inst/doc/.*[.]pdf$' || true)
  echo "R CMD check: the check of PDF size reduction was skipped because qpdf" \
    "is not installed and could not be installed here; the tarball ships" \
    "$pdfs PDF files under inst/doc. That warning is the check's only one."
  status=0
  summary="Status: OK apart from the skipped qpdf check"
fi
if [ "$status" -ne 0 ] || echo "$summary" | grep -qE "ERROR|WARNING|no status"; then
  echo "R CMD check found errors or warnings" >&2
  exit 1
fi
