# Dense evaluations of the regression estimators in plain R, written from their definitions over
# whole matrices (every learning curve weighed in every column, every candidate from scratch). The
# compiled estimators visit only the learning curves that can carry weight; these are the reference
# they must agree with, NaN patterns included, and the benchmark's plain-R reference. The shared
# pieces (kernel, sums in order, sorting, bandwidths) are in helper-dense-kernel.R.

dense_prediction <- function(D, y, h) {
  # A bandwidth below the largest second-smallest value of a column is raised to it.
  second <- max(dense_sorted(D)[2, ])
  bandwidth <- if (second > h) second else h
  matrix(dense_mean(dense_kernel(D / bandwidth), y))
}

dense_cv <- function(D, y, hstart) {
  n <- nrow(D)
  D <- D[, seq_len(n), drop = FALSE]
  m <- length(hstart)
  hseq <- sse <- numeric(m)
  h <- hstart[1]
  for (t in seq_len(m)) {
    h <- 1.1 * h
    repeat {
      W <- dense_loo_kernel(D / h)
      sums <- column_sums(W)
      if (!any(sums == 0, na.rm = TRUE)) break
      h <- 1.1 * h
    }
    sse[t] <- sum_in_order((column_sums(W * y) / sums - y)^2)
    hseq[t] <- h
  }
  hopt <- hseq[dense_best(sse, largest = FALSE)]
  list(hseq = matrix(hseq), mse = matrix(sse / n), hopt = hopt,
       yhat = matrix(dense_mean(dense_loo_kernel(D / hopt), y)))
}

dense_knn <- function(D, y, k, local) {
  S <- dense_sorted(D)
  positions <- if (local) nearest_positions(D, k) else rep(k, ncol(D))
  matrix(dense_mean(dense_kernel(scale_columns(D, position_bandwidths(S, positions))), y))
}

dense_gcv <- function(D, y, kmax) {
  n <- nrow(D)
  D <- D[, seq_len(n), drop = FALSE]
  S <- dense_sorted(D)
  at_position <- function(p) scale_columns(D, position_bandwidths(S, rep(p, n)))
  crit <- numeric(kmax)
  for (k in seq_len(kmax)) {
    crit[k] <- sum_in_order((dense_mean(dense_loo_kernel(at_position(k)), y) - y)^2)
  }
  b <- dense_best(crit, largest = FALSE) - 1L
  list(kopt = b, mse = matrix(crit), yhat = matrix(dense_mean(dense_kernel(at_position(b + 1)), y)))
}

dense_lcv <- function(D, y, kmax) {
  n <- nrow(D)
  near <- dense_neighbours(D, kmax)
  responses <- matrix(y[near$rows], kmax)
  estimates <- matrix(0, kmax, n)
  for (k in seq_len(kmax)) {
    W <- dense_kernel(scale_columns(near$values, position_bandwidths(near$sorted, rep(k, n))))
    estimates[k, ] <- column_sums(W * responses) / column_sums(W)
  }
  best <- column_best(abs(rep(y, each = kmax) - estimates), largest = FALSE)
  yhat <- estimates[cbind(best, seq_len(n))]
  list(kopt = matrix(best - 1L), yhat = matrix(yhat), mse = sum_in_order((yhat - y)^2))
}

dense_boot <- function(D, y, target, yboot, kmax) {
  S <- dense_sorted(D)
  m <- ncol(D)
  B <- ncol(yboot)
  target <- rep(target[seq_len(m)], each = B)
  E <- pred <- mu <- sigma <- matrix(0, m, kmax)
  for (t in seq_len(kmax)) {
    # Candidate t reads neighbour position t: sorted rows t + 1 and t + 2 (1-based).
    W <- dense_kernel(scale_columns(D, position_bandwidths(S, rep(t, m))))
    sums <- column_sums(W)
    P <- crossprod_in_order(yboot, W) / rep(sums, each = B)
    E[, t] <- column_sums((P - target)^2)
    pred[, t] <- column_sums(W * y) / sums
    mu[, t] <- colMeans(P)
    sigma[, t] <- if (B == 1) 0 else sqrt(colSums((P - rep(mu[, t], each = B))^2) / (B - 1))
  }
  chosen <- cbind(seq_len(m), column_best(t(E), largest = FALSE))
  list(pred = matrix(pred[chosen]), mu = matrix(mu[chosen]), sigma = matrix(sigma[chosen]),
       Mse = E / B)
}

