# The boundary with the compiled core: the only place that calls it, with one function for each
# routine that the package calls, each handing the rest of the package plain R values (results
# come back as n x 1 matrices, unwrapped to vectors here). The tests reach the other entry points
# through their own helper (tests/testthat/helper-core.R).

first_column <- function(column) column[, 1]

# The derivative semimetric's Gram root from the basis derivatives at the quadrature nodes.
core_deriv_design <- function(deriv_basis, weights, range_length) {
  .Call("SemimetricDerivDesign", deriv_basis, weights, range_length, PACKAGE = "vesk")
}

# The q leading eigenvectors of the uncentred second-moment matrix of `curves`, one per column.
core_pca_directions <- function(curves, q) {
  .Call("SemimetricPCAEV", curves, q, PACKAGE = "vesk")
}

# The derivative semimetric's coordinates of `curves`, one row per curve (the roots of `gram_root`
# stacked by rows give their coordinates side by side).
core_deriv_coordinates <- function(gram_root, basis, curves) {
  .Call("SemimetricDerivCoordinates", gram_root, basis, curves, PACKAGE = "vesk")
}

# The same distances as list(values, extremes), their smallest and largest values (NaN when one
# is NaN), found by the core as it ends, so that no scan of R's follows.
core_coordinate_distances_extremes <- function(coordinates1, coordinates2 = NULL, zero_below = 0) {
  result <- .Call("SemimetricCoordinateDistancesExtremes", coordinates1, coordinates2,
                  !is.null(coordinates2), zero_below, PACKAGE = "vesk")
  list(values = result$values, extremes = first_column(result$extremes))
}

# The largest Euclidean norm of the rows of a matrix of curves (0 when it has none).
core_largest_norm <- function(curves) .Call("SemimetricLargestNorm", curves, PACKAGE = "vesk")

# Euclidean distances between coordinate rows, rows following `coordinates1` (without
# `coordinates2`, the square matrix of `coordinates1`), values at or below `zero_below` exact zeros.
core_coordinate_distances <- function(coordinates1, coordinates2 = NULL, zero_below = 0) {
  .Call("SemimetricCoordinateDistances", coordinates1, coordinates2, !is.null(coordinates2),
        zero_below, PACKAGE = "vesk")
}

# ---- The nearest-neighbour rules of the fits ----
# Neighbour lists: for each column of a block of the learning sample's semimetric (every learning
# curve against those of `rows`), its nearest other learning curves in ascending order, as a list
# of `n`, `own`, `count`, `rows`, `values` and `largest` whose elements join across blocks (see
# join_lists()). Responses `y` are a vector or an n x r matrix (class indicators); counts are
# neighbour counts. Fits come back as `values` (one row per column, one column per response) and
# the `widened` columns.

core_neighbour_lists <- function(semimetric, rows, kmax) {
  .Call("NeighbourListsBlock", semimetric, rows, kmax, PACKAGE = "vesk")
}

# The same lists for the columns `rows` of the Euclidean distances between the rows of
# `coordinates` (values at or below `zero_below` zeros), the block never formed, with each
# column's value at its own row (`own_values`).
core_coordinate_lists <- function(coordinates, rows, kmax, zero_below) {
  lists <- .Call("NeighbourListsCoordinates", coordinates, rows, kmax, zero_below,
                 PACKAGE = "vesk")
  lists$own_values <- first_column(lists$own_values)
  lists
}

# (kmax - from + 1) x r: the summed squared leave-one-out errors of the counts from..kmax (row
# k - from + 1 for count k), widened where they vanish.
core_count_scores <- function(lists, y, kmax, from = 1L) {
  .Call("NeighbourCountScores", lists, y, as.integer(from), kmax, PACKAGE = "vesk")
}

# The count in from..kmax of each listed column whose leave-one-out estimate comes closest to its
# own response (`k`), with its loss (`loss`, NaN where no count of the range weighs a curve).
core_local_choice <- function(lists, y, kmax, from = 1L) {
  choice <- .Call("NeighbourLocalCounts", lists, y, as.integer(from), kmax, PACKAGE = "vesk")
  list(k = first_column(choice$k), loss = first_column(choice$loss))
}

# Each listed column's leave-one-out estimate as a new curve would get it: at the count `k`, or
# (`local`) at the count `k[i]` of its nearest other learning curve i.
core_list_fits <- function(lists, y, k, local = FALSE) {
  fits_of(.Call("NeighbourListFits", lists, y, as.integer(k), local, PACKAGE = "vesk"))
}

# Predictions of new curves (columns of `semimetric`): at the fixed bandwidth `h` when given, else
# at the count `k`, or (`local`) at the count of each curve's nearest learning curve.
core_predict_block <- function(semimetric, y, k = 1L, local = FALSE, h = NA_real_) {
  fits_of(.Call("KernelPredictionBlock", semimetric, y, as.integer(k), local, as.double(h),
                PACKAGE = "vesk"))
}

