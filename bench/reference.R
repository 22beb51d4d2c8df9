# The twelve computations written again in plain vectorised R, in dense matrix form, from their
# mathematics: the benchmark's reference for speed, and a check that it measures the same thing
# (compare_results). Written for data without ties and without duplicate curves, where the dense
# leave-one-out form (diagonal cleared) and the "skip the nearest" form agree.

plain_kernel <- function(scaled) {
  w <- 1 - scaled * scaled
  w * (w >= 0)
}

plain_weighted_mean <- function(weights, y) drop(crossprod(weights, y)) / colSums(weights)

plain_sorted_columns <- function(d) apply(d, 2L, sort)

# Divides column j by h[j]; a single h divides the whole matrix.
scale_columns <- function(d, h) if (length(h) == 1L) d / h else d / rep(h, each = nrow(d))

# Leave-one-out weights of a square matrix: the diagonal is cleared before the mask.
plain_loo_kernel <- function(d, h) {
  w <- 1 - scale_columns(d, h)^2
  diag(w) <- 0
  w * (w >= 0)
}

# First index of the smallest (largest) value; NaN never chosen; 1 when every value is NaN.
first_min <- function(v) if (all(is.na(v))) 1L else which.min(v)
first_max <- function(v) if (all(is.na(v))) 1L else which.max(v)

plain_coordinate_distances <- function(p1, p2) {
  total <- matrix(0, nrow(p1), nrow(p2))
  for (f in seq_len(ncol(p1))) total <- total + outer(p1[, f], p2[, f], "-")^2
  sqrt(total)
}

plain_semimetric_deriv <- function(gram_root, basis, curves1, curves2, two_sets) {
  normal <- crossprod(basis)
  coordinates <- function(curves) t(gram_root %*% solve(normal, crossprod(basis, t(curves))))
  p1 <- coordinates(curves1)
  plain_coordinate_distances(p1, if (two_sets) coordinates(curves2) else p1)
}

plain_semimetric_deriv_design <- function(deriv_basis, weights, range_length) {
  gram <- crossprod(deriv_basis, deriv_basis * (weights * (range_length * 0.5)))
  eig <- eigen(gram, symmetric = TRUE)
  roots <- sqrt(pmax(eig$values, 0))
  eig$vectors %*% (t(eig$vectors) * roots)
}

plain_semimetric_pca <- function(eigenvectors, curves1, curves2, two_sets) {
  p1 <- curves1 %*% eigenvectors
  plain_coordinate_distances(p1, if (two_sets) curves2 %*% eigenvectors else p1)
}

plain_semimetric_pcaev <- function(curves, q) {
  eig <- eigen(crossprod(curves) / nrow(curves), symmetric = TRUE)
  eig$vectors[, seq_len(q), drop = FALSE]
}

plain_kernel_prediction <- function(d, y, h) {
  second <- max(plain_sorted_columns(d)[2L, ])
  bandwidth <- if (second > h) second else h
  plain_weighted_mean(plain_kernel(d / bandwidth), y)
}

plain_kernel_prediction_cv <- function(d, y, hstart) {
  n <- nrow(d)
  candidates <- length(hstart)
  hseq <- sse <- numeric(candidates)
  h <- hstart[1L]
  for (t in seq_len(candidates)) {
    h <- 1.1 * h
    repeat {
      w <- plain_loo_kernel(d, h)
      sums <- colSums(w)
      if (!any(sums == 0, na.rm = TRUE)) break
      h <- 1.1 * h
    }
    sse[t] <- sum((drop(crossprod(w, y)) / sums - y)^2)
    hseq[t] <- h
  }
  best <- first_min(sse)
  yhat <- plain_weighted_mean(plain_loo_kernel(d, hseq[best]), y)
  list(hseq = hseq, mse = sse / n, hopt = hseq[best], yhat = yhat)
}

# Bandwidth of each column at its own 0-based neighbour position.
position_bandwidths <- function(sorted, positions) {
  columns <- seq_len(ncol(sorted))
  (sorted[cbind(positions + 1L, columns)] + sorted[cbind(positions + 2L, columns)]) * 0.5
}

nearest_positions <- function(d, k) k[apply(d, 2L, which.min)]

plain_kernel_prediction_knn <- function(d, y, k, local) {
  sorted <- plain_sorted_columns(d)
  positions <- if (local) nearest_positions(d, k) else rep(k, ncol(d))
  plain_weighted_mean(plain_kernel(scale_columns(d, position_bandwidths(sorted, positions))), y)
}

