# Functional kernel regression of a scalar response: the fit (semimetric of the learning sample and
# a cross-validated bandwidth or neighbour count), prediction for new curves, with bandwidths
# widened where duplicated learning curves leave a new curve no weight, and the wild bootstrap.

# Default candidate bandwidths for cross-validation, as their start and number: no bandwidth below
# b, the largest distance from a learning curve to its nearest other learning curve, leaves every
# curve a neighbour with positive weight, so the sequence starts at b / 1.1 (its first candidate is
# b, enlarged by the core to the first one that works) and grows by factors of 1.1 until it passes
# the largest semimetric value.
default_bandwidths <- function(semimetric) {
  others <- semimetric
  diag(others) <- Inf
  largest <- max(semimetric)
  if (largest <= 0) {
    stop_input("every learning curve is identical to the others under this semimetric")
  }
  smallest_useful <- max(apply(others, 2, min))
  if (smallest_useful <= 0) smallest_useful <- min(others[others > 0])
  h0 <- smallest_useful / 1.1
  count <- floor(log(largest / h0) / log(1.1)) + 1
  list(start = h0, count = max(count, 1))
}

#' Functional kernel regression
#'
#' Fits a kernel regression of a scalar response on curves: a semimetric between the learning
#' curves and a bandwidth chosen by leave-one-out cross-validation, kept with everything that
#' prediction for new curves needs.
#'
#' Three ways to choose the bandwidth:
#' * `"kernel_cv"`: one bandwidth for all curves, the best of a geometric sequence with ratio 1.1.
#'   Unless `hstart` is given, the sequence starts at `b / 1.1`, where `b` is the largest distance
#'   from a learning curve to its nearest other learning curve (no smaller bandwidth leaves every
#'   curve a neighbour), and runs until it passes the largest semimetric value between learning
#'   curves, so the search covers every useful bandwidth.
#' * `"knn_global"`: the bandwidth of each curve reaches its `k` nearest learning curves, with one
#'   `k` for all chosen among `1:kmax`.
#' * `"knn_local"`: as `"knn_global"`, with `k` chosen for every learning curve separately; a new
#'   curve takes the `k` of its nearest learning curve.
#'
#' Learning curves that are identical under the semimetric tie at every bandwidth; `print` reports
#' how many there are, since they also flatter the leave-one-out scores.
#'
#' The learning sample is given either as curves and responses, `funreg(x, y)`, or as a formula
#' and a data frame, `funreg(fat ~ NIR, data = df)`, where `NIR` is a matrix column of `df` holding
#' one curve per row (`df$NIR <- I(spectra)`); [predict.funreg()] then takes a data frame with the
#' same column as `newdata`. A data frame given as `x` must hold one numeric column per grid point;
#' one with matrix columns is refused, as is a curve column equal to the response. Row names of the
#' curves (or of the data frame) name the fitted values and predictions.
#'
#' With `semimetric = "precomputed"`, `x` is the square semimetric matrix of the learning curves
#' (symmetric, non-negative, zero diagonal), or a `"dist"` object, which implies it; `newdata` of
#' [predict.funreg()] is then the semimetric between the learning curves (rows) and the new curves
#' (columns).
#'
#' Arguments that neither the function nor the chosen semimetric takes are refused by name.
#'
#' @param x The learning curves: a numeric matrix with one curve per row, a data frame of numeric
#'   columns, or a list with a `data` matrix and an `argvals` grid; or a formula `response ~
#'   curves` whose right side names one matrix column of `data`; or, with `semimetric =
#'   "precomputed"`, the semimetric matrix of the learning curves or a `"dist"` object.
#' @param y Numeric vector of responses, one per learning curve.
#' @param data With a formula, the data frame holding the response and the curve column.
#' @param semimetric `"deriv"` ([semimetric_deriv()]), `"pca"` ([semimetric_pca()]), `"lp"`
#'   ([semimetric_lp()]), `"fourier"` ([semimetric_fourier()]), `"pls"` ([semimetric_pls()], with
#'   directions computed once from the learning curves and `y`, and kept for prediction),
#'   `"precomputed"` (see Details), or a function of two curve matrices (one curve per row)
#'   returning their semimetric matrix, rows following the first.
#' @param method `"knn_local"`, `"knn_global"` or `"kernel_cv"` (see Details).
#' @param kmax Largest neighbour count tried by the nearest-neighbour methods, between 1 and the
#'   number of learning curves minus 2; by default 20 (or that bound when it is smaller).
#' @param hstart For `"kernel_cv"`: a numeric vector whose first element `h0` seeds the candidate
#'   bandwidths `h0 * 1.1^i` and whose length is their number; by default chosen from the semimetric
#'   (see Details).
#' @param ... Settings of the semimetric, with the defaults of its function: `nderiv`, `nknot` and
#'   `grid` for `"deriv"`, `q` for `"pca"`, `p` and `grid` for `"lp"`, `nbasis`, `nderiv` and
#'   `grid` for `"fourier"`, `ncomp` and `grid` for `"pls"`, and further arguments of a semimetric
#'   function; for the formula method, the arguments of the default method.
#' @return An object of class `"funreg"`, a list whose elements are the same for every method (an
#'   element that does not apply to the method is `NULL`):
#'   \describe{
#'     \item{`call`}{The call.}
#'     \item{`method`}{The method, as given.}
#'     \item{`semimetric`}{What the fit keeps of its semimetric: the `family` (`"deriv"`, `"pca"`,
#'       `"lp"`, `"fourier"`, `"pls"`, `"precomputed"` or `"function"`), the `state` that the
#'       semimetric against new curves needs, a `label` describing it and its `settings`.}
#'     \item{`curves`}{The learning curves, a matrix with one curve per row (with a precomputed
#'       semimetric, the semimetric matrix of the learning curves).}
#'     \item{`y`}{The learning responses.}
#'     \item{`max_k`}{For the nearest-neighbour methods, the largest neighbour count tried.}
#'     \item{`k`}{For the nearest-neighbour methods, the chosen neighbour count: one number for
#'       `"knn_global"`, one per learning curve for `"knn_local"`.}
#'     \item{`h`}{For `"kernel_cv"`, the chosen bandwidth.}
#'     \item{`cv`}{For `"kernel_cv"` and `"knn_global"`, the cross-validation: the candidate
#'       bandwidths `h` or neighbour counts `k` (the other one `NULL`), the leave-one-out mean
#'       squared error `criterion` of each, and the index `best` of the one chosen.}
#'     \item{`fitted`}{The leave-one-out estimates of the learning responses at the choice.}
#'     \item{`loo_mse`}{Their mean squared error (for `"knn_local"`, each curve at its own count).}
#'     \item{`duplicated`}{The number of learning curves identical to another under the
#'       semimetric.}
#'     \item{`formula`}{For the formula method, the formula; else `NULL`.}
#'   }
#' @seealso [predict.funreg()], [summary.funreg()], [plot.funreg()], [funclass()]
#' @examples
#' learn <- 1:160
#' fit <- funreg(tecator$absorbance[learn, ], tecator$contents$fat[learn],
#'               grid = tecator$wavelengths)
#' fit
#' fat <- predict(fit, tecator$absorbance[-learn, ])
#' mean((fat - tecator$contents$fat[-learn])^2)
#'
#' # the same from a data frame with the spectra in a matrix column
#' meat <- data.frame(fat = tecator$contents$fat)
#' meat$NIR <- I(tecator$absorbance)
#' fit <- funreg(fat ~ NIR, data = meat[learn, ], grid = tecator$wavelengths)
#' head(predict(fit, newdata = meat[-learn, ]))
#' @export
funreg <- function(x, ...) UseMethod("funreg")

