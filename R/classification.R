# Kernel classification of curves: neighbour counts chosen per learning curve by leave-one-out
# estimates of the class probabilities, and prediction of the classes and probabilities of new
# curves, with bandwidths widened where duplicated learning curves leave a new curve no weight.

#' Functional kernel classification
#'
#' Fits a kernel classifier of curves: a semimetric between the learning curves and
#' nearest-neighbour bandwidths whose neighbour counts are chosen by leave-one-out estimates of the class
#' probabilities. The probability of a class at a curve is the kernel-weighted share of the
#' learning curves in that class.
#'
#' Two ways to choose the neighbour count:
#' * `"knn_local"`: for every learning curve, the count whose leave-one-out estimate of the class
#'   probabilities comes closest to its own class; a new curve is classified with the count of its
#'   nearest learning curve. The count chosen is mostly 1, so most probabilities are 0 or 1.
#' * `"knn_global"`: one count for all curves, the one among `1:kmax` with the smallest
#'   leave-one-out Brier score (the mean over the learning curves of the squared distance between
#'   the estimated probabilities and the indicators of the curve's class). Its probabilities are
#'   smoother, fit for thresholds and ROC curves.
#'
#' As for [funreg()], a warning says when the choice lies at the edge of the counts tried, learning
#' curves that duplicated curves leave without weight are widened, and a learning sample that cannot
#' be fitted is refused.
#'
#' The learning sample is given as curves and classes, `funclass(x, classes)`, or as a formula and
#' a data frame, `funclass(type ~ NIR, data = df)` with the curves in a matrix column `NIR`, as for
#' [funreg()]; so is a precomputed semimetric. Numbers as classes are accepted only when they take
#' at most 10 distinct values (a numeric response belongs to [funreg()]), and a factor may have no
#' more levels than there are learning curves. Row names of the curves name the fitted and
#' predicted classes and the rows of the probabilities. Arguments that neither the function nor
#' the chosen semimetric takes are refused by name.
#'
#' @inheritParams funreg
#' @param x The learning curves, as for [funreg()]: a numeric matrix with one curve per row, a data
#'   frame of numeric columns, a list with `data` and `argvals`, a formula `classes ~ curves` with
#'   `data`, or with `semimetric = "precomputed"` the semimetric matrix or a `"dist"` object.
#' @param classes The class of every learning curve: a factor, or anything [factor()] accepts. The
#'   levels are kept, unused ones included, and come back in every prediction.
#' @param semimetric `"deriv"` ([semimetric_deriv()]), `"pca"` ([semimetric_pca()]), `"lp"`
#'   ([semimetric_lp()]), `"fourier"` ([semimetric_fourier()]), `"pls"` ([semimetric_pls()] on the
#'   indicators of the classes, with directions computed once from the learning curves and kept for
#'   prediction), `"precomputed"`, or a function of two curve matrices returning their semimetric
#'   matrix, rows following the first (held to the rules of a precomputed matrix, as in
#'   [funreg()]). Or a list of candidates, or `"auto"`, chosen as described in [funreg()]
#'   ("Choosing the semimetric") by the leave-one-out Brier score of the fit (which ties far less
#'   often than the misclassification rate); PLS candidates on the class indicators are scored
#'   with directions computed without the curve left out.
#' @param method `"knn_local"` or `"knn_global"` (see Details).
#' @return An object of class `"funclass"`, a list whose elements are the same for both methods (an
#'   element that does not apply is `NULL`):
#'   \describe{
#'     \item{`call`}{The call.}
#'     \item{`method`}{The method, as given.}
#'     \item{`semimetric`}{What the fit keeps of its semimetric: the `family` (`"deriv"`, `"pca"`,
#'       `"lp"`, `"fourier"`, `"pls"`, `"precomputed"` or `"function"`), the `state` that the
#'       semimetric against new curves needs, a `label` describing it and its `settings`.}
#'     \item{`curves`}{The learning curves, a matrix with one curve per row, keeping the column
#'       names of `x` (names of the grid points, by which [predict.funclass()] aligns new curves); with a
#'       precomputed semimetric, the semimetric matrix of the learning curves.}
#'     \item{`classes`}{The learning classes, a factor.}
#'     \item{`max_k`}{The largest neighbour count tried.}
#'     \item{`k`}{The neighbour count chosen: one for all curves with `"knn_global"`, one per
#'       learning curve with `"knn_local"`.}
#'     \item{`cv`}{For `"knn_global"`, the cross-validation: the counts `k`, the leave-one-out
#'       Brier score `criterion` of each, and the index `best` of the one chosen.}
#'     \item{`fitted`}{The leave-one-out classes of the learning curves at the choice.}
#'     \item{`prob`}{Their leave-one-out class probabilities, one column per level.}
#'     \item{`error`}{The leave-one-out misclassification rate.}
#'     \item{`brier`}{The leave-one-out Brier score of `prob`.}
#'     \item{`duplicated`}{The number of learning curves identical to another under the
#'       semimetric.}
#'     \item{`widened`}{The learning curves whose leave-one-out estimate needed a widened
#'       bandwidth.}
#'     \item{`selection`}{For a semimetric chosen among candidates, the table of their scores (the
#'       leave-one-out Brier score), as in [funreg()]; otherwise `NULL`.}
#'     \item{`formula`}{For the formula method, the formula; else `NULL`.}
#'   }
#' @seealso [predict.funclass()], [summary.funclass()], [plot.funclass()], [funreg()]
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], grid = tecator$wavelengths)
#' fit
#' table(predict(fit, tecator$absorbance[161:215, ]), fatty[161:215])
#' smooth <- funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_global",
#'                    grid = tecator$wavelengths)
#' head(predict(smooth, tecator$absorbance[161:215, ], type = "prob"))
#' @details The estimators and their criteria are stated in [vesk-estimators].
#' @export
funclass <- function(x, ...) UseMethod("funclass")

