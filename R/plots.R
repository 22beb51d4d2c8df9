# The plot methods of regression and classification fits, in the manner of plot.lm(): `which`
# selects the panels, each starts a new plot (a page of its own unless the user has set a layout
# with par(mfrow = ...)), `ask` as in plot.lm(), the user's graphical parameters reach every
# panel, and par() is left as it was found. Below the methods, the panels and their computations
# (ROC points, calibration bins).

#' Plot a functional kernel regression fit
#'
#' Draws the panels named by `which`, as [stats::plot.lm()] does: each panel starts a new plot, so
#' that it is a page of its own unless a layout is set (for example `par(mfrow = c(2, 2))` before
#' the call), and the graphical parameters of the device are never changed.
#' * `"cv"`: the leave-one-out criterion against the candidate bandwidths (`"kernel_cv"`, on a log
#'   scale) or neighbour counts (`"knn_global"`), the choice marked; the criterion is drawn on a log
#'   scale when it spans more than a decade. Candidates whose criterion is undefined (`NaN`) are
#'   marked by crosses on the lower edge. The counts of `"local_linear"` (1 to `kmax`, and the
#'   number of learning curves, the global fit) are drawn as tried: a point each, joined only where
#'   consecutive. For `"knn_local"`, how many learning curves chose each neighbour count.
#' * `"selection"`: for a fit that chose its semimetric among candidates, a dot chart of the
#'   candidates' leave-one-out scores, labelled by family and settings and sorted by score, the
#'   best at the top and the chosen one in red; under `method = "auto"`, with each method's score
#'   of every candidate in grey, one symbol per method.
#' * `"fitted"`: the leave-one-out predictions of the learning curves (each predicted from the
#'   others as a new curve would be, `fit$y - fit$loo_residuals`) against the observed responses,
#'   with their prediction intervals at `level` (see [predict.funreg()]) as vertical segments. With
#'   `newdata`, the predictions of the new curves against their observed `response` instead.
#' * `"residuals"`: those leave-one-out residuals against the leave-one-out predictions, with a
#'   [stats::lowess()] smooth in red and the three largest residuals labelled by their curves' names
#'   (or positions), as [stats::plot.lm()] draws them.
#' * `"curves"`: the learning curves on their grid, coloured by response on the perceptually even
#'   `"viridis"` palette of [grDevices::hcl.colors()], with a key of response values; at most 500
#'   curves, evenly spread over the sample, are drawn; for a fit on several curve sets, one panel
#'   per set.
#' * `"coefficients"`: what drives the predictions, along the grid, for the methods whose
#'   predictor is linear in the semimetric's coordinates: the coefficient function
#'   \eqn{\beta(t)}{beta(t)} of the linear limit of `"kernel_ridge"` (kernel ridge with the linear
#'   kernel on the fit's coordinates, its ridge chosen by leave-one-out), or of the local-linear
#'   slope of `"local_linear"` at a typical curve (the learning curve nearest the mean of the
#'   coordinates, named in the title), mapped back to the grid through the coordinates, as the
#'   coefficient plot of partial least squares shows the weight of each variable. It is the
#'   weight of each grid point per unit of the grid (the point's weight divided by the width of
#'   its cell), so that between two curves the predictor changes by about
#'   \eqn{\int \beta(t) \Delta x(t) dt}{the integral of beta(t) times their difference}. A fit on
#'   several curve sets draws a panel per set.
#'   It needs a semimetric with coordinates linear in the curves (`"deriv"`, `"pca"`,
#'   `"fourier"`, `"pls"`, `"lp"` with `p = 2`, or a combination of these); other fits are
#'   refused, with the reason.
#'
#' The axes are named from the data: the response of the formula (or the variable given as `y`),
#' the curve column (or the variable given as `x`) and the variable given as `grid`.
#'
#' Graphical parameters in `...` override the panels' defaults and apply to every panel; `main`,
#' `sub`, `xlab` or `ylab` with one value per panel give each panel its own.
#'
#' @param x A fit from [funreg()].
#' @param which The panels to draw: one or more of `"cv"`, `"selection"`, `"fitted"`,
#'   `"residuals"`, `"curves"` and `"coefficients"`, or their positions in that list. By default `"cv"`, then
#'   `"selection"` for a fit that chose its semimetric, then `"fitted"`.
#' @param newdata,response For the `"fitted"` panel, new curves (in a form that [predict.funreg()]
#'   accepts) and their observed responses. For a fit from a formula, `response` may be left out
#'   when `newdata` is a data frame holding the response of the formula.
#' @param level The coverage of the prediction intervals of the `"fitted"` panel.
#' @param ask Whether to ask before each new page, as in [stats::plot.lm()]; by default when there
#'   are more panels than cells in the current layout and the device is interactive.
#' @param ... Graphical parameters (such as `main`, `xlab`, `col`, `pch`); any other argument is
#'   refused by name.
#' @return `x`, invisibly.
#' @examples
#' fit <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160], method = "kernel_cv")
#' old <- par(mfrow = c(1, 2))
#' plot(fit)
#' plot(fit, which = c("residuals", "curves"), col = "grey40")
#' par(old)
#' plot(fit, which = "fitted", newdata = tecator$absorbance[161:215, ],
#'      response = tecator$contents$fat[161:215])
#' @export
plot.funreg <- function(x, which = NULL, newdata = NULL, response = NULL, level = 0.95,
                        ask = NULL, ...) {
  available <- c("cv", "selection", "fitted", "residuals", "curves", "coefficients")
  which <- panel_names(which, available,
                       c("cv", if (!is.null(x$selection)) "selection", "fitted"))
  user <- plot_arguments(list(...))
  level <- check_level(level)
  if (length(level) > 1) stop_input("`level` of plot() must be a single number")
  check_panels_apply(x, which)
  as_new <- x$y - x$loo_residuals
  response_name <- response_label(x)
  # predictions of new curves are computed, and their responses checked, before anything is drawn
  new <- if ("fitted" %in% which && !is.null(newdata)) new_points(x, newdata, response, level)
  panels <- list(
    cv = function(user) {
      if (!is.null(x$ridge_fit)) return(plot_kernel_ridge_scores(x$ridge_fit, user))
      if (is.null(x$cv)) return(plot_counts(x$k, x$max_k, user))
      by_bandwidth <- !is.null(x$cv$h)
      plot_criterion(if (by_bandwidth) x$cv$h else x$cv$k, x$cv$criterion, x$cv$best, list(
        log = if (by_bandwidth) "x" else "",
        xlab = if (by_bandwidth) "bandwidth h" else "neighbour count k",
        ylab = "leave-one-out MSE", main = "Cross-validation"), user)
    },
    selection = function(user) plot_selection(x, "leave-one-out MSE", user),
    fitted = function(user) {
      if (is.null(newdata)) {
        half_width <- interval_half_widths(x$loo_residuals, level)
        return(plot_predicted(x$y, as_new, as_new - half_width, as_new + half_width, level,
                              list(xlab = paste("observed", response_name),
                                   ylab = paste("leave-one-out", response_name),
                                   main = "Leave-one-out fit"), user))
      }
      plot_predicted(new$observed, new$intervals[, "fit"], new$intervals[, "lwr"],
                     new$intervals[, "upr"], level,
                     list(xlab = paste("observed", response_name),
                          ylab = paste("predicted", response_name), main = "New curves"), user)
    },
    residuals = function(user) {
      plot_residuals(as_new, x$loo_residuals, list(
        xlab = paste("leave-one-out", response_name), ylab = "leave-one-out residual",
        main = "Leave-one-out residuals"), user)
    },
    curves = function(user) {
      shades <- response_shades(x$y)
      plot_curves(x, shades$colours, list(legend = shades$values, col = shades$key,
                                          title = response_name), "Curves by response", user)
    }
  )
  draw_panels(with_coefficient_panels(panels, which, x), user, ask)
  invisible(x)
}