#' @rdname funreg
#' @export
funreg.default <- function(x, y, semimetric = "deriv", method = "knn_local", kmax = NULL,
                           hstart = NULL, ...) {
  input <- learning_input(x, semimetric, explicit = !missing(semimetric))
  curves <- input$curves
  semimetric <- input$semimetric
  n <- nrow(curves$data)
  rows <- curve_names(curves, y)
  y <- check_responses(y, n)
  if (!identical(semimetric, "precomputed")) check_response_column(curves$data, y, "x", "y")
  method <- check_choice(method, "method", c("knn_local", "knn_global", "kernel_cv"))
  if (method == "kernel_cv") {
    if (n < 2) stop_input("bandwidth cross-validation needs at least 2 learning curves; got %d", n)
    bandwidths <- if (is.null(hstart)) NULL else check_hstart(hstart)
    kmax <- NULL
  } else {
    kmax <- check_kmax(kmax, n)
  }
  prepared <- prepare_semimetric(semimetric, curves, list(...), y, funreg.default, "funreg()")
  self <- prepared$self
  fit <- list(call = generic_call(match.call(), "funreg"), method = method,
              semimetric = prepared$kept, curves = curves$data, y = y, max_k = kmax, k = NULL,
              h = NULL, cv = NULL, fitted = NULL, loo_mse = NULL,
              duplicated = count_duplicated(self), formula = NULL)
  if (method == "kernel_cv") {
    if (is.null(bandwidths)) bandwidths <- default_bandwidths(self)
    cv <- core_kernel_cv(self, y, bandwidths$start, bandwidths$count)
    best <- which(cv$h == cv$best_h)[1]
    fit$h <- cv$best_h
    fit$cv <- list(h = cv$h, k = NULL, criterion = cv$mse, best = best)
    fit$fitted <- cv$fitted
    fit$loo_mse <- cv$mse[best]
  } else if (method == "knn_global") {
    cv <- core_knn_global_cv(self, y, kmax)
    fit$k <- cv$k
    fit$cv <- list(h = NULL, k = seq_len(kmax), criterion = cv$sse / n, best = cv$k)
    fit$fitted <- cv$fitted
    fit$loo_mse <- cv$sse[cv$k] / n
  } else {
    cv <- core_knn_local_cv(self, y, kmax)
    fit$k <- cv$k
    fit$fitted <- cv$fitted
    fit$loo_mse <- cv$sse / n
  }
  names(fit$y) <- rows
  names(fit$fitted) <- rows
  structure(fit, class = "funreg")
}

