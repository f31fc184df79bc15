# Walks a table of list(call, message) cases: each quoted call, evaluated in
# the caller's environment, must fail with a message containing the text.
expect_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    expect_error(
      eval(case[[1]], env), case[[2]],
      fixed = TRUE, label = deparse(case[[1]])
    )
  }
}