#' Plot a functional kernel classification fit
#'
#' Draws the panels named by `which`, as [plot.funreg()] does (each panel a new plot, a page of its
#' own unless a layout is set; the device's graphical parameters never changed):
#' * `"cv"`: for a count chosen for all learning curves, the leave-one-out Brier score against the
#'   neighbour count, the choice marked and undefined (`NaN`) values shown as crosses on the lower
#'   edge; for counts chosen per learning curve, how many curves chose each count, split into those
#'   the leave-one-out estimate classifies correctly and those it misclassifies; for the logistic
#'   discriminant, its cross-validated log-loss against the penalty; for kernel ridge, the
#'   leave-one-out Brier score of the estimated indicators against the ridge at the chosen width.
#' * `"selection"`: for a fit that chose its semimetric among candidates, the candidates'
#'   leave-one-out Brier scores as a labelled dot chart sorted by score.
#' * `"prob"`: the leave-one-out probability of each learning curve's own class, by class: a box
#'   plot with every curve drawn as a point, jittered sideways, so that probabilities piled at 0 or
#'   1 stay visible, and the number of curves in each pile at 0 or at 1 written beside it; curves
#'   whose probabilities are undefined are shown as crosses at 0.
#' * `"roc"`: the ROC curve of the leave-one-out probabilities, with its area (AUC): for two classes,
#'   the probability of the second level as the score for that level; for more, one curve per
#'   class against the rest.
#' * `"calibration"`: the observed share of a class against the mean leave-one-out probability of
#'   that class, in quantile bins of the probability holding at least 10 curves each (for two
#'   classes, the second level; for
#'   more, every class against the rest), each bin's point sized by the number of curves in it;
#'   well calibrated probabilities lie near the diagonal.
#' * `"curves"`: the learning curves on their grid, coloured by class (at most 500, evenly spread
#'   over the sample).
#' * `"coefficients"`: for the logistic discriminant, its coefficient function along the grid,
#'   as for [plot.funreg()]: for two classes that of the log-odds of the second level, for more
#'   one line per class, the log-odds of each class against their mean.
#'
#' Graphical parameters in `...` override the panels' defaults, as for [plot.funreg()].
#'
#' @inheritParams plot.funreg
#' @param x A fit from [funclass()].
#' @param which The panels to draw: one or more of `"cv"`, `"selection"`, `"prob"`, `"roc"`,
#'   `"calibration"`, `"curves"` and `"coefficients"`, or their positions in that list. By default `"cv"`, then
#'   `"selection"` for a fit that chose its semimetric, then `"prob"`.
#' @return `x`, invisibly.
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_global")
#' old <- par(mfrow = c(2, 2))
#' plot(fit, which = c("cv", "prob", "roc", "calibration"))
#' par(old)
#' @export
plot.funclass <- function(x, which = NULL, ask = NULL, ...) {
  available <- c("cv", "selection", "prob", "roc", "calibration", "curves", "coefficients")
  which <- panel_names(which, available, c(if (x$method != "frequencies") "cv",
                                            if (!is.null(x$selection)) "selection", "prob"))
  user <- plot_arguments(list(...))
  check_panels_apply(x, which)
  panels <- list(
    cv = function(user) {
      cv <- x[["cv"]]
      path <- x$logistic$path
      if (!is.null(path)) {
        return(plot_criterion(log10(path$lambda), path$log_loss, x$logistic$best, list(
          xlab = "log10 of the ridge penalty", ylab = "cross-validated log-loss",
          main = "Choice of the penalty"), user))
      }
      if (!is.null(x$ridge_classifier)) {
        return(plot_kernel_ridge_scores(x$ridge_classifier$ridge_fit, user,
                                        "leave-one-out Brier score of the indicators"))
      }
      if (!is.null(cv)) {
        return(plot_criterion(cv$k, cv$criterion, cv$best, list(
          xlab = "neighbour count k", ylab = "leave-one-out Brier score",
          main = "Cross-validation"), user))
      }
      correct <- !is.na(x$fitted) & x$fitted == x$classes
      plot_counts(x$k, x$max_k, user,
                  stacked = rbind(tabulate(x$k[correct], nbins = x$max_k),
                                  tabulate(x$k[!correct], nbins = x$max_k)),
                  legend = c("classified correctly", "misclassified"))
    },
    selection = function(user) plot_selection(x, "leave-one-out Brier score", user),
    prob = function(user) plot_own_probability(x, user),
    roc = function(user) plot_roc(x, user),
    calibration = function(user) plot_calibration(x, user),
    curves = function(user) {
      colours <- class_colours(nlevels(x$classes))
      plot_curves(x, colours[as.integer(x$classes)],
                  list(legend = levels(x$classes), col = colours, title = response_label(x)),
                  "Curves by class", user)
    }
  )
  draw_panels(with_coefficient_panels(panels, which, x), user, ask)
  invisible(x)
}

