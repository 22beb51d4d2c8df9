# Classification of curves: funclass() with its methods (R/methods.R) and the choice among them by
# the out-of-sample log-loss, the nearest-neighbour rules' leave-one-out fits and shrinkage, and
# prediction of the classes and probabilities of new curves; print(), summary(), fitted().

#' Functional kernel classification
#'
#' Fits a classifier of curves with a semimetric between them: by default the one of five methods
#' that gives the best out-of-sample class probabilities. The nearest-neighbour methods estimate the
#' probability of a class at a curve by the kernel-weighted share of the learning curves in that
#' class, with nearest-neighbour bandwidths whose neighbour counts are chosen by leave-one-out
#' estimates of the class probabilities; the logistic discriminant models the probabilities on the
#' semimetric's coordinates; kernel ridge regresses the class indicators on a Gaussian kernel of the
#' semimetric.
#'
#' The methods:
#' * `"knn_local"`: for every learning curve, the count whose leave-one-out estimate of the class
#'   probabilities comes closest to its own class; a new curve is classified with the count of its
#'   nearest learning curve. The count chosen is mostly 1, so most probabilities are 0 or 1.
#' * `"knn_global"`: one count for all curves, the one among `1:kmax` with the smallest
#'   leave-one-out Brier score (the mean over the learning curves of the squared distance between
#'   the estimated probabilities and the indicators of the curve's class). Its probabilities are
#'   smoother, fit for thresholds and ROC curves.
#' * `"logistic"`: a multinomial logistic regression on the coordinates that the semimetric
#'   compares (the B-spline derivative coordinates of `"deriv"`, the principal scores of `"pca"`,
#'   the Fourier or PLS scores, the weighted curves of `"lp"` with `p = 2`), standardised, with a
#'   ridge penalty on the slopes chosen among 33 penalties from 10 down to 1e-7 by the 10-fold
#'   log-loss (5-fold beyond 1000 curves) on folds fixed by class (each fold holding its share of
#'   every class; with a class of a
#'   single curve, by the approximate leave-one-out log-loss). New curves are classified from their
#'   coordinates. A semimetric without coordinates (`"lp"` with `p != 2`, a precomputed
#'   matrix, a function) is refused.
#' * `"kernel_ridge"`: the least-squares kernel classifier, kernel ridge regression of each class's
#'   indicator on the Gaussian kernel \eqn{\exp(-d^2 / (2 \sigma^2))}{exp(-d^2 / (2 sigma^2))} of
#'   the semimetric, with the width and ridge of smallest exact leave-one-out Brier score of the
#'   estimated indicators (one eigendecomposition per width for every class; through 200 landmarks
#'   above 200 curves), made probabilities by a softmax whose temperature minimises the
#'   leave-one-out log-loss. It draws boundaries that no linear function of the coordinates
#'   draws (a ring of curves around others). A semimetric that is not Euclidean is read through the
#'   nearest positive semidefinite kernel.
#' * `"frequencies"`: the null rule, which gives every curve the class frequencies of the
#'   learning sample.
#' * `"auto"` (the default): the method among these five whose class probabilities have the
#'   smallest out-of-sample log-loss, the misclassification rate and Brier score reported beside it
#'   (the `comparison` element, printed with the fit). The log-loss, minus the log of the
#'   probability given to the observed class, is a strictly proper scoring rule: its expectation is
#'   smallest only at the true probabilities, so it rewards calibrated probabilities, and a
#'   confident mistake costs without bound. The misclassification rate ties often and ignores the
#'   probabilities; the Brier score is proper but bounded, and barely sees a probability 0 on the
#'   observed class. The scores are as honest as can be had cheaply: `"logistic"` and the class
#'   frequencies are scored on these folds; `"knn_local"` too, each fold classified by a fit on the others
#'   (its own leave-one-out estimates flatter it, since a curve takes the count of its nearest other
#'   curve, which was chosen with the curve among its neighbours; up to 4000 learning curves, and
#'   only where its own leave-one-out score would win, since where that flattering score loses the
#'   honest one loses too);
#'   `"knn_global"` and `"kernel_ridge"` by their leave-one-out estimates at the choices made by
#'   them (kernel ridge up to 1000 learning curves, beyond which its landmarks cost more than the
#'   other methods together). Since
#'   every method but the null chose something by these scores, the class frequencies are kept
#'   unless the best method beats them by more than one standard error of the mean paired
#'   difference of the curves' log-losses: labels unrelated to the curves give the class
#'   frequencies. The logistic discriminant is left out for a semimetric without coordinates.
#'
#' The nearest-neighbour methods shrink their probabilities towards the class frequencies,
#' \eqn{(1 - w) p + w \pi}, with the weight \eqn{w} in \[1/n, 1) that minimises the leave-one-out
#' log-loss (each curve's probabilities shrunk towards the frequencies of the other curves): a count
#' of 1 gives probabilities of 0 or 1, and one such probability on the wrong class costs the
#' log-loss without bound (n learning curves without a leave-one-out mistake do not prove that
#' none will be made, hence the bound 1/n). `predict(type = "prob")` returns the shrunk probabilities and the
#' classes are their most probable; `print()` shows the weight. `shrink = FALSE` keeps the
#' kernel rule's own probabilities. Probabilities are exactly 0 or 1 only without shrinking or where the
#' logistic discriminant's evidence is overwhelming (beyond rounding).
#'
#' When the semimetric is chosen among candidates, the candidates are scored by the leave-one-out
#' Brier score of the nearest-neighbour rule: the fit's own, or one count for all under
#' `"auto"`, `"logistic"` and `"frequencies"`.
#'
#' As for [funreg()], a warning says when the choice lies at the edge of the counts tried, learning
#' curves that duplicated curves leave without weight are widened, and a learning sample that cannot
#' be fitted is refused.
#'
#' The learning sample is given as curves and classes, `funclass(x, classes)`, or as a formula and
#' a data frame, `funclass(type ~ NIR, data = df)` with the curves in a matrix column `NIR`, as for
#' [funreg()] (the formula may be named, `funclass(formula = type ~ NIR, data = df)`, the curves
#' spread over a wide data frame, `type ~ .`, and [update()] and the other methods of
#' [vesk-lm-methods] apply); so is a precomputed semimetric. Numbers as classes are accepted only when they take
#' at most 10 distinct values (a numeric response belongs to [funreg()]), and a factor may have no
#' more levels than there are learning curves. Row names of the curves name the fitted and
#' predicted classes and the rows of the probabilities. Arguments that neither the function nor
#' the chosen semimetric takes are refused by name.
#'
#' Several curve sets enter one model as for [funreg()]: a plain list of curve matrices, or
#' several curve columns of the formula, `funclass(type ~ NIR + D1, data = df)`.
#'
#' @inheritParams funreg
#' @param x The learning curves, as for [funreg()]: a numeric matrix with one curve per row, a data
#'   frame of numeric columns, a list with `data` and `argvals`, a formula `classes ~ curves` with
#'   `data`, or with `semimetric = "precomputed"` the semimetric matrix or a `"dist"` object. The
#'   grid and incomplete curves are read as for [funreg()] (see [vesk-curves]).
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
#'   with directions computed without the curve left out. Under `method = "auto"` (the default), when neither
#'   `semimetric` nor `nderiv` is given, the derivative semimetric chooses its order among 2,
#'   1 and 0 as in [funreg()], each order scored by the leave-one-out log-loss of the
#'   method that "auto" chooses with it, scored as "auto" scores it; a fit that names its method uses
#'   the second derivatives, and `semimetric = "deriv"` or `nderiv` gives exactly that order.
#' @param method `"auto"` (the default), `"knn_local"`, `"knn_global"`, `"logistic"`,
#'   `"kernel_ridge"` or `"frequencies"` (see Details).
#' @param shrink For `"knn_local"` and `"knn_global"`: whether their probabilities are shrunk
#'   towards the class frequencies (see Details); `NULL`, the default, shrinks. The other methods
#'   refuse it.
#' @return An object of class `"funclass"`, a list whose elements are the same for every method (an
#'   element that does not apply is `NULL`):
#'   \describe{
#'     \item{`call`}{The call.}
#'     \item{`method`}{The method: as given, or the one `"auto"` chose.}
#'     \item{`semimetric`}{What the fit keeps of its semimetric: the `family` (`"deriv"`, `"pca"`,
#'       `"lp"`, `"fourier"`, `"pls"`, `"precomputed"` or `"function"`), the `state` that the
#'       semimetric against new curves needs, a `label` describing it, its `settings` and its
#'       `preprocess`: the `steps` of its preprocessing and what each `learnt` on the learning
#'       curves (autoscaling's `centre` and `spread` of every grid point), `NULL` without one.}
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
#'     \item{`log_loss`}{The leave-one-out log-loss of `prob`: the mean of minus the log of the
#'       probability of each curve's own class (floored at 1e-15).}
#'     \item{`calibration`}{The calibration table of `prob`: quantile bins of the probability of
#'       the predicted class, each holding at least 10 curves, with the bin's range (`lower`, `upper`),
#'       its number of `curves`, the mean probability `predicted` and the share `observed` of
#'       correct predictions.}
#'     \item{`shrinkage`}{For the nearest-neighbour methods when they shrink: the weight `w`, the
#'       class frequencies `prior` that new curves are shrunk towards, and the log-loss before
#'       shrinking `log_loss_unshrunk`.}
#'     \item{`logistic`}{For `"logistic"`: the discriminant, with its penalty `lambda`, the
#'       criterion's `path` over the penalties tried, the standardisation (`center`, `scale`) and
#'       the `coefficients`.}
#'     \item{`ridge_classifier`}{For `"kernel_ridge"`: the kernel ridge fit `ridge_fit` (its
#'       `width`, relative `ridge`, `form`, the `scores` of the grid, the `coefficients` and
#'       `intercept` of every class's indicator), the classes present `used` (codes of the levels)
#'       and the softmax `temperature`.}
#'     \item{`frequencies`}{The class frequencies of the learning sample.}
#'     \item{`comparison`}{For `method = "auto"`, the table of the methods tried: each one's
#'       `log_loss`, `brier` and `error`, how it was `scored` (`"leave-one-out"` or
#'       `"10-fold"`, `"5-fold"`), and the one `chosen`; otherwise `NULL`.}
#'     \item{`duplicated`}{The number of learning curves identical to another under the
#'       semimetric (for the nearest-neighbour methods).}
#'     \item{`widened`}{The learning curves whose leave-one-out estimate needed a widened
#'       bandwidth.}
#'     \item{`selection`}{For a semimetric chosen among candidates, the table of their scores (the
#'       leave-one-out Brier score; for the default's derivative orders, the log-loss of the fit's
#'       method), as in [funreg()]; otherwise `NULL`.}
#'     \item{`chosen_by`}{The score of `selection` in words, or `NULL` without one.}
#'     \item{`search`}{The neighbour search of the fit, `"index"` or `"blocks"`.}
#'     \item{`index`}{For a fit by the index, the index it keeps for its predictions: the
#'       learning curves' `coordinates` and a `pointer` to the tree built over them, which a fit
#'       read back by [readRDS()] (or sent to another process) finds null and builds again once;
#'       otherwise `NULL`.}
#'     \item{`grid_points`}{The grid of the curves, and `grid_source` where it came from:
#'       `"grid"`, `"argvals"`, `"column names"` or `"equally spaced on [0, 1]"` (see
#'       [vesk-curves]); both `NULL` for a precomputed semimetric.}
#'     \item{`completed`}{The rows of the learning curves that were completed from their
#'       observed points (see [vesk-curves]), an empty integer vector when none was; `NULL` for a
#'       precomputed semimetric.}
#'     \item{`formula`}{For the formula method, the formula; else `NULL`.}
#'   }
#' @seealso [predict.funclass()], [summary.funclass()], [plot.funclass()], [funreg()]
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], grid = tecator$wavelengths)
#' fit
#' table(predict(fit, tecator$absorbance[161:215, ]), fatty[161:215])
#' local <- funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_local",
#'                   grid = tecator$wavelengths)
#' local$shrinkage$w
#' smooth <- funclass(tecator$absorbance[1:160, ], fatty[1:160], method = "knn_global",
#'                    grid = tecator$wavelengths)
#' head(predict(smooth, tecator$absorbance[161:215, ], type = "prob"))
#' @details The estimators and their criteria are stated in [vesk-estimators].
#' @export
funclass <- function(x, ...) {
  by_name <- formula_by_name(match.call(), funclass)
  if (!is.null(by_name)) return(eval.parent(by_name))
  UseMethod("funclass")
}

