# The boundary with the compiled core: the only place that calls it. One function per entry point,
# each handing the rest of the package plain R values. The core's conventions stay here: results
# come back as n x 1 matrices (unwrapped to vectors), neighbour choices are 0-based positions
# (a count k is position k - 1), the candidate bandwidths of cross-validation are encoded as a
# vector whose first element is the start and whose length is their number, and some result keys
# are dotted phrases (renamed to plain names).

first_column <- function(column) column[, 1]

position_of <- function(k) as.integer(k) - 1L

count_of <- function(position) position + 1L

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

# Euclidean distances between coordinate rows, rows following `coordinates1` (without
# `coordinates2`, the square matrix of `coordinates1`), values at or below `zero_below` exact zeros.
core_coordinate_distances <- function(coordinates1, coordinates2 = NULL, zero_below = 0) {
  .Call("SemimetricCoordinateDistances", coordinates1, coordinates2, !is.null(coordinates2),
        zero_below, PACKAGE = "vesk")
}

# One prediction per column of `semimetric` at the fixed bandwidth h.
core_kernel_predict <- function(semimetric, y, h) {
  first_column(.Call("KernelPrediction", semimetric, y, h, PACKAGE = "vesk"))
}

# Leave-one-out cross-validation over `count` candidate bandwidths grown from `start` by factors of
# 1.1: the candidates as the core enlarged them, their mean squared errors, the chosen bandwidth and
# the leave-one-out predictions there.
core_kernel_cv <- function(semimetric, y, start, count) {
  result <- .Call("KernelPredictionCV", semimetric, y, rep(start, count), PACKAGE = "vesk")
  list(h = first_column(result$hseq), mse = first_column(result$mse), best_h = result$hopt,
       fitted = first_column(result$yhat))
}

# Predictions with the bandwidth of each column reaching its k nearest learning curves: one count
# for every column, or (`local`) one count per learning curve, a column taking that of its nearest.
core_knn_predict <- function(semimetric, y, k, local = FALSE) {
  first_column(.Call("KernelPredictionkNN", semimetric, y, position_of(k), local, PACKAGE = "vesk"))
}

# One neighbour count for all learning curves, chosen in 1..kmax; `sse[k]` is the sum of squared
# leave-one-out errors with k neighbours.
core_knn_global_cv <- function(semimetric, y, kmax) {
  result <- .Call("KernelPredictionkNNgCV", semimetric, y, kmax, PACKAGE = "vesk")
  list(k = count_of(result$kopt), sse = first_column(result$mse),
       fitted = first_column(result$yhat))
}

# A neighbour count per learning curve, chosen in 1..kmax; `sse` sums the squared leave-one-out
# errors, each curve at its own count.
core_knn_local_cv <- function(semimetric, y, kmax) {
  result <- .Call("KernelPredictionkNNlCV", semimetric, y, kmax, PACKAGE = "vesk")
  list(k = count_of(first_column(result$kopt)), sse = result$mse,
       fitted = first_column(result$yhat))
}

# Per-curve bandwidths among `kmax` candidates chosen by the bootstrap responses `yboot` (one vector
# per column) against `target`; `mse` holds every candidate's score, one row per curve.
core_boot <- function(semimetric, y, target, yboot, kmax) {
  result <- .Call("KernelPredictionBoot", semimetric, y, target, yboot, kmax, PACKAGE = "vesk")
  list(pred = first_column(result$pred), mu = first_column(result$mu),
       sigma = first_column(result$sigma), mse = result$Mse)
}

# Class codes 1..G and probabilities (one row per column of `semimetric`, one column per class up to
# the largest code present) with a neighbour count per learning curve.
core_classify <- function(semimetric, classes, k) {
  result <- .Call("KernelClassificationkNN", semimetric, classes, position_of(k), PACKAGE = "vesk")
  list(classes = first_column(result[["classes.predicted"]]), prob = result[["Prob.predicted"]])
}

# A neighbour count per learning curve chosen in 1..kmax, with the leave-one-out classes and
# probabilities of the learning curves at their counts.
core_classify_local_cv <- function(semimetric, classes, kmax) {
  result <- .Call("KernelClassificationkNNlCV", semimetric, classes, kmax, PACKAGE = "vesk")
  list(k = count_of(first_column(result$kopt)),
       classes = first_column(result[["classes.estimated"]]), prob = result[["Prob.estimated"]])
}

