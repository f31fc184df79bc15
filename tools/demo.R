# The main job: install QUORVEL and run its demo analysis on the bundled data.
source(file.path("tools", "setup.R"))
ensure_packages(c("Rcpp", "vctrs"))
install_quorvel()
demo("regions", package = "QUORVEL", ask = FALSE, echo = TRUE)
