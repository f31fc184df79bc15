# Walks a table of error cases: each case names its columns `call` (a quoted
# call, evaluated in the caller's environment) and `message` (text the error
# message must contain). Cases written as unnamed pairs are read in that
# order. Every error must be the package's own, of class "quorvel_error".
expect_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    call <- if (is.null(names(case))) case[[1]] else case[["call"]]
    message <- if (is.null(names(case))) case[[2]] else case[["message"]]
    expect_error(
      eval(call, env), message,
      fixed = TRUE, class = "quorvel_error", label = deparse(call)
    )
  }
}
