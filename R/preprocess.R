# The preprocessing that spectroscopists apply to curves before a semimetric: the standard normal
# variate, autoscaling and Savitzky-Golay local polynomial derivatives, as plain R functions of a
# matrix with one curve per row, and the `preprocess` setting that chains them before any named
# semimetric family. The registry (R/fit-semimetric.R) learns the chain on the learning curves and
# applies it to every set of curves a fit compares; the benchmarks call the functions directly.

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
standard_normal_variate <- function(curves, arg = "curves") {
  curves <- check_preprocess_curves(curves, arg)
  if (ncol(curves) < 2) {
    stop_input("`%s` needs at least 2 grid points for its standard deviation", arg)
  }
  centred <- curves - rowMeans(curves)
  spread <- sqrt(rowSums(centred^2) / (ncol(curves) - 1))
  flat <- spread <= 1e-12 * pmax(1, apply(abs(curves), 1, max))
  if (any(flat)) {
    stop_input("`%s` holds a constant curve (curve %d), which has no standard deviation", arg,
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
  scaled_columns(curves, autoscale_parameters(learning, "learning"))
}

# The means and standard deviations of the grid points over the learning curves, which autoscaling
# keeps to scale new curves as it scaled these.
autoscale_parameters <- function(learning, arg) {
  if (nrow(learning) < 2) stop_input("`%s` needs at least 2 curves for a standard deviation", arg)
  centre <- colMeans(learning)
  spread <- sqrt(colSums(sweep(learning, 2, centre)^2) / (nrow(learning) - 1))
  spread[spread <= 1e-12 * pmax(1, abs(centre))] <- 1
  list(centre = centre, spread = spread)
}

scaled_columns <- function(curves, parameters) {
  sweep(sweep(curves, 2, parameters$centre), 2, parameters$spread, "/")
}

# Savitzky-Golay smoothing and derivatives: at each grid point, the least-squares polynomial of
# degree `order` over the `window` grid points centred on it, or its `derivative`, per unit of the
# grid: `grid` (the positions of the points, which need not be equally spaced) or, without it,
# points `spacing` apart. The ends, where no window is centred, take the polynomial of the first
# (last) full window evaluated at their own positions, so that the result keeps the p columns of
# `curves`.
savitzky_golay <- function(curves, window = 15L, order = 2L, derivative = 1L, spacing = 1,
                           grid = NULL) {
  curves <- check_preprocess_curves(curves, "curves")
  p <- ncol(curves)
  window <- check_count(window, "window", 1, p)
  if (window %% 2 == 0) stop_input("`window` must be odd; got %d", window)
  order <- check_count(order, "order", 0, window - 1)
  derivative <- check_count(derivative, "derivative", 0, order)
  if (!is.numeric(spacing) || length(spacing) != 1 || !is.finite(spacing) || spacing <= 0) {
    stop_input("`spacing` must be a single positive number; got %s", describe_object(spacing))
  }
  positions <- if (is.null(grid)) (seq_len(p) - 1) * spacing else check_grid(grid, p, "grid")
  filtered(curves, savitzky_golay_weights(positions, window, order, derivative))
}

# The weights of each grid point's Savitzky-Golay value on the `window` points from `starts[j]`
# (column j of `weights`). Each window's offsets are measured from its point in units of the
# window's half-width, which keeps the polynomial's normal equations well conditioned whatever
# the grid's unit; the derivative then takes that unit back.
savitzky_golay_weights <- function(positions, window, order, derivative) {
  p <- length(positions)
  half <- (window - 1) %/% 2
  powers <- 0:order
  factors <- ifelse(powers < derivative, 0,
                    factorial(powers) / factorial(pmax(powers - derivative, 0)))
  starts <- pmin(pmax(seq_len(p) - half, 1), p - window + 1)
  weights <- vapply(seq_len(p), function(j) {
    around <- positions[starts[j] + seq_len(window) - 1]
    unit <- max(abs(around - positions[j]))
    if (unit == 0) unit <- 1
    offsets <- (around - positions[j]) / unit
    # the polynomial's coefficients from the window's values, (X'X)^{-1} X', and its derivative
    # at offset 0, the grid point itself
    solver <- qr.solve(outer(offsets, powers, `^`), diag(window))
    drop((factors * (powers == derivative)) %*% solver) / unit^derivative
  }, numeric(window))
  list(starts = starts, weights = matrix(weights, window))
}

filtered <- function(curves, filter) {
  window <- nrow(filter$weights)
  result <- matrix(0, nrow(curves), ncol(curves), dimnames = dimnames(curves))
  for (j in seq_len(ncol(curves))) {
    result[, j] <- curves[, filter$starts[j] + seq_len(window) - 1, drop = FALSE] %*%
      filter$weights[, j]
  }
  result
}

# ---- The `preprocess` setting of the named semimetric families ----
# "none", or steps joined by "+" and applied from left to right ("snv+sg2+autoscale"). Each step is
# an entry: what it learns from the learning curves (as the earlier steps left them) and how it
# transforms a set of curves with it. The derivatives are Savitzky-Golay's at every grid point:
# quadratic over 15 grid points (savitzky_golay()'s window and order), or over the largest odd
# number of points the grid has when it has fewer, per unit of the curves' grid.
preprocess_none <- "none"

preprocess_steps <- function() {
  derivative <- function(order) {
    list(learn = function(data, grid, arg) {
      defaults <- formals(savitzky_golay)
      window <- min(defaults$window, ncol(data) - (ncol(data) + 1) %% 2)
      if (window < defaults$order + 1) {
        stop_input("`preprocess` = \"sg%d\" needs curves observed at %d grid points or more; %s",
                   order, defaults$order + 1, sprintf("`%s` has %d", arg, ncol(data)))
      }
      savitzky_golay_weights(grid, window, defaults$order, order)
    }, apply = function(learnt, data, arg) filtered(data, learnt))
  }
  list(
    snv = list(learn = function(data, grid, arg) NULL,
               apply = function(learnt, data, arg) standard_normal_variate(data, arg)),
    autoscale = list(learn = function(data, grid, arg) autoscale_parameters(data, arg),
                     apply = function(learnt, data, arg) scaled_columns(data, learnt)),
    sg1 = derivative(1L),
    sg2 = derivative(2L)
  )
}

# The steps of a `preprocess` value, checked: none for "none".
preprocess_chain <- function(preprocess, arg = "preprocess") {
  steps <- names(preprocess_steps())
  if (!is.character(preprocess) || length(preprocess) != 1 || is.na(preprocess)) {
    stop_input("`%s` must be a single string, \"none\" or steps among %s joined by \"+\"; got %s",
               arg, paste0("\"", steps, "\"", collapse = ", "), describe_object(preprocess))
  }
  if (preprocess == preprocess_none) return(character(0))
  chain <- trimws(strsplit(preprocess, "+", fixed = TRUE)[[1]])
  unknown <- setdiff(chain, steps)
  if (length(chain) == 0 || length(unknown) > 0 || anyDuplicated(chain) ||
      sum(chain %in% c("sg1", "sg2")) > 1) {
    problem <- if (length(unknown) > 0) sprintf("unknown step \"%s\"", unknown[1])
               else if (length(chain) == 0) "no step"
               else if (anyDuplicated(chain)) "a step twice"
               else "both derivatives"
    stop_input(paste("`%s` must be \"none\" or steps among %s joined by \"+\", each once and",
                     "at most one derivative (e.g. \"snv+sg1\"); \"%s\" has %s"),
               arg, paste0("\"", steps, "\"", collapse = ", "), preprocess, problem)
  }
  chain
}

# What a fit keeps of its preprocessing, learnt on the learning curves `data` (on `grid`): the
# steps and what each learnt, as a list(steps, learnt); NULL for "none". Returns it with the
# preprocessed learning curves.
learn_preprocess <- function(preprocess, data, grid) {
  chain <- preprocess_chain(preprocess)
  if (length(chain) == 0) return(list(kept = NULL, data = data))
  steps <- preprocess_steps()
  learnt <- vector("list", length(chain))
  for (s in seq_along(chain)) {
    learnt[s] <- list(steps[[chain[s]]]$learn(data, grid, "x"))
    data <- steps[[chain[s]]]$apply(learnt[[s]], data, "x")
  }
  list(kept = list(steps = chain, learnt = learnt), data = data)
}

# Curves (one per row) preprocessed as the learning curves were; `arg` names them in messages.
preprocessed <- function(kept, data, arg) {
  if (is.null(kept)) return(data)
  steps <- preprocess_steps()
  for (s in seq_along(kept$steps)) data <- steps[[kept$steps[s]]]$apply(kept$learnt[[s]], data, arg)
  data
}

# The preprocessings that `semimetric = "auto"` tries with the Lp family: the autoscaled second
# derivatives of the curves' standard normal variates, on grids of 3 points or more. On tecator
# this one did better than sets of autoscaled, SNV and derivative curves that hold it
# (bench/README.md), and each candidate costs a fit.
auto_preprocess <- function(p) if (p < 3) character(0) else "snv+sg2+autoscale"
