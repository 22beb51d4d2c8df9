# Semimetrics that reduce to a projection of the curves: the Lp distance with trapezoidal weights on
# the grid, distances between Fourier coefficients (of the curves or of a derivative of their
# expansion) and distances between partial least squares scores. Each projection is a p x r matrix
# whose Euclidean distances between projected curves the core's principal-component routine
# computes; only the Lp distance for p other than 2 is summed here in R.

# Trapezoidal weights of the actual grid: the integral of f is approximated by sum(weights * f), so
# an irregular grid is integrated as it is, each point weighing half of its two neighbouring gaps.
trapezoid_weights <- function(grid) {
  gaps <- diff(grid)
  (c(gaps, 0) + c(0, gaps)) / 2
}

check_integrable_grid <- function(grid, what) {
  if (length(grid) < 2) {
    stop_input("%s integrates over the grid and needs at least 2 grid points; got %d", what,
               length(grid))
  }
  invisible(grid)
}

check_exponent <- function(p) {
  if (!is.numeric(p) || length(p) != 1 || !is.finite(p) || p < 1) {
    shown <- if (is.numeric(p) && length(p) == 1) format(p) else describe_object(p)
    stop_input("`p` must be a single finite number of at least 1; got %s", shown)
  }
  as.double(p)
}

# (sum_t w_t |x1_t - x2_t|^p)^(1/p), one curve of the second set at a time against all curves of
# the first, held transposed (one curve per column) so that the curve is recycled down the columns
# without being repeated; the weighted sum is a matrix-vector product. With one set only the upper
# triangle is computed and mirrored: the matrix is exactly symmetric whatever the BLAS, and its
# diagonal is exactly zero. A sum whose powers overflow, or underflow towards the subnormal range,
# is summed again by lp_rescaled().
lp_distances_r <- function(weights, p, data1, data2 = NULL) {
  by_column <- t(data1)
  one_set <- is.null(data2)
  if (one_set) data2 <- data1
  total <- matrix(0, nrow(data1), nrow(data2))
  for (j in seq_len(nrow(data2))) {
    rows <- if (one_set) seq_len(j) else seq_len(nrow(data1))
    gaps <- abs(by_column[, rows, drop = FALSE] - data2[j, ])
    if (p != 1) gaps <- gaps^p
    total[rows, j] <- crossprod(gaps, weights)
  }
  if (one_set) total[lower.tri(total)] <- t(total)[lower.tri(total)]
  unstable <- which(!(total >= 1e-280 & total <= 1e280), arr.ind = TRUE)
  if (one_set) unstable <- unstable[unstable[, 1] < unstable[, 2], , drop = FALSE]
  total <- total^(1 / p)
  if (nrow(unstable) > 0) {
    total[unstable] <- lp_rescaled(weights, p, by_column[, unstable[, 1], drop = FALSE],
                                   t(data2[unstable[, 2], , drop = FALSE]))
    if (one_set) total[unstable[, 2:1, drop = FALSE]] <- total[unstable]
  }
  total
}

# The Lp distances between the columns of `a` and of `b` pair by pair, each pair's gaps divided by
# their largest before they are raised to p and the largest multiplied back after the root, so that
# no power overflows and the largest gap contributes exactly 1: s (sum_t w_t (|gap_t| / s)^p)^(1/p).
lp_rescaled <- function(weights, p, a, b) {
  gaps <- abs(a - b)
  largest <- apply(gaps, 2, max)
  scaled <- gaps / rep(ifelse(largest > 0, largest, 1), each = nrow(gaps))
  largest * as.vector(crossprod(scaled^p, weights))^(1 / p)
}

lp_design <- function(grid, p) {
  p <- check_exponent(p)
  check_integrable_grid(grid, "the Lp semimetric")
  weights <- trapezoid_weights(grid)
  list(p = p, grid = grid, weights = weights)
}