#' @rdname funclass
#' @export
funclass.default <- function(x, classes, semimetric = "deriv", method = "knn_local", kmax = NULL,
                             block_size = NULL, search = c("auto", "index", "blocks"), ...) {
  input <- learning_input(x, semimetric, explicit = !missing(semimetric))
  curves <- input$curves
  semimetric <- input$semimetric
  n <- nrow(curves$data)
  classes <- align_response(classes, curves$names, "classes")
  labels <- check_classes(classes, n)
  if (!input$matrix) {
    values <- if (is.numeric(classes)) as.double(classes) else as.integer(labels)
    check_response_column(curves$data, values, "x", "classes")
  }
  rows <- curve_names(curves, classes)
  methods <- classification_methods()
  method <- check_choice(method, "method", names(methods))
  settings <- method_settings(methods[method], n, list(kmax = kmax))[[method]]
  if (!is.null(block_size)) check_block_size(block_size)
  search <- check_search(search)
  call_state <- open_call()
  on.exit(close_call(call_state), add = TRUE)
  estimate_on <- function(learning) methods[[method]]$estimate(learning, labels, settings)
  # Candidate semimetrics are scored quietly by the Brier score, which ties far less often than the
  # misclassification rate; the warnings about the edge of the search belong to the fit made.
  prepared <- fit_semimetric(semimetric, curves, list(...), labels, function(candidate) {
    learning <- searched_learning(candidate, curves$data, block_size, scoring_search(search),
                                  method, call_state)
    suppressWarnings(estimate_on(learning))$brier
  }, funclass.default, "funclass()", call_state)
  learning <- searched_learning(prepared, curves$data, block_size, search, method, call_state)
  estimate <- estimate_on(learning)
  fit <- list(call = generic_call(match.call(), "funclass"), method = method,
              semimetric = prepared$kept, curves = curves$data, classes = labels,
              max_k = estimate$max_k,
              k = estimate$k, cv = estimate$cv, fitted = estimate$fitted, prob = estimate$prob,
              error = estimate$error, brier = estimate$brier, duplicated = estimate$duplicated,
              widened = estimate$widened, formula = NULL, na.action = NULL,
              selection = prepared$selection, search = learning$search)
  if (!input$matrix) colnames(fit$curves) <- curves$columns
  names(fit$classes) <- rows
  names(fit$fitted) <- rows
  rownames(fit$prob) <- rows
  structure(fit, class = "funclass")
}