# ---- Column blocks of the learning sample's semimetric ----
# Each takes `semimetric`, n x b (every learning curve against b of them), and `rows`, the row
# (1-based) of each column's own curve; the results sum (`sse`) or join (per column) across blocks
# into what the square matrix gives in one call.

# Global count: `sse[k, s]` sums the block's squared leave-one-out errors with k neighbours for
# response column s of `y` (a vector or an n x r matrix); `fits[k, j, s]` is the fit of block column
# j for response s with k neighbours, its own weight included.
core_knn_global_cv_block <- function(semimetric, rows, y, kmax) {
  if (!is.matrix(y)) y <- matrix(y)
  result <- .Call("KernelPredictionkNNgCVBlock", semimetric, rows, y, kmax, PACKAGE = "vesk")
  list(sse = result$sse, fits = array(result$fits, c(nrow(result$fits), ncol(semimetric), ncol(y))))
}

# Local count: each column's count in 1..kmax and its leave-one-out estimate there.
core_knn_local_cv_block <- function(semimetric, rows, y, kmax) {
  result <- .Call("KernelPredictionkNNlCVBlock", semimetric, rows, y, kmax, PACKAGE = "vesk")
  list(k = count_of(first_column(result$kopt)), fitted = first_column(result$yhat))
}

# Classification with a local count: each column's count, class and class probabilities (one row
# per column, one column per class up to the largest code in `classes`).
core_classify_local_cv_block <- function(semimetric, rows, classes, kmax) {
  result <- .Call("KernelClassificationkNNlCVBlock", semimetric, rows, classes, kmax,
                  PACKAGE = "vesk")
  list(k = count_of(first_column(result$kopt)),
       classes = first_column(result[["classes.estimated"]]), prob = result[["Prob.estimated"]])
}

# Bandwidth cross-validation in three steps: the extremes of every block's columns (b x 3, joined
# with rbind in column order), the candidate bandwidths they give (as `core_kernel_cv` grows them
# from `start`), and each block's squared-error sums at those candidates (`sse`, one per candidate)
# with its leave-one-out predictions (`fitted`, b x count: one column per candidate).
core_kernel_cv_extremes <- function(semimetric, rows) {
  .Call("KernelPredictionCVBlockExtremes", semimetric, rows, PACKAGE = "vesk")
}

core_kernel_cv_candidates <- function(extremes, start, count) {
  first_column(.Call("KernelPredictionCVBandwidths", extremes, rep(start, count), PACKAGE = "vesk"))
}

core_kernel_cv_block <- function(semimetric, rows, y, h) {
  result <- .Call("KernelPredictionCVBlock", semimetric, rows, y, h, PACKAGE = "vesk")
  list(sse = first_column(result$sse), fitted = result$yhat)
}

# ---- Local-linear regression on lists of nearest learning curves ----

# Each column's `count` nearest learning curves (values ascending, rows), its own row `rows` left
# out (NULL for new curves): two count x b matrices.
core_neighbour_lists <- function(semimetric, rows, count) {
  result <- .Call("LocalLinearNeighbours", semimetric, rows, count, PACKAGE = "vesk")
  list(values = result$values, rows = result$rows)
}

# The summed squared errors of the listed columns' fits against their own responses y[own], one row
# per candidate count and one column per number of components 0..ncol(coordinates).
core_local_linear_sse <- function(lists, own, coordinates, targets, y, counts, ridge) {
  .Call("LocalLinearFits", lists$values, lists$rows, own, coordinates, targets, y,
        as.integer(counts), ridge, y[own], PACKAGE = "vesk")
}

# The fits of the listed columns at one count with all the components given, and whether each
# column's count was widened.
core_local_linear_fits <- function(lists, own, coordinates, targets, y, count, ridge) {
  result <- .Call("LocalLinearFits", lists$values, lists$rows, own, coordinates, targets, y,
                  as.integer(count), ridge, NULL, PACKAGE = "vesk")
  list(fits = result$fits[, ncol(result$fits)], widened = result$widened[, 1] == 1)
}
