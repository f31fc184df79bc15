# Random hostile R values for the boundary between R and the native
# routines, and the harness that hands them to every registered routine.
# test-native-hostile.R runs it briefly on every test run; tools/hostile.R
# runs it for as long as asked.

# What each registered routine takes: a numeric vector, a set (a list of
# numeric vectors) or a data set (a list of sets).
hostile_signatures <- list(
  "_QUORVEL_wd_sq_c" = c("numeric", "numeric", "numeric", "numeric"),
  "_QUORVEL_wd_dot_c" = c("numeric", "numeric", "numeric", "numeric"),
  "_QUORVEL_wd_distmat_c" = c("data", "data", "numeric"),
  "_QUORVEL_wd_dist_to_protos_c" = c("data", "data", "data", "data", "numeric"),
  "_QUORVEL_wd_gram_c" = c("set", "set", "set", "set"),
  "_QUORVEL_wd_barycenter_c" = c("set", "set", "numeric"),
  "_QUORVEL_wd_quantile_c" = c("numeric", "numeric", "numeric")
)

# as.list methods for the hostile S3 classes: they fail, warn, return what is
# not a list, return a long list, recurse without end, call back into the
# routines, collect garbage or interrupt. The routines evaluate as.list in
# the global environment, so the methods are put there for the run.
hostile_methods <- list(
  as.list.quorvel_hostile_error = function(x, ...) {
    stop("hostile: as.list failed")
  },
  as.list.quorvel_hostile_warning = function(x, ...) {
    warning("hostile: as.list warned")
    list(c(0, 1), 1)
  },
  as.list.quorvel_hostile_double = function(x, ...) c(0, 1),
  as.list.quorvel_hostile_null = function(x, ...) NULL,
  as.list.quorvel_hostile_string = function(x, ...) "a",
  as.list.quorvel_hostile_pairlist = function(x, ...) pairlist(1, 2),
  # Thousands of views are made before the last element is refused.
  as.list.quorvel_hostile_long = function(x, ...) {
    c(rep(list(c(0, 1)), 5000), list("a"))
  },
  as.list.quorvel_hostile_recurse = function(x, ...) as.list(x),
  as.list.quorvel_hostile_reentrant = function(x, ...) {
    payload <- unclass(x)
    .Call("_QUORVEL_wd_gram_c", payload, payload, list(1), list(1),
      PACKAGE = "QUORVEL"
    )
    list(payload)
  },
  # A minor collection while the conversion runs frees anything left
  # unprotected in the youngest generation.
  as.list.quorvel_hostile_gc = function(x, ...) {
    gc(full = FALSE)
    list(unclass(x), c(1, 2))
  },
  as.list.quorvel_hostile_interrupt = function(x, ...) {
    rlang::interrupt()
    list(1)
  }
)

# How often each hostile class is drawn, relative to the others: the slow
# ones (thousands of views and warnings, a collection, deep recursion) less
# often.
hostile_class_weights <- c(
  error = 1, warning = 1, double = 1, null = 1, string = 1, pairlist = 1,
  long = .2, recurse = .4, reentrant = 1, gc = .3, interrupt = 1
)

hostile_classes <- function() {
  weights <- hostile_class_weights
  if (!requireNamespace("rlang", quietly = TRUE)) {
    weights <- weights[names(weights) != "interrupt"]
  }
  weights
}

hostile_class <- function() {
  weights <- hostile_classes()
  paste0("quorvel_hostile_", pick(names(weights), weights))
}

# Runs code with the hostile methods in the global environment.
with_hostile_methods <- function(code) {
  stale <- intersect(names(hostile_methods), ls(globalenv()))
  if (length(stale) > 0) stop("hostile methods already defined")
  list2env(hostile_methods, envir = globalenv())
  on.exit(rm(list = names(hostile_methods), envir = globalenv()))
  force(code)
}

pick <- function(choices, weights = NULL) {
  choices[[sample.int(length(choices), 1, prob = weights)]]
}