#' @rdname funclass
#' @export
funclass.formula <- function(x, data = NULL, subset = NULL, na.action = NULL, weights = NULL,
                             ...) {
  refuse_weights(!missing(weights))
  input <- formula_input(x, data, "funclass", substitute(subset), na.action)
  classes <- input$response
  check_classes(classes, nrow(input$curves), input$response_label)
  fit <- funclass.default(input$curves, classes, ...)
  fit$call <- generic_call(match.call(), "funclass")
  fit$formula <- input$formula
  fit["na.action"] <- list(input$na_action)
  fit
}

# The leave-one-out fit of a classification at the counts that `chooser` chooses (see
# cv_counts_values()): the class probabilities are the kernel-weighted means of the class
# indicators, computed by the core from the neighbour lists of one pass; the leave-one-out
# estimates are those of each curve classified as a new curve would be (with the count of its
# nearest other learning curve for counts chosen per curve).
classify_counts <- function(learning, labels, settings, chooser, per_curve) {
  codes <- as.integer(labels)
  fit <- cv_counts_values(learning, class_indicators(codes, nlevels(labels)), settings, chooser,
                          per_curve)
  prob <- as_probabilities(fit$values, levels(labels))
  fitted <- as_class_factor(most_probable(fit$values), labels)
  list(k = fit$k, max_k = fit$max_k, cv = fit$cv, fitted = fitted, prob = prob,
       error = mean(fitted != labels), brier = brier_score(prob, codes),
       duplicated = fit$duplicated, widened = fit$widened)
}

# The class indicators of a fit's learning classes, the responses that its rule smooths.
fit_indicators <- function(fit) class_indicators(as.integer(fit$classes), nlevels(fit$classes))

# Each curve's squared distance between its class probabilities and its class indicators, and
# their mean, the Brier score.
brier_terms <- function(prob, codes) rowSums((prob - class_indicators(codes, ncol(prob)))^2)

brier_score <- function(prob, codes) mean(brier_terms(prob, codes))

# Classes as a factor like the labels, ordered when they are, so that the two compare.
as_class_factor <- function(codes, labels) {
  factor(levels(labels)[codes], levels = levels(labels), ordered = is.ordered(labels))
}

# The core counts classes up to the largest code present, so levels beyond it (unused ones) get
# columns of zeros here.
as_probabilities <- function(prob, levels) {
  padded <- matrix(0, nrow(prob), length(levels), dimnames = list(NULL, levels))
  padded[, seq_len(ncol(prob))] <- prob
  padded
}

# The class of largest probability of each row, the first on ties.
most_probable <- function(prob) max.col(prob, ties.method = "first")

