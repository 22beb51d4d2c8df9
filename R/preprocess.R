# The preprocessing that spectroscopists apply to curves before a semimetric: the standard normal
# variate, autoscaling and Savitzky-Golay local polynomial derivatives, as plain R functions of a
# matrix with one curve per row. Internal for now; kernel ridge regression and the benchmarks call
# them, and a curve transformation argument of the fits is to take them by name.

check_preprocess_curves <- function(curves, arg) {
  if (!is.matrix(curves) || !is.numeric(curves) || nrow(curves) < 1 || ncol(curves) < 1) {
    stop_input("`%s` must be a numeric matrix with one curve per row; got %s", arg,
               describe_object(curves))
  }
  if (any(!is.finite(curves))) {
    bad <- which(!is.finite(curves), arr.ind = TRUE)[1, ]
    stop_input("`%s` has missing or infinite values; the first in curve %d at grid point %d",
               arg, bad[1], bad[2])
  }
  storage.mode(curves) <- "double"
  curves
}

# Each curve centred by its own mean and divided by its own standard deviation (denominator
# p - 1). A constant curve has no scale and is refused by its row.
standard_normal_variate <- function(curves) {
  curves <- check_preprocess_curves(curves, "curves")
  if (ncol(curves) < 2) stop_input("`curves` needs at least 2 grid points for its standard deviation")
  centred <- curves - rowMeans(curves)
  spread <- sqrt(rowSums(centred^2) / (ncol(curves) - 1))
  flat <- spread <= 1e-12 * pmax(1, apply(abs(curves), 1, max))
  if (any(flat)) {
    stop_input("`curves` holds a constant curve (curve %d), which has no standard deviation",
               which(flat)[1])
  }
  centred / spread
}

# Each grid point standardised by the mean and standard deviation of the `learning` curves at that
# point, so that new curves are scaled as the learning curves were. A grid point constant over the
# learning curves is centred and left unscaled (its values are then 0 for every learning curve).
autoscale <- function(curves, learning = curves) {
  curves <- check_preprocess_curves(curves, "curves")
  learning <- check_preprocess_curves(learning, "learning")
  if (ncol(learning) != ncol(curves)) {
    stop_input("`learning` must have the %d grid points of `curves`; got %d", ncol(curves),
               ncol(learning))
  }
  if (nrow(learning) < 2) stop_input("`learning` needs at least 2 curves for a standard deviation")
  centre <- colMeans(learning)
  spread <- sqrt(colSums(sweep(learning, 2, centre)^2) / (nrow(learning) - 1))
  spread[spread <= 1e-12 * pmax(1, abs(centre))] <- 1
  sweep(sweep(curves, 2, centre), 2, spread, "/")
}

# Savitzky-Golay smoothing and derivatives: at each grid point, the least-squares polynomial of
# degree `order` over the `window` points centred on it, or its `derivative`, per unit `spacing`
# of the grid. The ends, where no window is centred, take the polynomial of the first (last) full
# window evaluated at their own positions, so that the result keeps the p columns of `curves`.
savitzky_golay <- function(curves, window = 11L, order = 2L, derivative = 1L, spacing = 1) {
  curves <- check_preprocess_curves(curves, "curves")
  p <- ncol(curves)
  window <- check_count(window, "window", 1, p)
  if (window %% 2 == 0) stop_input("`window` must be odd; got %d", window)
  order <- check_count(order, "order", 0, window - 1)
  derivative <- check_count(derivative, "derivative", 0, order)
  if (!is.numeric(spacing) || length(spacing) != 1 || !is.finite(spacing) || spacing <= 0) {
    stop_input("`spacing` must be a single positive number; got %s", describe_object(spacing))
  }
  half <- (window - 1) %/% 2
  offsets <- -half:half
  powers <- 0:order
  # the coefficients of the window's polynomial from its values: (X'X)^{-1} X'
  solver <- qr.solve(outer(offsets, powers, `^`), diag(window))
  # the derivative of the polynomial at offset t, as weights on the window's values
  weights_at <- function(t) {
    factors <- ifelse(powers < derivative, 0,
                      factorial(powers) / factorial(pmax(powers - derivative, 0)))
    drop((factors * t^pmax(powers - derivative, 0)) %*% solver) / spacing^derivative
  }
  result <- matrix(0, nrow(curves), p, dimnames = dimnames(curves))
  for (j in seq_len(p)) {
    start <- min(max(j - half, 1), p - window + 1)
    result[, j] <- curves[, start:(start + window - 1), drop = FALSE] %*%
      weights_at(j - start - half)
  }
  result
}
