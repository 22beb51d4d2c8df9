# Semimetrics between curves, as users call them: the derivative semimetric (least-squares cubic
# B-spline coefficients mapped through the square root of a Gram matrix of basis derivatives) and
# the principal-component semimetric, with the basis and quadrature they need prepared here in R.

# Gauss-Legendre rule with r nodes on [-1, 1] by the Golub-Welsch method: the nodes are the
# eigenvalues of the symmetric Jacobi matrix of the Legendre recurrence (off-diagonal k / sqrt(4k^2
# - 1)), and each weight is 2 times the squared first component of its unit eigenvector. The rule
# integrates polynomials of degree up to 2r - 1 exactly.
gauss_legendre <- function(r) {
  if (r == 1) return(list(nodes = 0, weights = 2))
  k <- seq_len(r - 1)
  off_diagonal <- k / sqrt(4 * k^2 - 1)
  jacobi <- matrix(0, r, r)
  jacobi[cbind(k, k + 1)] <- off_diagonal
  jacobi[cbind(k + 1, k)] <- off_diagonal
  decomposition <- eigen(jacobi, symmetric = TRUE)
  ascending <- order(decomposition$values)
  list(nodes = decomposition$values[ascending],
       weights = 2 * decomposition$vectors[1, ascending]^2)
}

# Composite Gauss-Legendre rule over the knot intervals given by `breaks` for products of two
# derivatives of order `nderiv` of cubic splines. On each interval such a product is a polynomial of
# degree 2 * (3 - nderiv), so r = 4 - nderiv nodes (exact to degree 7 - 2 * nderiv) suffice. The
# weights are those of the whole rule mapped onto a reference interval of length 2 (they add up to
# 2): the design step multiplies them by range_length / 2, which brings back each interval's own
# weights w * (interval length) / 2.
deriv_quadrature <- function(breaks, nderiv) {
  rule <- gauss_legendre(4L - nderiv)
  lower <- breaks[-length(breaks)]
  upper <- breaks[-1]
  range_length <- breaks[length(breaks)] - breaks[1]
  half <- (upper - lower) / 2
  nodes <- as.vector(outer(rule$nodes, half) + rep((lower + upper) / 2, each = length(rule$nodes)))
  weights <- as.vector(outer(rule$weights, (upper - lower) / range_length))
  list(nodes = nodes, weights = weights, range_length = range_length)
}

# Grid points held by each knot interval [breaks[i], breaks[i + 1]), the last one closed.
points_per_interval <- function(grid, breaks) {
  tabulate(findInterval(grid, breaks, rightmost.closed = TRUE), nbins = length(breaks) - 1)
}

knot_breaks <- function(grid, nknot) seq(grid[1], grid[length(grid)], length.out = nknot + 2)

# The knot sequence of the cubic B-splines with these breaks: each end knot repeated four times.
spline_knots <- function(breaks) c(rep(breaks[1], 3), breaks, rep(breaks[length(breaks)], 3))

# The least-squares fit on a cubic B-spline basis is well posed only when the grid supports it: at
# least as many grid points as basis functions (nknot + 4), and at least two grid points in every
# knot interval, which leaves one strictly inside each interval and so rules out a singular normal
# matrix. A basis that passes but is still numerically singular is refused by its condition number.
supports_basis <- function(grid, nknot) {
  length(grid) >= nknot + 4 && all(points_per_interval(grid, knot_breaks(grid, nknot)) >= 2)
}

# The largest number of interior knots that the grid supports, -1 when it supports none.
largest_nknot <- function(grid) {
  for (candidate in rev(seq_len(max(length(grid) - 3L, 0L)) - 1L)) {
    if (supports_basis(grid, candidate)) return(candidate)
  }
  -1L
}

# The default number of interior knots: 20, or the largest number the grid supports when it
# supports fewer.
default_nknot <- function(grid) {
  if (supports_basis(grid, 20L)) return(20L)
  largest <- largest_nknot(grid)
  if (largest < 0) 20L else as.integer(min(20L, largest))
}

