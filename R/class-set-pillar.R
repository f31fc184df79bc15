# A set as a column of a tibble: the full description of each distribution
# where the console has room for it, else a narrow one ("<50 obs>"), as the
# distributional package does for its vectors. Registered with pillar when
# pillar is loaded.

#' @exportS3Method pillar::pillar_shaft
pillar_shaft.wd_set <- function(x, ...) {
  full <- format(x)
  short <- vapply(unclass(x), short_description, character(1))
  pillar::new_pillar_shaft(
    list(full = full, short = short),
    width = max(0, pillar::get_max_extent(full)),
    min_width = max(0, pillar::get_max_extent(short)),
    class = "pillar_shaft_wd_set"
  )
}

#' @export
format.pillar_shaft_wd_set <- function(x, width, ...) {
  text <- if (width >= attr(x, "width")) x$full else x$short
  pillar::new_ornament(text, width = width, align = "left")
}

# "<50 obs>" for a distribution of observations, "<12 pts>" for one given by
# its quantiles.
short_description <- function(d) {
  if (is.null(d)) {
    return("NA")
  }
  nobs <- count_field(d, "nobs")
  if (is.na(nobs)) {
    return(sprintf("<%s pts>", big_number(length(d$x))))
  }
  sprintf("<%s obs>", big_number(nobs))
}
