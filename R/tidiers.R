# Tidy summaries of fits for the generics package's tidy(), glance() and augment() (the generics
# that broom extends): the covariates' coefficients or the candidate semimetrics, one row of
# figures per fit, and the data with the leave-one-out or new predictions in dotted columns; each a
# tibble when tibble is installed.

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' Tidy summaries of fits
#'
#' Methods for the generics of the \pkg{generics} package (which \pkg{broom} extends), so that fits
#' of [funreg()] and [funclass()] take part in tidy workflows whether or not \pkg{broom} is loaded.
#' Each returns a tibble when the \pkg{tibble} package is installed (row names that name rows,
#' such as those of `newdata`, then come as a first column `.rownames`, as \pkg{broom} gives them),
#' a plain data frame otherwise.
#'
#' * `tidy()`: by default (`what = NULL`), the coefficients of a fit that has any, and the
#'   candidates of any other fit. `what = "coefficients"`: for a [funreg()] fit with scalar
#'   covariates (a partial linear model), one row per coefficient of the covariates: the `term`,
#'   its `estimate`, `std.error`, `statistic` (the estimate over its standard error, a z value) and
#'   the two-sided normal `p.value`, as in [summary.funreg()]. `what = "candidates"` (the default
#'   of earlier versions for every fit): one row per candidate semimetric scored, for a fit that
#'   chose its semimetric (the table `selection`, sorted as tried), or the one semimetric of any
#'   other fit: its `family`, its `settings` as text, one column per setting, the leave-one-out
#'   `score` (mean squared error or Brier score) and whether it was `chosen`. The older spelling
#'   `coefficients = TRUE` or `FALSE` still means `what = "coefficients"` or `"candidates"`.
#' * `glance()`: one row: the `method`, the `semimetric` (its description), the neighbour count `k`
#'   (for `"knn_local"`, the median of the counts per learning curve; `NA` for `"kernel_cv"`), the
#'   bandwidth `h` (`NA` for the nearest-neighbour methods); for [funreg()] the leave-one-out
#'   `r.squared` (one minus `loo_mse` over the variance of the responses, `mean((y - mean(y))^2)`:
#'   the share of their spread that leave-one-out prediction explains), `rmsecv` (the square root
#'   of `loo_mse`) and `loo_mse` (for `method = "auto"`, the honest score of the whole choice), for [funclass()] the leave-one-out `brier` score and
#'   misclassification rate `error`; then the number of `duplicated` learning curves
#'   (`NA` for the logistic discriminant and the class frequencies) and the
#'   number of learning curves `nobs`.
#' * `augment()`: the data with the predictions added. Without `newdata`, the learning data (by
#'   default a data frame of the response and the curves, as a matrix column) with the leave-one-out
#'   estimates of the fit; with `newdata`, the new data with their predictions. For [funreg()]:
#'   `.fitted`, `.resid` (the observed response minus `.fitted`, when the response is known: for
#'   new data, when `newdata` holds the response of the formula) and the bounds `.lower` and
#'   `.upper` of the prediction interval at `level` (see [predict.funreg()]). For [funclass()]:
#'   `.fitted` and `.pred_class`, the class, and `.pred_<level>`, the probability of each class
#'   level, as the tidymodels packages name them.
#'
#' @param x A fit from [funreg()] or [funclass()].
#' @param data For `augment()`, the learning data to add the leave-one-out estimates to: a data
#'   frame with one row per learning curve, or with one row per row of the data the fit was made
#'   from before `na.action` dropped rows (those rows get `NA`). By default the response and the
#'   curves of the fit.
#' @param newdata For `augment()`, new curves in a form that `predict()` accepts (for a fit from a
#'   formula, a data frame with the curve column).
#' @param level For `augment()` of a [funreg()] fit, the coverage of the prediction intervals.
#' @param what For `tidy()`: `"coefficients"` (for a [funreg()] fit with scalar covariates) or
#'   `"candidates"`; by default the coefficients of a fit that has any, else the candidates.
#' @param coefficients For `tidy()` of a [funreg()] fit, the older spelling of `what`: `TRUE` for
#'   `"coefficients"`, `FALSE` for `"candidates"`.
#' @param ... Not used: any argument here is refused by name.
#' @return A tibble when \pkg{tibble} is installed, else a data frame.
#' @examples
#' meat <- data.frame(fat = tecator$contents$fat)
#' meat$NIR <- I(tecator$absorbance)
#' fit <- funreg(fat ~ NIR, data = meat[1:160, ], method = "knn_global",
#'               semimetric = list(deriv = list(nderiv = 1:2)), grid = tecator$wavelengths)
#' tidy(fit)
#' glance(fit)
#' partial <- funreg(fat ~ NIR + moisture,
#'                   data = cbind(meat, moisture = tecator$contents$moisture)[1:160, ],
#'                   method = "knn_global", grid = tecator$wavelengths)
#' tidy(partial)
#' tidy(partial, what = "candidates")
#' head(augment(fit, newdata = meat[161:215, ])[c("fat", ".fitted", ".lower", ".upper")])
#' @name vesk-tidiers
NULL

