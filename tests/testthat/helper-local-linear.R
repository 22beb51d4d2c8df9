# Plain-R reference of the local-linear estimator: one column at a time, the nearest-neighbour
# bandwidth from the sorted values (lower rows first among equal values), the kernel weights, and
# a ridge-stabilised weighted least squares solved by solve(), its intercept the prediction.

# The prediction at a curve with semimetric values `d` to the learning curves (its own row `own`
# left out when given) and coordinates `target`, from the learning coordinates `z` (n x q), at
# count k, the ridge `penalties` (one per component) scaled by the sum of the weights. A count
# that weighs no curve widens to the first larger count that does, and to the global fit when none
# does. Returns the fit and whether the count was widened.
reference_local_linear <- function(d, z, y, target, k, penalties, own = NULL) {
  rows <- seq_along(d)
  if (!is.null(own)) rows <- rows[-own]
  z <- as.matrix(z)[rows, , drop = FALSE]
  y <- y[rows]
  d <- d[rows]
  sorted <- sort(d)
  widened <- FALSE
  weights <- NULL
  if (k < length(rows)) {
    for (count in k:(length(rows) - 1)) {
      h <- (sorted[count] + sorted[count + 1]) / 2
      if (h > 0 && sorted[1] < h) {
        weights <- ifelse(d < h, 1 - (d / h)^2, 0)
        break
      }
      widened <- TRUE
    }
  }
  design <- cbind(1, sweep(z, 2, target))
  if (is.null(weights)) {
    weights <- rep(1, length(rows))
  }
  normal <- crossprod(design, weights * design)
  penalty <- diag(c(0, sum(weights) * penalties), ncol(design))
  beta <- solve(normal + penalty, crossprod(design, weights * y))
  list(fit = beta[1], widened = widened)
}

# Every learning curve's honest leave-one-out fit from the square semimetric.
reference_loo_local_linear <- function(square, z, y, k, penalties) {
  vapply(seq_along(y), function(i) {
    reference_local_linear(square[, i], z, y, z[i, ], k, penalties, own = i)$fit
  }, numeric(1))
}

# The leave-one-out smoother matrix of the nearest-neighbour kernel mean with count k (no ties in
# the fixture, so no widening): row i holds the weights of the other curves for curve i.
reference_knn_smoother <- function(square, k) {
  n <- nrow(square)
  smoother <- matrix(0, n, n)
  for (i in seq_len(n)) {
    d <- square[, i]
    sorted <- sort(d[-i])
    h <- (sorted[k] + sorted[k + 1]) / 2
    w <- ifelse(d < h, 1 - (d / h)^2, 0)
    w[i] <- 0
    smoother[i, ] <- w / sum(w)
  }
  smoother
}

# Speckman's partial linear estimate with a given leave-one-out smoother.
reference_speckman <- function(smoother, y, design) {
  residual_y <- y - smoother %*% y
  residual_x <- design - smoother %*% design
  beta <- solve(crossprod(residual_x), crossprod(residual_x, residual_y))
  spread <- sum((residual_y - residual_x %*% beta)^2) / (length(y) - ncol(design))
  covariance <- spread * solve(crossprod(residual_x))
  list(beta = as.vector(beta), se = sqrt(diag(covariance)), vcov = covariance,
       fitted = as.vector(design %*% beta + smoother %*% (y - design %*% beta)))
}

# The regressors of new curves from their semimetric values to the learning curves (n x b) by
# Gower's formula: the doubly centred inner products with the learning curves against the
# fit's vectors.
reference_new_regressors <- function(regressors, semimetric) {
  squared <- semimetric^2
  inner <- -0.5 * (squared - rep(colMeans(squared), each = nrow(squared)) -
                     (regressors$row_means - mean(regressors$row_means)))
  crossprod(inner, regressors$vectors)
}