#' @rdname funclass
#' @export
funclass.default <- function(x, classes, semimetric = "deriv", method = "auto", kmax = NULL,
                             shrink = NULL, block_size = NULL,
                             search = c("auto", "index", "blocks"), ...) {
  given <- !missing(semimetric)
  input <- learning_input(x, semimetric, explicit = given,
                          grid = list(...)[["grid"]])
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
  method <- check_choice(method, "method", c("auto", names(methods)))
  tried <- if (method == "auto") methods else methods[method]
  settings <- method_settings(tried, n, list(kmax = kmax, shrink = shrink))
  if (!is.null(block_size)) check_block_size(block_size)
  search <- check_search(search)
  call_state <- open_call()
  on.exit(close_call(call_state), add = TRUE)
  estimate_on <- function(learning, name) methods[[name]]$estimate(learning, labels,
                                                                   settings[[name]])
  # Candidate semimetrics are scored quietly by the Brier score of a nearest-neighbour rule (the
  # fit's own, else one count for all), which ties far less often than the misclassification
  # rate; the warnings about the edge of the search belong to the fit made.
  scorer <- if (method %in% c("knn_local", "knn_global")) method else "knn_global"
  scorer_settings <- methods[[scorer]]$settings(list(kmax = kmax, shrink = FALSE), n)
  among <- semimetric_choice(semimetric, given, curves, list(...), method)
  # The default's order is scored as the fit is judged: by the log-loss of the fit's method, or of
  # the method that "auto" chooses on it.
  default_order <- !identical(among$semimetric, semimetric)
  prepared <- fit_semimetric(among$semimetric, curves, among$settings, labels, function(candidate) {
    if (default_order) {
      learning <- searched_learning(candidate, curves$data, block_size, scoring_search(search),
                                    method, call_state, listed_count(settings, names(tried), n))
      return(class_method_log_loss(learning, method, methods, estimate_on, labels, kmax, shrink))
    }
    learning <- searched_learning(candidate, curves$data, block_size, scoring_search(search),
                                  scorer, call_state)
    suppressWarnings(methods[[scorer]]$estimate(learning, labels, scorer_settings))$brier
  }, funclass.default, "funclass()", call_state, choose = among$choose)
  has_coordinates <- euclidean_semimetric(prepared$kept)
  if (method != "auto" && methods[[method]]$coordinates && !has_coordinates) {
    stop_input(paste("method \"%s\" fits the coordinates of a Euclidean semimetric (\"deriv\",",
                     "\"pca\", \"fourier\", \"pls\", \"lp\" with p = 2); %s has none"),
               method, prepared$kept$label)
  }
  learning <- searched_learning(prepared, curves$data, block_size, search, method, call_state,
                                listed_count(settings, names(tried), n))
  if (method == "auto") {
    warn_methods_left_out(n, methods)
    chosen <- auto_class_method(learning, labels, methods, estimate_on, kmax, shrink,
                                has_coordinates)
    method <- chosen$method
    estimate <- chosen$estimate
    comparison <- chosen$table
  } else {
    estimate <- estimate_on(learning, method)
    comparison <- NULL
  }
  scores <- class_scores(estimate$prob, labels)
  fit <- list(call = generic_call(match.call(), "funclass"), method = method,
              semimetric = prepared$kept, curves = curves$data, classes = labels,
              max_k = estimate$max_k, k = estimate$k, cv = estimate$cv,
              fitted = estimate$fitted, prob = estimate$prob, error = estimate$error,
              brier = estimate$brier, log_loss = scores$log_loss,
              calibration = scores$calibration, shrinkage = estimate$shrinkage,
              logistic = estimate$logistic, ridge_classifier = estimate$ridge_classifier,
              frequencies = class_frequencies(labels),
              comparison = comparison, duplicated = estimate$duplicated,
              widened = estimate$widened, formula = NULL, na.action = NULL,
              selection = prepared$selection,
              chosen_by = if (!is.null(prepared$selection)) {
                if (default_order) "log-loss of the fit's method" else "leave-one-out Brier score"
              },
              search = if (methods[[method]]$supports$index) learning$search else "blocks",
              index = kept_index(learning, method),
              grid_points = curves[["grid_points"]], grid_source = curves[["grid_source"]],
              completed = curves[["completed"]])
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
  refuse_weights(weights_given(substitute(weights), data, parent.frame()))
  input <- formula_input(x, data, "funclass", substitute(subset), na.action)
  classes <- input$response
  check_classes(classes, curve_rows(input$curves), input$response_label)
  fit <- funclass.default(input$curves, classes, ...)
  fit$call <- formula_call(match.call(), "funclass")
  fit$formula <- input$formula
  fit["na.action"] <- list(input$na_action)
  fit
}