#' Predict classes of new curves
#'
#' Computes the semimetric between the learning curves of a [funclass()] fit and the new curves, and
#' estimates each new curve's class probabilities with the fit's neighbour count (`"knn_global"`) or
#' the count of its nearest learning curve (`"knn_local"`). Every new curve is classified as if it
#' were alone, whatever the other curves of `newdata`.
#'
#' As for regression, a new curve left with no weight by duplicated learning curves gets its
#' bandwidth widened one neighbour at a time; the attribute `"widened"` lists such curves.
#'
#' @param object A fit from [funclass()].
#' @param newdata Curves to classify, in the forms [funclass()] accepts, on the grid of the learning
#'   curves. When missing, the leave-one-out estimates of the learning curves are returned.
#' @param type `"class"` for the most probable class of each curve, `"prob"` for the probabilities.
#' @param block_size The number of new curves whose semimetric against the learning curves is held
#'   at once (see [funreg()]).
#' @param search `NULL` (the default) for the search that the fit used, or `"index"`, `"blocks"`
#'   or `"auto"` (the fit's), as for [funreg()]; both give the same classes and probabilities.
#' @param ... Not used: any argument here is refused by name.
#' @return For `"class"`, a factor with the levels of the learning classes; for `"prob"`, a matrix
#'   with one row per new curve and one column per level, named after it. Classes and rows are
#'   named after the new curves when they have row names.
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_global",
#'                 grid = tecator$wavelengths)
#' predict(fit, tecator$absorbance[161:170, ])
#' predict(fit, tecator$absorbance[161:170, ], type = "prob")
#' @export
predict.funclass <- function(object, newdata, type = c("class", "prob"), block_size = NULL,
                             search = NULL, ...) {
  refuse_unknown(list(...), setdiff(names(formals(predict.funclass)), "..."), "predict()")
  type <- check_choice(type[1], "type", c("class", "prob"))
  search <- predict_search(object, search)
  if (missing(newdata)) {
    return(padded(object, if (type == "class") object$fitted else object$prob))
  }
  result <- classify_new(object, newdata, block_size, search)
  out <- if (type == "class") result$classes else result$prob
  if (length(result$widened) > 0) attr(out, "widened") <- result$widened
  out
}

# The classes (a factor) and probabilities of new curves, named after them, with the curves whose
# bandwidth was widened.
classify_new <- function(object, newdata, block_size = NULL,
                         search = predict_search(object, NULL)) {
  newdata <- align_newdata(object, formula_newdata(object, newdata))
  call_state <- open_call()
  on.exit(close_call(call_state), add = TRUE)
  joined <- rule_on_new(object, newdata, fit_indicators(object), block_size, search, call_state)
  classes <- as_class_factor(most_probable(joined$values), object$classes)
  names(classes) <- joined$names
  prob <- as_probabilities(joined$values, levels(object$classes))
  rownames(prob) <- joined$names
  list(classes = classes, prob = prob, widened = joined$widened)
}

#' Print a functional kernel classification fit
#'
#' Shows the semimetric, the chosen neighbour counts, the learning sample with the size of each
#' class, the leave-one-out misclassification rate and Brier score (each learning curve classified
#' from the other learning curves), the number of learning curves identical to another under the
#' semimetric, and, for a semimetric chosen among candidates, the best candidates and their scores.
#'
#' @param x A fit from [funclass()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [summary.funclass()] for more detail.
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' print(funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_global"))
#' @export
print.funclass <- function(x, ...) {
  cat("Functional kernel classification\n")
  cat(sprintf("  semimetric: %s\n", x$semimetric$label))
  cat(sprintf("  bandwidth:  %s\n", fit_method(x)$label(x)))
  counts <- tabulate(x$classes, nlevels(x$classes))
  cat(sprintf("  %s; classes: %s\n", describe_sample(x$semimetric, x$curves),
              paste(sprintf("%s (%d)", levels(x$classes), counts), collapse = ", ")))
  cat(sprintf("  leave-one-out misclassification rate: %s, Brier score: %s\n",
              format(signif(x$error, 4)), format(signif(x$brier, 4))))
  cat(sprintf("  duplicated learning curves: %d%s\n", x$duplicated,
              if (x$duplicated > 0) " (identical to another under this semimetric)" else ""))
  print_selection(x$selection, "leave-one-out Brier score")
  invisible(x)
}

