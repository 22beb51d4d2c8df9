# Two curve sets of the same curves for the tests of models on several sets (test-curve-sets.R):
# smooth curves and a second set of other shapes on a grid of its own size, with a response that
# depends on both, and the plain-R combination of set semimetrics that the fits must reproduce.

two_curve_sets <- function(n = 30) {
  first <- smooth_curves(n = n, p = 20, seed = 3)
  set.seed(4)
  grid <- seq(0, 1, length.out = 12)
  scores <- matrix(stats::rnorm(n * 2), n, 2)
  second <- 10 * scores %*% rbind(grid, 1 - grid^3)
  list(sets = list(A = first$curves, B = second),
       y = first$y + 3 * scores[, 1] + 0.05 * stats::rnorm(n))
}

# sqrt(sum_s w_s (d_s / c_s)^2) with d_s = semimetrics[[s]](learning set, other set) and c_s the
# median of d_s between distinct learning curves (every curve of these small samples).
combined_semimetric_r <- function(learning, other, semimetrics, weights) {
  total <- 0
  for (s in seq_along(learning)) {
    own <- semimetrics[[s]](learning[[s]], learning[[s]])
    scale <- stats::median(own[upper.tri(own)])
    total <- total + weights[s] * (semimetrics[[s]](learning[[s]], other[[s]]) / scale)^2
  }
  sqrt(total)
}
