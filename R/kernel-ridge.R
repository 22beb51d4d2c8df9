# Kernel ridge regression of a scalar response on curves, from their coordinates or from a
# semimetric between them: the grid of widths and ridges, the form of the fit (exact, through
# landmarks, or primal), and the prediction of new curves. The compiled core (src/kernel_ridge.cpp)
# computes the leave-one-out scores and the fit; a method entry calls kernel_ridge_estimate() and
# kernel_ridge_predict_block().
#
# The model, for the reference curves r_l (the learning curves, or the landmarks) and a kernel
# kappa: f(x) = b + sum_l a_l kappa(x, r_l), the penalised least squares with an unpenalised
# intercept (the posterior mean of a Gaussian process whose constant mean has a flat prior). In the
# exact form alpha = (K_c + lambda I)^{-1} (y - mean(y)) with K_c the learning kernel centred by
# rows and columns, and f(x) = mean(y) + (k(x) - kbar)' alpha, kbar the column means of the kernel;
# the exact leave-one-out residual is e_i / (1 - 1/n - H_ii), H = K_c (K_c + lambda I)^{-1}, the 1/n
# being the leverage of the intercept (the mean moves when a curve is left out). Gaussian kernel
# exp(-d^2 / (2 sigma^2)); the linear kernel (sigma = Inf) is the inner product of the coordinates
# centred at the references' mean, which the Euclidean distances give by Gower's formula; ridge
# regression on the coordinates, which nests ridge and principal-component regression.

# Widths in multiples of the median semimetric value between learning curves; ridges relative to
# the centred kernel's mean eigenvalue, by kernel. The Gaussian kernel's ridges start at 1e-3:
# smaller ones fit the directions where its eigenvalues are tiny, which leave-one-out cannot judge
# for curves outside the learning sample's span, and on tecator they predicted a few far test
# spectra wildly; the linear kernel extrapolates linearly and keeps the small ridges that its
# low-variance directions need (bench/README.md).
kernel_ridge_defaults <- list(widths = 2^seq(-2, 6, by = 1),
                              ridges = list(gaussian = 10^seq(-3, 1, by = 0.25),
                                            linear = 10^seq(-7, 1, by = 0.25)),
                              exact_max = 1000L, landmarks = 200L)

# The coarse fit by which "auto" ranks candidate semimetrics before it fits kernel ridge on the
# leaders (the method's `screen`): every other width of the middle of the grid, exact up to 200
# curves and through 50 landmarks above, some 1 / 50 of the full fit's cost at n = 2000. On
# tecator it ranked the candidate that the full fits choose first or second in 27 of 30 fits
# (bench/README.md, "choice-cost.R").
kernel_ridge_screen <- list(widths = 2^c(0, 2, 4), exact_max = 200L, landmarks = 50L)

