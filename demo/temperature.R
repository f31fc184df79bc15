# A year of hourly temperatures at JFK airport (nycflights13) as 364 daily
# distributions: their autocorrelation, a Wasserstein autoregression with
# a week of forecasts and their bands, and the change points of the year.
# The pictures are written as PNG files into the folder named by the
# environment variable QUORVEL_DEMO_DIR, by default "quorvel-demo" in the
# working directory.
library(QUORVEL)
if (!requireNamespace("nycflights13", quietly = TRUE)) {
  stop("This demo needs the nycflights13 package.")
}

w <- nycflights13::weather
w <- w[w$origin == "JFK" & !is.na(w$temp), ]
w$day <- as.Date(w$time_hour, tz = "America/New_York")
w$temp_c <- (w$temp - 32) * 5 / 9
days <- wd_data(as.data.frame(w), "day", "temp_c")
x <- wd_series(days, "day")
print(x)

# Autocorrelations, with the lag-0 term corrected for the sampling noise of
# about 24 readings a day (random halves of each day: seeded).
set.seed(1)
a <- wd_acf(x, lag.max = 21, correct = TRUE)
print(a)

# The autoregression, its order by AIC, and a week of forecasts.
fit <- wd_ar(x)
print(summary(fit))
set.seed(2)
f <- predict(fit, n.ahead = 7)
print(f)

# Two weeks held out: the forecasts against tomorrow-like-today.
past <- wd_series(x$set[1:350], x$time[1:350])
ahead <- predict(wd_ar(past), n.ahead = 14, level = NULL)
error <- vapply(1:14, function(k) {
  c(ar = wd_distance(ahead$mean[[k]], x$set[[350 + k]]),
    persistence = wd_distance(x$set[[350]], x$set[[350 + k]]))
}, numeric(2))
print(round(error, 2))
cat("Mean W2 error over the 14 days:", round(rowMeans(error), 2), "\n")

# Change points: the energy statistic with two-week block permutations
# (days are dependent), and the optimal segmentation into four seasons.
set.seed(3)
cp <- wd_cpd(x, min.size = 21, p.value = "block", block = 14)
print(cp)
seasons <- wd_cpd(x, method = "optimal", changes = 3, min.size = 21)
print(seasons$segments)

folder <- Sys.getenv("QUORVEL_DEMO_DIR", "quorvel-demo")
dir.create(folder, showWarnings = FALSE, recursive = TRUE)
picture <- function(name, draw, width = 900, height = 600) {
  path <- file.path(folder, name)
  png(path, width = width, height = height, res = 110)
  on.exit(dev.off())
  draw()
  path
}
written <- c(
  picture("temperature-series.png", function() {
    plot(x, main = "JFK: daily 10%, 50% and 90% quantiles", ylab = "degrees C")
  }),
  picture("temperature-acf.png", function() plot(a)),
  picture("temperature-fan.png", function() {
    plot(f, history = 45, ylab = "degrees C")
  }),
  picture("temperature-changes.png", function() plot(cp, ylab = "degrees C")),
  picture("temperature-seasons.png", function() {
    plot(seasons, ylab = "degrees C")
  })
)
cat("Pictures written:", written, sep = "\n  ")
