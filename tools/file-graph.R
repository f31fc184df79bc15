# Which file of R/ calls which: an edge from a file to every other file that
# defines a function it calls. Prints the edges that run against the order
# of the layers (see ARCHITECTURE.md) and every circle of files, and fails
# when there is a circle. Usage, from the repository root:
#   Rscript tools/file-graph.R
files <- list.files("R", pattern = "[.]R$", full.names = TRUE)
# The functions an expression calls: names in call position, and names
# handed to the functions that call what they are given.
higher_order <- c(
  "lapply", "vapply", "sapply", "mapply", "Map", "Filter", "Reduce",
  "do.call", "match.fun", "outer", "apply", "tapply", "rapply"
)
called_names <- function(x) {
  if (is.list(x)) {
    return(unlist(lapply(x, called_names)))
  }
  if (!is.call(x)) {
    return(character())
  }
  head <- x[[1]]
  out <- if (is.name(head)) as.character(head) else called_names(head)
  args <- as.list(x)[-1]
  if (is.name(head) && as.character(head) %in% higher_order) {
    out <- c(out, unlist(lapply(args, function(a) {
      if (is.name(a)) as.character(a) else character()
    })))
  }
  c(out, unlist(lapply(args, function(a) {
    if (missing(a)) character() else called_names(a)
  })))
}
defined <- list()
calls <- list()
for (f in files) {
  exprs <- parse(f, keep.source = FALSE)
  for (e in exprs) {
    if (is.call(e) && (identical(e[[1]], as.name("<-")) ||
      identical(e[[1]], as.name("="))) && is.name(e[[2]]) &&
      is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function"))) {
      defined[[as.character(e[[2]])]] <- basename(f)
    }
  }
  calls[[basename(f)]] <- unique(called_names(as.list(exprs)))
}
edges <- do.call(rbind, lapply(names(calls), function(f) {
  to <- unique(unlist(defined[intersect(calls[[f]], names(defined))]))
  to <- setdiff(to, f)
  if (length(to)) data.frame(from = f, to = to) else NULL
}))
layer_order <- c(
  "utils", "native", "class", "read", "engine", "stats", "cluster", "reg",
  "series", "htest", "export", "plot"
)
# The native boundary knows nothing of the classes: every layer may call it.
layer <- function(f) {
  prefix <- ifelse(f == "engine-native.R", "native", sub("-.*$", "", f))
  match(prefix, layer_order)
}
edges$upward <- layer(edges$from) < layer(edges$to)
upward <- edges[!is.na(edges$upward) & edges$upward, c("from", "to")]
cat(nrow(edges), "edges between", length(files), "files;",
  nrow(upward), "run from a lower layer to a higher one\n")
if (nrow(upward)) print(upward, row.names = FALSE)
# Circles: strongly connected components of more than one file.
graph <- split(edges$to, edges$from)
index <- 0
stack <- character()
number <- low <- stats::setNames(rep(NA_real_, length(files)), basename(files))
on_stack <- stats::setNames(rep(FALSE, length(files)), basename(files))
circles <- list()
visit <- function(v) {
  index <<- index + 1
  number[v] <<- low[v] <<- index
  stack <<- c(stack, v)
  on_stack[v] <<- TRUE
  for (w in graph[[v]]) {
    if (is.na(number[w])) {
      visit(w)
      low[v] <<- min(low[v], low[w])
    } else if (on_stack[w]) {
      low[v] <<- min(low[v], number[w])
    }
  }
  if (low[v] == number[v]) {
    at <- match(v, stack)
    component <- stack[at:length(stack)]
    stack <<- stack[seq_len(at - 1)]
    on_stack[component] <<- FALSE
    if (length(component) > 1) circles[[length(circles) + 1]] <<- component
  }
}
for (v in names(number)) if (is.na(number[v])) visit(v)
if (length(circles)) {
  cat(length(circles), "circles of files:\n")
  for (k in circles) cat("  ", paste(k, collapse = ", "), "\n")
  quit(status = 1)
}
cat("no circle of files\n")
