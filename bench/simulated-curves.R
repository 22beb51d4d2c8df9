# The smooth simulated curves of the index benchmarks (bench/index-fit.R, bench/index-predict.R):
# 4 random components on p grid points, noise sd `sd`, and a response of two of the components.

simulated <- function(n, p = 100, sd = 0.02) {
  t <- seq(0, 1, length.out = p)
  basis <- rbind(sin(2 * pi * t), cos(2 * pi * t), sin(4 * pi * t), cos(4 * pi * t))
  scores <- matrix(rnorm(n * 4), n, 4)
  x <- scores %*% basis
  x <- x + rnorm(length(x), sd = sd)
  list(x = x, y = scores[, 1]^2 + scores[, 2] + rnorm(n, sd = 0.1))
}