# The graphical parameters of a plot method's `...`; anything else is refused by name.
plot_arguments <- function(user) {
  if (length(user) > 0) {
    refuse_unknown(user, c("which", graphical_parameters), "plot()",
                   takes = "`which`, `ask` and graphical parameters")
  }
  user
}

# `which` of a plot method: panel names or their positions among `available`; `default` when NULL.
panel_names <- function(which, available, default) {
  if (is.null(which)) return(default)
  if (is.numeric(which)) {
    if (length(which) < 1 || anyNA(which) || any(which != round(which)) || any(which < 1) ||
        any(which > length(available))) {
      stop_input("`which` as positions must be whole numbers from 1 to %d (%s); got %s",
                 length(available), paste0("\"", available, "\"", collapse = ", "),
                 paste(format(which), collapse = ", "))
    }
    return(unique(available[which]))
  }
  check_panels(which, available)
}

# Panels that a fit cannot draw are refused before anything is drawn, so that a failed call leaves
# the device as it was.
check_panels_apply <- function(x, which) {
  if ("selection" %in% which && is.null(x$selection)) {
    stop_input("`which` = \"selection\" needs a fit that chose its semimetric among candidates")
  }
  if ("cv" %in% which && identical(x$method, "frequencies")) {
    stop_input("`which` = \"cv\" needs a fit that chose something; the class frequencies do not")
  }
  if ("curves" %in% which && semimetric_is_matrix(x$semimetric)) {
    stop_input(paste("`which` = \"curves\" needs the learning curves; this fit was given its",
                     "semimetric as a matrix"))
  }
}

