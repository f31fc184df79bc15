# The main job: install what QUORVEL needs, install QUORVEL from this
# checkout and run its demo analysis on the bundled data.
source(file.path("tools", "setup.R"))
ensure_packages(description_requirements(c("Imports", "LinkingTo")))
install_quorvel()
demo("regions", package = "QUORVEL", ask = FALSE, echo = TRUE)
