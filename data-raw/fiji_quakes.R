# Builds data/fiji_quakes.rda from R's own `quakes` data set: every quake is
# assigned to a 4 x 4 degree region, and regions with fewer than 10 quakes
# are dropped. Run from the repository root: Rscript data-raw/fiji_quakes.R
q <- datasets::quakes
south <- -q$lat
lat_band <- 4 * floor(south / 4)
long_band <- 4 * floor(q$long / 4)
region <- sprintf(
  "%02d-%02dS %d-%dE", lat_band, lat_band + 4, long_band, long_band + 4
)
counts <- table(region)
keep <- region %in% names(counts)[counts >= 10]
fiji_quakes <- data.frame(
  region = region[keep],
  lat = q$lat[keep],
  long = q$long[keep],
  depth = q$depth[keep],
  mag = q$mag[keep],
  stations = q$stations[keep]
)
rownames(fiji_quakes) <- NULL
save(
  fiji_quakes,
  file = file.path("data", "fiji_quakes.rda"), compress = "xz",
  version = 2
)