check_deriv_basis <- function(grid, nknot, basis) {
  p <- length(grid)
  if (supports_basis(grid, nknot) && rcond(crossprod(basis)) > 1e-10) return(invisible())
  largest <- largest_nknot(grid)
  limit <- if (largest >= 0) {
    sprintf("this grid supports `nknot` up to %d", largest)
  } else {
    "this grid supports no cubic B-spline basis (it needs at least 4 grid points)"
  }
  if (p < nknot + 4) {
    stop_input("`nknot` = %s gives %s cubic B-splines, more than the %d grid points; %s",
               format(nknot), format(nknot + 4), p, limit)
  }
  counts <- points_per_interval(grid, knot_breaks(grid, nknot))
  if (any(counts < 2)) {
    i <- which(counts < 2)[1]
    breaks <- knot_breaks(grid, nknot)
    stop_input(paste("`nknot` = %d leaves knot interval %d [%s, %s] with %d grid point(s);",
                     "a cubic B-spline fit needs at least 2 in every interval; %s"),
               nknot, i, format(breaks[i]), format(breaks[i + 1]), counts[i], limit)
  }
  stop_input("`nknot` = %d gives a numerically singular B-spline basis on this grid; %s",
             nknot, limit)
}

# Everything the derivative semimetric needs besides the curves: the basis at the grid points, the
# Gram root of the basis derivatives and the norm of the map from curves to coordinates.
deriv_design <- function(grid, nderiv, nknot = NULL) {
  nderiv <- check_count(nderiv, "nderiv", 0, 3)
  if (is.null(nknot)) nknot <- default_nknot(grid)
  # too many knots for the grid: refused, saying how many it supports, before a knot sequence of
  # that length is built
  if (is.numeric(nknot) && length(nknot) == 1 && isTRUE(nknot + 4 > length(grid))) {
    check_deriv_basis(grid, nknot, basis = NULL)
  }
  nknot <- check_count(nknot, "nknot", 0)
  if (length(grid) < 2) {
    stop_input("the derivative semimetric needs curves observed at several grid points; got %d",
               length(grid))
  }
  breaks <- knot_breaks(grid, nknot)
  knots <- spline_knots(breaks)
  basis <- splines::splineDesign(knots, grid, ord = 4)
  check_deriv_basis(grid, nknot, basis)
  quadrature <- deriv_quadrature(breaks, nderiv)
  deriv_basis <- splines::splineDesign(knots, quadrature$nodes, ord = 4,
                                       derivs = rep(nderiv, length(quadrature$nodes)))
  # derivatives scale as the grid's length to the power -nderiv: on a tiny range their products,
  # the Gram matrix, overflow
  if (!isTRUE(max(abs(deriv_basis))^2 * nrow(deriv_basis) < 1e300)) {
    stop_input(paste("the derivatives of order %d of the B-splines on this grid (of length %s)",
                     "are too large for double precision (overflow); rescale the grid"),
               nderiv, format(signif(quadrature$range_length, 3)))
  }
  gram_root <- core_deriv_design(deriv_basis, quadrature$weights, quadrature$range_length)
  list(nderiv = nderiv, nknot = nknot, grid = grid, basis = basis, gram_root = gram_root,
       map_norm = deriv_map_norm(basis, gram_root))
}

# The spectral norm of the linear map from a curve's grid values x to its coordinates
# G (B'B)^-1 B'x: with B'B = U'U (Cholesky), the map is G U^-1 times an isometry, so its norm is
# that of U^-T G, a K x K matrix.
deriv_map_norm <- function(basis, gram_root) {
  norm(backsolve(chol(crossprod(basis)), gram_root, transpose = TRUE), "2")
}

# The coordinates whose Euclidean distances are the derivative semimetric, one row per curve: the
# least-squares coefficients of each curve mapped by the Gram root, by the core.
deriv_coordinates <- function(design, data) {
  core_deriv_coordinates(design$gram_root, design$basis, data)
}

