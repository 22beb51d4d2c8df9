# Pieces shared by the dense references of the kernel estimators (helper-dense-regression.R,
# helper-dense-classification.R), which the tests and the benchmark (bench/) both use. Sums run in
# double precision in their natural order, row by row: R's own colSums() and sum() accumulate in
# extended precision and a BLAS may reorder a product's sums, so candidates whose scores tie in exact
# arithmetic would not compare there as they do in the compiled estimators.

# Sums of the columns of M, each from its first row down.
column_sums <- function(M) {
  total <- numeric(ncol(M))
  for (i in seq_len(nrow(M))) total <- total + M[i, ]
  total
}

# t(A) %*% W, each entry summed like column_sums(); 0 times a NaN or an infinite value stays NaN.
crossprod_in_order <- function(A, W) {
  total <- matrix(0, ncol(A), ncol(W))
  for (i in seq_len(nrow(A))) total <- total + outer(A[i, ], W[i, ])
  total
}

# 1 - u^2 masked by a multiplication, so that a NaN u and an infinite u both give NaN.
dense_kernel <- function(u) {
  w <- 1 - u * u
  w * as.numeric(!is.na(w) & w >= 0)
}

# Leave-one-out weights of a square matrix U of scaled values: the diagonal is cleared before the
# mask, so a NaN there stays out.
dense_loo_kernel <- function(U) {
  w <- 1 - U * U
  diag(w) <- 0
  w * as.numeric(!is.na(w) & w >= 0)
}

# Kernel-weighted mean of y in every column of W.
dense_mean <- function(W, y) column_sums(W * y) / column_sums(W)

# Divides column j of D by h[j].
scale_columns <- function(D, h) D / rep(h, each = nrow(D))

# Ascending sort of every column; the estimators that sort refuse values that are not finite.
dense_sorted <- function(D) {
  if (!all(is.finite(D))) stop("not finite")
  matrix(apply(D, 2, sort), nrow = nrow(D))
}

# Bandwidth of column j at its 0-based neighbour position p[j]: the mean of its sorted values
# p[j] + 1 and p[j] + 2 (1-based).
position_bandwidths <- function(S, p) {
  columns <- seq_len(ncol(S))
  (S[cbind(p + 1, columns)] + S[cbind(p + 2, columns)]) * 0.5
}

# Position of each column: that of its nearest learning curve (the lower row among ties).
nearest_positions <- function(D, k) k[apply(D, 2, which.min)]

# The learning sample's view of itself for the local cross-validations: column i ordered (stably,
# the lower row first among ties) without the first of its order, which is skipped even when it is
# a duplicate curve rather than curve i itself. `rows` and `values` are kmax x n: the kmax nearest
# others and their values; `sorted` is the whole sorted column, for the bandwidths.
dense_neighbours <- function(D, kmax) {
  n <- nrow(D)
  D <- D[, seq_len(n), drop = FALSE]
  orders <- matrix(apply(D, 2, order), nrow = n)
  sorted <- matrix(D[cbind(as.vector(orders), rep(seq_len(n), each = n))], nrow = n)
  if (!all(is.finite(sorted))) stop("not finite")
  near <- seq_len(kmax) + 1
  list(rows = orders[near, , drop = FALSE], values = sorted[near, , drop = FALSE], sorted = sorted)
}

# Best-candidate choice: strict comparison from the first index, NaN never chosen, 1 if all NaN.
dense_best <- function(values, largest) {
  best <- 1L
  running <- if (largest) -Inf else Inf
  for (t in seq_along(values)) {
    v <- values[t]
    if (!is.na(v) && (if (largest) v > running else v < running)) {
      running <- v
      best <- t
    }
  }
  best
}

# dense_best() of every column of M.
column_best <- function(M, largest) {
  vapply(seq_len(ncol(M)), function(j) dense_best(M[, j], largest), integer(1))
}

sum_in_order <- function(x) column_sums(matrix(x))
