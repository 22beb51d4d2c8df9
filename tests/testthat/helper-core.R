# The dense entry points and their column blocks as R functions that speak R's conventions (counts
# for neighbour positions, candidate bandwidths by start and number, plain names for the results),
# for the tests and the benchmark; the package itself calls the compiled core only through
# R/core.R.

first_column <- function(column) column[, 1]

position_of <- function(k) as.integer(k) - 1L

count_of <- function(position) position + 1L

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
# response column s of `y` (a vector or an n x r matrix).
core_knn_global_cv_block <- function(semimetric, rows, y, kmax) {
  if (!is.matrix(y)) y <- matrix(y)
  list(sse = .Call("KernelPredictionkNNgCVBlock", semimetric, rows, y, kmax, PACKAGE = "vesk")$sse)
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

# New curves at a fixed bandwidth through the prediction block: predictions and 0/1 widened flags.
predict_at <- function(D, y, h) {
  result <- call_vesk("KernelPredictionBlock", D, y, 1L, FALSE, h)
  list(yhat = result$yhat, widened = tabulate(result$widened, ncol(D)))
}