#' Lp semimetric between curves
#'
#' The Lp distance between curves, \eqn{(\int |x_1(t) - x_2(t)|^p dt)^{1/p}}, with the integral
#' taken by the trapezoidal rule on the actual grid.
#'
#' Every grid point \eqn{t_k} weighs half of the gaps to its two neighbours,
#' \eqn{w_k = (t_{k+1} - t_{k-1}) / 2} (one gap at the two ends), so an irregular grid is
#' integrated as it is: a region sampled densely counts no more than its length. For `p = 2` the
#' distance is the Euclidean distance between the curves scaled by \eqn{\sqrt{w_k}}, computed by
#' the compiled core; other values of `p` are summed over the grid in R.
#'
#' @inheritParams semimetric_deriv
#' @param p The exponent, a number of at least 1 (2 gives the L2 distance).
#' @param grid The points at which the curves are observed, strictly increasing. By default the
#'   `argvals` of `x1` when it has them, else the column names of `x1` when they are all numbers
#'   in increasing order (see [vesk-curves]), else equally spaced points on \[0, 1\]; the distance
#'   is an integral over the grid, so its scale follows the grid's length.
#' @return A numeric matrix of semimetric values with one row per curve of `x1` and one column per
#'   curve of `x2` (or of `x1` when `x2` is `NULL`, a symmetric matrix with a zero diagonal).
#'   Values at or below `1e-7` of the scale of `x1` are exact zeros (see "Values that count
#'   as zero" in [semimetric_deriv()]).
#' @seealso [semimetric_fourier()], [semimetric_deriv()] with `nderiv = 0` for the L2 distance
#'   between smoothed curves.
#' @examples
#' spectra <- tecator$absorbance
#' d <- semimetric_lp(spectra[1:5, ], spectra[6:8, ], grid = tecator$wavelengths)
#' dim(d)
#' # the L1 distance
#' semimetric_lp(spectra[1:3, ], p = 1, grid = tecator$wavelengths)
#' @export
semimetric_lp <- function(x1, x2 = NULL, p = 2, grid = NULL) {
  sets <- curve_sets(x1, x2, grid)
  sets_semimetric("lp", lp_design(sets$grid, p), sets)
}

# The largest number of Fourier functions whose highest frequency K stays below the Nyquist
# frequency of p equally spaced points (2K < p - 1): beyond it, a sine on the grid aliases a lower
# frequency or vanishes at every point.
fourier_limit <- function(p) 2L * ((p - 2L) %/% 2L) + 1L

# The orthonormal Fourier functions of L2[a, b] at the grid: 1 / sqrt(T), then sqrt(2 / T) times
# sin and cos of 2 pi k (t - a) / T for k = 1, 2, ..., with T = b - a; and the angular frequency
# of each.
fourier_basis <- function(grid, nbasis) {
  range_length <- grid[length(grid)] - grid[1]
  index <- seq_len(nbasis) - 1L
  frequency <- (index + 1L) %/% 2L
  phase <- 2 * pi * (grid - grid[1]) / range_length
  values <- matrix(1 / sqrt(range_length), length(grid), nbasis)
  for (j in which(index > 0)) {
    wave <- if (index[j] %% 2L == 1L) sin else cos
    values[, j] <- sqrt(2 / range_length) * wave(frequency[j] * phase)
  }
  list(values = values, angular = 2 * pi * frequency / range_length)
}

fourier_design <- function(grid, nbasis, nderiv) {
  check_integrable_grid(grid, "the Fourier semimetric")
  nbasis <- check_count(nbasis, "nbasis", 1, fourier_limit(length(grid)))
  nderiv <- check_count(nderiv, "nderiv", 0, 3)
  basis <- fourier_basis(grid, nbasis)
  # coefficient j of a curve is sum_t w_t x(t) phi_j(t); differentiating nderiv times multiplies it
  # by omega_j^nderiv and turns a sine into a cosine of the same frequency (or back), which keeps
  # the functions orthonormal, so the Euclidean distance of the scaled coefficients is the L2
  # distance between the derivatives of the expansions. 0^0 = 1 keeps the constant for nderiv 0.
  scale <- basis$angular^nderiv
  projection <- trapezoid_weights(grid) * basis$values * rep(scale, each = length(grid))
  list(nbasis = nbasis, nderiv = nderiv, grid = grid, projection = projection,
       map_norm = norm(projection, "2"))
}