#' @rdname vesk-tidiers
#' @method tidy funreg
#' @export
tidy.funreg <- function(x, what = NULL, coefficients = NULL, ...) {
  refuse_unknown(list(...), character(), "tidy()")
  if (!is.null(coefficients)) {
    if (!is.logical(coefficients) || length(coefficients) != 1 || is.na(coefficients)) {
      stop_input("`coefficients` must be TRUE or FALSE; got %s", describe_object(coefficients))
    }
    if (!is.null(what)) stop_input("give `what` or its older spelling `coefficients`, not both")
    what <- if (coefficients) "coefficients" else "candidates"
  }
  table <- partial_coefficients(x$partial)
  what <- tidy_what(what, if (is.null(table)) "candidates" else "coefficients",
                    c("coefficients", "candidates"))
  if (what == "candidates") return(tidy_frame(semimetric_table(x, x$loo_mse)))
  if (is.null(table)) {
    stop_input(paste("`what = \"coefficients\"` needs a fit with scalar covariates, as from",
                     "funreg(y ~ curves + covariate, data); this fit has none"))
  }
  tidy_frame(data.frame(term = rownames(table), estimate = unname(table[, 1]),
                        std.error = unname(table[, 2]), statistic = unname(table[, 3]),
                        p.value = unname(table[, 4]), stringsAsFactors = FALSE))
}

# `what` of tidy(): one of `choices`, `default` when NULL.
tidy_what <- function(what, default, choices) {
  if (is.null(what)) return(default)
  check_choice(what, "what", choices)
}

# A result of the tidiers as a tibble when tibble is installed; a data frame's row names that name
# something (not 1..n) become the first column `.rownames`, as broom keeps them.
tidy_frame <- function(frame) {
  if (!requireNamespace("tibble", quietly = TRUE)) return(frame)
  named <- .row_names_info(frame) > 0 &&
    !identical(row.names(frame), as.character(seq_len(nrow(frame))))
  tibble::as_tibble(frame, rownames = if (named) ".rownames" else NULL)
}

#' @rdname vesk-tidiers
#' @method tidy funclass
#' @export
tidy.funclass <- function(x, what = NULL, ...) {
  refuse_unknown(list(...), character(), "tidy()")
  tidy_what(what, "candidates", "candidates")
  tidy_frame(semimetric_table(x, x$brier))
}

# The selection table of a fit that chose its semimetric; for any other fit, the same table with
# the one semimetric fitted, its scalar settings as columns and its leave-one-out score.
semimetric_table <- function(x, score) {
  if (!is.null(x$selection)) return(x$selection)
  settings <- x$semimetric$settings
  scalar <- vapply(settings, function(value) {
    (is.numeric(value) || is.character(value)) && length(value) == 1
  }, logical(1))
  candidates <- candidate_frame(x$semimetric$family, list(settings[scalar]))
  selection_table(candidates, score, 1L)
}

#' @rdname vesk-tidiers
#' @method glance funreg
#' @export
glance.funreg <- function(x, ...) {
  refuse_unknown(list(...), character(), "glance()")
  spread <- mean((x$y - mean(x$y))^2)
  tidy_frame(data.frame(fit_figures(x), r.squared = 1 - x$loo_mse / spread,
                        rmsecv = sqrt(x$loo_mse), loo_mse = x$loo_mse,
                        duplicated = x$duplicated, nobs = length(x$y)))
}

#' @rdname vesk-tidiers
#' @method glance funclass
#' @export
glance.funclass <- function(x, ...) {
  refuse_unknown(list(...), character(), "glance()")
  tidy_frame(data.frame(fit_figures(x), brier = x$brier, error = x$error,
                        duplicated = if (is.null(x$duplicated)) NA_integer_ else x$duplicated,
                        nobs = length(x$classes)))
}

# The method, the semimetric and the bandwidth chosen, as one row.
fit_figures <- function(x) {
  data.frame(method = x$method, semimetric = x$semimetric$label,
             k = if (is.null(x$k)) NA_real_ else as.double(stats::median(x$k)),
             h = if (is.null(x$h)) NA_real_ else x$h, stringsAsFactors = FALSE)
}

