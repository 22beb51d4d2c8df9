# Plain-R references of the semimetrics and their preparatory steps, from their definitions, for
# the benchmark's comparison. The distances between coordinate rows are reference_distances() of
# helper-semimetrics.R.

dense_semimetric_deriv <- function(gram_root, basis, curves1, curves2, two_sets) {
  normal <- crossprod(basis)
  coordinates <- function(curves) t(gram_root %*% solve(normal, crossprod(basis, t(curves))))
  p1 <- coordinates(curves1)
  reference_distances(p1, if (two_sets) coordinates(curves2) else p1)
}

# Symmetric root of the positive part of the Gram matrix of the derivatives, integrated with the
# quadrature weights over an interval of length range_length (weights given for [-1, 1]).
dense_semimetric_deriv_design <- function(deriv_basis, weights, range_length) {
  gram <- crossprod(deriv_basis, deriv_basis * (weights * (range_length * 0.5)))
  eig <- eigen(gram, symmetric = TRUE)
  roots <- sqrt(pmax(eig$values, 0))
  eig$vectors %*% (t(eig$vectors) * roots)
}

dense_semimetric_pca <- function(eigenvectors, curves1, curves2, two_sets) {
  p1 <- curves1 %*% eigenvectors
  reference_distances(p1, if (two_sets) curves2 %*% eigenvectors else p1)
}

# The q leading eigenvectors of the uncentred second moment of the curves.
dense_semimetric_pcaev <- function(curves, q) {
  eig <- eigen(crossprod(curves) / nrow(curves), symmetric = TRUE)
  eig$vectors[, seq_len(q), drop = FALSE]
}