#' @rdname funreg
#' @export
funreg.formula <- function(x, data = NULL, ...) {
  input <- formula_input(x, data, "funreg")
  y <- check_responses(input$response, nrow(input$curves), input$response_label)
  fit <- funreg.default(input$curves, y, ...)
  fit$call <- generic_call(match.call(), "funreg")
  fit$formula <- input$formula
  fit
}

# Neighbour count that each new curve's bandwidth was read at. The fixed bandwidth counts as one
# neighbour: its vanished columns have their two nearest learning curves tied at the bandwidth.
predicted_counts <- function(object, semimetric) {
  switch(object$method,
    kernel_cv = rep(1L, ncol(semimetric)),
    knn_global = rep(object$k, ncol(semimetric)),
    knn_local = nearest_counts(object$k, semimetric)
  )
}

regression_at <- function(y) {
  function(column, k) {
    value <- core_knn_predict(column, y, k)
    if (is.nan(value)) NULL else value
  }
}

point_predictions <- function(object, semimetric) {
  y <- object$y
  predictions <- switch(object$method,
    kernel_cv = core_kernel_predict(semimetric, y, object$h),
    knn_global = core_knn_predict(semimetric, y, object$k),
    knn_local = core_knn_predict(semimetric, y, object$k, local = TRUE)
  )
  vanished <- which(is.nan(predictions))
  if (length(vanished) > 0) {
    widened <- widen_vanished(semimetric, vanished, predicted_counts(object, semimetric),
                              regression_at(y), function(column) mean(y))
    predictions[vanished] <- unlist(widened)
    attr(predictions, "widened") <- vanished
  }
  predictions
}

# The two-point distribution of the wild bootstrap, with mean 0, variance 1 and third moment 1:
# (1 - sqrt(5)) / 2 with probability (5 + sqrt(5)) / 10, else (1 + sqrt(5)) / 2.
golden_multipliers <- function(count) {
  low <- (1 - sqrt(5)) / 2
  ifelse(stats::runif(count) < (5 + sqrt(5)) / 10, low, 1 - low)
}

bootstrap_predictions <- function(object, semimetric, bootstrap) {
  if (object$method == "kernel_cv") {
    stop_input("`bootstrap` needs a nearest-neighbour fit (method \"knn_global\" or \"knn_local\")")
  }
  replicates <- check_bootstrap(bootstrap, length(object$y))
  # The pilot: the fit's own estimates of the learning responses, and its predictions for the new
  # curves, which are the targets of the bootstrap criterion.
  target <- point_predictions(object, semimetric)
  pilot <- object$fitted
  n <- length(pilot)
  yboot <- pilot + (object$y - pilot) * matrix(golden_multipliers(n * replicates), n, replicates)
  result <- core_boot(semimetric, object$y, as.vector(target), yboot, object$max_k)
  predictions <- data.frame(pred = result$pred, mu = result$mu, sigma = result$sigma)
  # A NaN only when every candidate bandwidth leaves the curve without weight: widen as for point
  # prediction, for the responses and for every bootstrap response vector alike. The widest
  # candidate reaches max_k + 1 neighbours.
  vanished <- which(is.nan(predictions$pred))
  if (length(vanished) > 0) {
    responses <- cbind(object$y, yboot)
    at <- function(column, k) {
      values <- vapply(seq_len(ncol(responses)), function(b) {
        core_knn_predict(column, responses[, b], k)
      }, numeric(1))
      if (is.nan(values[1])) NULL else values
    }
    widened <- widen_vanished(semimetric, vanished, rep(object$max_k + 1L, ncol(semimetric)), at,
                              function(column) colMeans(responses))
    for (a in seq_along(vanished)) {
      values <- widened[[a]]
      predictions[vanished[a], ] <- c(values[1], mean(values[-1]),
                                      if (replicates > 1) stats::sd(values[-1]) else 0)
    }
    attr(predictions, "widened") <- vanished
  }
  predictions
}

