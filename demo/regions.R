# Earthquake regions off Fiji, each described by the distributions of its
# events' depths and magnitudes, compared under the 2-Wasserstein metric.
library(QUORVEL)

regions <- wd_data(fiji_quakes, id = "region", vars = c("depth", "mag"))
print(regions)
print(summary(regions$depth))

# Depth is in km and magnitude in Richter units: weight each variable by the
# inverse of its mean squared distance so that both count alike.
raw <- lapply(c("depth", "mag"), function(v) mean(wd_distmat(regions[v])))
weights <- 1 / unlist(raw)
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

# A map of the regions in two dimensions.
map <- cmdscale(d, k = 2)
print(round(map, 3))
cat(
  "\nMedian depth (km) of each cluster's prototype:",
  vapply(protos$depth, wd_quantile, numeric(1), probs = 0.5), "\n"
)