# A numeric vector of one of the kinds the routines accept: double (short,
# longer than R's small-vector pages, with NA/NaN/Inf), logical, integer,
# raw, complex (with and without an imaginary part, which warns), ALTREP
# compact sequences and wrappers, classed doubles. Where a list is expected,
# as.list makes each element a distribution of its own, so values drawn for
# any position stay shorter (max_length): a thousand one-point distributions
# with a weight missing would warn a million times.
hostile_number <- function(max_length = 1000L) {
  lengths <- c(0L, 1L, 2L, 3L, 8L, 17L, 100L, 1000L)
  n <- pick(as.list(lengths[lengths <= max_length]))
  switch(pick(c(
    "distribution", "distribution", "cdf", "long", "special", "integer",
    "logical", "raw", "complex", "imaginary", "compact_int", "seq_len",
    "compact_double", "wrapper", "matrix", "factor", "date", "empty"
  )),
  distribution = sort(stats::rnorm(max(n, 1L))),
  cdf = cumsum(rep(1 / max(n, 1L), max(n, 1L))),
  long = stats::runif(max(n, 17L)),
  special = sample(c(NA, NaN, Inf, -Inf, 0, -0, 1, .Machine$double.xmax),
    max(n, 1L),
    replace = TRUE
  ),
  integer = sample.int(10L, max(n, 1L), replace = TRUE),
  logical = sample(c(TRUE, FALSE, NA), max(n, 1L), replace = TRUE),
  raw = as.raw(sample.int(255L, max(n, 1L), replace = TRUE)),
  complex = complex(real = seq_len(max(n, 1L))),
  imaginary = complex(real = 1, imaginary = 2),
  compact_int = 1:(max(n, 1L)),
  seq_len = seq_len(n),
  compact_double = as.double(seq_len(max(n, 1L))),
  wrapper = sort(stats::runif(max(n, 2L))),
  matrix = matrix(stats::runif(4), 2),
  factor = factor(c("a", "b", "a")),
  date = Sys.Date() + 0:2,
  empty = numeric()
  )
}

# Any R value: what the routines refuse (NULL, strings, closures, symbols,
# calls, environments, S4 objects, external pointers), what they convert with
# as.list (pairlists, expression vectors, data frames, environments), nested
# and classed lists, and objects of the hostile classes.
hostile_value <- function(depth = 2L) {
  kinds <- c(
    "number", "number", "number", "null", "string", "list", "list",
    "classed_list", "data_frame", "s4_list", "s4_object", "environment",
    "pairlist", "expression", "closure", "builtin", "symbol", "call",
    "pointer", "hostile", "hostile", "hostile"
  )
  if (depth <= 0L) kinds <- setdiff(kinds, c("list", "classed_list", "hostile"))
  switch(pick(kinds),
    number = hostile_number(100L),
    null = NULL,
    string = c("a", NA),
    list = hostile_list(depth - 1L),
    classed_list = structure(hostile_list(depth - 1L), class = "quorvel_mock"),
    data_frame = data.frame(a = c(0, 1), b = c(.5, 1)),
    s4_list = methods::new("namedList", list(a = c(0, 1), b = 1)),
    s4_object = methods::getClass("numeric"),
    environment = pick(list(
      list2env(list(a = c(0, 1), b = "b")), emptyenv(), local({
        e <- new.env()
        e$self <- e
        e
      })
    )),
    pairlist = as.pairlist(list(c(0, 1), 1)),
    expression = pick(list(expression(1, 2), expression(a + b))),
    closure = function(x) x,
    builtin = sum,
    symbol = quote(a),
    call = quote(a + b),
    pointer = getNativeSymbolInfo("_QUORVEL_wd_sq_c", "QUORVEL")$address,
    hostile = hostile_object(depth - 1L)
  )
}