# The new curves' predictions with their intervals at `level`, and their observed responses:
# `response`, or for a fit from a formula the response found in `newdata`.
new_points <- function(x, newdata, response, level) {
  intervals <- predict(x, newdata, interval = "prediction", level = level)
  observed <- if (is.null(response)) new_response(x, newdata) else response
  if (!is.numeric(observed) || !is.null(dim(observed)) || length(observed) != nrow(intervals)) {
    stop_input(paste("the \"fitted\" panel with `newdata` needs `response`, the observed",
                     "responses of the %d new curves; got %s"), nrow(intervals),
               describe_object(observed))
  }
  list(intervals = intervals, observed = as.vector(observed))
}

# Calls `draw` with the panel's defaults overridden by the user's graphical parameters.
draw_panel <- function(draw, defaults, user) {
  do.call(draw, utils::modifyList(defaults, user))
}

# Draws each panel (a function of the user's parameters) as a new plot, in the layout the user has
# set, asking before each new page when `ask` is TRUE (by default, as plot.lm() does, when the
# panels outnumber the cells of the layout on an interactive device). A title or axis label with
# one value per panel is split among them.
draw_panels <- function(panels, user, ask) {
  count <- length(panels)
  if (!is.null(ask) && (!is.logical(ask) || length(ask) != 1 || is.na(ask))) {
    stop_input("`ask` must be TRUE or FALSE; got %s", describe_object(ask))
  }
  if (is.null(ask)) ask <- prod(graphics::par("mfcol")) < count && grDevices::dev.interactive()
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (i in seq_len(count)) {
    own <- user
    for (name in intersect(c("main", "sub", "xlab", "ylab"), names(user))) {
      if (count > 1 && length(user[[name]]) == count) own[[name]] <- user[[name]][[i]]
    }
    panels[[i]](own)
  }
}

# Positive finite values whose largest is more than ten times their smallest read better on a log
# scale.
spans_decades <- function(values) {
  values <- values[is.finite(values) & values > 0]
  length(values) > 1 && max(values) > 10 * min(values)
}

