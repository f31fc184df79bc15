# Earthquake regions off Fiji, each described by the distributions of its
# events' depths and magnitudes, compared under the 2-Wasserstein metric.
# The pictures are written as PNG files into the folder named by the
# environment variable QUORVEL_DEMO_DIR, by default "quorvel-demo" in the
# working directory.
library(QUORVEL)

regions <- wd_data(fiji_quakes, id = "region", vars = c("depth", "mag"))
print(regions)
print(summary(regions$depth))

# Depth is in km and magnitude in Richter units: standardised weights (one
# over each variable's Frechet variance) make both count alike.
weights <- wd_weights(regions, "standardize")
print(weights)
print(wd_var(regions, weights = weights))
print(wd_cor(regions))

# What the distances are made of: differences of means, of spreads, and of
# the shapes of the distributions.
print(wd_decompose(regions, weights = weights))

d <- wd_distmat(regions, weights = weights, squared = FALSE)
print(round(as.matrix(d)[1:5, 1:5], 3))

# Clusters of regions and their prototypes, the barycenters of each cluster.
tree <- hclust(d, method = "ward.D2")
groups <- cutree(tree, k = 3)
print(split(names(groups), groups))
protos <- do.call(rbind, lapply(split(regions, groups), function(cluster) {
  out <- data.frame(cluster = NA)
  out$depth <- wd_set(mean(cluster$depth))
  out$mag <- wd_set(mean(cluster$mag))
  out
}))
protos$cluster <- seq_len(nrow(protos))
row.names(protos) <- paste("cluster", protos$cluster)
names(protos$depth) <- names(protos$mag) <- row.names(protos)
print(protos)
to_protos <- wd_dist_to_protos(
  regions, protos,
  weights = weights, squared = FALSE
)
print(round(to_protos, 3))
print(
  table(cluster = groups, nearest_prototype = apply(to_protos, 1, which.min))
)

# k-means in the same geometry, from ten random starts, against the tree.
set.seed(1)
fit <- wd_kmeans(regions, centers = 3, weights = weights, nstart = 10)
print(fit)
print(table(tree = groups, kmeans = fit$cluster))

# A map of the regions in two dimensions, and the principal components it
# comes from: log-PCA scores are classical scaling of the distances.
map <- cmdscale(d, k = 2)
print(round(map, 3))
pca <- wd_pca(regions, weights = weights)
print(pca)
cat(
  "\nMedian depth (km) of each cluster's prototype:",
  vapply(protos$depth, wd_quantile, numeric(1), probs = 0.5), "\n"
)

# The pictures.
folder <- Sys.getenv("QUORVEL_DEMO_DIR", "quorvel-demo")
dir.create(folder, showWarnings = FALSE, recursive = TRUE)
picture <- function(name, draw, width = 900, height = 600) {
  path <- file.path(folder, name)
  png(path, width = width, height = height, res = 110)
  on.exit(dev.off())
  draw()
  path
}
cluster_colours <- c("#1B9E77", "#D95F02", "#7570B3")
written <- c(
  picture("dendrogram.png", function() {
    par(mar = c(1, 4, 3, 1))
    plot(
      tree,
      main = "Regions clustered by depth and magnitude (Ward, standardised)",
      xlab = "", sub = "", cex = 0.75
    )
    # Boxes are drawn left to right; colour each by its cluster's number.
    rect.hclust(
      tree,
      k = 3, border = cluster_colours[unique(groups[tree$order])]
    )
  }),
  picture("map.png", function() {
    share <- 100 * pca$share[1:2]
    # Points with their labels to the right and left in turn, by height, so
    # that regions at the same height do not write over each other.
    side <- integer(nrow(map))
    side[order(map[, 2])] <- rep(c(4, 2), length.out = nrow(map))
    plot(
      map,
      pch = 19, cex = 0.6, col = cluster_colours[groups], asp = 1,
      xlim = range(map[, 1]) + c(-0.8, 0.8),
      xlab = sprintf("coordinate 1 (%.0f%% of the inertia)", share[1]),
      ylab = sprintf("coordinate 2 (%.0f%%)", share[2]),
      main = "Classical scaling of the 2-Wasserstein distances"
    )
    text(
      map,
      labels = rownames(map), pos = side, col = cluster_colours[groups],
      cex = 0.7
    )
    legend(
      "topright",
      legend = paste("cluster", 1:3), text.col = cluster_colours, bty = "n"
    )
  }),
  picture("prototypes.png", function() {
    par(mfrow = c(1, 2))
    plot(
      protos$depth,
      col = cluster_colours, main = "Prototype depth (km)", ylab = "depth",
      legend = FALSE
    )
    plot(
      protos$mag,
      col = cluster_colours, main = "Prototype magnitude", ylab = "magnitude",
      legend = FALSE
    )
    legend(
      "topleft",
      legend = row.names(protos), col = cluster_colours, lwd = 2, bty = "n"
    )
  }, width = 1100, height = 550),
  picture("pca-modes.png", function() {
    plot(pca, components = 1:2)
  }, width = 1100, height = 900)
)
cat(
  "\nPictures written to ", normalizePath(folder), ":\n",
  paste0("  ", basename(written), collapse = "\n"), "\n",
  sep = ""
)