#' Predict responses of new curves
#'
#' Computes the semimetric between the learning curves of a [funreg()] fit and the new curves, and
#' predicts with the bandwidth or neighbour counts that the fit chose.
#'
#' Duplicated learning curves can leave a new curve with no weight at the chosen bandwidth (its two
#' nearest learning curves tie at the bandwidth). Such a curve's bandwidth is widened one neighbour
#' at a time until a learning curve has a positive weight; the attribute `"widened"` lists these
#' curves, so a prediction is never missing.
#'
#' With `bootstrap = B` (nearest-neighbour fits only), each new curve gets its own bandwidth among
#' `kmax` nearest-neighbour candidates, the one whose predictions from `B` bootstrap samples lie
#' closest in mean square to the fit's own prediction. The bootstrap responses are drawn around the
#' fit: its fitted values plus its residuals multiplied by independent two-point (golden section)
#' variables of mean 0 and variance 1. Call [set.seed()] first for reproducible results.
#'
#' @param object A fit from [funreg()].
#' @param newdata Curves to predict, in the forms [funreg()] accepts, on the grid of the learning
#'   curves; for a fit from a formula, also a data frame with the curve column; for a fit with a
#'   precomputed semimetric, the semimetric between the learning curves (rows) and the new curves
#'   (columns). When missing, the fitted values are returned.
#' @param bootstrap `NULL`, or the number of bootstrap samples.
#' @param ... Not used: any argument here is refused by name.
#' @return Without `bootstrap`, a numeric vector with one prediction per new curve, named after the
#'   new curves when they have row names (for a precomputed semimetric, column names). With it, a
#'   data frame with columns `pred` (the prediction at the chosen bandwidth), `mu` and `sigma` (mean
#'   and standard deviation of the bootstrap predictions there). The attribute `"widened"`, when
#'   present, gives the new curves whose bandwidth was widened.
#' @examples
#' learn <- 1:160
#' fit <- funreg(tecator$absorbance[learn, ], tecator$contents$fat[learn], method = "knn_global")
#' predict(fit, tecator$absorbance[161:165, ])
#' set.seed(1)
#' predict(fit, tecator$absorbance[161:165, ], bootstrap = 50)
#' @export
predict.funreg <- function(object, newdata, bootstrap = NULL, ...) {
  refuse_unknown(list(...), setdiff(names(formals(predict.funreg)), "..."), "predict()")
  if (missing(newdata)) return(object$fitted)
  newdata <- formula_newdata(object, newdata)
  semimetric <- semimetric_against(object$semimetric, object$curves, newdata)
  predictions <- if (is.null(bootstrap)) point_predictions(object, semimetric)
                 else bootstrap_predictions(object, semimetric, bootstrap)
  name_predictions(predictions, colnames(semimetric))
}

# Names the predictions (a vector, or a data frame with one row per curve) after the new curves.
name_predictions <- function(predictions, names) {
  if (is.null(names)) return(predictions)
  if (is.data.frame(predictions)) row.names(predictions) <- names
  else names(predictions) <- names
  predictions
}

method_label <- function(object) {
  switch(object$method,
    kernel_cv = sprintf("one bandwidth by leave-one-out cross-validation: h = %s",
                        format(signif(object$h, 4))),
    knn_global = sprintf("nearest neighbours, one count for all chosen in 1..%d: k = %d",
                         object$max_k, object$k),
    knn_local = sprintf(paste("nearest neighbours, a count per learning curve chosen in 1..%d:",
                              "median k = %s"), object$max_k, format(stats::median(object$k)))
  )
}

