# The main job: install what QUORVEL needs, install QUORVEL from this
# checkout and run its demo analysis on the bundled data.
source(file.path("tools", "setup.R"))
ensure_packages(quorvel_requirements())
install_quorvel()
demo("regions", package = "QUORVEL", ask = FALSE, echo = TRUE)