# A leave-one-out criterion against its candidates, the chosen one marked, on a log scale when it
# spans decades (so that the few oversmoothed candidates do not flatten the rest). Undefined values
# (NaN) are shown as crosses on the lower edge rather than dropped, and the limits come from the
# defined values only.
plot_criterion <- function(along, criterion, best, defaults, user) {
  defined <- is.finite(criterion)
  limits <- if (any(defined)) range(criterion[defined]) else c(0, 1)
  defaults$log <- paste0(defaults$log, if (spans_decades(criterion)) "y" else "")
  # counts tried with a gap between them (local-linear's 1..kmax and n) are joined only within
  # each run of consecutive counts: no line crosses the counts that were not tried
  counts <- !grepl("x", defaults$log)
  run <- if (counts) cumsum(c(TRUE, diff(along) != 1)) else rep(1L, length(along))
  draw_panel(graphics::plot,
             c(list(x = along, y = criterion, type = "p", ylim = limits), defaults), user)
  for (piece in split(seq_along(along), run)) {
    graphics::lines(along[piece], criterion[piece], col = user[["col"]] %||% "black")
  }
  if (any(!defined)) {
    bottom <- graphics::par("usr")[3]
    if (graphics::par("ylog")) bottom <- 10^bottom
    graphics::points(along[!defined], rep(bottom, sum(!defined)), pch = 4, col = "red",
                     xpd = TRUE)
    graphics::legend("top", legend = "undefined (NaN)", pch = 4, col = "red", bty = "n")
  }
  if (length(best) == 1 && is.finite(criterion[best])) {
    graphics::points(along[best], criterion[best], pch = 19, col = "red")
    graphics::abline(v = along[best], lty = 2, col = "red")
    # at the top of the side whose end holds the smaller criterion, where the curve is low
    ends <- criterion[defined][c(1, sum(defined))]
    graphics::legend(if (ends[2] > ends[1]) "topleft" else "topright",
                     legend = sprintf("chosen: %s", format(signif(along[best], 3))),
                     pch = 19, col = "red", bty = "n", cex = 0.8)
  }
}

# A kernel ridge fit's leave-one-out MSE along the ridges at its chosen width (for the class
# indicators of a classifier, their Brier score).
plot_kernel_ridge_scores <- function(fit, user, ylab = "leave-one-out MSE") {
  row <- match(fit$width / fit$scale, fit$widths)
  if (is.na(row)) row <- 1L
  plot_criterion(fit$ridges, fit$scores[row, ], match(fit$ridge, fit$ridges), list(
    log = "x", xlab = "ridge (relative)", ylab = ylab,
    main = "Cross-validation at the chosen width"), user)
}

# How many learning curves chose each neighbour count; `stacked` splits the bars (a matrix with
# one row per group, one column per count).
plot_counts <- function(k, max_k, user, stacked = NULL, legend = NULL) {
  height <- if (is.null(stacked)) tabulate(k, nbins = max_k) else stacked
  draw_panel(graphics::barplot,
             list(height = height, names.arg = seq_len(max_k), xlab = "neighbour count k",
                  ylab = "learning curves", main = "Counts chosen per curve",
                  legend.text = legend), user)
}

# The candidate semimetrics as a dot chart sorted by score, the best at the top and the chosen one
# in red, labelled by family and settings. The labels shrink to fit the rows of the panel.
plot_selection <- function(x, criterion, user) {
  # dotchart() draws its first value at the bottom
  table <- x$selection[order(x$selection$score, decreasing = TRUE, na.last = FALSE), ]
  labels <- ifelse(table$settings == "", table$family,
                   paste0(table$family, ": ", gsub(" = ", " ", table$settings, fixed = TRUE)))
  rows <- nrow(table) + 1
  size <- max(0.3, min(0.8, graphics::par("pin")[2] / (rows * graphics::par("csi"))))
  # dotchart() widens the margin for its labels and restores `mar` after setting `cex` back to
  # `size`, which leaves the margins in inches off by the ratio of the sizes; the size and margins
  # found are put back here, in that order, so that the margins are as found.
  found <- graphics::par("cex", "mar")
  on.exit(graphics::par(found))
  # under method = "auto", every method's score of each candidate beside the best
  methods <- intersect(names(regression_methods()), names(table))
  every <- unlist(table[c("score", methods)], use.names = FALSE)
  every <- every[is.finite(every)]
  # dotchart() takes its colours as `color`, and would hand a `col` on to its labels beside its own
  if ("col" %in% names(user)) user <- c(user[names(user) != "col"], list(color = user$col))
  draw_panel(graphics::dotchart,
             list(x = table$score, labels = labels, pch = ifelse(table$chosen, 19, 1),
                  color = ifelse(table$chosen, "red", "black"), cex = size,
                  log = if (spans_decades(every)) "x" else "", xlab = criterion,
                  xlim = range(every), main = "Semimetric selection"), user)
  if (length(methods) == 0) return(invisible())
  symbols <- c(mean = 1, knn_local = 2, knn_global = 6, kernel_cv = 4, local_linear = 3,
               kernel_ridge = 5)[methods]
  for (method in methods) {
    graphics::points(table[[method]], seq_len(nrow(table)), pch = symbols[[method]],
                     col = "grey40", cex = size)
  }
  graphics::legend("topright", legend = methods, pch = symbols, col = "grey40", cex = size,
                   bg = "white")
}