#' @export
print.funreg <- function(x, ...) {
  cat("Functional kernel regression\n")
  cat(sprintf("  semimetric: %s\n", x$semimetric$label))
  cat(sprintf("  bandwidth:  %s\n", method_label(x)))
  cat(sprintf("  %s\n", describe_sample(x$semimetric, x$curves)))
  cat(sprintf("  leave-one-out mean squared error%s: %s\n",
              if (x$method == "knn_local") " (each curve at its best count)" else "",
              format(signif(x$loo_mse, 4))))
  cat(sprintf("  duplicated learning curves: %d%s\n", x$duplicated,
              if (x$duplicated > 0) " (identical to another under this semimetric)" else ""))
  invisible(x)
}

#' @export
fitted.funreg <- function(object, ...) object$fitted

#' @export
residuals.funreg <- function(object, ...) object$y - object$fitted

#' Summarise a functional kernel regression fit
#'
#' Collects what a [funreg()] fit chose and how well it fits its learning sample: the method, the
#' semimetric and its settings, the chosen bandwidth or neighbour counts (with where they lie among
#' the candidates tried), the leave-one-out mean squared error, the candidates whose criterion is
#' undefined (`NaN`, which is never chosen), the leave-one-out residuals, and the duplicated and
#' widened learning curves.
#'
#' @param object A fit from [funreg()].
#' @param ... Not used: any argument here is refused by name.
#' @return An object of class `"summary.funreg"`, printed by its `print` method: a list with
#'   `call`, `method`, `semimetric` (its label), `settings`, `sample` (the learning sample in
#'   words), `choice` (a sentence), `loo_mse`, `undefined` (the candidates with a `NaN`
#'   criterion), `residuals` (their quantiles), `duplicated` and `widened` (the number of learning
#'   curves whose leave-one-out bandwidth was widened, or `NULL` when the fit does not record it).
#' @examples
#' fit <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160], method = "knn_global")
#' summary(fit)
#' @export
summary.funreg <- function(object, ...) {
  refuse_unknown(list(...), character(), "summary()")
  residuals <- object$y - object$fitted
  structure(list(
    call = object$call, method = object$method, semimetric = object$semimetric$label,
    settings = object$semimetric$settings,
    sample = describe_sample(object$semimetric, object$curves),
    choice = choice_sentence(object), loo_mse = object$loo_mse,
    undefined = undefined_candidates(object$cv),
    residuals = stats::quantile(residuals, names = FALSE),
    duplicated = object$duplicated, widened = widened_count(object)
  ), class = "summary.funreg")
}

# What a fit chose, in words, with where the choice lies among the candidates.
choice_sentence <- function(object) {
  if (!is.null(object$h)) {
    return(sprintf("bandwidth h = %s, candidate %d of %d (%s to %s)", format(signif(object$h, 4)),
                   object$cv$best, length(object$cv$h), format(signif(min(object$cv$h), 4)),
                   format(signif(max(object$cv$h), 4))))
  }
  if (length(object$k) == 1) {
    return(sprintf("one neighbour count for all curves: k = %d of 1..%d", object$k, object$max_k))
  }
  at_cap <- sum(object$k == object$max_k)
  sprintf(paste("a neighbour count per learning curve in 1..%d: median %s, range %d to %d;",
                "%d of %d curves (%s %%) at the largest count"), object$max_k,
          format(stats::median(object$k)), min(object$k), max(object$k), at_cap,
          length(object$k), format(round(100 * at_cap / length(object$k), 1)))
}

# The candidates (bandwidths or counts) whose cross-validation criterion is undefined.
undefined_candidates <- function(cv) {
  if (is.null(cv)) return(NULL)
  along <- if (is.null(cv$h)) cv$k else cv$h
  along[is.nan(cv$criterion) | is.na(cv$criterion)]
}

# The number of learning curves whose leave-one-out bandwidth was widened, when the fit records it.
widened_count <- function(object) {
  widened <- object[["widened"]]
  if (is.null(widened)) NULL else length(widened)
}

format_settings <- function(settings) {
  settings <- settings[!vapply(settings, is.null, logical(1))]
  if (length(settings) == 0) return(NULL)
  shown <- vapply(settings, function(value) {
    if (is.numeric(value) && length(value) == 1) return(format(value))
    if (is.numeric(value)) {
      return(sprintf("%s to %s (%d values)", format(min(value)), format(max(value)),
                     length(value)))
    }
    describe_object(value)
  }, character(1))
  paste(names(settings), "=", shown, collapse = ", ")
}

