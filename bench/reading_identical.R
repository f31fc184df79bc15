# wd_data(), wd_sample() and wd_quantile() of sets against the code they
# replaced (bench/reading_old.R, each object read by its own call): the
# results must be identical(), bit for bit (num.eq = FALSE, so that even
# the sign of a zero counts), and so must the errors' classes and messages.
# Prints one line per case and stops at the first difference.
# Run from the repository root: Rscript bench/reading_identical.R
suppressMessages(library(QUORVEL))
old <- new.env(parent = asNamespace("QUORVEL"))
sys.source("bench/reading_old.R", envir = old)

outcome <- function(f) {
  tryCatch(
    withCallingHandlers(
      list(value = f(), messages = NULL),
      message = function(m) invokeRestart("muffleMessage")
    ),
    error = function(e) list(error = class(e), message = conditionMessage(e))
  )
}
messages_of <- function(f) {
  said <- character()
  tryCatch(
    withCallingHandlers(f(), message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    }),
    error = function(e) NULL
  )
  said
}
cases <- 0
same <- function(label, new, was) {
  a <- outcome(new)
  b <- outcome(was)
  ok <- identical(a, b, num.eq = FALSE) &&
    identical(messages_of(new), messages_of(was))
  cases <<- cases + 1
  cat(sprintf("%-58s %s\n", label, if (ok) "identical" else "DIFFERENT"))
  if (!ok) {
    str(a, max.level = 3)
    str(b, max.level = 3)
    stop("results differ: ", label)
  }
}
compare_data <- function(label, data, ...) {
  same(
    label, function() wd_data(data, ...), function() old$wd_data(data, ...)
  )
}

set.seed(20270101)
n <- 3000
ids <- sample(1:150, n, replace = TRUE)
base <- data.frame(
  chr = sprintf("obj%03d", ids),
  fct = factor(sprintf("f%02d", ids %% 37), levels = sprintf("f%02d", 40:0)),
  day = as.Date("2020-01-01") + ids %% 23,
  num = ids / 7,
  lgl = ids %% 2 == 0,
  int = ids,
  # Rounded values tie within objects; signed zeros too.
  tied = round(rnorm(n) * (1 + ids %% 5), 1),
  zeros = sample(c(-0, 0, 1), n, replace = TRUE),
  cont = rexp(n) * ids,
  count = rpois(n, 4),
  heavy = rt(n, 2) * 1e3,
  w = sample(c(0, 0.5, 1, 2, 1e-3), n, replace = TRUE),
  stringsAsFactors = FALSE
)
gappy <- base
gappy$tied[sample(n, 300)] <- NA
gappy$cont[sample(n, 300)] <- NaN
# Objects with no observation of one variable.
gappy$cont[gappy$int %in% c(3, 77)] <- NA

for (id in list("chr", "fct", "day", "num", "int", c("lgl", "fct"),
  c("day", "chr"))) {
  compare_data(
    paste("ids", paste(id, collapse = "+"), "exact"), base, id,
    c("tied", "zeros", "cont", "count", "heavy")
  )
}
signed_ids <- transform(base, num = ifelse(int %% 10 == 0, -0, num))
signed_ids$num[which(signed_ids$num == 0)[1:3]] <- 0
compare_data("ids with signed zeros", signed_ids, c("num", "lgl"), "tied")
compare_data("default variables", base[c("chr", "tied", "count")], "chr")
compare_data("NA refused", gappy, "chr", c("count", "tied"))
compare_data("NA dropped", gappy, "chr", c("tied", "count"), na.rm = TRUE)
compare_data("empty objects refused", gappy, "chr", "cont", na.rm = TRUE)
compare_data(
  "empty objects dropped", gappy, "chr", c("tied", "cont"),
  na.rm = TRUE, empty = "drop"
)
compare_data("weights", base, "chr", c("tied", "cont", "zeros"), weights = "w")
compare_data(
  "weights, NA dropped", gappy, c("fct", "day"), c("tied", "count"),
  na.rm = TRUE, weights = "w"
)
compare_data(
  "weights, empty dropped", gappy, "chr", c("cont", "tied"),
  na.rm = TRUE, empty = "drop", weights = "w"
)
huge <- transform(base, w = w * 1e308)
compare_data("weights whose sums overflow", huge, "chr", "tied", weights = "w")
tiny <- transform(base, w = w * 1e-320)
compare_data("weights whose sums underflow", tiny, "chr", "tied", weights = "w")
zero_w <- transform(base, w = ifelse(int == 40, 0, w))
compare_data("an object of weight 0", zero_w, "chr", "tied", weights = "w")
infinite <- base
infinite$cont[c(50, 900)] <- c(Inf, -Inf)
compare_data("infinite values", infinite, "chr", c("tied", "cont"))
compare_data(
  "infinite values, weighted", infinite, "chr", "cont",
  weights = "w"
)
compare_data("no rows", base[0, ], "chr", "tied")
compare_data("no rows, weighted", base[0, ], "chr", "tied", weights = "w")
compare_data("one row", base[1, ], "chr", "tied")
compare_data("bad column", base, "chr", "nope")
compare_data("NA id", transform(base, chr = replace(chr, 5, NA)), "chr", "tied")