# The bandwidth cross-validation against its dense evaluation. Candidates whose scores are equal
# in exact arithmetic (a column weighing curves at one distance predicts the same mean at every
# bandwidth) differ only by rounding, which then decides the choice: the chosen candidate must
# score the dense minimum to 1e-12, and the predictions be the dense ones at that candidate.
expect_cv_agrees <- function(fast, D, y, hstart, label = "") {
  dense <- dense_cv(D, y, hstart)
  expect_agrees(fast$hseq, dense$hseq, paste(label, "hseq"))
  expect_agrees(fast$mse, dense$mse, paste(label, "mse"))
  best <- match(fast$hopt, fast$hseq)
  lowest <- suppressWarnings(min(dense$mse, na.rm = TRUE))
  if (all(is.na(dense$mse))) {
    expect_identical(best, 1L, label = paste(label, "hopt with every score NaN"))
  } else {
    expect_true(abs(dense$mse[best] - lowest) <= 1e-12 * abs(lowest),
                label = paste(label, "hopt scores the dense minimum"))
  }
  at_choice <- matrix(dense_mean(dense_loo_kernel(D[, seq_len(nrow(D)), drop = FALSE] / fast$hopt),
                                 y))
  expect_agrees(fast$yhat, at_choice, paste(label, "yhat"))
}

# Same NaN pattern, same infinities, and elementwise agreement to 1e-12 relative.
expect_agrees <- function(fast, dense, label = "") {
  expect_identical(is.na(fast), is.na(dense), label = paste(label, "NaN pattern"))
  ok <- !is.na(fast) & !is.na(dense)
  f <- fast[ok]
  d <- dense[ok]
  close <- f == d | abs(f - d) <= 1e-12 * pmax(abs(f), abs(d))
  expect_true(all(close), label = paste(label, "agrees to 1e-12"))
  expect_identical(dim(fast), dim(dense), label = paste(label, "dim"))
}

# Semimetric matrices chosen to hit every case in which visiting only the nearest learning curves
# could differ from the whole column. Each entry: a square n x n matrix of curves against themselves
# and a kmax for it.
adversarial_square_cases <- function() {
  set.seed(20240518)
  distances <- function(x) abs(outer(x, x, "-"))
  xmax <- .Machine$double.xmax
  list(
    # Equal values at every position around each bandwidth.
    ties = list(D = distances(c(0, 1, 1, 2, 3, 3, 3, 5, 6, 6, 8, 9)), kmax = 6),
    # Duplicate curves: several zeros off the diagonal, so some bandwidths are 0.
    duplicates = list(D = distances(c(0, 0, 0, 0, 1, 2, 2, 2, 5, 7)), kmax = 5),
    # Close curves at 1e-300 and far ones at 1: scaled far values overflow when squared.
    tiny_bandwidths = list(D = distances(c(0, 1e-300, 2e-300, 3e-300, 1, 2, 4)), kmax = 3),
    # Values near the largest double: s[p] + s[p + 1] overflows to an infinite bandwidth.
    near_largest = list(D = distances(c(0, 0.1, 0.6, 1) * xmax), kmax = 2),
    kmax_n_minus_2 = list(D = distances(runif(9)), kmax = 7),
    # Not a semimetric: negative values can fall inside a bandwidth from anywhere in the order.
    negative = list(D = matrix(rnorm(64), 8), kmax = 4),
    # A diagonal that is not the smallest value of its column.
    nonzero_diagonal = list(D = distances(c(0, 1, 3, 4, 8, 9)) + diag(c(5, 0.5, 7, 0, 2, 10)),
                            kmax = 3),
    random = list(D = as.matrix(dist(matrix(rnorm(30 * 4), 30))), kmax = 10)
  )
}
