# The package's code as an earlier revision had it, for timing against the
# current code in the same run: the R files that differ between that
# revision and the working tree (changed or since removed; files added
# since hold only new functions) are read from git into an environment whose
# parent is the installed namespace, beside copies of the namespace's own
# functions enclosed by that environment, so that every function called
# from it (wd_data() included) reaches the earlier versions of the changed
# ones and everything else as installed. The revision is the
# environment variable QUORVEL_PREVIOUS, or `default`. Returns NULL (and
# says why) where git or the revision cannot be read.
previous_code <- function(default) {
  revision <- Sys.getenv("QUORVEL_PREVIOUS", default)
  files <- tryCatch(
    suppressWarnings(system2(
      "git", c(
        "diff", "--name-only", "--no-renames", "--diff-filter=MD", revision,
        "--", "R/"
      ),
      stdout = TRUE, stderr = FALSE
    )),
    error = function(e) NULL
  )
  if (is.null(files) || !is.null(attr(files, "status"))) {
    cat("(no previous code: git cannot read revision", revision, ")\n")
    return(NULL)
  }
  namespace <- asNamespace("QUORVEL")
  env <- new.env(parent = namespace)
  for (name in ls(namespace, all.names = TRUE)) {
    f <- get(name, namespace)
    if (is.function(f) && identical(environment(f), namespace)) {
      environment(f) <- env
      assign(name, f, envir = env)
    }
  }
  for (f in files) {
    text <- system2("git", c("show", paste0(revision, ":", f)),
      stdout = TRUE, stderr = FALSE
    )
    eval(parse(text = text, keep.source = FALSE), env)
  }
  cat(sprintf(
    "previous code: revision %s (%d changed file%s: %s)\n", revision,
    length(files), if (length(files) == 1) "" else "s",
    paste(basename(files), collapse = ", ")
  ))
  env
}