#' Fourier semimetric between curves
#'
#' Expands every curve on the first `nbasis` functions of the Fourier basis of the grid's range and
#' measures the L2 distance between the expansions, or between their derivatives of order
#' `nderiv`.
#'
#' On the range \[a, b\] of the grid, with \eqn{T = b - a}, the basis is the orthonormal sequence
#' \eqn{\phi_0 = 1/\sqrt{T}}, \eqn{\phi_{2k-1}(t) = \sqrt{2/T} \sin(\omega_k (t - a))},
#' \eqn{\phi_{2k}(t) = \sqrt{2/T} \cos(\omega_k (t - a))} with \eqn{\omega_k = 2 \pi k / T},
#' taken in that order (an even `nbasis` ends on a sine). The coefficient of a curve on
#' \eqn{\phi_j} is its L2 inner product \eqn{\int x \phi_j} taken by the trapezoidal rule on the
#' actual grid (weights as in [semimetric_lp()]); on an equally spaced grid these are the discrete
#' Fourier coefficients of the curve, and an irregular grid is integrated as it is. The semimetric
#' is the Euclidean distance between coefficient vectors, which by orthonormality is the L2
#' distance between the two expansions.
#'
#' With `nderiv` > 0 the expansions are differentiated: the derivative of order `nderiv` maps each
#' coefficient of frequency \eqn{\omega_k} to \eqn{\omega_k^{nderiv}} times a coefficient of the
#' same frequency (sine and cosine trade places), so the constant drops out and the semimetric is
#' the exact L2 distance between the derivatives of the expansions. The expansion is periodic on
#' \[a, b\]: a curve whose two ends differ is seen with a jump at the ends, which the higher
#' frequencies carry, and which derivatives weigh more heavily.
#'
#' `nbasis` is limited by the grid: the highest frequency must stay below the Nyquist frequency of
#' an equally spaced grid with as many points, so at most `p - 1` functions for an even number `p`
#' of grid points and `p - 2` for an odd one.
#'
#' @inheritParams semimetric_deriv
#' @param nbasis Number of Fourier functions, the constant first, then a sine and a cosine for each
#'   frequency.
#' @param nderiv Order of the derivative of the expansion, 0 to 3 (0 compares the expansions).
#' @param grid The points at which the curves are observed, strictly increasing. By default the
#'   `argvals` of `x1` when it has them, else the column names of `x1` when they are all numbers
#'   in increasing order (see [vesk-curves]), else equally spaced points on \[0, 1\]. The basis
#'   lives on the grid's range, and the grid gives the quadrature weights.
#' @return A numeric matrix of semimetric values with one row per curve of `x1` and one column per
#'   curve of `x2` (or of `x1` when `x2` is `NULL`, a symmetric matrix with a zero diagonal).
#'   Values at or below `1e-7` of the scale of `x1` are exact zeros (see "Values that count
#'   as zero" in [semimetric_deriv()]).
#' @seealso [semimetric_lp()], [semimetric_deriv()]
#' @examples
#' spectra <- tecator$absorbance
#' d <- semimetric_fourier(spectra[1:5, ], spectra[6:8, ], nbasis = 15,
#'                         grid = tecator$wavelengths)
#' dim(d)
#' # curves that differ by a constant are at distance 0 for any derivative
#' semimetric_fourier(spectra[1:2, ], spectra[1:2, ] + 1, nderiv = 1)
#' @export
semimetric_fourier <- function(x1, x2 = NULL, nbasis = 11, nderiv = 0, grid = NULL) {
  sets <- curve_sets(x1, x2, grid)
  sets_semimetric("fourier", fourier_design(sets$grid, nbasis, nderiv), sets)
}