# Predictions against observed responses with their prediction intervals as vertical segments, and
# the diagonal.
plot_predicted <- function(observed, predicted, lower, upper, level, defaults, user) {
  predicted <- as.vector(predicted)
  lower <- as.vector(lower)
  upper <- as.vector(upper)
  bounded <- is.finite(lower) & is.finite(upper)
  limits <- range(predicted, lower[bounded], upper[bounded], observed, finite = TRUE)
  draw_panel(graphics::plot, c(list(x = observed, y = predicted, ylim = limits, type = "n"),
                               defaults), user)
  if (any(bounded)) {
    graphics::segments(observed[bounded], lower[bounded], observed[bounded], upper[bounded],
                       col = "grey60")
    graphics::legend("topleft", legend = sprintf("%s %% prediction intervals",
                                                 format(100 * level)),
                     lty = 1, col = "grey60", bty = "n", cex = 0.8)
  }
  graphics::points(observed, predicted, pch = user[["pch"]] %||% 1,
                   col = user[["col"]] %||% "black", cex = user[["cex"]] %||% 1)
  graphics::abline(0, 1, lty = 2)
}

`%||%` <- function(value, default) if (is.null(value)) default else value

# Axis names from the data, as the user named it: the response of the formula (or the variable
# given as `y` or `classes`), the curves' column (or the variable given as `x`) and the grid's
# variable; a general word where the call names none (an expression, a literal).
response_label <- function(x) {
  formula <- x[["formula"]]
  if (!is.null(formula)) return(deparse1(formula[[2]]))
  call_label(x$call[[if (inherits(x, "funclass")) "classes" else "y"]], "response")
}

curve_value_label <- function(x) {
  if (!is.null(x[["formula"]])) return(curve_label(x))
  call_label(x$call$x, "curve value")
}

grid_label <- function(x) call_label(x$call$grid, "grid point")

# The name a call gives an argument: a variable's name, or the last name of `a$b` or `a[["b"]]`.
call_label <- function(expression, fallback) {
  if (is.name(expression)) return(as.character(expression))
  if (is.call(expression) && length(expression) == 3 &&
      (identical(expression[[1]], as.name("$")) || identical(expression[[1]], as.name("[[")))) {
    last <- expression[[3]]
    if (is.name(last) || is.character(last)) return(as.character(last))
  }
  fallback
}

# Colours of responses on a perceptually even scale (equal steps of response, equal steps of
# perceived lightness and hue), with a key of a few round values within the responses' range.
response_shades <- function(y, steps = 64L) {
  palette <- grDevices::hcl.colors(steps, "viridis")
  range <- range(y[is.finite(y)])
  step_of <- function(value) {
    if (diff(range) == 0) return(rep(1L, length(value)))
    as.integer(pmin(steps, pmax(1, ceiling((value - range[1]) / diff(range) * steps))))
  }
  values <- pretty(range, 4)
  values <- values[values >= range[1] & values <= range[2]]
  if (length(values) < 2) values <- range
  list(colours = palette[step_of(y)], key = palette[step_of(values)],
       values = format(values))
}