# funclass(method = "auto") on the learning sample of one semimetric (see choose_class_method()):
# the methods it tries at this sample size and can fit (those on coordinates only for a Euclidean
# semimetric), each fitted by `estimate_on(learning, name)`.
auto_class_method <- function(learning, labels, methods, estimate_on, kmax, shrink,
                              has_coordinates) {
  usable <- intersect(auto_methods(length(labels), methods),
                      names(Filter(function(entry) !entry$coordinates || has_coordinates,
                                   methods)))
  honest <- function(name, estimate) {
    if (name == "frequencies") return(fold_frequencies(labels))
    if (name != "knn_local") return(NULL)
    local_fold_probabilities(learning, labels, function(m) {
      methods$knn_local$settings(list(kmax = kmax, shrink = shrink), m)
    })
  }
  choose_class_method(usable, function(name) estimate_on(learning, name), labels, honest)
}

# The log-loss by which a candidate of the default semimetric is scored: that of the fit's
# `method`, or under "auto" that of the method chosen (as the table of choose_class_method() scores
# it, honestly where it refits on folds).
class_method_log_loss <- function(learning, method, methods, estimate_on, labels, kmax, shrink) {
  if (method != "auto") {
    return(class_scores(suppressWarnings(estimate_on(learning, method))$prob, labels)$log_loss)
  }
  chosen <- auto_class_method(learning, labels, methods, estimate_on, kmax, shrink, TRUE)
  chosen$table$log_loss[chosen$table$chosen]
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
  shrinkage <- NULL
  if (settings$shrink && length(labels) >= 2) {
    # A weight of at least 1 / n: no leave-one-out mistake among n curves is no proof that none
    # will be made, and a probability 0 on a new curve's class would cost the log-loss without
    # bound; it costs the learning log-loss about 1 / n at most.
    shrunk <- shrink_probabilities(prob, labels, smallest = 1 / length(labels))
    prob <- shrunk$prob
    shrinkage <- list(w = shrunk$w, prior = shrunk$prior,
                      log_loss_unshrunk = shrunk$log_loss_unshrunk)
  }
  probabilities_fit(prob, labels, list(k = fit$k, max_k = fit$max_k, cv = fit$cv,
                                       shrinkage = shrinkage, duplicated = fit$duplicated,
                                       widened = fit$widened))
}

