# Dense evaluations of the regression estimators in plain R, written from their definitions over
# whole matrices (every learning curve weighed in every column, every candidate from scratch). The
# compiled estimators visit only the learning curves that can carry weight; these are the reference
# they must agree with, NaN patterns included. Sums run in double precision in their natural order
# (R's own sum() accumulates in extended precision), so that candidates whose scores tie in exact
# arithmetic compare here as they do in double precision.

sum_in_order <- function(x) Reduce(`+`, x, 0)
col_sums_in_order <- function(M) vapply(seq_len(ncol(M)), function(j) sum_in_order(M[, j]), 0)

# dense_kernel() and dense_best() (the best-candidate choice) are shared with the classification
# references in helper-dense-classification.R.

dense_mean <- function(W, y) col_sums_in_order(W * y) / col_sums_in_order(W)

# Ascending sort of every column; the estimators that sort refuse values that are not finite.
dense_sorted <- function(D) {
  if (!all(is.finite(D))) stop("not finite")
  matrix(apply(D, 2, sort), nrow = nrow(D))
}

dense_cv <- function(D, y, hstart) {
  n <- nrow(D)
  D <- D[, seq_len(n), drop = FALSE]
  loo_weights <- function(h) {
    U <- D / h
    W <- 1 - U * U
    diag(W) <- 0
    W * (!is.na(W) & W >= 0)
  }
  m <- length(hstart)
  hseq <- sse <- numeric(m)
  h <- hstart[1]
  for (t in seq_len(m)) {
    h <- 1.1 * h
    while (any(colSums(loo_weights(h)) == 0, na.rm = TRUE)) h <- 1.1 * h
    sse[t] <- sum_in_order((dense_mean(loo_weights(h), y) - y)^2)
    hseq[t] <- h
  }
  hopt <- hseq[dense_best(sse, largest = FALSE)]
  list(hseq = matrix(hseq), mse = matrix(sse / n), hopt = hopt,
       yhat = matrix(dense_mean(loo_weights(hopt), y)))
}

dense_knn <- function(D, y, k, local) {
  S <- dense_sorted(D)
  positions <- if (local) k[apply(D, 2, which.min)] else rep(k, ncol(D))
  h <- (S[cbind(positions + 1, seq_len(ncol(D)))] + S[cbind(positions + 2, seq_len(ncol(D)))]) * 0.5
  matrix(dense_mean(dense_kernel(sweep(D, 2, h, "/")), y))
}

dense_gcv <- function(D, y, kmax) {
  n <- nrow(D)
  D <- D[, seq_len(n), drop = FALSE]
  S <- dense_sorted(D)
  # Position p of every column reads sorted rows p + 1 and p + 2 (1-based).
  at_position <- function(p) sweep(D, 2, (S[p + 1, ] + S[p + 2, ]) * 0.5, "/")
  crit <- numeric(kmax)
  for (k in seq_len(kmax)) {
    W <- 1 - at_position(k)^2
    diag(W) <- 0
    W <- W * (!is.na(W) & W >= 0)
    crit[k] <- sum_in_order((dense_mean(W, y) - y)^2)
  }
  b <- dense_best(crit, largest = FALSE) - 1
  list(kopt = as.integer(b), mse = matrix(crit),
       yhat = matrix(dense_mean(dense_kernel(at_position(b + 1)), y)))
}

dense_lcv <- function(D, y, kmax) {
  n <- nrow(D)
  kopt <- integer(n)
  yhat <- numeric(n)
  for (i in seq_len(n)) {
    ord <- order(D[, i])
    s <- D[ord, i]
    if (!all(is.finite(s))) stop("not finite")
    near <- ord[seq_len(kmax) + 1]
    d <- s[seq_len(kmax) + 1]
    estimates <- vapply(seq_len(kmax), function(k) {
      w <- dense_kernel(d / ((s[k + 1] + s[k + 2]) * 0.5))
      sum_in_order(w * y[near]) / sum_in_order(w)
    }, numeric(1))
    b <- dense_best(abs(y[i] - estimates), largest = FALSE)
    kopt[i] <- as.integer(b) - 1L
    yhat[i] <- estimates[b]
  }
  list(kopt = matrix(kopt), yhat = matrix(yhat), mse = sum_in_order((yhat - y)^2))
}

dense_boot <- function(D, y, target, yboot, kmax) {
  S <- dense_sorted(D)
  p <- ncol(D)
  B <- ncol(yboot)
  E <- matrix(0, p, kmax)
  pred <- mu <- sigma <- numeric(p)
  for (j in seq_len(p)) {
    # Candidate t reads neighbour position t + 1: sorted rows t + 1 and t + 2 (1-based, t from 1).
    bandwidths <- (S[seq_len(kmax) + 1, j] + S[seq_len(kmax) + 2, j]) * 0.5
    weights <- matrix(dense_kernel(outer(D[, j], bandwidths, "/")), nrow = nrow(D))
    P <- sweep(crossprod_dense(yboot, weights), 2, col_sums_in_order(weights), "/")
    E[j, ] <- col_sums_in_order((P - target[j])^2)
    best <- dense_best(E[j, ], largest = FALSE)
    pred[j] <- sum_in_order(weights[, best] * y) / sum_in_order(weights[, best])
    mu[j] <- mean(P[, best])
    sigma[j] <- if (B == 1) 0 else sd(P[, best])
  }
  list(pred = matrix(pred), mu = matrix(mu), sigma = matrix(sigma), Mse = E / B)
}

# t(A) %*% W by explicit sums, so that 0 times a NaN or infinite response stays NaN whatever the
# matrix product of R does with zeros.
crossprod_dense <- function(A, W) {
  out <- matrix(0, ncol(A), ncol(W))
  for (t in seq_len(ncol(W))) out[, t] <- col_sums_in_order(A * W[, t])
  out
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