# Residuals against predictions as plot.lm() draws them: the zero line, a lowess smooth of the
# residuals in red and the `labelled` largest residuals in absolute value named by their curves
# (their row names, else their positions).
plot_residuals <- function(predicted, residuals, defaults, user, labelled = 3L) {
  draw_panel(graphics::plot, c(list(x = predicted, y = residuals), defaults), user)
  graphics::abline(h = 0, lty = 2, col = "grey50")
  finite <- is.finite(predicted) & is.finite(residuals)
  if (sum(finite) > 2) {
    smooth <- stats::lowess(predicted[finite], residuals[finite])
    graphics::lines(smooth, col = "red")
  }
  names <- names(residuals) %||% as.character(seq_along(residuals))
  extreme <- utils::head(order(abs(residuals), decreasing = TRUE, na.last = NA), labelled)
  if (length(extreme) > 0) {
    # on the side of the point away from the panel's right edge, as plot.lm() places them
    right <- predicted[extreme] < mean(graphics::par("usr")[1:2])
    graphics::text(predicted[extreme], residuals[extreme], names[extreme],
                   pos = ifelse(right, 4, 2), cex = 0.75, xpd = TRUE)
  }
}

# Curves drawn at most: more would only be overdrawn, at a large cost.
max_curves_drawn <- 500L

# The learning curves on the fit's grid (whatever its family; see fit_grid()), in `colours`, with a
# legend of the colours' meaning.
plot_curves <- function(x, colours, legend, main, user) {
  # a fit on several curve sets: a panel per set, on the set's own grid, named after the set
  if (identical(x$semimetric$family, "sets")) {
    state <- x$semimetric$state
    for (s in seq_along(state$set_names)) {
      one <- x
      one$curves <- x$curves[, set_columns(state, s), drop = FALSE]
      one$semimetric <- state$set_parts[[s]]
      one[c("grid_points", "formula")] <- list(state$set_grids[[s]], NULL)
      one$call$x <- as.name(state$set_names[s])
      plot_curves(one, colours, legend, sprintf("%s, curve set `%s`", main, state$set_names[s]),
                  user)
    }
    return(invisible())
  }
  curves <- x$curves
  grid <- fit_grid(x)
  shown <- unique(round(seq(1, nrow(curves), length.out = min(nrow(curves), max_curves_drawn))))
  draw_panel(graphics::matplot,
             list(x = grid, y = t(curves[shown, , drop = FALSE]), type = "l", lty = 1,
                  col = colours[shown], xlab = grid_label(x), ylab = curve_value_label(x),
                  main = main), user)
  # the colours' meaning, unless the user has chosen the colours
  if (is.null(user[["col"]])) {
    graphics::legend("topleft", legend = legend$legend, col = legend$col, lty = 1, lwd = 2,
                     cex = 0.8, title = legend$title,
                     bg = grDevices::adjustcolor("white", 0.8), box.lty = 0)
  }
}

class_colours <- function(count) grDevices::hcl.colors(max(count, 2), "Dark 3")[seq_len(count)]

# Each learning curve's leave-one-out probability of its own class, by class: the box of each
# class, with every curve a point jittered sideways so that piles at 0 or 1 show their size.
plot_own_probability <- function(x, user) {
  own <- own_class_probability(x)
  groups <- split(own, x$classes)
  draw_panel(graphics::boxplot, list(x = groups, ylim = c(0, 1), xlab = "class",
                                     ylab = "probability of own class", outline = FALSE,
                                     boxwex = 0.5, border = "grey50",
                                     main = "Leave-one-out probability"),
             user)
  graphics::stripchart(groups, vertical = TRUE, method = "jitter", jitter = 0.25, add = TRUE,
                       pch = user[["pch"]] %||% 1, col = user[["col"]] %||% "black", cex = 0.7)
  # how many curves each pile at 0 or 1 holds, beside it (the boxes are as narrow as the jitter):
  # jittered points show a pile, not its size
  for (a in seq_along(groups)) {
    for (end in c(0, 1)) {
      count <- sum(groups[[a]] == end, na.rm = TRUE)
      if (count > 0) {
        graphics::text(a + 0.27, end, sprintf("%d at %d", count, end), pos = 4, offset = 0.1,
                       cex = 0.65, col = "grey30", xpd = TRUE)
      }
    }
  }
  undefined <- is.na(own)
  if (any(undefined)) {
    graphics::points(as.integer(x$classes)[undefined], rep(0, sum(undefined)), pch = 4,
                     col = "red")
    graphics::legend("bottom", legend = "undefined (NaN)", pch = 4, col = "red", bty = "n")
  }
}