# A fit's leave-one-out probabilities `prob` with what follows from them (the classes, the
# misclassification rate and the Brier score), beside the method's own elements `parts`.
probabilities_fit <- function(prob, labels, parts = list()) {
  fitted <- as_class_factor(most_probable(prob), labels)
  c(parts, list(fitted = fitted, prob = prob, error = mean(fitted != labels),
                brier = brier_score(prob, as.integer(labels))))
}

# The logistic discriminant on the learning coordinates of the fit's semimetric, its penalty
# chosen by the K-fold log-loss on folds fixed by class (see class_folds()): the approximate
# leave-one-out log-loss is cheaper but flatters a weak penalty where the classes are nearly
# separable (on Tecator's derivative coordinates it picks the weakest penalty tried, and its test
# log-loss is four times the 10-fold choice's). A sample with a class of one curve, which some
# fold would hold alone, falls back on the approximation.
classify_logistic <- function(learning, labels) {
  folds <- class_folds(labels)
  fit <- logistic_estimate(learning$coordinates, labels, folds = folds)
  prob <- fit$prob
  rownames(prob) <- NULL
  probabilities_fit(prob, labels, list(logistic = fit))
}

# The least-squares kernel classifier: kernel ridge regression of the class indicators on the
# fit's semimetric (R/kernel-ridge.R), one eigendecomposition per width serving every class's
# column; the width and ridge chosen by the exact leave-one-out Brier score of the estimated
# indicators (their squared errors summed over the classes), then the temperature that makes them
# probabilities (see indicator_probabilities()) by the leave-one-out log-loss at that choice.
# Choosing the width and ridge by the log-loss too flattered the fit: on one Tecator split of ten
# it chose a temperature near 0.0004 whose test log-loss was twenty times the others'. The exact
# form serves only samples that the landmarks would cover whole: on 500 curves of the rings
# benchmark 200 landmarks gave the exact form's test log-loss at a quarter of its cost (at 1000
# curves the exact form costs 6 seconds). A Euclidean semimetric is read from its coordinates, so that the
# landmarks are chosen without forming (and checking) the n x n semimetric.
classify_kernel_ridge <- function(learning, labels) {
  codes <- as.integer(labels)
  used <- sort(unique(codes))
  indicators <- class_indicators(codes, nlevels(labels))
  colnames(indicators) <- levels(labels)
  # the leave-one-out estimates of every class at every ridge, and their products, at once
  guard_dense(8 * 2 * as.double(length(codes)) * ncol(indicators) *
                length(kernel_ridge_defaults$ridges$gaussian),
              sprintf("kernel ridge's leave-one-out estimates of %d classes for %d curves",
                      ncol(indicators), length(codes)),
              "merge rare classes, or fit fewer learning curves")
  exact_max <- kernel_ridge_defaults$landmarks
  fit <- if (euclidean_semimetric(learning$kept)) {
    kernel_ridge_estimate(indicators, coordinates = learning$coordinates, exact_max = exact_max)
  } else {
    kernel_ridge_on_learning(learning, indicators, exact_max = exact_max)
  }
  loo <- fit$ridge_fit$loo_predictions
  colnames(loo) <- levels(labels)
  temperature <- indicator_temperature(loo, codes, used)
  probabilities_fit(indicator_probabilities(loo, used, temperature), labels,
                    list(k = NULL, duplicated = fit$duplicated,
                         ridge_classifier = list(ridge_fit = fit$ridge_fit, used = used,
                                                 temperature = temperature)))
}

