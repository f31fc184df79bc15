# What a base-graphics expression draws: the calls on the display list of a
# null device, each as its native routine's name and its arguments.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(item) {
    args <- as.list(item[[2]])
    list(name = args[[1]]$name, args = args[-1])
  })
}

drawn_calls <- function(items, name) {
  lapply(Filter(function(item) item$name == name, items), `[[`, "args")
}

# The flat pieces of the path geom_step() draws through the points of each
# group: with direction "hv" the path leaves a point horizontally, with "vh"
# it rises first and reaches the next point horizontally.
flat_steps <- function(points, direction) {
  pieces <- lapply(split(points, points$group), function(g) {
    n <- nrow(g)
    if (n < 2) {
      return(NULL)
    }
    level <- if (direction == "hv") g$y[-n] else g$y[-1]
    data.frame(
      group = g$group[-1], from = g$x[-n], to = g$x[-1], level = level
    )
  })
  steps <- do.call(rbind, pieces)
  steps[steps$to > steps$from, ]
}

# A small data set of two variables, three objects of 1 to 3 points each.
plot_fixture <- function() {
  obs <- data.frame(
    site = rep(c("b", "a", "c"), times = c(4, 3, 2)),
    temp = c(3, 1, 2, 2, 10, 10, 10, 5, 7),
    rain = c(0, 0, 1, 4, 2, 8, 8, 1, 1)
  )
  wd_data(obs, "site", c("temp", "rain"))
}

# The lines a base-graphics expression draws (plot.xy() of type "l"), each
# as its path and its colour, line type and width.
drawn_lines <- function(items) {
  calls <- drawn_calls(items, "C_plotXY")
  calls <- Filter(function(args) identical(args[[2]], "l"), calls)
  lapply(calls, function(args) {
    list(
      x = args[[1]]$x, y = args[[1]]$y, col = args[[5]], lty = args[[4]],
      lwd = args[[8]]
    )
  })
}