# The classes scored by a panel of a classification fit, each against the rest: the second level
# alone when there are two.
scored_classes <- function(x) {
  levels <- levels(x$classes)
  if (length(levels) == 2) levels[2] else levels
}

# The ROC curve of score against membership (TRUE for the class): the false and true positive
# rates at every threshold, from the highest score down, tied scores passed together. Missing
# scores are left out.
roc_points <- function(score, member) {
  kept <- !is.na(score)
  score <- score[kept]
  member <- member[kept]
  sorted <- order(score, decreasing = TRUE)
  score <- score[sorted]
  member <- member[sorted]
  # the last of each run of tied scores
  last <- c(score[-1] != score[-length(score)], TRUE)
  list(fpr = c(0, cumsum(!member)[last] / sum(!member)),
       tpr = c(0, cumsum(member)[last] / sum(member)))
}

# The area under a ROC curve, by trapezoids (ties count one half).
roc_area <- function(roc) {
  steps <- length(roc$fpr)
  sum(diff(roc$fpr) * (roc$tpr[-1] + roc$tpr[-steps]) / 2)
}

plot_roc <- function(x, user) {
  scored <- scored_classes(x)
  colours <- if (length(scored) == 1) "black" else class_colours(length(scored))
  draw_panel(graphics::plot, list(x = c(0, 1), y = c(0, 1), type = "n",
                                  xlab = "false positive rate", ylab = "true positive rate",
                                  main = "ROC curve"), user)
  graphics::abline(0, 1, lty = 3, col = "grey50")
  labels <- character()
  for (a in seq_along(scored)) {
    member <- x$classes == scored[a]
    if (!any(member) || all(member)) next
    roc <- roc_points(x$prob[, scored[a]], member)
    graphics::lines(roc$fpr, roc$tpr, type = "s", col = colours[a])
    labels[scored[a]] <- sprintf("%s: AUC %s", scored[a], format(round(roc_area(roc), 3)))
  }
  if (length(labels) > 0) {
    graphics::legend("bottomright", legend = labels, col = colours[match(names(labels), scored)],
                     lty = 1, bty = "n", cex = 0.8)
  }
}

# Probabilities in quantile bins holding at least `min_bin` curves each (see calibration_table()):
# for each bin, their mean, the observed share of members, and their number. Missing
# probabilities are left out.
calibration_bins <- function(prob, member, min_bin = 10L) {
  kept <- !is.na(prob)
  if (!any(kept)) return(data.frame(predicted = numeric(), observed = numeric(), count = integer()))
  bins <- calibration_table(prob[kept], member[kept], min_bin)
  data.frame(predicted = bins$predicted, observed = bins$observed, count = bins$curves)
}

plot_calibration <- function(x, user) {
  scored <- scored_classes(x)
  colours <- if (length(scored) == 1) "black" else class_colours(length(scored))
  draw_panel(graphics::plot, list(x = c(0, 1), y = c(0, 1), type = "n",
                                  xlab = "leave-one-out probability",
                                  ylab = "observed share", main = "Calibration"), user)
  graphics::abline(0, 1, lty = 3, col = "grey50")
  for (a in seq_along(scored)) {
    bins <- calibration_bins(x$prob[, scored[a]], x$classes == scored[a])
    graphics::lines(bins$predicted, bins$observed, col = colours[a])
    # each bin's point sized by how many curves it holds
    graphics::points(bins$predicted, bins$observed, pch = 19, col = colours[a],
                     cex = 0.5 + 1.5 * sqrt(bins$count / max(bins$count)))
  }
  graphics::legend("topleft", legend = if (length(scored) == 1) sprintf("class %s", scored)
                                       else scored,
                   col = colours, lty = 1, pch = 19, bty = "n", cex = 0.8)
}