# The PLS response: a numeric vector for regression, a factor (or class labels) turned into its
# matrix of class indicators for classification.
pls_response <- function(y, n, arg) {
  if (is.factor(y) || is.character(y)) {
    if (length(y) != n) {
      stop_input("`y` must have one class per curve of `%s` (%d); got %d", arg, n, length(y))
    }
    if (anyNA(y)) stop_input("`y` has missing classes (the first at curve %d)", which(is.na(y))[1])
    classes <- droplevels(as.factor(y))
    if (nlevels(classes) < 2) {
      stop_input("`y` must hold at least 2 classes for PLS directions; got %d", nlevels(classes))
    }
    return(class_indicators(as.integer(classes), nlevels(classes)))
  }
  if (is.matrix(y) && ncol(y) == 1) y <- y[, 1]
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != n) {
    stop_input(paste("`y` must be a numeric vector (regression) or a factor (classification)",
                     "with one value per curve of `%s` (%d); got %s"), arg, n, describe_object(y))
  }
  if (any(!is.finite(y))) {
    stop_input("`y` has missing or infinite values (the first at curve %d)",
               which(!is.finite(y))[1])
  }
  if (all(y == y[1])) stop_input("`y` is constant; PLS directions need a response that varies")
  matrix(as.double(y), ncol = 1)
}

# Once the deflated curves are exhausted (the centred curves span fewer than ncomp directions), a
# further component is built from rounding noise: its scores are some 1e-16 of the curves' norm,
# and the inverse that turns loading weights into the projection amplifies that noise. Real
# components stay far above the threshold of 1e-10 (on the tecator spectra the 30th still has
# 1e-5 of the norm). `squared_scores` are the squared norms of the components' scores, `total` the
# squared norm of the centred curves.
pls_exhausted <- function(squared_scores, total) {
  relative <- sqrt(squared_scores / total)
  !is.finite(relative) | relative < 1e-10
}

# Kernel PLS (PLS1 for one response column, PLS2 for several) from the centred cross-products
# X'X and X'Y: the weight vector is X'Y (or X'Y times the dominant eigenvector of Y'X X'Y), the
# direction r_a removes from it the part that earlier directions explain, r_a = w_a - sum_b
# (p_b' w_a) r_b, and X'Y is deflated by the loading p_a = X'X r_a / t_a't_a. The directions map
# centred curves to their scores, as the projection of the pls package does. Stops before the first
# component that finds the curves exhausted, so fewer than `ncomp` columns may come back.
kernel_pls_directions <- function(xtx, xty, ncomp, total) {
  directions <- loadings <- matrix(0, nrow(xtx), ncomp)
  for (a in seq_len(ncomp)) {
    w <- if (ncol(xty) == 1) xty[, 1]
         else xty %*% eigen(crossprod(xty), symmetric = TRUE)$vectors[, 1]
    w <- w / sqrt(sum(w^2))
    earlier <- seq_len(a - 1)
    r <- w - directions[, earlier, drop = FALSE] %*% crossprod(loadings[, earlier, drop = FALSE], w)
    xtx_r <- xtx %*% r
    norm2 <- sum(r * xtx_r)
    # rounding can leave the squared norm of an exhausted component slightly negative
    if (!is.finite(norm2) || norm2 <= 0 || pls_exhausted(norm2, total)) {
      return(directions[, earlier, drop = FALSE])
    }
    loadings[, a] <- xtx_r / norm2
    xty <- xty - loadings[, a] %*% crossprod(r, xty)
    directions[, a] <- r
  }
  directions
}

