# Dense references for the two classification estimators, written from the mathematics in plain R,
# for the tests and the benchmark: the kNN estimator weighs every learning curve of a column; the
# local cross-validation weighs the kmax nearest others of each curve. Shared pieces are in
# helper-dense-kernel.R.

# n x G class indicators; a label outside 1..G (0, negative, NA) belongs to no class.
dense_indicators <- function(classes) {
  G <- suppressWarnings(max(classes, na.rm = TRUE))
  I <- matrix(0, length(classes), G)
  for (g in seq_len(G)) I[, g] <- as.numeric(!is.na(classes) & classes == g)
  I
}

# Per-class weighted sums of every column of W over the learning curves `rows`, divided by the
# column's total weight: one row per column of W, one column per class.
class_shares <- function(W, I, rows) {
  totals <- column_sums(W)
  shares <- vapply(seq_len(ncol(I)), function(g) column_sums(W * I[rows, g]) / totals,
                   numeric(ncol(W)))
  matrix(shares, nrow = ncol(W))
}

dense_classification_knn <- function(D, classes, k) {
  I <- dense_indicators(classes)
  S <- dense_sorted(D)
  W <- dense_kernel(scale_columns(D, position_bandwidths(S, nearest_positions(D, k))))
  P <- class_shares(W, I, seq_len(nrow(D)))
  list(classes.predicted = matrix(column_best(t(P), largest = TRUE)), Prob.predicted = P)
}

dense_classification_knn_lcv <- function(D, classes, kmax) {
  n <- nrow(D)
  I <- dense_indicators(classes)
  near <- dense_neighbours(D, kmax)
  Q <- array(0, c(kmax, n, ncol(I)))
  loss <- matrix(0, kmax, n)
  for (t in seq_len(kmax)) {
    W <- dense_kernel(scale_columns(near$values, position_bandwidths(near$sorted, rep(t, n))))
    Q[t, , ] <- class_shares(W, I, near$rows)
    # The class losses are added over the classes 1..G in order.
    loss[t, ] <- column_sums(t(matrix(Q[t, , ], n) - I)^2)
  }
  best <- column_best(loss, largest = FALSE)
  P <- matrix(0, n, ncol(I))
  for (g in seq_len(ncol(I))) P[, g] <- Q[cbind(best, seq_len(n), g)]
  list(kopt = matrix(best - 1L), classes.estimated = matrix(column_best(t(P), largest = TRUE)),
       Prob.estimated = P)
}

# Same keys, same integer results, same NaN pattern, probabilities equal up to the order of terms.
expect_same_classification <- function(fast, dense, label) {
  expect_identical(names(fast), names(dense), label = label)
  for (key in names(dense)[-length(dense)]) {
    expect_identical(fast[[key]], dense[[key]], label = paste(label, key))
  }
  probabilities <- names(dense)[length(dense)]
  expect_identical(is.nan(fast[[probabilities]]), is.nan(dense[[probabilities]]), label = label)
  expect_equal(fast[[probabilities]], dense[[probabilities]], tolerance = 1e-12, label = label)
}

# Euclidean distances between the rows of `a` (learning curves, rows of the result) and of `b`.
euclidean_semimetric <- function(a, b = a) {
  all <- as.matrix(dist(rbind(a, b)))
  unname(all[seq_len(nrow(a)), nrow(a) + seq_len(nrow(b)), drop = FALSE])
}