#' Kernel ridge regression on a semimetric
#'
#' The posterior mean of a Gaussian process (kernel ridge regression with an unpenalised
#' intercept) of a scalar response on curves given by their coordinates or by the Euclidean
#' semimetric between them, the kernel's width and the ridge chosen by exact leave-one-out over a
#' grid; the estimator, its leave-one-out and its forms are stated in the section "Kernel ridge
#' regression" of [vesk-estimators].
#'
#' @param coordinates Numeric matrix, one learning curve per row; the semimetric is the Euclidean
#'   distance between rows. Give `coordinates` or `semimetric`.
#' @param y Numeric response, one value per learning curve; or a numeric matrix with one row per
#'   learning curve and one column per response (the class indicators of a classifier), all fitted
#'   at once by the exact or landmark form, their leave-one-out squared errors summed over the
#'   columns.
#' @param semimetric The square matrix of the Euclidean semimetric between the learning curves.
#' @param kernel `"gaussian"` or `"linear"`.
#' @param widths Positive multiples of the median semimetric value tried as the Gaussian width.
#' @param ridges Positive ridges tried, relative to the centred kernel's mean eigenvalue; by
#'   default those of the kernel in `kernel_ridge_defaults`.
#' @param exact_max Largest number of learning curves fitted exactly.
#' @param landmarks Number of landmarks above `exact_max`.
#' @return A list: `kernel`, `form` (`"exact"`, `"landmarks"` or `"primal"`), `width` (the chosen
#'   width, `Inf` for the linear kernel), `ridge` (relative), `widths` and `ridges` (the grid,
#'   widths as multiples), `scale` (the median semimetric value), `scores` (the leave-one-out mean
#'   squared errors, widths by ridges), `loo_mse`, `loo_predictions`, `fitted`, `coefficients`,
#'   `intercept`, `references` (the rows of the reference curves; `NULL` for the primal form),
#'   `reference_coordinates`, `reference_means`, `n` and `every` (the leave-one-out predictions
#'   at every pair, n x widths * ridges, ridges varying fastest).
#' @keywords internal
#' @noRd
kernel_ridge_fit <- function(coordinates = NULL, y, semimetric = NULL,
                             kernel = c("gaussian", "linear"),
                             widths = kernel_ridge_defaults$widths,
                             ridges = NULL,
                             exact_max = kernel_ridge_defaults$exact_max,
                             landmarks = kernel_ridge_defaults$landmarks) {
  if (is.null(coordinates) == is.null(semimetric)) {
    stop_input("give either `coordinates` or `semimetric`, not %s",
               if (is.null(coordinates)) "neither" else "both")
  }
  if (!is.null(coordinates)) coordinates <- check_kernel_coordinates(coordinates, "coordinates")
  if (!is.null(semimetric)) semimetric <- check_precomputed(semimetric, "semimetric")
  n <- if (is.null(coordinates)) nrow(semimetric) else nrow(coordinates)
  if (n < 3) stop_input("kernel ridge regression needs at least 3 learning curves; got %d", n)
  y <- if (is.matrix(y) && ncol(y) > 1) check_response_columns(y, n) else check_responses(y, n)
  kernel <- check_choice(kernel[1], "kernel", c("gaussian", "linear"))
  widths <- check_kernel_grid(widths, "widths")
  ridges <- check_kernel_grid(if (is.null(ridges)) kernel_ridge_defaults$ridges[[kernel]]
                              else ridges, "ridges")
  exact_max <- check_count(exact_max, "exact_max", 3)
  landmarks <- check_count(landmarks, "landmarks", 2)
  form <- if (kernel == "linear" && !is.null(coordinates) && ncol(coordinates) <= n &&
              !is.matrix(y)) "primal"
          else if (n <= exact_max) "exact" else "landmarks"
  fit <- switch(form,
    primal = primal_kernel_ridge(coordinates, y, ridges),
    exact = exact_kernel_ridge(coordinates, semimetric, y, kernel, widths, ridges),
    landmarks = landmark_kernel_ridge(coordinates, semimetric, y, kernel, widths, ridges,
                                      min(landmarks, n))
  )
  scores <- fit$result$scores
  dimnames(scores) <- list(width = if (kernel == "linear") "Inf" else format(widths),
                           ridge = format(ridges))
  result <- fit$result
  list(kernel = kernel, form = form,
       width = if (kernel == "linear") Inf else widths[result$width] * fit$scale,
       ridge = ridges[result$ridge], widths = if (kernel == "linear") Inf else widths,
       ridges = ridges, scale = fit$scale, scores = scores,
       loo_mse = scores[result$width, result$ridge], loo_predictions = result$loo,
       fitted = result$fitted, coefficients = result$coefficients, intercept = result$intercept,
       references = fit$references,
       reference_coordinates = if (!is.null(coordinates) && !is.null(fit$references))
                                 coordinates[fit$references, , drop = FALSE],
       reference_means = result$reference_means, n = n, every = result$every)
}

# The fit's elements as a regression method reports them: the leave-one-out predictions as
# `fitted`, their mean squared error and residuals, and the model for prediction.
kernel_ridge_estimate <- function(y, coordinates = NULL, semimetric = NULL, candidates = FALSE,
                                  ...) {
  fit <- kernel_ridge_fit(coordinates = coordinates, y = y, semimetric = semimetric, ...)
  # every pair's leave-one-out predictions serve the honest score of "auto", not the fit
  every <- fit$every
  fit$every <- NULL
  # the learning curves at semimetric 0 from another one (each curve's own 0 aside)
  duplicated <- if (is.null(semimetric)) {
    sum(duplicated(coordinates) | duplicated(coordinates, fromLast = TRUE))
  } else {
    sum(colSums(semimetric == 0) > 1)
  }
  estimate <- list(fitted = fit$loo_predictions, loo_mse = fit$loo_mse,
                   loo_residuals = y - fit$loo_predictions, duplicated = as.integer(duplicated),
                   ridge_fit = fit)
  if (candidates) estimate$candidates <- y - every
  estimate
}

