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

# References for the block pipelines: what a fit's cross-validation gives from the learning sample's
# whole square semimetric in one call of the dense entry point, and the comparison of a fit with it.

# The dense entry point's choice and fitted values for the method of `fit`, from the square
# semimetric of its learning curves.
dense_fit <- function(fit) {
  D <- vesk:::semimetric_against(fit$semimetric, fit$curves, fit$curves)
  duplicated <- sum(rowSums(D == 0 & row(D) != col(D)) > 0)
  method <- if (inherits(fit, "funclass")) "classify" else fit$method
  result <- switch(method,
    knn_local = vesk:::core_knn_local_cv(D, fit$y, fit$max_k),
    knn_global = vesk:::core_knn_global_cv(D, fit$y, fit$max_k),
    kernel_cv = {
      bandwidths <- vesk:::default_bandwidths(D)
      cv <- vesk:::core_kernel_cv(D, fit$y, bandwidths$start, bandwidths$count)
      list(k = NULL, h = cv$best_h, fitted = cv$fitted)
    },
    classify = {
      cv <- vesk:::core_classify_local_cv(D, as.integer(fit$classes), fit$max_k)
      list(k = cv$k, fitted = cv$prob)
    }
  )
  list(k = result$k, h = result$h, fitted = result$fitted, duplicated = duplicated)
}

# Counts and bandwidths identical, fitted values (or probabilities) within 1e-12 of their largest
# magnitude.
expect_same_fit <- function(fit, dense, label) {
  fitted <- if (inherits(fit, "funclass")) unname(fit$prob) else fit$fitted
  expect_identical(fit$k, dense$k, label = label)
  expect_identical(fit$h, dense$h, label = label)
  expect_identical(fit$duplicated, as.integer(dense$duplicated), label = label)
  scale <- max(abs(dense$fitted), 1)
  expect_lte(max(abs(fitted - dense$fitted)) / scale, 1e-12, label = label)
}

# A fit's elements other than its call.
fit_elements <- function(fit) unclass(fit)[names(fit) != "call"]