pca_directions <- function(data, q) {
  if (ncol(data) < 2 && is.numeric(q) && length(q) == 1 && isTRUE(q > ncol(data))) {
    stop_input(paste("the principal-component semimetric has `q` = %s components (the default",
                     "when `q` is not given), more than the %d grid point of the curves; give",
                     "`q = 1`, or curves at more grid points"), format(q), ncol(data))
  }
  q <- check_count(q, "q", 1, ncol(data))
  core_pca_directions(data, q)
}

# The scale under which a semimetric's rounding is measured: the largest value that a linear map of
# norm `map_norm` from grid values to coordinates gives a curve no larger than the largest of
# `data`, the learning curves. Coordinates are computed with a rounding error of a few machine
# epsilons of that scale (1e-14 of it on the shipped spectra, for every family), and distances from
# differences of coordinates keep it at that level.
projection_scale <- function(data, map_norm) core_largest_norm(data) * map_norm

# Semimetric values at or below this fraction of the learning sample's scale count as zero: they
# are stored as exact zeros where they are computed, so that curves equal under a semimetric up to
# rounding are equal, for the duplicate count, the refusal of a sample that cannot be fitted and the
# bandwidths alike. The fraction is safely above the rounding of any way of computing the distances
# (through an expansion |p|^2 + |q|^2 - 2 p'q, rounding reaches sqrt(machine epsilon), 1.5e-8, of
# the scale), and far below the distances between genuinely different curves (the closest distinct
# spectra of the shipped data are 1.4e-6 of it apart under every default candidate).
semimetric_zero_tolerance <- 1e-7

# Both sets of curves checked, the second against the grid of the first, incomplete curves of
# either completed on that grid (see on_common_grid()).
curve_sets <- function(x1, x2, grid) {
  curves1 <- on_common_grid(as_curves(x1, "x1", incomplete = TRUE), grid, "x1")
  grid <- curves1$grid_points
  data2 <- NULL
  if (!is.null(x2)) {
    data2 <- onto_grid(as_curves(x2, "x2", incomplete = TRUE), grid, "x2", "x1",
                       curves1$columns)$data
  }
  list(data1 = curves1$data, data2 = data2, grid = grid,
       of = if (is.null(x2)) "`x1`" else "`x1` and `x2`")
}