# The estimate on a fit's learning sample (see learning_sample()). A Euclidean semimetric is read
# from its coordinates, its square never formed: the landmarks need only their distances to every
# curve, and the coordinates are already checked. Another is held whole: refused, naming the
# size, when it and its checked copies do not fit.
kernel_ridge_on_learning <- function(learning, y, ...) {
  if (euclidean_semimetric(learning$kept)) {
    return(kernel_ridge_estimate(y, coordinates = learning$coordinates, ...))
  }
  n <- NROW(y)
  guard_dense(8 * 3 * as.double(n)^2,
              sprintf("kernel ridge regression's semimetric of %d learning curves", n),
              "fit fewer learning curves")
  kernel_ridge_estimate(y, semimetric = learning_columns(learning$kept, learning$coordinates,
                                                         seq_len(n)), ...)
}

#' Predictions of new curves from a kernel ridge fit: from their `semimetric` to the learning
#' curves (rows the learning curves, one column per new curve) or from their `coordinates` (one
#' row per new curve), as the fit was made.
#' @noRd
kernel_ridge_predict_block <- function(fit, semimetric = NULL, coordinates = NULL) {
  if (is.null(coordinates) == is.null(semimetric)) {
    stop_input("give either `coordinates` or `semimetric` of the new curves, not %s",
               if (is.null(coordinates)) "neither" else "both")
  }
  if (!is.null(coordinates)) {
    coordinates <- check_kernel_coordinates(coordinates, "coordinates")
    reference <- if (fit$form == "primal") fit$coefficients else fit$reference_coordinates
    if (is.null(reference)) {
      stop_input("`coordinates` cannot predict from a fit made from a semimetric; give `semimetric`")
    }
    width <- if (fit$form == "primal") length(reference) else ncol(reference)
    if (ncol(coordinates) != width) {
      stop_input("`coordinates` must have the %d columns of the learning coordinates; got %d",
                 width, ncol(coordinates))
    }
    if (fit$form == "primal") return(drop(coordinates %*% fit$coefficients) + fit$intercept)
    block <- core_coordinate_distances(reference, coordinates)
  } else {
    if (fit$form == "primal") {
      stop_input("a linear fit on coordinates predicts from `coordinates`, not `semimetric`")
    }
    block <- check_precomputed_new(semimetric, fit$n, "semimetric")[fit$references, , drop = FALSE]
  }
  core_kernel_ridge_predict(block, fit$coefficients, fit$intercept, fit$width,
                            fit$reference_means)
}

# The fit's choice in words, for print() and summary().
kernel_ridge_label <- function(fit) {
  width <- if (is.infinite(fit$width)) "linear kernel"
           else sprintf("Gaussian kernel, width %s (%s x the median semimetric value)",
                        format(signif(fit$width, 4)), format(signif(fit$width / fit$scale, 4)))
  sprintf("kernel ridge regression, %s, ridge %s (relative), %s form", width,
          format(signif(fit$ridge, 3)), fit$form)
}

# The least-squares kernel classifier's choice in words (see classify_kernel_ridge()).
kernel_ridge_class_label <- function(model) {
  sprintf("%s, on the class indicators; softmax temperature %s",
          kernel_ridge_label(model$ridge_fit), format(signif(model$temperature, 3)))
}

check_kernel_coordinates <- function(coordinates, arg) {
  if (!is.matrix(coordinates) || !is.numeric(coordinates) || ncol(coordinates) < 1) {
    stop_input("`%s` must be a numeric matrix with one curve per row; got %s", arg,
               describe_object(coordinates))
  }
  if (any(!is.finite(coordinates))) {
    stop_input("`%s` has missing or infinite values (the first in curve %d)", arg,
               which(!is.finite(coordinates), arr.ind = TRUE)[1, 1])
  }
  storage.mode(coordinates) <- "double"
  coordinates
}

# Several responses fitted at once, one column each.
check_response_columns <- function(y, n) {
  if (!is.numeric(y) || nrow(y) != n) {
    stop_input("`y` must be a numeric matrix with one row per learning curve (%d); got %s", n,
               describe_object(y))
  }
  if (any(!is.finite(y))) {
    stop_input("`y` has missing or infinite values (the first at curve %d)",
               which(!is.finite(y), arr.ind = TRUE)[1, 1])
  }
  storage.mode(y) <- "double"
  y
}

