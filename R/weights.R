# The weights of the distribution-valued variables, one per variable, as the
# distance computations and the clustering take them.
variable_weights <- function(weights, variables) {
  if (is.null(weights)) {
    return(rep(1, length(variables)))
  }
  check_weights(
    weights, length(variables),
    what = "distribution-valued variable"
  )
}
