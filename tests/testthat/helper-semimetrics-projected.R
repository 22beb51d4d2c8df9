# Plain-R definitions of the Lp, Fourier and PLS semimetrics, written pair by pair and interval by
# interval so that they share no code with the package.

# The trapezoidal rule interval by interval: each gap weighs the mean of its two end values.
reference_trapezoid <- function(values, grid) {
  sum(diff(grid) * (values[-1] + values[-length(values)]) / 2)
}

reference_lp <- function(x1, x2, grid, p) {
  outer(seq_len(nrow(x1)), seq_len(nrow(x2)), Vectorize(function(i, j) {
    reference_trapezoid(abs(x1[i, ] - x2[j, ])^p, grid)^(1 / p)
  }))
}

# Fourier semimetric as defined: coefficients of each curve by the trapezoidal rule on its grid, the
# expansion differentiated term by term in closed form, and the L2 distance between the derivatives
# integrated numerically on a fine grid (Simpson's rule with 4000 intervals).
reference_fourier <- function(x1, x2, grid, nbasis, nderiv) {
  a <- grid[1]
  len <- grid[length(grid)] - a
  # phi_j and its derivative of order m: constant; sqrt(2 / len) sin or cos of w (t - a)
  phi <- function(j, t, m) {
    if (j == 0) return(if (m == 0) rep(1 / sqrt(len), length(t)) else rep(0, length(t)))
    w <- 2 * pi * ceiling(j / 2) / len
    # the m-th derivative of sin is sin shifted by m pi / 2, likewise for cos
    shift <- m * pi / 2 + if (j %% 2 == 0) pi / 2 else 0
    sqrt(2 / len) * w^m * sin(w * (t - a) + shift)
  }
  coefficients <- function(x) {
    sapply(seq_len(nbasis) - 1, function(j) reference_trapezoid(x * phi(j, grid, 0), grid))
  }
  fine <- seq(a, a + len, length.out = 4001)
  simpson <- c(1, rep(c(4, 2), 1999), 4, 1) * (fine[2] - fine[1]) / 3
  derivative <- function(x) {
    cx <- coefficients(x)
    rowSums(sapply(seq_len(nbasis), function(k) cx[k] * phi(k - 1, fine, nderiv)))
  }
  d1 <- lapply(seq_len(nrow(x1)), function(i) derivative(x1[i, ]))
  d2 <- lapply(seq_len(nrow(x2)), function(j) derivative(x2[j, ]))
  outer(seq_along(d1), seq_along(d2), Vectorize(function(i, j) {
    sqrt(sum(simpson * (d1[[i]] - d2[[j]])^2))
  }))
}

# PLS as defined, by the deflation scheme: on the centred learning curves scaled by the square roots
# of the trapezoidal weights, each weight vector is the dominant eigenvector of X_a' Y Y' X_a (the
# normalised X_a' y for one response), t_a = X_a w_a, p_a = X_a' t_a / t_a' t_a and
# X_(a+1) = X_a - t_a p_a'. New curves, centred by the learning means, are scored by the same
# sequence of deflations. Returns the distances between the scores.
reference_pls <- function(x1, x2, y, grid, ncomp) {
  response <- if (is.factor(y)) outer(as.integer(y), seq_len(nlevels(y)), "==") * 1
              else matrix(y, ncol = 1)
  gaps <- diff(grid)
  root <- sqrt((c(gaps, 0) + c(0, gaps)) / 2)
  means <- colMeans(x1)
  learn <- sweep(x1, 2, means) %*% diag(root)
  new <- sweep(x2, 2, means) %*% diag(root)
  scores_learn <- matrix(0, nrow(x1), ncomp)
  scores_new <- matrix(0, nrow(x2), ncomp)
  for (a in seq_len(ncomp)) {
    cross <- crossprod(learn, response)
    w <- eigen(cross %*% t(cross), symmetric = TRUE)$vectors[, 1]
    t_learn <- learn %*% w
    loading <- crossprod(learn, t_learn) / sum(t_learn^2)
    t_new <- new %*% w
    learn <- learn - t_learn %*% t(loading)
    new <- new - t_new %*% t(loading)
    scores_learn[, a] <- t_learn
    scores_new[, a] <- t_new
  }
  pairwise_euclidean(scores_learn, scores_new)
}