# Folds for the K-fold log-loss, the same for the same classes: the curves of each class dealt in
# turn to the folds, continuing from class to class, so that each fold holds its share of every
# class. K = 10, or 5 beyond 1000 curves, where fits on four fifths of the sample choose as well
# at half the cost. NULL when a class present has a single curve.
class_folds <- function(labels, folds = fold_count(length(labels))) {
  codes <- as.integer(labels)
  counts <- tabulate(codes, nlevels(labels))
  if (any(counts == 1)) return(NULL)
  order <- order(codes, seq_along(codes))
  assigned <- integer(length(codes))
  assigned[order] <- rep_len(seq_len(min(folds, length(codes))), length(codes))
  assigned
}

fold_count <- function(n) if (n > 1000) 5L else 10L

# How a score on folds is named: "10-fold" or "5-fold".
fold_name <- function(n) sprintf("%d-fold", fold_count(n))

# The null rule: every curve given the frequencies of the classes among the other learning
# curves, which is exactly the leave-one-out estimate of the rule that ignores the curves.
classify_frequencies <- function(labels) {
  n <- length(labels)
  if (n < 2) stop_input("method \"frequencies\" needs at least 2 learning curves; got %d", n)
  codes <- as.integer(labels)
  counts <- matrix(tabulate(codes, nlevels(labels)), n, nlevels(labels), byrow = TRUE)
  prob <- (counts - class_indicators(codes, nlevels(labels))) / (n - 1)
  colnames(prob) <- levels(labels)
  probabilities_fit(prob, labels)
}

