# A data frame for the formula interface: a response `size`, classes `group` and the curves as a
# matrix column `shape`; unless `missing = FALSE`, the response of row 3 and one point of the curve
# of row 8 are missing.
formula_frame <- function(n = 30, missing = TRUE) {
  fixture <- smooth_curves(n = n, p = 40)
  frame <- data.frame(size = fixture$y,
                      group = factor(rep(c("a", "b", "c"), length.out = n)))
  frame$shape <- I(fixture$curves)
  if (missing) {
    frame$size[3] <- NA
    frame$shape[8, 5] <- NA
  }
  frame
}

# Curves as a matrix column `shape`, a response `size` with a planted covariate effect, a covariate
# `temperature` and classes `group`.
lm_frame <- function(n = 30) {
  fixture <- smooth_curves(n = n, p = 30, seed = 5)
  frame <- data.frame(temperature = sin(seq_len(n)),
                      group = factor(rep(c("a", "b"), length.out = n)))
  frame$shape <- I(fixture$curves)
  frame$size <- fixture$y + 2 * frame$temperature
  frame
}

# The first column that the tidiers give for row names that name something: `.rownames` in a
# tibble, as broom gives it, none in a data frame (which keeps them as row names).
tidied_rownames <- function() {
  if (requireNamespace("tibble", quietly = TRUE)) ".rownames" else character()
}

# The curves of a matrix column with their grid points named t01, t02, ..., as the columns of a
# wide data frame.
grid_named <- function(column) {
  curves <- unclass(column)
  colnames(curves) <- sprintf("t%02d", seq_len(ncol(curves)))
  curves
}

# The tests of the caret model and the parsnip engine need `package`; they reach the core only as
# funreg() and funclass() do, so the memory-checked runs skip them rather than load the package's
# many dependencies under the checker. Without TZ, a package that caret loads asks the system for
# the time zone, with a warning: the test runs in UTC.
skip_modelling_package <- function(package, env = parent.frame()) {
  skip_if(nzchar(Sys.getenv("VESK_MEMCHECK")), "R glue around funreg(), not under the checker")
  withr::local_timezone("UTC", .local_envir = env)
  skip_if_not_installed(package)
}
