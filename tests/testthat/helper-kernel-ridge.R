# Plain-R references of kernel ridge regression with an unpenalised intercept: the kernel of a
# semimetric, the fit by solve() on the centred kernel, and the leave-one-out predictions by
# explicit refits on the other curves with the same (absolute) ridge.

# The kernel between reference curves (rows of `d`) and curves (columns): Gaussian of width
# `width`, or at width Inf the linear kernel by Gower's formula, the coordinates' inner product
# centred at the references' mean (`among` the references' own square semimetric).
reference_kernel <- function(d, width, among = d) {
  if (is.finite(width)) return(exp(-d^2 / (2 * width^2)))
  a <- colMeans(among^2)
  -(d^2 - rep(colMeans(d^2), each = nrow(d)) - a + mean(a)) / 2
}

# The fit on the square semimetric `d` at an absolute ridge: alpha = (K_c + lambda I)^{-1}
# (y - mean(y)), intercept mean(y) - kbar' alpha, and the fitted values.
reference_kernel_ridge <- function(d, y, width, lambda) {
  n <- length(y)
  kernel <- reference_kernel(d, width)
  centring <- diag(n) - 1 / n
  alpha <- solve(centring %*% kernel %*% centring + lambda * diag(n), y - mean(y))
  intercept <- mean(y) - sum(colMeans(kernel) * alpha)
  list(alpha = drop(alpha), intercept = intercept,
       fitted = drop(intercept + crossprod(kernel, alpha)))
}

# The ridge's unit: the mean eigenvalue of the centred kernel, trace(K_c) / n.
reference_ridge_unit <- function(d, width) {
  n <- nrow(d)
  centring <- diag(n) - 1 / n
  sum(diag(centring %*% reference_kernel(d, width) %*% centring)) / n
}

# Each curve predicted by the fit on the others at the same absolute ridge.
reference_kernel_ridge_loo <- function(d, y, width, lambda) {
  vapply(seq_along(y), function(i) {
    fit <- reference_kernel_ridge(d[-i, -i, drop = FALSE], y[-i], width, lambda)
    fit$intercept +
      sum(reference_kernel(d[-i, i, drop = FALSE], width, d[-i, -i, drop = FALSE]) * fit$alpha)
  }, numeric(1))
}

# Ridge regression with an intercept on features (one row per curve), and its leave-one-out
# predictions by refits.
reference_feature_ridge <- function(features, y, lambda) {
  means <- colMeans(features)
  centred <- sweep(features, 2, means)
  beta <- solve(crossprod(centred) + lambda * diag(ncol(features)),
                crossprod(centred, y - mean(y)))
  list(beta = drop(beta), intercept = mean(y) - sum(means * beta))
}

reference_feature_ridge_loo <- function(features, y, lambda) {
  vapply(seq_along(y), function(i) {
    fit <- reference_feature_ridge(features[-i, , drop = FALSE], y[-i], lambda)
    fit$intercept + sum(features[i, ] * fit$beta)
  }, numeric(1))
}

# A small fixture: curves by their coordinates, a smooth response with noise.
kernel_ridge_fixture <- function(n = 30, q = 4, seed = 2) {
  withr::with_seed(seed, {
    coordinates <- matrix(stats::rnorm(n * q), n, q)
    y <- sin(coordinates[, 1]) + coordinates[, 2]^2 / 3 + stats::rnorm(n, sd = 0.1)
  })
  list(coordinates = coordinates, y = y, semimetric = as.matrix(stats::dist(coordinates)))
}