hostile_list <- function(depth) {
  lapply(seq_len(pick(list(0L, 1L, 2L, 3L, 17L))), function(i) {
    hostile_value(depth)
  })
}

hostile_object <- function(depth) {
  payload <- if (depth > 0L) hostile_value(depth) else hostile_number(100L)
  if (is.environment(payload) || is.function(payload) || is.symbol(payload) ||
    is.null(payload) || isS4(payload) || typeof(payload) == "externalptr") {
    payload <- list(payload)
  }
  class(payload) <- hostile_class()
  payload
}

# An argument of the shape a routine expects, most of the time, with hostile
# values in its leaves; otherwise any hostile value.
hostile_argument <- function(kind, depth = 2L) {
  if (stats::runif(1) < .1) {
    return(hostile_value(depth))
  }
  switch(kind,
    numeric = if (stats::runif(1) < .9) hostile_number() else hostile_value(0L),
    set = hostile_container(function() hostile_argument("numeric", depth)),
    data = hostile_container(function() hostile_argument("set", depth - 1L))
  )
}

# A list of elements, sometimes dressed as a pairlist or as a hostile object
# (a classed pairlist, so that as.list dispatches on it).
hostile_container <- function(element) {
  n <- pick(list(0L, 1L, 2L, 3L, 5L, 17L), c(1, 4, 4, 3, 2, 1))
  elements <- lapply(seq_len(n), function(i) element())
  switch(pick(c("list", "list", "list", "pairlist", "classed")),
    list = elements,
    pairlist = if (n > 0) as.pairlist(elements) else NULL,
    classed = structure(
      if (n > 0) as.pairlist(elements) else 0,
      class = hostile_class()
    )
  )
}

# Calls a routine by its registered name.
call_registered <- function(name, args) {
  switch(length(args),
    stop("no routine takes one argument"),
    stop("no routine takes two arguments"),
    .Call(name, args[[1]], args[[2]], args[[3]], PACKAGE = "QUORVEL"),
    .Call(name, args[[1]], args[[2]], args[[3]], args[[4]],
      PACKAGE = "QUORVEL"
    ),
    .Call(name, args[[1]], args[[2]], args[[3]], args[[4]], args[[5]],
      PACKAGE = "QUORVEL"
    )
  )
}

# Whether a returned value has the shape the routine's result must have.
well_shaped <- function(name, value) {
  switch(name,
    "_QUORVEL_wd_sq_c" = ,
    "_QUORVEL_wd_dot_c" = is.double(value) && length(value) == 1 &&
      is.null(attributes(value)),
    "_QUORVEL_wd_quantile_c" = is.double(value) && is.null(attributes(value)),
    "_QUORVEL_wd_barycenter_c" = is.list(value) &&
      identical(names(value), c("x", "cdf")) &&
      is.double(value$x) && is.double(value$cdf) &&
      length(value$x) == length(value$cdf),
    is.double(value) && is.matrix(value) &&
      identical(names(attributes(value)), "dim")
  )
}

# Every condition a hostile call may end in or raise, by what it says. A
# failure of any other kind (a VECTOR_ELT error from R, an unknown C++
# exception, a bad_alloc) counts as unexpected.
hostile_expected <- c(
  refused = paste0(
    "^Not compatible with requested type: ",
    "\\[type=[^;]+; target=(double|list)\\]\\.$"
  ),
  method = "hostile: as.list",
  imaginary = "imaginary parts discarded in coercion",
  out_of_bounds = paste0(
    "^(\\(converted from warning\\) )?",
    "subscript out of bounds \\(index [0-9]+ >= vector size [0-9]+\\)$"
  ),
  recursion = "C stack usage|evaluation nested too deeply|infinite recursion",
  as_list = paste0(
    "no method for coercing this S4 class to a vector|",
    "cannot coerce type '[a-z]+' to vector of type 'list'"
  )
)