class_frequencies <- function(labels) {
  frequencies <- tabulate(labels, nlevels(labels)) / length(labels)
  names(frequencies) <- levels(labels)
  frequencies
}

# The learning class frequencies for each of `m` new curves.
frequency_block <- function(fit, m) matrix(fit$frequencies, m, length(fit$frequencies), byrow = TRUE)

# The largest sample whose square semimetric the honest score of "knn_local" forms (128 MB).
honest_local_max_curves <- 4000L

# The class probabilities of "knn_local" scored honestly on the folds of class_folds():
# each fold classified, as new curves, by a fit (counts per curve, shrinkage) on the other curves
# alone, with `settings(m)` the method's settings for m learning curves. Its own leave-one-out
# estimates flatter it: a curve takes the count of its nearest other curve, and that count was
# chosen with the curve among its neighbours (on labels unrelated to the curves they beat the class
# frequencies). NULL where the folds cannot be formed or the sample is too large.
local_fold_probabilities <- function(learning, labels, settings) {
  n <- length(labels)
  folds <- class_folds(labels)
  if (is.null(folds) || n > honest_local_max_curves) return(NULL)
  square <- learning_columns(learning$kept, learning$coordinates, seq_len(n))
  indicators <- class_indicators(as.integer(labels), nlevels(labels))
  prob <- matrix(NA_real_, n, nlevels(labels), dimnames = list(NULL, levels(labels)))
  for (f in unique(folds)) {
    held <- folds == f
    inner <- square_learning(square[!held, !held, drop = FALSE],
                             learning$curves[!held, , drop = FALSE], learning$block_size,
                             learning$call_state)
    fit <- classify_counts(inner, labels[!held], settings(sum(!held)), count_per_curve_chooser,
                           per_curve = TRUE)
    values <- core_predict_block(square[!held, held, drop = FALSE],
                                 indicators[!held, , drop = FALSE], fit$k, local = TRUE)$values
    part <- as_probabilities(values, levels(labels))
    if (!is.null(fit$shrinkage)) part <- shrink_predict_block(fit$shrinkage, part)
    prob[held, ] <- part
  }
  prob
}

# The null rule scored on the folds of class_folds(): each fold given the class frequencies of
# the other folds. Its leave-one-out estimates are pessimistic, since leaving a curve out lowers
# its own class's frequency, (n_c - 1) / (n - 1) < n_c / n, always against it; folds that hold
# every class in its share do not, and a rule fitted on folds (the logistic discriminant, whose
# intercepts give the frequencies) would beat the leave-one-out null on any labels by that bias
# alone. NULL where the folds cannot be formed.
fold_frequencies <- function(labels) {
  folds <- class_folds(labels)
  if (is.null(folds)) return(NULL)
  prob <- matrix(0, length(labels), nlevels(labels), dimnames = list(NULL, levels(labels)))
  for (f in unique(folds)) {
    held <- folds == f
    others <- tabulate(labels[!held], nlevels(labels)) / sum(!held)
    prob[held, ] <- matrix(others, sum(held), nlevels(labels), byrow = TRUE)
  }
  prob
}