# The same predictions at a count for the new curves whose coordinates are the rows of
# `new_coordinates`, against the learning curves' `coordinates` (values at or below `zero_below`
# zeros), the block never formed.
core_predict_coordinates <- function(coordinates, new_coordinates, y, k, local, zero_below) {
  fits_of(.Call("KernelPredictionCoordinates", coordinates, new_coordinates, y, as.integer(k),
                local, zero_below, PACKAGE = "vesk"))
}

fits_of <- function(result) list(values = result$yhat, widened = first_column(result$widened))

# The bootstrap of new curves with `kmax` candidate bandwidths each, scored against each curve's
# prediction at the fit's count(s) `k`; `replicates` holds one bootstrap response vector per row
# (B x n).
core_boot_block <- function(semimetric, y, replicates, k, local, kmax) {
  result <- .Call("KernelPredictionBootBlock", semimetric, y, replicates, as.integer(k), local,
                  kmax, PACKAGE = "vesk")
  list(pred = first_column(result$pred), mu = first_column(result$mu),
       sigma = first_column(result$sigma), widened = first_column(result$widened))
}

# Bandwidth cross-validation in one pass: each block's leave-one-out predictions on the candidate
# grid (`start * 1.1^(1:count)`, or with `start` NULL the grid of powers of 1.1 that the sample
# needs), in a form that joins across blocks; then the choice from every block's part, joined in
# column order (`parts` a list of block results covering the columns 1..n in order).
encoded_grid <- function(start, count) if (is.null(start)) numeric(0) else rep(start, count)

core_kernel_cv_block <- function(semimetric, rows, y, start = NULL, count = NULL) {
  .Call("KernelPredictionCVBlock", semimetric, rows, y, encoded_grid(start, count),
        PACKAGE = "vesk")
}

# The candidates `h`, their mean squared leave-one-out errors `criterion`, the index `best` of the
# chosen one, the leave-one-out predictions there (`fitted`) and the curves whose prediction there
# was `widened`.
core_kernel_cv_choice <- function(parts, y, start = NULL, count = NULL) {
  pick <- function(name) lapply(parts, `[[`, name)
  result <- .Call("KernelPredictionCVChoice", do.call(rbind, pick("layout")),
                  do.call(rbind, pick("tail")), unlist(pick("values"), use.names = FALSE), y,
                  max(unlist(pick("largest"))), encoded_grid(start, count), PACKAGE = "vesk")
  h <- first_column(result$hseq)
  list(h = h, criterion = first_column(result$mse), best = match(result$hopt, h),
       fitted = first_column(result$yhat), widened = which(first_column(result$widened) == 1L))
}

# The same candidates `h` and `every` (n x candidates), each curve's leave-one-out prediction at
# each of them.
core_kernel_cv_candidates <- function(parts, y, start = NULL, count = NULL) {
  pick <- function(name) lapply(parts, `[[`, name)
  result <- .Call("KernelPredictionCVCandidates", do.call(rbind, pick("layout")),
                  do.call(rbind, pick("tail")), unlist(pick("values"), use.names = FALSE), y,
                  max(unlist(pick("largest"))), encoded_grid(start, count), PACKAGE = "vesk")
  list(h = first_column(result$hseq), every = result$every)
}

# ---- Local-linear regression on the neighbour lists ----

# The neighbour lists of new curves (the columns of a block, rows the learning curves) read at
# count k, as core_neighbour_lists() gives those of learning curves, with `own` NA (`lists`), and
# their regressors by Gower's formula from the learning curves' `vectors` and `offset`
# (`targets`, one row per new curve).
core_new_curve_lists <- function(semimetric, k, vectors, offset) {
  .Call("LocalLinearNeighbours", semimetric, k, vectors, offset, PACKAGE = "vesk")
}

# The summed squared errors of the listed columns' fits against their responses `observed`, one
# row per candidate count and one column per number of components 0..ncol(coordinates).
core_local_linear_sse <- function(lists, coordinates, targets, y, counts, ridge, observed) {
  .Call("LocalLinearFits", lists, coordinates, targets, y, as.integer(counts), ridge, observed,
        PACKAGE = "vesk")
}

# The fits of the listed columns at every count (rows one per column; column t + C q for count t
# and q components of 0..ncol(coordinates), C counts).
core_local_linear_every <- function(lists, coordinates, targets, y, counts, ridge) {
  .Call("LocalLinearFits", lists, coordinates, targets, y, as.integer(counts), ridge, NULL,
        PACKAGE = "vesk")$fits
}

# The fits of the listed columns at one count with all the components given, and whether each
# column's count was widened.
core_local_linear_fits <- function(lists, coordinates, targets, y, count, ridge) {
  result <- .Call("LocalLinearFits", lists, coordinates, targets, y, as.integer(count), ridge,
                  NULL, PACKAGE = "vesk")
  list(fits = result$fits[, ncol(result$fits)], widened = result$widened[, 1] == 1)
}