plain_kernel_prediction_knn_gcv <- function(d, y, kmax) {
  sorted <- plain_sorted_columns(d)
  crit <- numeric(kmax)
  for (k in seq_len(kmax)) {
    h <- position_bandwidths(sorted, rep(k, ncol(d)))
    crit[k] <- sum((plain_weighted_mean(plain_loo_kernel(d, h), y) - y)^2)
  }
  best <- first_min(crit)
  h <- position_bandwidths(sorted, rep(best, ncol(d)))
  yhat <- plain_weighted_mean(plain_kernel(scale_columns(d, h)), y)
  list(kopt = best - 1L, mse = crit, yhat = yhat)
}

plain_kernel_prediction_knn_lcv <- function(d, y, kmax) {
  sorted <- plain_sorted_columns(d)
  estimates <- matrix(0, kmax, ncol(d))
  for (k in seq_len(kmax)) {
    h <- position_bandwidths(sorted, rep(k, ncol(d)))
    estimates[k, ] <- plain_weighted_mean(plain_loo_kernel(d, h), y)
  }
  best <- apply(abs(estimates - rep(y, each = kmax)), 2L, first_min)
  yhat <- estimates[cbind(best, seq_along(best))]
  list(kopt = best - 1L, yhat = yhat, mse = sum((yhat - y)^2))
}

plain_kernel_prediction_boot <- function(d, y, target, yboot, kmax) {
  sorted <- plain_sorted_columns(d)
  columns <- ncol(d)
  replicates <- ncol(yboot)
  target <- target[seq_len(columns)]
  errors <- pred <- mu <- sigma <- matrix(0, columns, kmax)
  for (t in seq_len(kmax)) {
    w <- plain_kernel(scale_columns(d, position_bandwidths(sorted, rep(t, columns))))
    sums <- colSums(w)
    boot <- crossprod(yboot, w) / rep(sums, each = replicates)
    errors[, t] <- colSums((boot - rep(target, each = replicates))^2)
    pred[, t] <- drop(crossprod(w, y)) / sums
    mu[, t] <- colMeans(boot)
    sigma[, t] <- if (replicates > 1) {
      sqrt(colSums((boot - rep(mu[, t], each = replicates))^2) / (replicates - 1))
    } else {
      0
    }
  }
  chosen <- cbind(seq_len(columns), apply(errors, 1L, first_min))
  list(pred = pred[chosen], mu = mu[chosen], sigma = sigma[chosen], Mse = errors / replicates)
}

class_indicators <- function(classes) {
  outer(classes, seq_len(max(classes)), "==") + 0
}

plain_kernel_classification_knn <- function(d, classes, k) {
  sorted <- plain_sorted_columns(d)
  w <- plain_kernel(scale_columns(d, position_bandwidths(sorted, nearest_positions(d, k))))
  prob <- crossprod(w, class_indicators(classes)) / colSums(w)
  list(classes.predicted = apply(prob, 1L, first_max), Prob.predicted = prob)
}

plain_kernel_classification_knn_lcv <- function(d, classes, kmax) {
  sorted <- plain_sorted_columns(d)
  indicators <- class_indicators(classes)
  n <- ncol(d)
  candidates <- array(0, c(n, ncol(indicators), kmax))
  loss <- matrix(0, kmax, n)
  for (k in seq_len(kmax)) {
    w <- plain_loo_kernel(d, position_bandwidths(sorted, rep(k, n)))
    candidates[, , k] <- crossprod(w, indicators) / colSums(w)
    loss[k, ] <- rowSums((candidates[, , k] - indicators)^2)
  }
  best <- apply(loss, 2L, first_min)
  prob <- t(vapply(seq_len(n), function(i) candidates[i, , best[i]], numeric(ncol(indicators))))
  list(kopt = best - 1L, classes.estimated = apply(prob, 1L, first_max), Prob.estimated = prob)
}

# Largest difference between a vesk result and the plain-R one, relative to the largest magnitude
# of each element of a list (or of one matrix); Inf when shapes or NaN patterns differ.
# Eigenvectors are compared up to the sign of each column.
compare_results <- function(fast, plain, up_to_sign = FALSE) {
  if (!is.list(fast)) fast <- list(fast)
  if (!is.list(plain)) plain <- list(plain)
  if (length(fast) != length(plain)) return(Inf)
  worst <- 0
  for (e in seq_along(fast)) {
    a <- as.numeric(fast[[e]])
    b <- as.numeric(plain[[e]])
    if (length(a) != length(b) || !identical(is.na(a), is.na(b))) return(Inf)
    if (up_to_sign) {
      a <- matrix(a, nrow(plain[[e]]))
      b <- matrix(b, nrow(plain[[e]]))
      a <- a * rep(sign(colSums(a * b)), each = nrow(a))
    }
    keep <- !is.na(a)
    if (any(keep)) {
      worst <- max(worst, max(abs(a[keep] - b[keep])) / max(abs(b[keep]), .Machine$double.xmin))
    }
  }
  worst
}
