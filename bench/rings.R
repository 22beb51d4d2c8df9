# Shared by bench/classification-peers.R and bench/default-order.R: code run under a seed that
# leaves the caller's random stream as it was, and the simulated rings, three classes whose
# boundary is nonlinear in the curves.

with_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  code
}

# Curves a1 sin(2 pi t) + a2 cos(2 pi t) + a3 t plus noise (sd 0.02) on 100 points; the class is
# the band of the amplitude sqrt(a1^2 + a2^2) (below 0.9, to 1.5, beyond: about a third each), a
# boundary that no linear function of the curves draws.
simulate_rings <- function(n, seed) {
  with_seed(seed, {
    grid <- seq(0, 1, length.out = 100)
    a <- matrix(stats::rnorm(3 * n), n, 3)
    curves <- a[, 1] %o% sin(2 * pi * grid) + a[, 2] %o% cos(2 * pi * grid) + a[, 3] %o% grid +
      matrix(stats::rnorm(n * 100, sd = 0.02), n)
    amplitude <- sqrt(a[, 1]^2 + a[, 2]^2)
    list(curves = curves, grid = grid,
         classes = cut(amplitude, c(0, 0.9, 1.5, Inf), labels = c("inner", "middle", "outer")))
  })
}