classify_condition <- function(condition) {
  if (inherits(condition, "interrupt")) {
    return("interrupt")
  }
  message <- conditionMessage(condition)
  for (kind in names(hostile_expected)) {
    if (grepl(hostile_expected[[kind]], message)) {
      return(kind)
    }
  }
  "unexpected"
}

# The three ways a warning can arrive: deferred (warn = 0, here muffled and
# recorded so that the run stays quiet), turned into an error (warn = 2), or
# caught by an exiting handler (tryCatch(warning = )). Under warn = 2 no
# warning handler may be active, or it would see the warning first.
hostile_routes <- c("warn_0", "warn_2", "catch_warning")

run_route <- function(route, code) {
  warned <- "none"
  note <- function(condition) {
    list(outcome = classify_condition(condition), condition = condition)
  }
  record <- function(w) {
    kind <- classify_condition(w)
    if (kind == "unexpected") warned <<- conditionMessage(w)
    if (warned == "none") warned <<- kind
    invokeRestart("muffleWarning")
  }
  old <- options(warn = if (route == "warn_2") 2 else 0)
  on.exit(options(old))
  outcome <- switch(route,
    warn_0 = tryCatch(
      withCallingHandlers(list(outcome = "value", value = code),
        warning = record
      ),
      error = note, interrupt = note
    ),
    warn_2 = tryCatch(list(outcome = "value", value = code),
      error = note, interrupt = note
    ),
    catch_warning = tryCatch(list(outcome = "value", value = code),
      warning = note, error = note, interrupt = note
    )
  )
  outcome$warned <- warned
  outcome
}

# One hostile call: a random routine, random arguments, a random route.
# Returns the routine, the route and what happened; a condition or a result
# that is not allowed is returned in `problem`.
hostile_call <- function() {
  name <- pick(names(hostile_signatures))
  args <- lapply(hostile_signatures[[name]], hostile_argument)
  route <- pick(hostile_routes)
  result <- run_route(route, call_registered(name, args))
  problem <- NULL
  if (result$outcome == "value" && !well_shaped(name, result$value)) {
    problem <- "a result of the wrong shape"
  }
  if (result$outcome == "unexpected") {
    problem <- conditionMessage(result$condition)
  } else if (!result$warned %in% c("none", names(hostile_expected))) {
    problem <- paste("warning:", result$warned)
  }
  list(routine = name, route = route, outcome = result$outcome,
    problem = problem
  )
}

# R's memory in use after a full collection: cons cells and vector heap
# (in 8-byte units).
memory_in_use <- function() {
  gc()
  used <- gc()[, "used"]
  c(cells = used[["Ncells"]], vector_heap = used[["Vcells"]])
}

# Runs `calls` hostile calls after `warm_up` others, tallying routines,
# routes and outcomes and measuring the growth of R's memory across the
# measured calls. The tallies are preallocated so that they do not count as
# growth.
run_hostile <- function(calls, warm_up = calls %/% 4) {
  with_hostile_methods({
    for (i in seq_len(warm_up)) hostile_call()
    routines <- integer(calls)
    routes <- integer(calls)
    outcomes <- integer(calls)
    problems <- list()
    outcome_kinds <- c("value", names(hostile_expected), "interrupt",
      "unexpected")
    before <- memory_in_use()
    for (i in seq_len(calls)) {
      call <- hostile_call()
      routines[i] <- match(call$routine, names(hostile_signatures))
      routes[i] <- match(call$route, hostile_routes)
      outcomes[i] <- match(call$outcome, outcome_kinds)
      if (!is.null(call$problem) && length(problems) < 20) {
        problems[[length(problems) + 1]] <- call
      }
    }
    after <- memory_in_use()
    list(
      calls = calls,
      routines = table(factor(names(hostile_signatures)[routines],
        names(hostile_signatures)
      )),
      routes = table(factor(hostile_routes[routes], hostile_routes)),
      outcomes = table(factor(outcome_kinds[outcomes], outcome_kinds)),
      problems = problems,
      growth = after - before
    )
  })
}