#' @rdname vesk-tidiers
#' @method augment funreg
#' @export
augment.funreg <- function(x, data = NULL, newdata = NULL, level = 0.95, ...) {
  refuse_unknown(list(...), character(), "augment()")
  level <- check_level(level)
  if (length(level) > 1) stop_input("`level` of augment() must be a single number")
  if (!is.null(newdata)) {
    intervals <- predict(x, newdata, interval = "prediction", level = level)
    base <- augment_base(x, newdata)
    base$.fitted <- unname(intervals[, "fit"])
    observed <- new_response(x, newdata)
    if (!is.null(observed)) base$.resid <- observed - base$.fitted
    base$.lower <- unname(intervals[, "lwr"])
    base$.upper <- unname(intervals[, "upr"])
    return(tidy_frame(base))
  }
  half_width <- interval_half_widths(x$loo_residuals, level)
  base <- learning_base(x, data, x$y, "y")
  base$.fitted <- learning_column(x, base, x$fitted)
  base$.resid <- learning_column(x, base, x$y - x$fitted)
  base$.lower <- base$.fitted - half_width
  base$.upper <- base$.fitted + half_width
  tidy_frame(base)
}

#' @rdname vesk-tidiers
#' @method augment funclass
#' @export
augment.funclass <- function(x, data = NULL, newdata = NULL, ...) {
  refuse_unknown(list(...), character(), "augment()")
  if (!is.null(newdata)) {
    result <- classify_new(x, newdata)
    base <- augment_base(x, newdata)
    classes <- unname(result$classes)
    prob <- result$prob
  } else {
    base <- learning_base(x, data, x$classes, "classes")
    classes <- learning_column(x, base, unname(x$fitted))
    prob <- learning_column(x, base, x$prob)
  }
  base$.fitted <- classes
  base$.pred_class <- classes
  for (level in colnames(prob)) base[[paste0(".pred_", level)]] <- unname(prob[, level])
  tidy_frame(base)
}

# The data frame that new predictions are added to: `newdata` itself when it is one, else a data
# frame holding the new curves as a matrix column (nothing for a precomputed semimetric).
augment_base <- function(x, newdata) {
  # a precomputed semimetric holds one new curve per column, and no curves to keep
  if (semimetric_is_matrix(x$semimetric)) {
    return(data.frame(row.names = seq_len(NCOL(newdata))))
  }
  if (is.data.frame(newdata)) return(newdata)
  curves <- if (is.list(newdata) && !is.null(newdata$data)) newdata$data else newdata
  base <- data.frame(row.names = seq_len(NROW(curves)))
  base[[curve_label(x)]] <- I(as.matrix(curves))
  base
}

# The learning data that leave-one-out estimates are added to: `data` as given, or by default the
# response and the curves of the fit.
learning_base <- function(x, data, response, response_name) {
  if (!is.null(data)) {
    if (!is.data.frame(data)) {
      stop_input("`data` must be a data frame with one row per learning curve; got %s",
                 describe_object(data))
    }
    n <- length(response)
    all_rows <- n + length(x[["na.action"]])
    if (!nrow(data) %in% c(n, all_rows)) {
      stop_input(paste("`data` must have one row per learning curve (%d)%s; got %d rows"), n,
                 if (all_rows > n) sprintf(" or per row the fit was made from (%d)", all_rows)
                 else "", nrow(data))
    }
    return(data)
  }
  formula <- x[["formula"]]
  base <- data.frame(row.names = seq_along(response))
  base[[if (is.null(formula)) response_name else deparse1(formula[[2]])]] <- unname(response)
  base[[curve_label(x)]] <- I(x$curves)
  if (!is.null(names(response)) && !anyDuplicated(names(response))) {
    row.names(base) <- names(response)
  }
  base
}

# A column of leave-one-out values (a vector or a matrix with one row per learning curve) for the
# rows of `base`: as it is, or with NA at the rows that `na.action` dropped.
learning_column <- function(x, base, values) {
  if (NROW(values) == nrow(base)) return(values)
  omitted <- x[["na.action"]]
  stats::naresid(structure(omitted, class = "exclude"), values)
}

# The name of the curves' column: the curve variable of the formula (for `y ~ .` on a wide data
# frame, the name its columns were gathered under), else "x".
curve_label <- function(x) {
  formula <- x[["formula"]]
  if (is.null(formula)) return("x")
  if (identical(formula[[3]], quote(.))) wide_curve_name else all.vars(formula[[3]])
}

# The observed responses of new data, when a fit from a formula finds its response there.
new_response <- function(x, newdata) {
  formula <- x[["formula"]]
  if (is.null(formula) || !is.data.frame(newdata) ||
      !all(all.vars(formula[[2]]) %in% names(newdata))) {
    return(NULL)
  }
  observed <- tryCatch(eval(formula[[2]], newdata, environment(formula)),
                       error = function(condition) NULL)
  if (is.numeric(observed) && length(observed) == nrow(newdata)) as.vector(observed) else NULL
}
