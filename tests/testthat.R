library(testthat)
library(QUORVEL)

test_check("QUORVEL")