#' Leave-one-out classes of a functional kernel classification
#'
#' The leave-one-out classes of the learning curves at the fit's neighbour counts: each learning
#' curve classified from the other learning curves, its bandwidth widened where its weights
#' vanish. A curve's own label never enters its estimate. Their probabilities are the fit's `prob`;
#' `predict()` without `newdata` returns either.
#'
#' @param object A fit from [funclass()].
#' @param ... Not used: any argument here is refused by name.
#' @return A factor with the levels of the learning labels (ordered when they are), one class per
#'   learning curve, named after the learning curves when they have names.
#' @seealso [funclass()], [predict.funclass()]
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_global")
#' table(observed = fatty[1:160], "leave-one-out" = fitted(fit))
#' @export
fitted.funclass <- function(object, ...) {
  refuse_unknown(list(...), character(), "fitted()")
  padded(object, object$fitted)
}

# Leave-one-out probability of each learning curve's own class (NaN where its probabilities are).
own_class_probability <- function(object) {
  object$prob[cbind(seq_along(object$classes), as.integer(object$classes))]
}

#' Summarise a functional kernel classification fit
#'
#' Collects what a [funclass()] fit chose and how well it classifies its learning sample: the
#' semimetric and its settings, the chosen neighbour counts (with how many learning curves sit at
#' the largest count tried), the leave-one-out misclassification rate and Brier score (the mean
#' over the learning curves of the squared distance between the estimated probabilities and the
#' curve's own class indicators), the table of observed against leave-one-out classes, the share of
#' leave-one-out probabilities strictly between 0 and 1, the curves whose probabilities are
#' undefined (`NaN`), and the duplicated and widened learning curves.
#'
#' @param object A fit from [funclass()].
#' @param ... Not used: any argument here is refused by name.
#' @return An object of class `"summary.funclass"`, printed by its `print` method: a list with
#'   `call`, `semimetric` (its label), `settings`, `sample` (the learning sample in words),
#'   `choice` (a sentence), `error`, `brier`, `confusion`, `between` (the share of
#'   probabilities strictly between 0 and 1), `undefined` (the number of learning curves with
#'   undefined probabilities), `duplicated` and `widened` (or `NULL` when the fit does not record
#'   it).
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], semimetric = "deriv")
#' summary(fit)
#' @export
summary.funclass <- function(object, ...) {
  refuse_unknown(list(...), character(), "summary()")
  squared <- brier_terms(object$prob, as.integer(object$classes))
  undefined <- is.na(squared)
  structure(list(
    call = object$call, semimetric = object$semimetric$label,
    settings = object$semimetric$settings,
    sample = describe_sample(object$semimetric, object$curves),
    choice = fit_method(object)$choice(object), error = object$error,
    brier = mean(squared[!undefined]),
    confusion = table(observed = unname(object$classes), "leave-one-out" = unname(object$fitted)),
    between = mean(object$prob > 0 & object$prob < 1, na.rm = TRUE),
    undefined = sum(undefined), duplicated = object$duplicated, widened = widened_count(object),
    search = search_sentence(object), selection = object$selection
  ), class = "summary.funclass")
}

#' @rdname summary.funclass
#' @param x A summary from `summary()`, printed with the labels of its figures.
#' @export
print.summary.funclass <- function(x, ...) {
  print_summary_head(x, "Functional kernel classification")
  cat(sprintf("Leave-one-out misclassification rate: %s\n", format(signif(x$error, 4))))
  cat(sprintf("Leave-one-out Brier score: %s%s\n", format(signif(x$brier, 4)),
              if (x$undefined > 0) " (over the curves where it is defined)" else ""))
  cat(sprintf("Leave-one-out probabilities strictly between 0 and 1: %s %%\n",
              format(round(100 * x$between, 1))))
  if (x$undefined > 0) {
    cat(sprintf("Learning curves with undefined (NaN) leave-one-out probabilities: %d\n",
                x$undefined))
  }
  cat("Observed against leave-one-out classes:\n")
  print(x$confusion)
  cat(sprintf("Duplicated learning curves: %d\n", x$duplicated))
  if (!is.null(x$widened)) cat(sprintf("Widened leave-one-out bandwidths: %d\n", x$widened))
  print_selection(x$selection, "leave-one-out Brier score", best = nrow(x$selection))
  invisible(x)
}
