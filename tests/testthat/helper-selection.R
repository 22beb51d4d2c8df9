# Fixtures for the choice of the semimetric: curves whose response is carried by one feature that a
# single candidate semimetric isolates, while the others are swamped by larger, irrelevant
# variation.

# Quadratics a + b t + c t^2 on [0, 1] with a and b large and random: the response is c, which only
# the second derivative sees alone (nderiv 0 and 1 are dominated by a and b).
planted_curvature <- function(n = 60, p = 50, seed = 11) {
  grid <- seq(0, 1, length.out = p)
  with_seed(seed, {
    level <- stats::rnorm(n, sd = 5)
    slope <- stats::rnorm(n, sd = 5)
    curvature <- stats::runif(n, -1, 1)
    list(curves = outer(level, rep(1, p)) + outer(slope, grid) + outer(curvature, grid^2),
         grid = grid, y = curvature, classes = factor(curvature > 0, labels = c("down", "up")))
  })
}

# Curves with a random level plus smaller random shapes: the response is the level, which every
# derivative removes and the first principal direction (the mean curve's, nearly constant) keeps.
planted_level <- function(n = 60, p = 50, seed = 12) {
  grid <- seq(0, 1, length.out = p)
  with_seed(seed, {
    level <- stats::rnorm(n, mean = 10, sd = 3)
    shapes <- matrix(stats::rnorm(n * 2, sd = 4), n, 2) %*% rbind(sin(2 * pi * grid), cos(2 * pi * grid))
    list(curves = level + shapes, grid = grid, y = level,
         classes = factor(level > 10, labels = c("low", "high")))
  })
}

# Lines a + b t with a large level a and a rough wiggle of small amplitude: the response is the
# slope b, which the first derivative sees beside the wiggle while the level swamps the curves
# themselves and the second derivatives of the lines are zero, leaving the wiggle alone.
planted_slope <- function(n = 60, p = 50, seed = 13) {
  grid <- seq(0, 1, length.out = p)
  with_seed(seed, {
    level <- stats::rnorm(n, sd = 20)
    slope <- stats::runif(n, -1, 1)
    wiggle <- matrix(stats::rnorm(n * 3, sd = 0.02), n, 3) %*%
      rbind(sin(6 * pi * grid), cos(6 * pi * grid), sin(8 * pi * grid))
    list(curves = outer(level, rep(1, p)) + outer(slope, grid) + wiggle, grid = grid, y = slope,
         classes = factor(slope > 0, labels = c("down", "up")))
  })
}