# funclass(method = "auto"): each usable method fitted by `estimate(name)` and scored by its
# leave-one-out log-loss, the misclassification rate and Brier score beside it; a method that
# cannot be fitted scores NA; the class frequencies, and "knn_local" where its leave-one-out score
# would win, are scored by `honest(name, fit)` where it gives probabilities (on the folds of
# class_folds()). The smallest log-loss wins (the first listed on ties), except that
# the class frequencies, the null rule, stand unless the winner beats them by more than one
# standard error of the mean paired difference of the curves' log-losses: every other method
# chose a count, a penalty or a shrinkage weight by these same scores, which flatters it, and on
# labels unrelated to the curves that flattery alone would beat the null rule.
choose_class_method <- function(usable, estimate, labels, honest = function(name, fit) NULL) {
  table <- data.frame(method = usable, scored = "leave-one-out", log_loss = NA_real_,
                      brier = NA_real_, error = NA_real_, chosen = FALSE,
                      stringsAsFactors = FALSE)
  estimates <- vector("list", length(usable))
  losses <- matrix(NA_real_, length(labels), length(usable))
  score <- function(t, prob) {
    table[t, c("log_loss", "brier", "error")] <<-
      class_scores(prob, labels)[c("log_loss", "brier", "error")]
    own <- prob[cbind(seq_along(labels), as.integer(labels))]
    losses[, t] <<- -log(pmax(own, log_loss_floor))
  }
  rescore <- function(t) {
    fold_prob <- tryCatch(suppressWarnings(honest(usable[t], estimates[[t]])),
                          error = function(e) NULL)
    if (is.null(fold_prob)) return(invisible())
    score(t, fold_prob)
    table$scored[t] <<- fold_name(length(labels))
  }
  for (t in seq_along(usable)) {
    # the logistic discriminant may fail numerically where the others fit; any other failure
    # is the sample's, and its message reaches the user
    fit <- if (usable[t] == "logistic") {
      tryCatch(suppressWarnings(estimate(usable[t])), error = function(e) NULL)
    } else {
      suppressWarnings(estimate(usable[t]))
    }
    if (is.null(fit)) next
    estimates[[t]] <- fit
    if (identical(fit$logistic$criterion, "kfold")) table$scored[t] <- fold_name(length(labels))
    score(t, fit$prob)
    if (usable[t] != "knn_local") rescore(t)
  }
  # knn_local's leave-one-out score flatters it; where even that loses to another method, its
  # honest score (a fit per fold, the dearest of all) cannot win and is not computed
  local <- match("knn_local", usable)
  if (!is.na(local) && !is.null(estimates[[local]]) &&
      isTRUE(table$log_loss[local] < min(table$log_loss[-local], na.rm = TRUE))) {
    rescore(local)
  }
  if (all(is.na(table$log_loss))) stop_input("no method could be fitted with this semimetric")
  best <- which.min(table$log_loss)
  null <- match("frequencies", usable)
  if (!is.na(null) && best != null && length(labels) > 2) {
    difference <- losses[, best] - losses[, null]
    defined <- !is.na(difference)
    if (mean(difference[defined]) > -stats::sd(difference[defined]) / sqrt(sum(defined))) {
      best <- null
    }
  }
  table$chosen[best] <- TRUE
  list(method = usable[best], estimate = estimates[[best]], table = table)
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
#' the count of its nearest learning curve (`"knn_local"`), shrunk towards the class frequencies by
#' the fit's weight; with `"logistic"`, from the new curves' coordinates under the semimetric; with
#' `"kernel_ridge"`, by the softmax of the fit's estimates of the class indicators; with
#' `"frequencies"`, the learning class frequencies. Every new curve is classified as if it
#' were alone, whatever the other curves of `newdata`.
#'
#' As for regression, a new curve left with no weight by duplicated learning curves gets its
#' bandwidth widened one neighbour at a time; the attribute `"widened"` lists such curves.
#'
#' @param object A fit from [funclass()].
#' @param newdata Curves to classify, in the forms [funclass()] accepts, on the grid of the learning
#'   curves; those with missing values, or on grids of their own, are completed on it by the rule
#'   of [vesk-curves]. When missing, the leave-one-out estimates of the learning curves are
#'   returned.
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
  prob <- fit_method(object)$calibrate(object, as_probabilities(joined$values,
                                                                levels(object$classes)))
  classes <- as_class_factor(most_probable(prob), object$classes)
  names(classes) <- joined$names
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
  cat(sprintf("  %s %s\n", if (is.null(x$k)) "rule:      " else "bandwidth: ",
              fit_method(x)$label(x)))
  counts <- tabulate(x$classes, nlevels(x$classes))
  cat(sprintf("  %s; classes: %s\n", describe_sample(x$semimetric, x$curves),
              paste(sprintf("%s (%d)", levels(x$classes), counts), collapse = ", ")))
  cat(grid_lines(x), sep = "")
  if (!is.null(x$shrinkage)) {
    cat(sprintf("  probabilities shrunk towards the class frequencies with weight %s\n",
                format(signif(x$shrinkage$w, 3))))
  }
  cat(sprintf("  leave-one-out misclassification rate: %s, Brier score: %s, log-loss: %s\n",
              format(signif(x$error, 4)), format(signif(x$brier, 4)),
              format(signif(x$log_loss, 4))))
  if (!is.null(x$duplicated)) {
    cat(sprintf("  duplicated learning curves: %d%s\n", x$duplicated,
                if (x$duplicated > 0) " (identical to another under this semimetric)" else ""))
  }
  print_class_methods(x$comparison)
  print_selection(x$selection, x$chosen_by)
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
#' the largest count tried), the leave-one-out log-loss, misclassification rate and Brier score (the mean
#' over the learning curves of the squared distance between the estimated probabilities and the
#' curve's own class indicators) with what these scores are (exact, or how they may flatter the
#' method), the shrinkage weight, the table of the methods tried by `method = "auto"`, the
#' calibration table (quantile bins of the probability of the predicted class holding at least 10
#' curves each), the table of observed against leave-one-out classes, the share of
#' leave-one-out probabilities strictly between 0 and 1, the curves whose probabilities are
#' undefined (`NaN`), and the duplicated and widened learning curves.
#'
#' @param object A fit from [funclass()].
#' @param ... Not used: any argument here is refused by name.
#' @return An object of class `"summary.funclass"`, printed by its `print` method: a list with
#'   `call`, `semimetric` (its label), `settings`, `sample` (the learning sample in words),
#'   `choice` (a sentence), `method`, `log_loss`, `error`, `brier`, `calibration`
#'   (the calibration table of the fit), `shrinkage` (the nearest-neighbour methods' weight, else
#'   `NULL`), `honesty` (what the scores are, in words), `comparison` (the table of
#'   `method = "auto"`, else `NULL`), `confusion`, `between` (the share of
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
  scores <- class_scores(object$prob, object$classes)
  structure(list(
    call = object$call, semimetric = object$semimetric$label, method = object$method,
    log_loss = scores$log_loss, calibration = scores$calibration,
    shrinkage = object$shrinkage$w, honesty = score_sentence(object),
    comparison = object$comparison,
    settings = object$semimetric$settings,
    sample = describe_sample(object$semimetric, object$curves),
    choice = fit_method(object)$choice(object), error = object$error,
    brier = mean(squared[!undefined]),
    confusion = table(observed = unname(object$classes), "leave-one-out" = unname(object$fitted)),
    between = mean(object$prob > 0 & object$prob < 1, na.rm = TRUE),
    undefined = sum(undefined), duplicated = object$duplicated, widened = widened_count(object),
    search = search_sentence(object), selection = object$selection,
    chosen_by = object$chosen_by
  ), class = "summary.funclass")
}

