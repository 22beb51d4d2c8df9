# Dense references for the two classification estimators, written from the mathematics in plain R:
# every learning curve of a column is weighted, nothing is restricted to the nearest neighbours.

# 1 - u^2 masked by a multiplication, so that a NaN u and an infinite u both give NaN.
dense_kernel <- function(u) {
  w <- 1 - u * u
  w * as.numeric(!is.na(w) & w >= 0)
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

# n x G class indicators; a label outside 1..G (0, negative, NA) belongs to no class.
dense_indicators <- function(classes) {
  G <- suppressWarnings(max(classes, na.rm = TRUE))
  I <- matrix(0, length(classes), G)
  for (g in seq_len(G)) I[, g] <- as.numeric(!is.na(classes) & classes == g)
  I
}

dense_classification_knn <- function(D, classes, k) {
  I <- dense_indicators(classes)
  P <- matrix(0, ncol(D), ncol(I))
  predicted <- integer(ncol(D))
  for (j in seq_len(ncol(D))) {
    s <- sort(D[, j])
    p <- k[which.min(D[, j])]
    K <- dense_kernel(D[, j] / ((s[p + 1] + s[p + 2]) * 0.5))
    P[j, ] <- colSums(K * I) / sum(K)
    predicted[j] <- dense_best(P[j, ], largest = TRUE)
  }
  list(classes.predicted = matrix(predicted), Prob.predicted = P)
}

dense_classification_knn_lcv <- function(D, classes, kmax) {
  n <- nrow(D)
  D <- D[, seq_len(n), drop = FALSE]
  I <- dense_indicators(classes)
  P <- matrix(0, n, ncol(I))
  kopt <- estimated <- integer(n)
  for (i in seq_len(n)) {
    o <- order(D[, i])  # stable: the lower row first among ties
    s <- D[o, i]
    neighbours <- o[seq_len(kmax) + 1]
    Q <- matrix(0, kmax, ncol(I))
    loss <- numeric(kmax)
    for (t in seq_len(kmax)) {
      w <- dense_kernel(s[seq_len(kmax) + 1] / ((s[t + 1] + s[t + 2]) / 2))
      # Double-precision sums in their natural order: the loss runs over the classes 1..G, so
      # that counts whose losses tie in exact arithmetic compare as they do in the core.
      Q[t, ] <- col_sums_in_order(w * I[neighbours, , drop = FALSE]) / sum_in_order(w)
      loss[t] <- sum_in_order((Q[t, ] - I[i, ])^2)
    }
    best <- dense_best(loss, largest = FALSE)
    kopt[i] <- best - 1L
    P[i, ] <- Q[best, ]
    estimated[i] <- dense_best(Q[best, ], largest = TRUE)
  }
  list(kopt = matrix(kopt), classes.estimated = matrix(estimated), Prob.estimated = P)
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