for (k in c(1, 2, 3, 7, 10, 32, 100, 1000)) {
  compare_data(
    paste("resolution", k), base, "chr", c("tied", "zeros", "cont", "heavy"),
    resolution = k
  )
}
signed <- data.frame(
  g = rep(1:4, c(6, 9, 40, 300)),
  v = c(
    c(-1, -0.5, -0, 0, 1, 2), c(-2, 0, -0, -0, 0, 3, 3, 4, 5),
    round(stats::rnorm(340), 1)
  )
)
for (k in c(2, 10, 100)) {
  compare_data(paste("resolution", k, "signed zeros inside"), signed, "g", "v",
    resolution = k
  )
}
compare_data(
  "resolution 5, NA and empty dropped", gappy, c("fct", "day"),
  c("tied", "cont"),
  na.rm = TRUE, empty = "drop", resolution = 5
)
compare_data(
  "resolution 100, factor ids", gappy, "fct", c("tied", "count"),
  na.rm = TRUE, resolution = 100
)
big <- data.frame(
  g = rep(c("a", "b", "c", "d"), c(1, 7, 5000, 20000)),
  v = c(1, round(rnorm(7)), rt(5000, 2.5), round(rnorm(20000), 2))
)
for (k in c(4, 50, 100)) {
  compare_data(paste("resolution", k, "large objects"), big, "g", "v",
    resolution = k
  )
}
compare_data("resolution, infinite values", infinite, "chr", "cont",
  resolution = 10
)
compare_data("resolution, bad count", base, "chr", "tied", resolution = 0)
compare_data("resolution, no rows", base[0, ], "chr", "tied", resolution = 10)

# Samples one at a time.
samples <- list(
  c(3, 1, 2, 2), 5L, c(-0, 0, 0, -0), rnorm(100), round(rnorm(1000)),
  c(NA, 1, 2), c(1, Inf), numeric(), "a", NA, c(NA, NA)
)
for (i in seq_along(samples)) {
  for (na.rm in c(FALSE, TRUE)) {
    same(
      sprintf("wd_sample, sample %d, na.rm = %s", i, na.rm),
      function() wd_sample(samples[[i]], na.rm = na.rm),
      function() old$wd_sample(samples[[i]], na.rm = na.rm)
    )
  }
}
weighted <- list(
  list(c(10, 20, 10), c(3, 1, 2)), list(c(1, 2), c(0, 0)),
  list(c(1, 2, 3), c(1e308, 1e308, 0)), list(c(1, NA), c(1, 1)),
  list(1:3, c(1, -1, 1)), list(1:3, 1:2), list(round(rnorm(500)), runif(500))
)
for (i in seq_along(weighted)) {
  for (na.rm in c(FALSE, TRUE)) {
    same(
      sprintf("wd_sample, weighted sample %d, na.rm = %s", i, na.rm),
      function() wd_sample(weighted[[i]][[1]], weighted[[i]][[2]], na.rm),
      function() old$wd_sample(weighted[[i]][[1]], weighted[[i]][[2]], na.rm)
    )
  }
}
same("wd_sample, na.rm = NA", function() wd_sample(1, na.rm = NA),
  function() old$wd_sample(1, na.rm = NA))

# Quantiles of sets.
sets <- wd_data(base, "chr", c("tied", "heavy"))
for (probs in list(c(0, 0.1, 0.5, 0.9, 1), seq(0, 1, length.out = 101),
  numeric(), 0.5)) {
  same(
    sprintf("wd_quantile of a set, %d probabilities", length(probs)),
    function() wd_quantile(sets$heavy, probs),
    function() old$wd_quantile(sets$heavy, probs)
  )
}
same("wd_quantile of a distribution", function() wd_quantile(sets$tied[[3]], 0.3),
  function() old$wd_quantile(sets$tied[[3]], 0.3))
same("wd_quantile, bad probs", function() wd_quantile(sets$tied, 2),
  function() old$wd_quantile(sets$tied, 2))
cat(cases, "cases, all identical\n")