#' @rdname summary.funclass
#' @param x A summary from `summary()`, printed with the labels of its figures.
#' @export
print.summary.funclass <- function(x, ...) {
  print_summary_head(x, "Functional kernel classification")
  cat(sprintf("Leave-one-out log-loss: %s\n", format(signif(x$log_loss, 4))))
  cat(sprintf("Leave-one-out misclassification rate: %s\n", format(signif(x$error, 4))))
  cat(sprintf("Leave-one-out Brier score: %s%s\n", format(signif(x$brier, 4)),
              if (x$undefined > 0) " (over the curves where it is defined)" else ""))
  cat(sprintf("Leave-one-out probabilities strictly between 0 and 1: %s %%\n",
              format(round(100 * x$between, 1))))
  if (x$undefined > 0) {
    cat(sprintf("Learning curves with undefined (NaN) leave-one-out probabilities: %d\n",
                x$undefined))
  }
  cat(sprintf("The scores: %s\n", x$honesty))
  if (!is.null(x$shrinkage)) {
    cat(sprintf(paste("Probabilities shrunk towards the class frequencies with weight %s",
                      "(chosen by the leave-one-out log-loss)\n"), format(signif(x$shrinkage, 3))))
  }
  print_class_methods(x$comparison)
  cat("Observed against leave-one-out classes:\n")
  print(x$confusion)
  if (!is.null(x$calibration)) {
    cat("Calibration of the probability of the predicted class (bins of at least 10 curves):\n")
    shown <- x$calibration
    shown[c("lower", "upper", "predicted", "observed")] <-
      lapply(shown[c("lower", "upper", "predicted", "observed")], function(v) signif(v, 3))
    lines <- utils::capture.output(print(shown, row.names = FALSE))
    cat(paste0("  ", lines, "\n"), sep = "")
  }
  if (!is.null(x$duplicated)) cat(sprintf("Duplicated learning curves: %d\n", x$duplicated))
  if (!is.null(x$widened)) cat(sprintf("Widened leave-one-out bandwidths: %d\n", x$widened))
  print_selection(x$selection, x$chosen_by, best = nrow(x$selection))
  invisible(x)
}

# What a fit's leave-one-out scores are, in words: exact where nothing was chosen with the curve
# left out, otherwise how far they may flatter the method.
score_sentence <- function(object) {
  switch(object$method,
    knn_local = paste("each curve classified with the count of its nearest other learning curve;",
                      "that count was chosen with the curve among its neighbours, so the scores",
                      "flatter the rule (method = \"auto\" scores it on folds instead)"),
    knn_global = paste("each curve classified from the others at the count (and shrinkage weight)",
                       "chosen by these same leave-one-out scores, which flatters them a little"),
    logistic = if (identical(object$logistic$criterion, "kfold")) {
      paste(fold_name(length(object$classes)), "cross-validation on folds fixed by class, at the",
            "penalty chosen by it, which flatters it a little")
    } else {
      paste("approximate leave-one-out (one Newton step from the full fit) at the penalty",
            "chosen by it; optimistic where the classes are nearly separable")
    },
    kernel_ridge = paste("exact leave-one-out (closed form) at the width and ridge chosen by its",
                         "Brier score and the temperature chosen by its log-loss, which flatters",
                         "them a little"),
    frequencies = "exact leave-one-out: each curve given the frequencies of the other curves")
}

# The table of funclass(method = "auto"): each method's out-of-sample log-loss, with the Brier
# score and misclassification rate beside it, the chosen one starred.
print_class_methods <- function(methods) {
  if (is.null(methods)) return(invisible())
  cat(paste("  method chosen by the out-of-sample log-loss (the class frequencies unless beaten",
            "by more than one standard error):\n"))
  methods[c("log_loss", "brier", "error")] <-
    lapply(methods[c("log_loss", "brier", "error")], function(v) format(signif(v, 4)))
  methods$chosen <- ifelse(methods$chosen, "*", "")
  names(methods)[names(methods) == "chosen"] <- ""
  lines <- utils::capture.output(print(methods, row.names = FALSE, right = FALSE))
  cat(paste0("    ", lines, "\n"), sep = "")
  invisible()
}