check_kernel_grid <- function(values, arg) {
  if (!is.numeric(values) || length(values) < 1 || any(!is.finite(values)) || any(values <= 0)) {
    stop_input("`%s` must be a vector of positive finite numbers; got %s", arg,
               describe_object(values))
  }
  as.double(values)
}

# The median semimetric value between distinct learning curves, the unit of the widths (1 when
# every curve is the same).
median_scale <- function(values) {
  scale <- stats::median(values)
  if (scale > 0) scale else 1
}

# The bytes the exact form holds at once: the semimetric, the kernel and its squares, the
# eigenvectors and their squares, and LAPACK's working space (7 n x n arrays, as measured), and the
# best width's kernel and eigenvectors, kept for the fit.
exact_kernel_ridge_bytes <- function(n) 8 * 9 * as.double(n)^2

exact_kernel_ridge <- function(coordinates, semimetric, y, kernel, widths, ridges) {
  n <- NROW(y)
  guard_dense(exact_kernel_ridge_bytes(n),
              sprintf("the exact kernel ridge regression of %d curves", n),
              "give a smaller `exact_max`, so that the fit goes through landmarks")
  if (is.null(semimetric)) semimetric <- core_coordinate_distances(coordinates)
  scale <- median_scale(semimetric[upper.tri(semimetric)])
  grid <- if (kernel == "linear") Inf else widths * scale
  list(result = core_kernel_ridge_exact(semimetric, y, grid, ridges), scale = scale,
       references = seq_len(n))
}

primal_kernel_ridge <- function(coordinates, y, ridges) {
  list(result = core_kernel_ridge_primal(coordinates, y, ridges), scale = NA_real_,
       references = NULL)
}

landmark_kernel_ridge <- function(coordinates, semimetric, y, kernel, widths, ridges, m) {
  n <- NROW(y)
  # the block, the kernel, its square and centred copies, the spectrum's vectors and their squares,
  # and the best width's kernel and vectors, kept for the fit
  guard_dense(8 * 10 * as.double(n) * m,
              sprintf("kernel ridge regression of %d curves through %d landmarks", n, m),
              "give fewer `landmarks`")
  chosen <- farthest_points(coordinates, semimetric, m)
  block <- chosen$block
  among <- block[, chosen$rows, drop = FALSE]
  among <- (among + t(among)) / 2
  diag(among) <- 0
  off <- block
  off[cbind(seq_along(chosen$rows), chosen$rows)] <- NA
  scale <- median_scale(off[!is.na(off)])
  grid <- if (kernel == "linear") Inf else widths * scale
  list(result = core_kernel_ridge_landmarks(block, among, y, grid, ridges), scale = scale,
       references = chosen$rows)
}

# Farthest-point sampling of m landmarks, deterministic: the first is the curve nearest the mean of
# the coordinates (or with the smallest sum of semimetric values), each next one the curve farthest
# from the landmarks so far (the first such in row order); it stops early when every curve
# coincides with a landmark. Returns their `rows` and the `block` of their semimetric values to
# every curve (one row per landmark).
farthest_points <- function(coordinates, semimetric, m) {
  column <- if (is.null(semimetric)) {
    function(i) core_coordinate_distances(coordinates, coordinates[i, , drop = FALSE])[, 1]
  } else {
    function(i) semimetric[, i]
  }
  first <- if (is.null(semimetric)) {
    which.min(core_coordinate_distances(coordinates,
                                        matrix(colMeans(coordinates), 1))[, 1])
  } else {
    which.min(colSums(semimetric))
  }
  n <- if (is.null(semimetric)) nrow(coordinates) else nrow(semimetric)
  rows <- integer(m)
  block <- matrix(0, m, n)
  rows[1] <- first
  block[1, ] <- column(first)
  nearest <- block[1, ]
  count <- 1L
  while (count < m) {
    candidate <- which.max(nearest)
    if (nearest[candidate] <= 0) break
    count <- count + 1L
    rows[count] <- candidate
    block[count, ] <- column(candidate)
    nearest <- pmin(nearest, block[count, ])
  }
  list(rows = rows[seq_len(count)], block = block[seq_len(count), , drop = FALSE])
}