# PLS directions of the curves scaled by the square roots of the trapezoidal weights, so that the
# inner products PLS maximises are L2 inner products of curves on the actual grid, by the kernel
# algorithm above on the centred cross-products. The returned projection maps unscaled curves to
# their scores (centring cancels in differences of scores).
pls_design <- function(data, grid, y, ncomp, arg = "x1") {
  check_integrable_grid(grid, "the PLS semimetric")
  n <- nrow(data)
  if (n < 2) stop_input("the PLS semimetric needs at least 2 curves in `%s`; got %d", arg, n)
  response <- pls_response(y, n, arg)
  ncomp <- check_count(ncomp, "ncomp", 1, min(n - 1, length(grid)))
  root_weights <- sqrt(trapezoid_weights(grid))
  centred <- centred_columns(data * rep(root_weights, each = n))
  xtx <- crossprod(centred)
  directions <- kernel_pls_directions(xtx, crossprod(centred, centred_columns(response)), ncomp,
                                      sum(diag(xtx)))
  if (ncol(directions) < ncomp) {
    stop_input("`ncomp` = %d is more PLS components than the curves of `%s` support (%d)",
               ncomp, arg, ncol(directions))
  }
  projection <- directions * root_weights
  list(ncomp = ncomp, grid = grid, projection = projection, map_norm = norm(projection, "2"))
}

centred_columns <- function(values) values - rep(colMeans(values), each = nrow(values))

#' Partial least squares semimetric between curves
#'
#' Measures the Euclidean distance between the partial least squares (PLS) scores of the curves,
#' with `ncomp` directions computed from the curves of `x1` and the response `y`.
#'
#' The directions are those of PLS regression of `y` on the curves of `x1`, centred, with the inner
#' product of curves taken as their L2 inner product by the trapezoidal rule on the actual grid
#' (the curves are scaled by the square roots of the weights of [semimetric_lp()] before PLS), so
#' an irregular grid is weighed by length rather than by its number of points. A numeric `y` gives
#' PLS1 on that response; a factor gives PLS2 on the matrix of its class indicators, whose
#' directions separate the classes. The scores of a curve are the inner products of the centred
#' curve with the `ncomp` directions; the centring cancels in the differences, so the curves of
#' `x2` are scored with the same directions and the distances do not depend on the centre. PLS is
#' computed by the kernel algorithm of Dayal and MacGregor (1997), from the cross-products of the
#' centred curves with themselves and with the response.
#'
#' As the directions use the response, a semimetric for prediction must be computed from the
#' learning sample alone (`x1` the learning curves and `y` their responses).
#'
#' @inheritParams semimetric_deriv
#' @param y The response of the curves of `x1`: a numeric vector for regression, or a factor of
#'   classes for classification (at least two classes).
#' @param ncomp Number of PLS components, between 1 and the smaller of the number of curves of
#'   `x1` minus one and the number of grid points.
#' @param grid The points at which the curves are observed, strictly increasing. By default the
#'   `argvals` of `x1` when it has them, else the column names of `x1` when they are all numbers
#'   in increasing order (see [vesk-curves]), else equally spaced points on \[0, 1\]. The grid
#'   gives the weights of the inner product.
#' @return A numeric matrix of semimetric values with one row per curve of `x1` and one column per
#'   curve of `x2` (or of `x1` when `x2` is `NULL`, a symmetric matrix with a zero diagonal).
#'   Values at or below `1e-7` of the scale of `x1` are exact zeros (see "Values that count
#'   as zero" in [semimetric_deriv()]).
#' @references Dayal, B. S. and MacGregor, J. F. (1997). Improved PLS algorithms. *Journal of
#'   Chemometrics*, 11, 73--85.
#' @seealso [semimetric_pca()] for directions that ignore the response.
#' @examples
#' spectra <- tecator$absorbance
#' fat <- tecator$contents$fat
#' d <- semimetric_pls(spectra[1:160, ], spectra[161:165, ], y = fat[1:160], ncomp = 4,
#'                     grid = tecator$wavelengths)
#' dim(d)
#' # classification: directions that separate fat and lean meat
#' d <- semimetric_pls(spectra[1:160, ], y = factor(fat[1:160] >= 20), ncomp = 3)
#' @export
semimetric_pls <- function(x1, x2 = NULL, y, ncomp = 5, grid = NULL) {
  if (missing(y)) stop_input("`y` is missing: the PLS directions need the response of `x1`")
  sets <- curve_sets(x1, x2, grid)
  sets_semimetric("pls", pls_design(sets$data1, sets$grid, y, ncomp), sets)
}
