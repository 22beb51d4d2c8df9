# Column blocks of a square semimetric, as the block routines read them: each block is the matrix
# of every learning curve against some of them, with the row of each column's own curve.
# Also a counter of the calls of an internal function, for the tests of what a call reads.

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

# The block pipelines: a fit made with several block sizes must agree with the same fit in one
# block, and that one with the plain-R references of the leave-one-out rules (helper-estimators.R).

# Counts, bandwidths, choices and widened curves identical; values within 1e-12 of their largest
# magnitude.
expect_same_fit <- function(fit, whole, label) {
  exact <- c("k", "h", "duplicated", "widened", "max_k")
  close <- c("fitted", "loo_residuals", "loo_mse", "prob", "brier", "error")
  for (name in intersect(exact, names(whole))) {
    expect_identical(fit[[name]], whole[[name]], label = paste(label, name))
  }
  expect_identical(fit$cv$best, whole$cv$best, label = label)
  for (name in c(intersect(close, names(whole)), "criterion")) {
    expected <- if (name == "criterion") whole$cv$criterion else whole[[name]]
    actual <- if (name == "criterion") fit$cv$criterion else fit[[name]]
    if (is.null(expected)) next
    if (is.factor(expected)) {
      expect_identical(actual, expected, label = paste(label, name))
      next
    }
    scale <- max(abs(expected), 1e-300)
    expect_lte(max(abs(actual - expected)) / scale, 1e-12, label = paste(label, name))
  }
}

# The leave-one-out criterion of every candidate of a regression fit by the plain-R rule: the mean
# squared error of each curve predicted from the others at that bandwidth or count.
reference_criterion <- function(fit) {
  D <- vesk:::semimetric_against(fit$semimetric, fit$curves, fit$curves)
  y <- unname(fit$y)
  vapply(seq_along(fit$cv$criterion), function(t) {
    choice <- if (is.null(fit$cv$h)) list(k = fit$cv$k[t]) else list(h = fit$cv$h[t])
    mean((reference_loo(D, y, function(j) choice) - y)^2)
  }, numeric(1))
}

# A fit's elements other than its call.
fit_elements <- function(fit) unclass(fit)[names(fit) != "call"]

# The bandwidth choice from the results of KernelPredictionCVBlock on blocks covering the columns
# 1..n in order.
kernel_cv_choice <- function(parts, y, hstart) {
  pick <- function(name) lapply(parts, `[[`, name)
  call_vesk("KernelPredictionCVChoice", do.call(rbind, pick("layout")), do.call(rbind, pick("tail")),
            unlist(pick("values")), y, max(unlist(pick("largest"))), hstart)
}

# Traces the internal function `name` of vesk until the calling test ends, and returns a function
# that gives the number of its calls so far.
count_calls <- function(name, env = parent.frame()) {
  calls <- 0
  count <- function() calls <<- calls + 1
  suppressMessages(trace(name, bquote(.(count)()), print = FALSE, where = asNamespace("vesk")))
  withr::defer(suppressMessages(untrace(name, where = asNamespace("vesk"))), envir = env)
  function() calls
}