# The lines that both summaries open with: what was fitted, on what, and what was chosen.
print_summary_head <- function(x, title) {
  cat(title, "\n", sep = "")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  if (!is.null(x$method)) cat(sprintf("Method:     \"%s\"\n", x$method))
  cat(sprintf("Semimetric: %s\n", x$semimetric))
  settings <- format_settings(x$settings)
  if (!is.null(settings)) cat(sprintf("  settings: %s\n", settings))
  cat(sprintf("Learning sample: %s\n", x$sample))
  cat(sprintf("Chosen: %s\n", x$choice))
}

#' @export
print.summary.funreg <- function(x, ...) {
  print_summary_head(x, "Functional kernel regression")
  cat(sprintf("Leave-one-out mean squared error: %s\n", format(signif(x$loo_mse, 4))))
  if (length(x$undefined) > 0) {
    cat(sprintf("  criterion undefined (NaN, never chosen) at %d candidate(s): %s\n",
                length(x$undefined),
                paste(format(signif(utils::head(x$undefined, 5), 4)), collapse = ", ")))
  }
  cat("Leave-one-out residuals (min, quartiles, max):\n")
  cat("  ", paste(format(signif(x$residuals, 4)), collapse = "  "), "\n", sep = "")
  cat(sprintf("Duplicated learning curves: %d\n", x$duplicated))
  if (!is.null(x$widened)) cat(sprintf("Widened leave-one-out bandwidths: %d\n", x$widened))
  invisible(x)
}

#' Plot a functional kernel regression fit
#'
#' Draws the panels named by `which`:
#' * `"cv"`: the leave-one-out criterion against the candidate bandwidths (`"kernel_cv"`) or
#'   neighbour counts (`"knn_global"`), the choice marked; candidates whose criterion is undefined
#'   (`NaN`) are marked by crosses on the lower edge. For `"knn_local"`, how many learning curves
#'   chose each neighbour count.
#' * `"fitted"`: the leave-one-out fitted values against the observed responses (for
#'   `"knn_local"` each curve at its own count).
#' * `"residuals"`: the leave-one-out residuals against the leave-one-out fitted values.
#'
#' Graphical parameters in `...` override the panels' defaults and apply to every panel; `main`,
#' `sub`, `xlab` or `ylab` with one value per panel give each panel its own.
#'
#' @param x A fit from [funreg()].
#' @param which The panels to draw, one or more of `"cv"`, `"fitted"`, `"residuals"`.
#' @param ... Graphical parameters (such as `main`, `xlab`, `col`, `pch`); any other argument is
#'   refused by name.
#' @return `x`, invisibly.
#' @examples
#' fit <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160], method = "kernel_cv")
#' plot(fit)
#' plot(fit, which = "residuals", main = "Tecator fat", col = "grey40")
#' @export
plot.funreg <- function(x, which = c("cv", "fitted"), ...) {
  which <- check_panels(which, c("cv", "fitted", "residuals"))
  user <- plot_arguments(list(...))
  own_count <- if (x$method == "knn_local") " (each curve at its own count)" else ""
  panels <- list(
    cv = function(user) {
      if (is.null(x$cv)) {
        return(plot_counts(x$k, x$max_k, user))
      }
      by_bandwidth <- !is.null(x$cv$h)
      plot_criterion(if (by_bandwidth) x$cv$h else x$cv$k, x$cv$criterion, x$cv$best, list(
        log = if (by_bandwidth) "x" else "",
        xlab = if (by_bandwidth) "bandwidth h" else "neighbour count k",
        ylab = "leave-one-out mean squared error", main = "Cross-validation"), user)
    },
    fitted = function(user) {
      draw_panel(graphics::plot, list(x = x$y, y = x$fitted, xlab = "observed response",
                                      ylab = "leave-one-out fitted value",
                                      main = paste0("Leave-one-out fitted values", own_count)),
                 user)
      graphics::abline(0, 1, lty = 2)
    },
    residuals = function(user) {
      draw_panel(graphics::plot, list(x = x$fitted, y = x$y - x$fitted,
                                      xlab = "leave-one-out fitted value",
                                      ylab = "leave-one-out residual",
                                      main = paste0("Leave-one-out residuals", own_count)), user)
      graphics::abline(h = 0, lty = 2)
    }
  )
  draw_panels(panels[which], user)
  invisible(x)
}
