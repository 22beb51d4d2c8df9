# Shared fixtures for the R-level functions: smooth synthetic curves with a response (on an equally
# spaced or an irregular grid), and the skip used while some compiled entry points are still being
# built.

# n smooth curves at p points of [0, 1]: random combinations of a few sines and cosines, with a
# response that depends on the curves' shape. No two curves coincide.
smooth_curves <- function(n = 30, p = 60, seed = 1) {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  grid <- seq(0, 1, length.out = p)
  shapes <- rbind(sin(2 * pi * grid), cos(2 * pi * grid), sin(4 * pi * grid), grid^2)
  coefficients <- matrix(stats::rnorm(n * 4), n, 4)
  curves <- coefficients %*% shapes
  list(curves = curves, grid = grid,
       y = as.vector(coefficients %*% c(2, -1, 0.5, 3)) + 0.1 * stats::rnorm(n))
}

# Euclidean distance between the rows of two matrices, pair by pair, so that identical curves are at
# exactly 0 and curves equally far from two identical curves are exactly equally far.
pairwise_euclidean <- function(a, b) {
  outer(seq_len(nrow(a)), seq_len(nrow(b)),
        Vectorize(function(i, j) sqrt(sum((a[i, ] - b[j, ])^2))))
}

# Smooth curves on an irregular grid of [1, 4]: points crowded towards the left end (t = 1 + 3 u^2
# for equally spaced u) with a few extra points in the middle, so that equal weights per point
# would misweigh the integral badly.
irregular_curves <- function(n = 6, p = 41, seed = 3) {
  u <- seq(0, 1, length.out = p - 3)
  grid <- sort(c(1 + 3 * u^2, 2.51, 2.52, 2.53))
  s <- (grid - 1) / 3
  shapes <- rbind(sin(2 * pi * s), cos(3 * pi * s), s^2, exp(-s))
  with_seed(seed, {
    coefficients <- matrix(stats::rnorm(n * 4), n, 4)
    list(curves = coefficients %*% shapes, grid = grid,
         y = as.vector(coefficients %*% c(1, -2, 0.5, 1)) + 0.1 * stats::rnorm(n),
         classes = factor(rep(c("a", "b", "c"), length.out = n)))
  })
}
