#' Earthquakes off Fiji, by region
#'
#' The 951 seismic events of magnitude above 4.0 near Fiji since 1964 that
#' fall in one of 15 regions of 4 by 4 degrees holding at least ten events,
#' taken from R's [datasets::quakes]. Each region is an object described by
#' the distributions of its events' depths, magnitudes and numbers of
#' reporting stations: `wd_data(fiji_quakes, "region")` makes the data set.
#'
#' @format A data frame of 951 rows, one per event:
#' \describe{
#'   \item{region}{Region of the event, as bands of southern latitude and
#'     eastern longitude, e.g. `"20-24S 180-184E"`.}
#'   \item{lat, long}{Latitude and longitude of the event, in degrees.}
#'   \item{depth}{Depth in km.}
#'   \item{mag}{Richter magnitude.}
#'   \item{stations}{Number of stations reporting the event.}
#' }
#' @source Harvard PRIM-H project, as distributed with R in
#'   [datasets::quakes]; regions added by `data-raw/fiji_quakes.R`.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions
"fiji_quakes"