# The leading `count` eigenpairs of the classical scaling of a square semimetric: `values`
# (descending), `vectors` (n x count) and each curve's mean squared value to the others
# (`row_means`).
core_classical_scaling <- function(semimetric, count) {
  result <- .Call("ClassicalScaling", semimetric, as.integer(count), PACKAGE = "vesk")
  list(values = first_column(result$values), vectors = result$vectors,
       row_means = first_column(result$row_means))
}

# ---- The neighbour index ----
# The neighbour lists of the learning curves `rows` and the predictions of new curves from an
# exact index over the learning coordinates (one curve per row), as core_neighbour_lists() and
# core_predict_block() give them from blocks of the semimetric with the same zero level; `kept`
# is an index kept with a fit (core_index_pointer()), or NULL for one built for the call alone.

core_index_lists <- function(coordinates, rows, zero_below, kmax, kept = NULL) {
  .Call("IndexNeighbourLists", coordinates, as.integer(rows), as.double(zero_below),
        as.integer(kmax), kept, PACKAGE = "vesk")
}

core_index_predict <- function(coordinates, new_coordinates, zero_below, y, k, local,
                               kept = NULL) {
  fits_of(.Call("IndexPredictionBlock", coordinates, new_coordinates, as.double(zero_below), y,
                as.integer(k), local, kept, PACKAGE = "vesk"))
}

# The work of core_index_lists() for `rows` in order, stopped once it exceeds `budget`: `work`,
# the distances to learning curves that it computes, and `done`, the rows it listed.
core_index_work <- function(coordinates, rows, zero_below, kmax, budget = Inf, kept = NULL) {
  .Call("IndexListsWork", coordinates, as.integer(rows), as.double(zero_below), as.integer(kmax),
        as.double(budget), kept, PACKAGE = "vesk")
}

# An empty kept index: the calls above that are given it fill it with the index of their
# coordinates once and read it from then on (a null one, after readRDS or in another process,
# they fill again), so that the index is built once however often it is read.
core_index_pointer <- function() .Call("IndexPointer", PACKAGE = "vesk")

# ---- Kernel ridge regression ----
# The fits return the scores of the grid (widths x ridges), the chosen pair's positions, the
# expansion f(x) = intercept + kernel(x, references)' coefficients, the fitted values and the
# leave-one-out predictions at the pair, the ridges' unit there, the references' mean squared
# semimetric values (`reference_means`) and, for one response, the leave-one-out predictions at
# every pair (`every`, n x widths * ridges, ridges varying fastest). A width of Inf is the linear
# kernel. The exact and landmark forms also fit the r columns of a matrix `y` at once (their
# scores summed over the columns): the coefficients, fitted values and leave-one-out predictions
# are then matrices with a column per response, and the intercept a vector.

kernel_ridge_result <- function(result, columns = FALSE) {
  unwrap <- if (columns) identity else first_column
  list(scores = result$scores, width = result$width, ridge = result$ridge,
       coefficients = unwrap(result$coefficients), intercept = result$intercept[, 1],
       fitted = unwrap(result$fitted), loo = unwrap(result$loo), unit = result$unit,
       reference_means = first_column(result$reference_means), every = result$every)
}

# The responses as the core reads them: a vector, or a matrix of doubles.
core_responses <- function(y) {
  if (is.matrix(y)) {
    storage.mode(y) <- "double"
    y
  } else {
    as.double(y)
  }
}

# On the n x n semimetric of the learning curves.
core_kernel_ridge_exact <- function(semimetric, y, widths, ridges) {
  kernel_ridge_result(.Call("KernelRidgeExact", semimetric, core_responses(y), as.double(widths),
                            as.double(ridges), PACKAGE = "vesk"), is.matrix(y))
}

# Nystrom's form: `block` holds the landmarks (rows) against the learning curves (columns),
# `landmarks` the landmarks against themselves.
core_kernel_ridge_landmarks <- function(block, landmarks, y, widths, ridges) {
  kernel_ridge_result(.Call("KernelRidgeLandmarks", block, landmarks, core_responses(y),
                            as.double(widths), as.double(ridges), PACKAGE = "vesk"), is.matrix(y))
}

# The linear kernel on the learning curves' coordinates (one row per curve).
core_kernel_ridge_primal <- function(coordinates, y, ridges) {
  kernel_ridge_result(.Call("KernelRidgePrimal", coordinates, as.double(y), as.double(ridges),
                            PACKAGE = "vesk"))
}

# Predictions of the columns of `block` (rows the fit's references): a vector for one response, a
# matrix with a column per response for a matrix of `coefficients`.
core_kernel_ridge_predict <- function(block, coefficients, intercept, width, reference_means) {
  values <- .Call("KernelRidgePredict", block, as.double(coefficients), as.double(intercept),
                  as.double(width), as.double(reference_means), PACKAGE = "vesk")
  if (is.matrix(coefficients)) values else first_column(values)
}
