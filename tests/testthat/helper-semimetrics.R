# Fixtures for the semimetric tests.

# Distances between the rows of P and Q as defined: squares of the differences added coordinate by
# coordinate, in order, onto a zero matrix, then the square root. R evaluates d^2 as d * d.
reference_distances <- function(P, Q) {
  S <- matrix(0, nrow(P), nrow(Q))
  for (f in seq_len(ncol(P))) S <- S + outer(P[, f], Q[, f], "-")^2
  unname(sqrt(S))
}

# The monomials 1, t, t^2 on [0, 1]: their values on a grid of 7 points, and their first
# derivatives 0, 1, 2t at the 3-point Gauss-Legendre nodes (exact for the polynomial integrands of
# degree 2 that the Gram matrix needs), with the weights of the reference interval [-1, 1].
monomial_grid <- function() seq(0, 1, length.out = 7)
monomial_basis <- function(t = monomial_grid()) cbind(1, t, t^2)
monomial_derivatives <- function() {
  nodes <- (c(-sqrt(3 / 5), 0, sqrt(3 / 5)) + 1) / 2
  list(values = cbind(0, 1, 2 * nodes), weights = c(5, 8, 5) / 9)
}
