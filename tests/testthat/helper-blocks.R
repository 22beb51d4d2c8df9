# Column blocks of a square semimetric, as the block routines read them: each block is the matrix
# of every learning curve against some of them, with the row of each column's own curve.

# The columns of `order` cut into consecutive blocks of `size`.
column_blocks <- function(order, size) unname(split(order, ceiling(seq_along(order) / size)))

# `routine(block, rows)` on every block of D's columns, in block order; each result is returned
# with the columns it covers.
over_blocks <- function(D, blocks, routine) {
  lapply(blocks, function(cols) list(cols = cols, value = routine(D[, cols, drop = FALSE], cols)))
}

# Summed results (a matrix or vector per block) and joined per-column results (`pick` takes a
# block's value to its per-column rows or elements), placed back at their columns.
sum_blocks <- function(parts, pick) Reduce(`+`, lapply(parts, function(part) pick(part$value)))

join_blocks <- function(parts, pick, n) {
  first <- pick(parts[[1]]$value)
  out <- if (is.matrix(first)) matrix(first[0, ], n, ncol(first)) else rep(first[0], n)
  for (part in parts) {
    if (is.matrix(out)) out[part$cols, ] <- pick(part$value) else out[part$cols] <- pick(part$value)
  }
  out
}

# Square fixtures for the block tests: the adversarial matrices of the regression tests (ties at the
# bandwidths, duplicate curves with zero bandwidths and NaN scores, a diagonal that is not the
# smallest value) and one with NaN and infinite values off the diagonal for the bandwidth
# cross-validation, which reads no value check.
block_square_cases <- function() {
  cases <- adversarial_square_cases()
  nonfinite <- cases$random$D
  nonfinite[3, 7] <- NaN
  nonfinite[12, 2] <- Inf
  c(cases, list(nonfinite = list(D = nonfinite, kmax = 5, cv_only = TRUE)))
}