#' Derivative semimetric between curves
#'
#' Smooths every curve by least squares on a cubic B-spline basis and measures the L2 distance
#' between the derivatives of order `nderiv` of the smoothed curves.
#'
#' The basis has `nknot` equally spaced interior knots over the range of the grid, so `nknot + 4`
#' functions. The L2 distance is computed through the Gram matrix of the basis derivatives, whose
#' integrals are evaluated by a Gauss-Legendre rule on every knot interval with `4 - nderiv` nodes:
#' on each interval the product of two derivatives is a polynomial of degree `2 * (3 - nderiv)`, so
#' the integrals are exact up to rounding. The least-squares fit needs a grid that supports the
#' basis: at least `nknot + 4` grid points and at least two in every knot interval; otherwise the
#' function stops and says how large `nknot` may be.
#'
#' The grid need not be equally spaced. The knots are placed over the grid's range whatever the
#' spacing of its points, the least-squares fit uses the curves at the points where they were
#' observed, and the quadrature integrates on the knot intervals themselves, not on the grid: on an
#' irregular grid, however unevenly its points fall into the knot intervals, the semimetric is the
#' exact L2 distance between the derivatives of the fitted splines. By default `nknot` is 20, or
#' the largest number of knots that the grid supports when it supports fewer.
#'
#' @section Values that count as zero:
#' Curves that are equal under a semimetric, such as curves that differ by a straight line under
#' the second derivative, come out of the computation at a distance of rounding error rather than
#' exactly 0. Every semimetric of the package therefore stores as exact zeros the values at or
#' below `1e-7` times the scale of the first set of curves (the learning curves of a fit): the
#' largest value that the semimetric's map from grid values to coordinates gives a curve as large,
#' in the Euclidean norm of its grid values, as the largest of the set (for the Lp semimetric with
#' `p` other than 2, the largest Lp norm of its curves). The rounding of the computed values lies
#' near `1e-14` of that scale, and genuinely different curves lie far above the tolerance (the
#' closest distinct spectra of [tecator] are about `1e-6` of it apart or more under every default
#' candidate). So curves equal up to rounding count as duplicates in a fit, get equal predictions,
#' and a learning sample of curves that are all equal under the semimetric is refused. A
#' precomputed semimetric counts values at or below `1e-7` of its largest value as zero; the values
#' of a user's semimetric function are used as they are.
#'
#' @param x1 The first set of curves: a numeric matrix with one curve per row and one grid point
#'   per column, a data frame of numeric columns, or a list with a `data` matrix and an `argvals`
#'   grid. Curves with missing values, or on grids of their own (`list(data = list(y1, ...),
#'   argvals = list(t1, ...))`), are completed by the rule of [vesk-curves].
#' @param x2 The second set of curves, in the same forms and on the same grid, or `NULL` to compare
#'   `x1` with itself; incomplete curves are completed on the grid of `x1`. Column names that are
#'   numbers must name the grid points of `x1`.
#' @param nderiv Order of the derivative, 0 to 3 (0 compares the smoothed curves themselves).
#' @param nknot Number of interior knots of the cubic B-spline basis. By default 20, or the
#'   largest number that the grid supports when it supports fewer (see Details).
#' @param grid The points at which the curves are observed, strictly increasing. By default the
#'   `argvals` of `x1` when it has them, else the column names of `x1` when they are all numbers
#'   in increasing order (see [vesk-curves]), else equally spaced points on \[0, 1\]. The semimetric
#'   depends on the grid through the placement of the knots, the quadrature and the scale of the
#'   derivatives; the Lp, Fourier and PLS semimetrics depend on it too, the principal-component
#'   semimetric does not.
#' @return A numeric matrix of semimetric values with one row per curve of `x1` and one column per
#'   curve of `x2` (or of `x1` when `x2` is `NULL`, a symmetric matrix with a zero diagonal).
#'   Values at or below `1e-7` of the scale of `x1` are exact zeros (see "Values that count
#'   as zero" below).
#' @seealso [semimetric_pca()], [funreg()], [funclass()]
#' @examples
#' spectra <- tecator$absorbance
#' d <- semimetric_deriv(spectra[1:5, ], spectra[6:8, ], grid = tecator$wavelengths)
#' dim(d)  # 5 learning curves by 3 new curves
#' # curves that differ by a straight line are at distance 0 for the second derivative
#' shifted <- spectra[1:2, ] + outer(c(1, 2), seq(0, 1, length.out = 100))
#' semimetric_deriv(spectra[1:2, ], shifted, nderiv = 2)
#' @export
semimetric_deriv <- function(x1, x2 = NULL, nderiv = 2, nknot = NULL, grid = NULL) {
  sets <- curve_sets(x1, x2, grid)
  sets_semimetric("deriv", deriv_design(sets$grid, nderiv, nknot), sets)
}

#' Principal-component semimetric between curves
#'
#' Projects the curves on the `q` leading eigenvectors of the uncentred second-moment matrix of
#' `x1` and measures the Euclidean distance between the projections.
#'
#' The directions come from `x1` alone, so a learning sample passed as `x1` fixes them for the
#' curves of `x2` too. The column means are not removed: the first direction follows the mean curve.
#'
#' @inheritParams semimetric_deriv
#' @param q Number of principal directions, between 1 and the number of grid points.
#' @return A numeric matrix of semimetric values with one row per curve of `x1` and one column per
#'   curve of `x2` (or of `x1` when `x2` is `NULL`).
#'   Values at or below `1e-7` of the scale of `x1` are exact zeros (see "Values that count
#'   as zero" in [semimetric_deriv()]).
#' @seealso [semimetric_deriv()], [funclass()]
#' @examples
#' spectra <- tecator$absorbance
#' d <- semimetric_pca(spectra[1:160, ], spectra[161:165, ], q = 4)
#' dim(d)
#' round(d[1:3, ], 3)
#' @export
semimetric_pca <- function(x1, x2 = NULL, q = 3) {
  sets <- curve_sets(x1, x2, grid = NULL)
  sets_semimetric("pca", pca_directions(sets$data1, q), sets)
}
