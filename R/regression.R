# Functional kernel regression of a scalar response: the fit (semimetric of the learning sample and
# a cross-validated bandwidth or neighbour count), prediction for new curves, with bandwidths
# widened where duplicated learning curves leave a new curve no weight, and the wild bootstrap.

# A candidate bandwidth far below the semimetric's values makes their scaled squares overflow, and
# the kernel is then undefined for every curve.
check_bandwidth_scale <- function(bandwidths, largest) {
  if (largest / (1.1 * bandwidths$start) > 1e150) {
    stop_input(paste("`hstart` = %s is too small for this semimetric, whose largest value between",
                     "learning curves is %s: the kernel's scaled values overflow; start at %s or",
                     "above"), format(signif(bandwidths$start, 3)), format(signif(largest, 3)),
               format(signif(largest * 1e-150, 3)))
  }
  invisible(bandwidths)
}

# The bandwidth cross-validation (the nearest-neighbour ones are in R/methods.R). It returns the
# fit's elements that depend on the method; the leave-one-out predictions come from the learning
# sample read against the other learning curves, so a learning curve is predicted as a new curve
# would be, widened where its weights vanish. It reads the column blocks of the learning sample's
# semimetric in one pass (see learning_pass()).

# Each block's leave-one-out predictions at every candidate bandwidth, in the core's form that the
# choice joins (see core_kernel_cv_choice()); `bandwidths` as check_hstart() gives them, or NULL.
bandwidth_scorer <- function(y, bandwidths) {
  force(y)
  start <- bandwidths$start
  count <- bandwidths$count
  # The core checks every value of the block as it scans it, and counts the curves that another
  # matches. Where it refuses the block, a value that is not finite is refused in the user's terms,
  # and a block beyond the scale that a fit takes is left for the fit to refuse after the pass.
  function(block, index, kept = NULL, coordinates = NULL) {
    force(block)
    part <- tryCatch(core_kernel_cv_block(block, index, y, start, count), error = function(e) {
      largest <- semimetric_largest(block, "`x`")
      if (largest <= 1e300) stop(e)
      list(largest = largest, duplicated = 0L, unscored = TRUE)
    })
    list(largest = part$largest, duplicated = part$duplicated,
         score = if (is.null(part$unscored)) part)
  }
}

# The bandwidth cross-validation in one pass: every candidate's leave-one-out predictions of every
# block, from which the core chooses; user candidates are checked against the largest value.
loo_kernel_cv <- function(learning, y, bandwidths, candidates = FALSE) {
  # the block's stored leave-one-out predictions at the candidates its columns need, and the
  # core's per-column working values
  pass <- first_pass(learning, bandwidth_scorer(y, bandwidths), copies = 0.5, checks = TRUE)
  if (!is.null(bandwidths)) check_bandwidth_scale(bandwidths, pass$largest)
  choice <- core_kernel_cv_choice(pass$scores, y, bandwidths$start, bandwidths$count)
  # every candidate's predictions where they fit in memory, else the chosen one's alone
  every <- if (candidates && holds_candidates(length(y), length(choice$h))) {
    core_kernel_cv_candidates(pass$scores, y, bandwidths$start, bandwidths$count)$every
  } else if (candidates) {
    matrix(choice$fitted)
  }
  c(choice, list(duplicated = pass$duplicated, every = every))
}

# One pass: the core keeps every candidate's leave-one-out predictions of each block (widened
# where a curve has no weight at a candidate, as a new curve would be) and chooses from them, so the
# fitted values are those that gave the chosen score.
cv_bandwidth <- function(learning, y, bandwidths, candidates = FALSE) {
  cv <- loo_kernel_cv(learning, y, bandwidths, candidates)
  candidates <- cv$h
  best <- cv$best
  count <- length(candidates)
  what <- sprintf("the chosen bandwidth h = %s", format(signif(candidates[best], 4)))
  if (count > 1 && best == 1) warn_edge(what, "smallest", "a smaller `hstart`")
  if (count > 1 && best == count) {
    warn_edge(what, "largest", "a longer `hstart` (more candidates)")
  }
  estimate <- list(h = candidates[best],
                   cv = list(h = candidates, k = NULL, criterion = cv$criterion, best = best),
                   fitted = cv$fitted, loo_mse = cv$criterion[best], loo_residuals = y - cv$fitted,
                   duplicated = cv$duplicated, widened = cv$widened)
  if (!is.null(cv$every)) estimate$candidates <- y - cv$every
  estimate
}

#' Functional kernel regression
#'
#' Fits a kernel regression of a scalar response on curves: a semimetric between the learning
#' curves and a bandwidth chosen by leave-one-out cross-validation, kept with everything that
#' prediction for new curves needs. A response is estimated by the kernel-weighted mean of the
#' learning responses with the quadratic kernel \eqn{K(u) = 1 - u^2}{K(u) = 1 - u^2} for
#' \eqn{0 \le u < 1}{0 <= u < 1} (and 0 beyond), at \eqn{u = d / h}, the semimetric value
#' \eqn{d} to a learning curve over the bandwidth \eqn{h}: only learning curves strictly inside
#' the bandwidth count (see [vesk-estimators]).
#'
#' Three ways to choose the bandwidth of the kernel-weighted mean, and a local-linear estimator
#' (`method = "auto"`, the default, chooses among them, the learning mean and kernel ridge
#' regression; see the argument `method`):
#' * `"kernel_cv"`: one bandwidth for all curves, the best of a geometric sequence with ratio 1.1.
#'   A curve with no other learning curve strictly inside the bandwidth is predicted with the
#'   smallest widening that gives a learning curve weight (see [predict.funreg()]), in the
#'   cross-validation as for new curves. Unless `hstart` is given, the candidates are the powers
#'   `1.1^t` (`t` a whole number) from the last one at or below the smallest positive semimetric
#'   value between two learning curves (there and below, every curve is predicted from its nearest
#'   neighbours alone, or from its duplicates) to the first one above the largest value, and no lower
#'   than `1e-100` times the largest value, so the search covers every useful bandwidth. They do not
#'   depend on the order of the learning curves, and the cross-validation reads the semimetric once.
#' * `"knn_global"`: the bandwidth of each curve reaches its `k` nearest learning curves, with one
#'   `k` for all chosen among `1:kmax`.
#' * `"knn_local"`: as `"knn_global"`, with `k` chosen for every learning curve separately; a new
#'   curve takes the `k` of its nearest learning curve.
#' * `"local_linear"`: the nearest-neighbour weights of `"knn_global"` (one count for all, chosen
#'   among `1:kmax` and `n`), with a weighted least squares of the responses on the first `q`
#'   principal coordinates of the curves under the semimetric in place of the weighted mean; `q` is
#'   chosen among `components` together with the count. The count `n` is the global linear
#'   regression on the `q` coordinates, so on near-linear responses the fit can be the linear
#'   model. `bootstrap` in [predict.funreg()] does not apply to it.
#'
#' A warning says when the choice lies at the edge of what was tried, where the best value may lie
#' beyond: the smallest or the largest candidate bandwidth, the count `kmax` for `"knn_global"`, or
#' `kmax` for more than one learning curve in twenty with `"knn_local"`. The warning names the
#' argument that widens the search.
#'
#' Learning curves that are identical under the semimetric tie at every bandwidth; `print` reports
#' how many there are, since they also flatter the leave-one-out scores. Where duplicated learning
#' curves leave a learning curve no weight in the cross-validation, its bandwidth is widened as for
#' new curves, and `widened` lists it. A learning sample that cannot be fitted (every curve
#' identical under the semimetric, or a semimetric that underflows or overflows) is refused.
#'
#' The learning sample is given either as curves and responses, `funreg(x, y)`, or as a formula
#' and a data frame, `funreg(fat ~ NIR, data = df)`, where `NIR` is a matrix column of `df` holding
#' one curve per row (`df$NIR <- I(spectra)`); [predict.funreg()] then takes a data frame with the
#' same column as `newdata`. The formula is read by [stats::model.frame()], so `subset` and
#' `na.action` work as in [stats::lm()]. The curve column may also be a data frame with one numeric
#' column per grid point (`df$NIR <- as.data.frame(spectra)`), and `data` a tibble. The curves are
#' read from `data` alone (and in prediction from `newdata` alone), never from variables of the
#' same name elsewhere; a missing column is an error that names it. Case `weights` are refused,
#' since the kernel estimators and their leave-one-out criteria weigh the learning curves by their
#' kernel values alone (`weights = NULL`, as in [stats::lm()], gives none). The formula may be
#' named as lm() names it, `funreg(formula = fat ~ NIR, data = df)`, and `fat ~ .` on a wide data
#' frame whose other columns are all numeric (one per grid point, as caret and recipes hold
#' curves) reads those columns as the curves, and the same columns of `newdata` in prediction.
#' [update()], [coef()], [vcov()], [confint()], [nobs()], [formula()], [terms()] and
#' [model.frame()] work as for [stats::lm()] fits (see [vesk-lm-methods]).
#'
#' Scalar covariates may stand beside the curve column, as in `funreg(fat ~ NIR + temperature,
#' data = df)`: the fit is then the partial linear model \eqn{Y = x^\top\beta + r(X) +
#' \varepsilon}{Y = x'beta + r(X) + e}, linear in the covariates (numbers or factors, as
#' [stats::model.matrix()] codes them, without an intercept, which the curve part holds) and
#' nonparametric in the curve (see [vesk-estimators]). [summary()] shows \eqn{\beta}{beta} with
#' standard errors, and [predict.funreg()] takes the curves and the covariates from `newdata`, a
#' data frame. `fitted()` gives \eqn{x_i^\top\hat\beta + \hat r_{-i}(X_i)}{x_i'beta + r_-i(X_i)}.
#'
#' Several curve sets of the same curves (spectra and their derivatives, two instruments) enter one
#' model as a plain list of curve matrices, `funreg(list(NIR = spectra, D1 = derivatives), y)`, or
#' as several curve columns of the formula, `funreg(fat ~ NIR + D1, data = df)`. Each set has its
#' own semimetric \eqn{d_s}{d_s}: `semimetric` is a list with one per set (by the sets' names or
#' in their order) or one applied to each, and the settings in `...` go to the sets whose
#' semimetric takes them. The sets are combined as \eqn{d = \sqrt{\sum_s w_s (d_s / c_s)^2}}{d =
#' sqrt(sum_s w_s (d_s / c_s)^2)}, \eqn{c_s}{c_s} the median of \eqn{d_s}{d_s} between learning
#' curves (on at most 200 of them, spread through the sample), so that a combination of Euclidean
#' semimetrics stays Euclidean (its coordinates are the sets' own, scaled, side by side, which
#' kernel ridge and the logistic classifier need). The weights \eqn{w_s}{w_s} sum to 1 and are
#' chosen by the fit's leave-one-out criterion among relative weights 1/4, 1/2, 1, 2 and 4 of each
#' set to the first (1/2, 1 and 2 beyond three sets); `selection` holds the weights tried, and
#' `print()` names each set with its semimetric and weight. `predict()` takes a list with every set
#' of the new curves (or a data frame with every curve column). A precomputed semimetric,
#' `semimetric = "auto"` or candidate lists, the PLS semimetric (whose honest score recomputes its
#' directions without each curve), `grid` and scalar covariates beside several sets are refused.
#'
#' Missing responses are never imputed. With the formula interface, a row whose response or curve has
#' a missing value is dropped by `na.action` (by default [stats::na.omit()], the option
#' `na.action`); with `na.action = na.exclude`, [fitted()], [residuals()] and `predict()` without
#' `newdata` give `NA` at the dropped rows, as for [stats::lm()], and with [stats::na.fail()] such a
#' row is an error. Curves given as a matrix, a data frame or a list may have missing values, and
#' curves may come on grids of their own: each such curve is replaced by its least-squares fit on
#' cubic B-splines from its observed points alone, evaluated on the common grid, by the rule stated
#' in [vesk-curves]; a curve with too few observed points is refused by its number. The fit's
#' `completed` gives the learning curves so replaced and `print()` says how many; new curves of
#' [predict.funreg()] follow the same rule on the fit's grid. To leave the incomplete curves out
#' instead, drop them (`keep <- stats::complete.cases(x)`, then `funreg(x[keep, ], y[keep])`).
#'
#' The grid of the curves is `grid` when given, else the `argvals` of `x`, else the column names of
#' `x` when they are all numbers in increasing order (wavelengths such as `"850"`, `"852.5"`, ages),
#' else equally spaced points on \[0, 1\]. The fit keeps it as `grid_points`, says where it came
#' from in `grid_source` (`"grid"`, `"argvals"`, `"column names"` or `"equally spaced on [0, 1]"`)
#' and `print()` shows it; new curves whose column names are other numbers are refused.
#'
#' A data frame given as `x` must hold one numeric column per grid point;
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
#' @section Preprocessing the curves:
#' `preprocess` transforms the curves before a family named in `semimetric` compares them, the
#' learning curves and the new curves of `predict()` alike; the fit keeps the curves as given.
#' It is `"none"` (the default), one of the steps
#' \describe{
#'   \item{`"snv"`}{the standard normal variate: each curve centred by its own mean and divided
#'     by its own standard deviation (Barnes, Dhanoa and Lister, 1989); a constant curve, which has
#'     none, is refused, among the learning curves or the new ones;}
#'   \item{`"autoscale"`}{each grid point centred by the learning curves' mean there and divided by
#'     their standard deviation; the fit keeps both and scales new curves with them (a grid point
#'     constant over the learning curves is only centred);}
#'   \item{`"sg1"`, `"sg2"`}{Savitzky and Golay's (1964) first and second derivatives at every
#'     grid point: the derivative there of the least-squares quadratic over the 15 grid points
#'     centred on it (over all the grid's points, rounded down to an odd number, when it has fewer;
#'     at least 3); the 7 points at either end take the polynomial of the first or last full
#'     window. Derivatives are per unit of the grid, and an irregular grid's polynomials are in its
#'     actual positions;}
#' }
#' or steps joined by `"+"`, applied from left to right, each once and at most one derivative:
#' `"snv+sg1"`, `"sg2+autoscale"`. In a list of candidates, `preprocess` takes a character vector
#' of preprocessings to try, e.g. `list(lp = list(preprocess = c("none", "snv", "sg2+autoscale")))`.
#' On tecator's spectra the L2 distance between the autoscaled second derivatives of their
#' standard normal variates gave the best moisture and protein predictions; autoscaling ahead of
#' the derivative semimetric gave much worse ones, weighing the noisy ends of the spectra as much
#' as their informative middle.
#'
#' @section Choosing the semimetric:
#' `semimetric` may be a list of candidate families, each with vectors of settings, as in
#' `list(deriv = list(nderiv = 0:2, nknot = c(10, 20, 40)), pca = list(q = 2:8),
#' pls = list(ncomp = 2:8))`: every combination of a family's settings is a candidate (settings left
#' out keep their defaults; `list()` tries the defaults alone). Each candidate is scored by the
#' leave-one-out criterion of the fit itself (`loo_mse` for the chosen `method`, or the Brier score
#' of [funclass()]); the fit is made with the best one (ties go to the first candidate), exactly as
#' a fit given that semimetric and those settings, and keeps the scores of all candidates in
#' `selection`. The grid, when given, is passed as `grid =` and serves every family; other
#' settings belong inside the candidates. A candidate that the curves cannot support (too many
#' knots for the grid, more components than grid points) is refused with an error naming it.
#'
#' `semimetric = "auto"` tries a default set of about 30 candidates: `"deriv"` with `nderiv` 0, 1,
#' 2 and `nknot` 5, 10, 20, 40, 80; `"pca"` with `q` 2, 4, 6, 8; `"lp"` with `p = 2` on the curves
#' and on the autoscaled second derivatives of their standard normal variates, `preprocess =
#' "snv+sg2+autoscale"` (on grids of 3 points or more); `"fourier"`
#' with `nbasis` 5, 11, 21 and `nderiv` 0, 1, 2; `"pls"` with `ncomp` 2, 4, 6, 8. Values that
#' the grid or the sample cannot support (too many knots or Fourier functions for the grid, more
#' PLS components than curves) are left out; when a grid supports none of a setting's values, it
#' tries the largest it supports instead (and for the knots, that number halved, down to 1), and a
#' candidate that fails is skipped. `"auto"` needs curves observed at 2 grid points or more.
#' Scores equal within a relative `1e-12` (sums taken in another order) are ties. A warning says
#' when the chosen candidate's `nknot`, `q`, `nbasis` or `ncomp` is the smallest or the largest
#' of its family's values tried while the curves allow one beyond it.
#'
#' Each candidate is scored as a fit with it alone is made, through its coordinates, one after
#' another, so that a choice costs about the sum of its candidates' fits and holds no more memory
#' than one of them.
#'
#' The PLS directions depend on the responses, so a leave-one-out score computed with directions
#' from all learning curves would let every curve's own response shape the semimetric that
#' predicts it. A PLS fit's leave-one-out criterion is therefore honest, under every method: the
#' distances from curve `i` to the others, and for `"local_linear"` the regressors of its local
#' fit, use directions computed without curve `i`, exactly (one PLS per learning curve, on
#' downdated cross-products, O(n^2 p) in all); the directions from all learning curves serve the
#' predictions of new curves. A PLS candidate's score is thus the `loo_mse` of its fit. On 2000
#' curves of 100 points with 5 components, the honest criterion takes about 1.5 s under
#' `"knn_global"` and 5 s under `"local_linear"` (5 and 16 s at 4000). This cost
#' grows faster with the sample than the other families', so `"auto"` leaves the PLS candidates
#' out above 1000 learning curves, with a warning; a list of candidates still scores them.
#'
#' @param x The learning curves: a numeric matrix with one curve per row, a data frame of numeric
#'   columns, or a list with a `data` matrix and an `argvals` grid; or a plain list of such
#'   matrices, several curve sets of the same curves (see Details); or a formula `response ~
#'   curves` whose right side names one matrix column of `data`; or, with `semimetric =
#'   "precomputed"`, the semimetric matrix of the learning curves or a `"dist"` object. Column
#'   names that are increasing numbers are the grid unless `grid` or `argvals` is given; curves
#'   with missing values, or on grids of their own (`list(data = list(y1, ...), argvals =
#'   list(t1, ...))`), are completed by the rule of [vesk-curves].
#' @param y Numeric vector of responses, one per learning curve.
#' @param data With a formula, the data frame holding the response and the curve column.
#' @param subset With a formula, the rows of `data` to learn from: an expression evaluated in
#'   `data` (such as `fat < 50`), or indices, as for [stats::lm()].
#' @param na.action With a formula, what to do with rows holding missing values: a function such
#'   as [stats::na.omit()] (the default, from `getOption("na.action")`), [stats::na.exclude()] or
#'   [stats::na.fail()], or its name.
#' @param weights Not supported: refused with the reason (see Details); `NULL` gives none.
#' @param semimetric `"deriv"` ([semimetric_deriv()]), `"pca"` ([semimetric_pca()]), `"lp"`
#'   ([semimetric_lp()]), `"fourier"` ([semimetric_fourier()]), `"pls"` ([semimetric_pls()], with
#'   directions computed once from the learning curves and `y`, and kept for prediction),
#'   `"precomputed"` (see Details), or a function of two curve matrices (one curve per row)
#'   returning their semimetric matrix, rows following the first; between learning curves it is
#'   held to the rules of a precomputed matrix (0 from each curve to itself, the same value both
#'   ways), and a fit stops when it breaks them. Or a set of candidates to choose from (see "Choosing the semimetric").
#'   Under `method = "auto"` (the default), when neither `semimetric` nor `nderiv` is
#'   given, the derivative semimetric chooses its order among 2, 1 and 0 by the fit's leave-one-out
#'   criterion, as for a list of candidates (the two orders best by the cheap methods are refined by
#'   the costly ones; a fit that names its method uses the second derivatives):
#'   the second derivatives stand unless another order scores at least 20\% lower, since the
#'   best of three scores flatters its order. Second derivatives suit smooth spectra; on rough
#'   curves they are dominated by the highest frequencies. `selection` then holds the three
#'   orders and their scores, and `print()` shows them; `semimetric = "deriv"` or `nderiv` gives
#'   exactly that order.
#' @param method `"auto"` (the default), `"mean"`, `"knn_local"`, `"knn_global"`,
#'   `"kernel_cv"`, `"local_linear"` or `"kernel_ridge"` (see Details). `"auto"` fits every
#'   one of the six on the semimetric (on every candidate semimetric when `semimetric` holds
#'   candidates, each candidate scored by its best method), scores each by the mean square of its
#'   leave-one-out residuals (each learning curve predicted from the others as a new curve would be;
#'   for `"knn_local"`, with the count of its nearest other curve), and keeps the simplest method
#'   whose score is within one standard error of the smallest one, the standard error that of the
#'   mean of the per-curve differences of their squared residuals; from the simplest: `"mean"`,
#'   `"knn_global"`, `"knn_local"`, `"kernel_cv"`, `"kernel_ridge"`, `"local_linear"`.
#'   Each score is the smallest of the method's own search (of counts, bandwidths, widths and
#'   ridges, or counts and components), the more flattering the more it searched, which the rule
#'   offsets; curves that say nothing of the response thus get the learning mean. The fit's
#'   `loo_mse` is instead the honest score of the whole choice: each learning curve is predicted
#'   by the method and setting that the same choice makes without it (every method's setting
#'   chosen again by the other curves' leave-one-out residuals, then the rule applied to those
#'   curves alone), so that neither the methods' searches nor the choice among them flatter it
#'   (the choice among candidate semimetrics is not included). The scores and
#'   their standard errors are kept in `comparison`, and with candidates in `selection` too
#'   (one column per method, `score` their smallest). Settings given (`kmax`, `hstart`,
#'   `components`, `ridge`) go to the methods that take them. With candidate semimetrics the
#'   costly methods (`"kernel_cv"`, `"local_linear"`, `"kernel_ridge"`) are fitted on the three
#'   candidates that a screening ranks best only: the screening score (column `screening` of
#'   `selection`) is the best of the other methods' and of kernel ridge on a coarse grid, and
#'   the other candidates' columns of the costly methods are `NA`. The chosen method's fit is
#'   kept. `"mean"` predicts every curve by the mean of the learning
#'   responses. `"kernel_ridge"` is kernel ridge regression on the semimetric, a Gaussian kernel
#'   whose width and ridge are chosen by exact leave-one-out (see the section "Kernel ridge
#'   regression" of [vesk-estimators]); it takes none of `kmax`, `hstart`, `components`,
#'   `ridge`, and its fits predict without `bootstrap`; it smooths no column but the
#'   response, so a formula with scalar covariates (whose default method stays `"knn_local"`)
#'   cannot use it.
#' @param kmax Largest neighbour count tried by the nearest-neighbour methods, between 1 and the
#'   number of learning curves minus 2. By default the counts 1 to 20 are tried (or up to that
#'   bound when it is smaller), widened to 1 to 40 and then 1 to 80 while the choice lies at the
#'   largest of them (for `"knn_local"`, for more than one learning curve in twenty); the fit's
#'   `max_k` says how far. For `"local_linear"` the default is 100. `"kernel_cv"`, which uses no
#'   neighbour count, refuses it.
#' @param hstart For `"kernel_cv"`: a numeric vector whose first element `h0` seeds the candidate
#'   bandwidths `h0 * 1.1^i`, `i = 1, 2, ...`, and whose length is their number; by default the
#'   powers of 1.1 that the semimetric's values need (see Details). The nearest-neighbour methods,
#'   which take their bandwidths from neighbour counts, refuse it.
#' @param block_size The number of columns of the learning sample's semimetric held at once: the
#'   semimetric is computed a block of columns at a time from the coordinates of the learning curves
#'   (computed once) and each block goes straight to the cross-validation, so that no n x n matrix
#'   is ever held. By default as many columns as keep a block near 64 MB (fewer when less memory is
#'   available); a small problem is one block. The [future::plan()] in effect decides where the
#'   blocks run: under the default sequential plan, one after the other in this R session (an error
#'   or an interrupt arrives as from any R code); under any other plan (`plan(multisession)` for
#'   local cores, or a cluster), as one future per worker carrying only what its blocks need.
#'   Progress is reported through \pkg{progressr} (see [progressr::with_progress()]), one bar per
#'   call. The results do not depend on the plan. A step that would need more memory at once than
#'   is available (read once per call; the option `vesk.memory_limit`, in bytes, sets it) stops
#'   the call with an error naming the argument that shrinks it; a step below 256 MB always runs.
#' @param components For `"local_linear"`: the candidate numbers of principal coordinates
#'   (distinct whole numbers from 0; 0 is the kernel-weighted mean), by default `1:20`, capped
#'   at the number the semimetric supports. The other methods refuse it.
#' @param ridge For `"local_linear"`: the relative ridge \eqn{\lambda}{lambda} of its weighted
#'   least squares, a positive number, by default `1e-6` (see [vesk-estimators]). The other methods
#'   refuse it.
#' @param search How the nearest-neighbour methods find each curve's nearest learning curves:
#'   `"blocks"` computes the semimetric between every pair of learning curves, a block of columns
#'   at a time (n^2 values in all); `"index"` searches an exact index (a k-d tree) over the
#'   learning curves' coordinates, for the semimetrics that are a Euclidean distance between
#'   coordinates (`"deriv"`, `"pca"`, `"fourier"`, `"pls"`, `"lp"` with `p = 2`), and gives the
#'   same lists, choices, fits and predictions as the blocks, at a cost that grows like n log n
#'   where the curves' neighbourhoods spread over few dimensions. `"auto"` (the default) takes
#'   the index for the nearest-neighbour methods from 1000 learning curves on, for at most 32
#'   coordinates, where it costs less than the blocks: it counts the distances that the index's
#'   searches compute for 64 curves, with lists as long as the fit's counts and their widening
#'   need, and weighs them, with the cost of making the lists, against the n distances per curve
#'   of the blocks (measured costs per distance and per listed neighbour of either search);
#'   principal-component, Fourier and PLS scores of curves with a few components qualify from a
#'   few thousand curves on; the blocks otherwise. `"kernel_cv"`, `"local_linear"`, a
#'   precomputed semimetric and a semimetric function always use the blocks, and the candidates
#'   of a semimetric's choice are scored by blocks. `summary()` says which search was used.
#' @param ... Settings of the semimetric, with the defaults of its function: `nderiv`, `nknot` and
#'   `grid` for `"deriv"`, `q` for `"pca"`, `p` and `grid` for `"lp"`, `nbasis`, `nderiv` and
#'   `grid` for `"fourier"`, `ncomp` and `grid` for `"pls"`; for every family named but
#'   `"precomputed"`, `preprocess` (by default `"none"`), the preprocessing of the curves before
#'   the semimetric (see the section "Preprocessing the curves"); further arguments of a semimetric
#'   function; for the formula method, the arguments of the default method.
#' @return An object of class `"funreg"`, a list whose elements are the same for every method (an
#'   element that does not apply to the method is `NULL`):
#'   \describe{
#'     \item{`call`}{The call.}
#'     \item{`method`}{The method, as given.}
#'     \item{`semimetric`}{What the fit keeps of its semimetric: the `family` (`"deriv"`, `"pca"`,
#'       `"lp"`, `"fourier"`, `"pls"`, `"precomputed"` or `"function"`), the `state` that the
#'       semimetric against new curves needs, a `label` describing it, its `settings` and its
#'       `preprocess`: the `steps` of its preprocessing and what each `learnt` on the learning
#'       curves (autoscaling's `centre` and `spread` of every grid point), `NULL` without one.}
#'     \item{`curves`}{The learning curves, a matrix with one curve per row, keeping the column
#'       names of `x` (names of the grid points, by which [predict.funreg()] aligns new curves); with a
#'       precomputed semimetric, the semimetric matrix of the learning curves.}
#'     \item{`y`}{The learning responses.}
#'     \item{`max_k`}{For the nearest-neighbour methods and `"local_linear"`, the largest
#'       neighbour count tried.}
#'     \item{`k`}{For the nearest-neighbour methods and `"local_linear"`, the chosen neighbour
#'       count: one number for `"knn_global"` and `"local_linear"`, one per learning curve for
#'       `"knn_local"`.}
#'     \item{`h`}{For `"kernel_cv"`, the chosen bandwidth.}
#'     \item{`cv`}{For `"kernel_cv"`, `"knn_global"` and `"local_linear"` (at its chosen number
#'       of components), the cross-validation: the candidate bandwidths `h` or neighbour counts `k`
#'       (the other one `NULL`), the leave-one-out mean squared error `criterion` of each, and the
#'       index `best` of the one chosen.}
#'     \item{`fitted`}{The leave-one-out estimates of the learning responses at the choice, each
#'       learning curve predicted from the others as a new curve would be (for `"knn_local"`, with
#'       the count of its nearest other learning curve); see [fitted.funreg()].}
#'     \item{`loo_mse`}{Their mean squared error; for `method = "auto"`, the honest score of
#'       the whole choice (see `method`): the mean square of each learning curve's residual
#'       under the method and setting chosen without it, which exceeds the chosen method's own
#'       score in `comparison` by what the searches and the choice flattered it (with scalar
#'       covariates, the mean square of the final `loo_residuals` instead). On tecator
#'       with 60 and 160 learning curves (20 random splits), the mean test mean squared error
#'       was 0.8 to 1.3 times it, where the chosen method's own score was exceeded by 14 to
#'       61 %.}
#'     \item{`loo_residuals`}{The leave-one-out residuals of the learning curves, the responses
#'       minus `fitted`. Prediction intervals are built from them.}
#'     \item{`duplicated`}{The number of learning curves identical to another under the
#'       semimetric.}
#'     \item{`widened`}{The learning curves whose leave-one-out estimate in `fitted` needed a
#'       widened bandwidth.}
#'     \item{`components`}{For `"local_linear"`, the chosen number of principal coordinates.}
#'     \item{`local`}{For `"local_linear"`, what prediction needs: the `regressors` (the learning
#'       curves' coordinates `scores`, their `variances`, and what places new curves), the `ridge`
#'       and the leave-one-out `criterion` of every count (rows) and number of components
#'       (columns).}
#'     \item{`selection`}{For a semimetric chosen among candidates, a data frame with one row per
#'       candidate scored: its `family`, its `settings` as text and one column per setting (`NA`
#'       where the family does not take it), its leave-one-out `score` and whether it was
#'       `chosen`, and under `method = "auto"` each method's score and the `screening` score;
#'       otherwise `NULL`.}
#'     \item{`comparison`}{For `method = "auto"`, a data frame with one row per method: its
#'       `method`, its `score` with the fit's semimetric, the standard error `se` of its difference
#'       from the smallest score, and whether it was `chosen`; otherwise `NULL`.}
#'     \item{`partial`}{For a formula with scalar covariates, the partial linear part: the
#'       `coefficients`, their standard errors `se` and covariance matrix `vcov`, the `responses` that the curve part
#'       smooths (\eqn{y - x^\top\hat\beta}{y - x'beta}), and the `terms`, `xlevels` and `formula`
#'       that read the covariates of new data; otherwise `NULL`.}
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
#'     \item{`ridge_fit`}{For `"kernel_ridge"`, the kernel ridge fit: the `kernel`, its
#'       `width` and relative `ridge`, the leave-one-out `scores` of the grid, the expansion's
#'       `coefficients` and `intercept` and what prediction reads; otherwise `NULL`.}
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
#' # the semimetric chosen by the data
#' chosen <- funreg(tecator$absorbance[learn, ], tecator$contents$fat[learn],
#'                  semimetric = list(deriv = list(nderiv = 1:2, nknot = c(5, 10, 20))),
#'                  method = "knn_global", grid = tecator$wavelengths)
#' chosen$selection
#' # the L2 distance between autoscaled second derivatives of the SNV spectra
#' pre <- funreg(tecator$absorbance[learn, ], tecator$contents$fat[learn], semimetric = "lp",
#'               preprocess = "snv+sg2+autoscale", method = "kernel_ridge",
#'               grid = tecator$wavelengths)
#' mean((predict(pre, tecator$absorbance[-learn, ]) - tecator$contents$fat[-learn])^2)
#'
#' # the same from a data frame with the spectra in a matrix column
#' meat <- data.frame(fat = tecator$contents$fat)
#' meat$NIR <- I(tecator$absorbance)
#' fit <- funreg(fat ~ NIR, data = meat[learn, ], grid = tecator$wavelengths)
#' head(predict(fit, newdata = meat[-learn, ]))
#' @details The estimators and their criteria are stated in [vesk-estimators].
#' @export
funreg <- function(x, ...) {
  by_name <- formula_by_name(match.call(), funreg)
  if (!is.null(by_name)) return(eval.parent(by_name))
  UseMethod("funreg")
}

#' @rdname funreg
#' @export
funreg.default <- function(x, y, semimetric = "deriv", method = "auto", kmax = NULL,
                           hstart = NULL, block_size = NULL, components = NULL, ridge = NULL,
                           search = c("auto", "index", "blocks"), ...) {
  given <- !missing(semimetric)
  input <- learning_input(x, semimetric, explicit = given,
                          grid = list(...)[["grid"]])
  curves <- input$curves
  semimetric <- input$semimetric
  n <- nrow(curves$data)
  y <- align_response(y, curves$names, "y")
  rows <- curve_names(curves, y)
  y <- check_responses(y, n)
  if (!input$matrix) check_response_column(curves$data, y, "x", "y")
  methods <- regression_methods()
  method <- check_choice(method, "method", c(names(methods), "auto"))
  if (method == "auto") warn_methods_left_out(n)
  tried <- if (method == "auto") methods[auto_methods(n)] else methods[method]
  settings <- method_settings(tried, n, list(kmax = kmax, hstart = hstart,
                                             components = components, ridge = ridge))
  if (!is.null(block_size)) check_block_size(block_size)
  search <- check_search(search)
  if (search == "index") refuse_index_method(method)
  call_state <- open_call()
  on.exit(close_call(call_state), add = TRUE)
  original <- y
  scale <- response_scale(y)
  y <- y / scale
  # `candidates`: also the residuals of every setting searched, for the honest score of "auto"
  estimate_on <- function(learning, method, candidates = FALSE) {
    methods[[method]]$estimate(learning, y, c(settings[[method]], list(candidates = candidates)))
  }
  # Candidate semimetrics are scored quietly, each as a fit with it alone would be: the warnings
  # about the edge of the search belong to the fit that is made. Under "auto" each candidate is
  # scored by the methods that cost about a nearest-neighbour fit, and the leaders by the costly
  # ones too (see costly_methods()); the methods scored together share lists as long as they
  # ask for.
  candidate_learning <- function(candidate, scored) {
    learning <- searched_learning(candidate, curves$data, block_size, scoring_search(search),
                                  method, call_state)
    if (method == "auto") learning <- holding_lists(learning, longest_lists(settings[scored], n))
    learning
  }
  costly <- costly_methods(n)
  screening <- setdiff(auto_methods(n), costly)
  refine <- if (method == "auto" && length(costly) > 0) function(candidate, screened) {
    learning <- candidate_learning(candidate, costly)
    c(method_scores(function(m) estimate_on(learning, m), n, costly, known = screened),
      screening = screened[["screening"]])
  }
  among <- semimetric_choice(semimetric, given, curves, list(...), method)
  prepared <- fit_semimetric(among$semimetric, curves, among$settings, y, function(candidate) {
    learning <- candidate_learning(candidate, screening)
    if (method != "auto") return(suppressWarnings(estimate_on(learning, method))$loo_mse)
    scores <- method_scores(function(m) estimate_on(learning, m), n, screening)
    if (is.null(refine)) return(scores)
    c(scores, screening = screening_score(scores, function(m) {
      methods[[m]]$screen(learning, y, settings[[m]])
    }, costly))
  }, funreg.default, "funreg()", call_state, refine, among$leaders, among$choose)
  learning <- searched_learning(prepared, curves$data, block_size, search, method, call_state,
                                listed_count(settings, names(tried), n))
  comparison <- NULL
  estimate <- NULL
  if (method == "auto") {
    # the methods share the neighbour lists of one pass
    shared <- holding_lists(learning, longest_lists(settings, n))
    compared <- method_comparison(function(m) estimate_on(shared, m, candidates = TRUE), n)
    comparison <- compared$table
    method <- comparison$method[comparison$chosen]
    # the fit's score is that of the whole choice, its residuals the chosen method's
    estimate <- c(compared$estimate[setdiff(names(compared$estimate), "loo_mse")],
                  list(loo_mse = mean(compared$honest$residuals^2)))
    for (condition in compared$warnings) warning(condition)
  }
  fit <- list(call = generic_call(match.call(), "funreg"), method = method,
              semimetric = prepared$kept, curves = curves$data, y = original,
              max_k = settings[[method]]$max_k, k = NULL, h = NULL, cv = NULL, fitted = NULL,
              loo_mse = NULL, loo_residuals = NULL, duplicated = NULL, widened = NULL,
              components = NULL, local = NULL, formula = NULL, na.action = NULL,
              selection = prepared$selection, comparison = comparison, partial = NULL,
              search = NULL, index = NULL,
              grid_points = curves[["grid_points"]], grid_source = curves[["grid_source"]],
              completed = curves[["completed"]], ridge_fit = NULL)
  if (is.null(estimate)) estimate <- estimate_on(learning, method)
  fit[names(estimate)] <- estimate
  fit <- rescale_fit(fit, scale)
  fit$search <- if (methods[[method]]$supports$index) learning$search else "blocks"
  fit["index"] <- list(kept_index(learning, method))
  if (!input$matrix) colnames(fit$curves) <- curves$columns
  names(fit$y) <- rows
  names(fit$fitted) <- rows
  names(fit$loo_residuals) <- rows
  structure(fit, class = "funreg")
}

#' @rdname funreg
#' @export
funreg.formula <- function(x, data = NULL, subset = NULL, na.action = NULL, weights = NULL,
                           ...) {
  refuse_weights(weights_given(substitute(weights), data, parent.frame()))
  input <- formula_input(x, data, "funreg", substitute(subset), na.action, covariates = TRUE)
  y <- check_responses(input$response, curve_rows(input$curves), input$response_label)
  fit <- if (is.null(input$covariates)) funreg.default(input$curves, y, ...)
         else partial_linear_fit(input$curves, y, input$covariates, list(...))
  fit$call <- formula_call(match.call(), "funreg")
  fit$formula <- input$formula
  fit["na.action"] <- list(input$na_action)
  fit
}

# The two-point distribution of the wild bootstrap, with mean 0, variance 1 and third moment 1:
# (1 - sqrt(5)) / 2 with probability (5 + sqrt(5)) / 10, else (1 + sqrt(5)) / 2.
golden_multipliers <- function(count) {
  low <- (1 - sqrt(5)) / 2
  ifelse(stats::runif(count) < (5 + sqrt(5)) / 10, low, 1 - low)
}

# The bootstrap responses, one vector per column: the fit's own estimates of the learning responses
# plus its residuals times independent golden-section multipliers. They are drawn a block of
# replicates (about 8 MB) at a time into the one matrix the estimator reads, from the same stream
# of uniforms as a single draw.
default_draw_bytes <- 8 * 2^20

bootstrap_responses <- function(object, bootstrap, call_state = NULL) {
  if (!is.null(object$partial)) {
    stop_input("`bootstrap` is not available for a fit with scalar covariates")
  }
  if (!fit_method(object)$supports$bootstrap) {
    stop_input(paste("`bootstrap` is not available for method \"%s\": it needs a",
                     "nearest-neighbour fit (method \"knn_global\" or \"knn_local\")"),
               object$method)
  }
  pilot <- object$fitted
  n <- length(pilot)
  replicates <- check_bootstrap(bootstrap, n)
  # the draw holds the responses and, for a block of replicates, the uniforms, the multipliers
  # and the products, about five arrays of the block's size
  width <- max(1, floor(default_draw_bytes / (8 * n)))
  guard_dense(8 * n * (replicates + 5 * min(width, replicates)),
              sprintf("`bootstrap` = %d (the %d x %d bootstrap responses)", replicates, n,
                      replicates),
              "use fewer bootstrap samples (a smaller `block_size` does not shrink them)",
              call_state)
  residuals <- object$y - pilot
  yboot <- matrix(0, n, replicates)
  for (columns in column_blocks(replicates, width)) {
    yboot[, columns] <- pilot + residuals * golden_multipliers(n * length(columns))
  }
  dimnames(yboot) <- NULL
  yboot
}

# What a block of bootstrap predictions holds besides its block, however narrow the block: the
# bootstrap responses (n x B, held for the whole prediction), their transpose with one row per
# replicate that the blocks read, and the B predictions at each of the max_k candidate bandwidths.
bootstrap_footprint <- function(object, replicates) {
  n <- length(object$y)
  step_footprint(fixed = 8 * replicates * (2 * n + object$max_k),
                 fixed_for = sprintf("the %d x %d bootstrap responses", n, replicates),
                 fixed_remedy = "use fewer bootstrap samples (`bootstrap`)")
}

# Each new curve's bandwidth among `max_k` nearest-neighbour candidates, scored by the bootstrap
# responses against the fit's own prediction of the curve; a curve that no candidate weighs
# (duplicated learning curves tied at every candidate) is widened, for the responses and every
# bootstrap response vector alike.
# `replicates` holds one bootstrap response vector per row.
bootstrap_predictions <- function(object, semimetric, replicates) {
  result <- core_boot_block(semimetric, object$y, replicates, object$k,
                            fit_method(object)$per_curve, object$max_k)
  list(values = data.frame(pred = result$pred, mu = result$mu, sigma = result$sigma),
       widened = result$widened)
}

# Jackknife prediction intervals: each prediction plus and minus the ceiling(level (n + 1))-th
# smallest absolute leave-one-out residual of the n learning curves, the quantile that split
# conformal prediction takes from held-out residuals; beyond n residuals the interval is unbounded.
# The small tolerance keeps level (n + 1) from rounding up past a whole number. One level gives the
# columns fit, lwr and upr; several give a pair lwr_<percent>, upr_<percent> per level, in order.
prediction_intervals <- function(object, predictions, level, names) {
  half_width <- interval_half_widths(object$loo_residuals, level)
  fit <- as.vector(predictions)
  bounds <- lapply(half_width, function(w) cbind(fit - w, fit + w))
  intervals <- cbind(fit, do.call(cbind, bounds))
  colnames(intervals) <- c("fit", if (length(level) == 1) c("lwr", "upr")
                                  else paste0(c("lwr_", "upr_"), rep(level_labels(level), each = 2)))
  if (!is.null(names) && length(names) == length(fit)) rownames(intervals) <- names
  attr(intervals, "widened") <- attr(predictions, "widened")
  intervals
}

# The half-widths of the intervals at each level, from the leave-one-out residuals.
interval_half_widths <- function(loo_residuals, level) {
  residuals <- sort(abs(loo_residuals))
  rank <- ceiling(level * (length(residuals) + 1) - 1e-9)
  ifelse(rank <= length(residuals), residuals[pmin(rank, length(residuals))], Inf)
}

# Levels as percentages for column names: 0.8 is "80", 0.975 is "97.5".
level_labels <- function(level) {
  labels <- formatC(100 * level, digits = 12, format = "g")
  if (anyDuplicated(labels)) {
    stop_input("`level` must hold levels that differ in their first 12 digits; got %s",
               paste(format(level, digits = 15), collapse = ", "))
  }
  trimws(labels)
}

#' Predict responses of new curves
#'
#' Computes the semimetric between the learning curves of a [funreg()] fit and the new curves, and
#' predicts with the bandwidth or neighbour counts that the fit chose. Every new curve is predicted
#' as if it were alone: its prediction depends only on its own semimetric values to the learning
#' curves, never on the other curves of `newdata`.
#'
#' With `"kernel_cv"`, a new curve whose nearest learning curve lies strictly inside the chosen
#' bandwidth `h` is predicted at `h`. A curve farther from every learning curve, or one whose
#' nearest learning curves are duplicates tied at a nearest-neighbour bandwidth, would get no
#' weight: its bandwidth is widened to the smallest number of nearest neighbours that gives a
#' learning curve a positive weight (one neighbour first, then one more at a time). The attribute
#' `"widened"` lists these curves, so a prediction is never missing.
#'
#' With `interval = "prediction"`, each prediction comes with a jackknife prediction interval: the
#' prediction plus and minus the \eqn{\lceil}`level` \eqn{(n + 1)\rceil}-th smallest of the `n`
#' absolute leave-one-out residuals of the learning curves (`fit$loo_residuals`, each learning curve
#' predicted from the others as a new curve would be). This is the interval of split conformal
#' prediction with the leave-one-out residuals in place of a held-out sample; it covers a new
#' response with probability close to `level` when the new curves are drawn like the learning ones
#' (Barber, Candès, Ramdas and Tibshirani, 2021, which also discusses its guarantee). When
#' \eqn{\lceil}`level` \eqn{(n + 1)\rceil > n} the interval is unbounded.
#'
#' With `bootstrap = B` (nearest-neighbour fits only), each new curve gets its own bandwidth among
#' the nearest-neighbour candidates of the counts the fit tried (1 to `fit$max_k`), the one whose predictions from `B` bootstrap samples lie
#' closest in mean square to the fit's own prediction. The bootstrap responses are drawn around the
#' fit: its fitted values plus its residuals multiplied by independent two-point (golden section)
#' variables of mean 0 and variance 1. Call [set.seed()] first for reproducible results. `sigma`
#' measures the spread of the estimator around its mean, not the spread of a new response around
#' the prediction: `pred` plus or minus a multiple of `sigma` is not a prediction interval (use
#' `interval = "prediction"` for one).
#'
#' @param object A fit from [funreg()].
#' @param newdata Curves to predict, in the forms [funreg()] accepts, on the grid of the learning
#'   curves; for a fit from a formula, also a data frame with the curve column; for a fit with a
#'   precomputed semimetric, the semimetric between the learning curves (rows) and the new curves
#'   (columns). New curves with missing values, or on grids of their own, are completed on the
#'   fit's grid by the rule of [vesk-curves]. When missing, the fitted values are returned.
#' @param bootstrap `NULL`, or the number of bootstrap samples, at least 2; it needs `newdata`.
#' @param interval `"none"`, or `"prediction"` for prediction intervals (see Details).
#' @param level The coverage aimed at by the prediction intervals, strictly between 0 and 1; or
#'   several distinct levels, each giving its own pair of bounds.
#' @param block_size The number of new curves whose semimetric against the learning curves is held
#'   at once (see [funreg()]); by default as many as keep a block near 64 MB.
#' @param search `NULL` (the default) for the search that the fit used, or `"index"`, `"blocks"`
#'   or `"auto"` (the fit's) as for [funreg()]: how the nearest learning curves of each new curve
#'   are found. Both give the same predictions; the bootstrap always runs on blocks.
#' @param ... Not used: any argument here is refused by name.
#' @return Without `bootstrap` or `interval`, a numeric vector with one prediction per new curve,
#'   named after the new curves when they have row names (for a precomputed semimetric, column
#'   names). With `interval = "prediction"`, a matrix with columns `fit`, `lwr` and `upr` and one
#'   row per new curve, named likewise; with several levels, such as `level = c(0.8, 0.95)`, the
#'   columns `fit`, `lwr_80`, `upr_80`, `lwr_95`, `upr_95` (one pair per level, in the order
#'   given, named by the level in percent), each pair the bounds that the level alone gives. With
#'   `bootstrap`, a data frame with columns `pred` (the prediction at the chosen bandwidth), `mu` and `sigma` (mean and standard deviation of the
#'   bootstrap predictions there), one row per new curve named after it (when the names repeat,
#'   are empty or missing, they form a first column `curve` instead). The attribute `"widened"`, when present, gives the new curves
#'   whose bandwidth was widened.
#' @references Barber, R. F., Candès, E. J., Ramdas, A. and Tibshirani, R. J. (2021). Predictive
#'   inference with the jackknife+. *The Annals of Statistics*, 49(1), 486--507.
#'
#'   Lei, J., G'Sell, M., Rinaldo, A., Tibshirani, R. J. and Wasserman, L. (2018).
#'   Distribution-free predictive inference for regression. *Journal of the American Statistical
#'   Association*, 113(523), 1094--1111.
#' @examples
#' learn <- 1:160
#' fit <- funreg(tecator$absorbance[learn, ], tecator$contents$fat[learn], method = "knn_global")
#' predict(fit, tecator$absorbance[161:165, ])
#' predict(fit, tecator$absorbance[161:165, ], interval = "prediction", level = 0.9)
#' predict(fit, tecator$absorbance[161:165, ], interval = "prediction", level = c(0.8, 0.95))
#' set.seed(1)
#' predict(fit, tecator$absorbance[161:165, ], bootstrap = 50)
#' @export
predict.funreg <- function(object, newdata, bootstrap = NULL, interval = c("none", "prediction"),
                           level = 0.95, block_size = NULL, search = NULL, ...) {
  refuse_unknown(list(...), setdiff(names(formals(predict.funreg)), "..."), "predict()")
  if (identical(search, "index") && !is.null(bootstrap)) {
    stop_input("`bootstrap` runs on blocks of the semimetric; give `search = \"blocks\"` with it")
  }
  interval <- check_choice(interval[1], "interval", c("none", "prediction"))
  if (interval == "prediction") {
    level <- check_level(level)
    if (missing(newdata)) stop_input("`interval = \"prediction\"` needs the curves `newdata`")
    if (!is.null(bootstrap)) {
      stop_input("give either `bootstrap` (the spread of the estimator) or `interval`, not both")
    }
  }
  if (interval == "prediction" && !fit_method(object)$supports$intervals) {
    stop_input("`interval = \"prediction\"` is not available for method \"%s\"", object$method)
  }
  search <- predict_search(object, search)
  if (missing(newdata)) {
    if (!is.null(bootstrap)) {
      stop_input(paste("`bootstrap` needs the curves `newdata`: it chooses a bandwidth for each",
                       "new curve"))
    }
    return(fitted(object))
  }
  linear <- NULL
  if (!is.null(object$partial)) {
    linear <- as.vector(new_covariates(object$partial, newdata) %*% object$partial$coefficients)
    object$y <- object$partial$responses
  }
  newdata <- align_newdata(object, formula_newdata(object, newdata))
  call_state <- open_call()
  on.exit(close_call(call_state), add = TRUE)
  if (!is.null(bootstrap)) return(bootstrap_new(object, newdata, bootstrap, block_size, call_state))
  joined <- rule_on_new(object, newdata, object$y, block_size, search, call_state)
  predictions <- joined$values[, 1]
  if (!is.null(linear)) predictions <- predictions + linear
  predictions <- name_predictions(with_widened(predictions, joined$widened), joined$names)
  if (interval == "none") return(predictions)
  prediction_intervals(object, predictions, level, joined$names)
}

# The bootstrap predictions of new curves, a data frame named after them. Each block reads the B
# responses of a learning curve together: one row per replicate.
bootstrap_new <- function(object, newdata, bootstrap, block_size, call_state) {
  replicates <- t(bootstrap_responses(object, bootstrap, call_state))
  blocks <- predict_blocks(object, newdata, block_size, bootstrap_predictions,
                           replicates = replicates,
                           footprint = bootstrap_footprint(object, nrow(replicates)),
                           call_state = call_state)
  joined <- join_parts(blocks)
  name_predictions(with_widened(joined$values, joined$widened), blocks$names)
}

# Names the predictions (a vector, or a data frame with one row per curve) after the new curves.
# A data frame's row names must be distinct and present: names that repeat, are empty or missing
# go in a first column `curve` instead.
name_predictions <- function(predictions, names) {
  if (is.null(names)) return(predictions)
  if (!is.data.frame(predictions)) {
    names(predictions) <- names
  } else if (anyDuplicated(names) || anyNA(names) || any(names == "")) {
    widened <- attr(predictions, "widened")
    predictions <- cbind(curve = names, predictions, stringsAsFactors = FALSE)
    attr(predictions, "widened") <- widened
  } else {
    row.names(predictions) <- names
  }
  predictions
}

#' Print a functional kernel regression fit
#'
#' Shows the semimetric, the chosen bandwidth or neighbour counts, the learning sample, the
#' leave-one-out mean squared error (`loo_mse`, each learning curve predicted from the others as a
#' new curve would be; for `method = "auto"`, by the method and setting chosen without it), the
#' number of learning curves identical to another under the semimetric, and, for a semimetric
#' chosen among candidates, the best candidates and their scores.
#'
#' @param x A fit from [funreg()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [summary.funreg()] for more detail.
#' @examples
#' fit <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160], method = "knn_global")
#' print(fit)
#' @export
print.funreg <- function(x, ...) {
  cat("Functional kernel regression\n")
  cat(sprintf("  semimetric: %s\n", x$semimetric$label))
  cat(sprintf("  bandwidth:  %s\n", fit_method(x)$label(x)))
  if (!is.null(x$partial)) {
    cat(sprintf("  scalar covariates: %s\n", paste(sprintf("%s = %s", names(x$partial$coefficients),
        format(signif(x$partial$coefficients, 4))), collapse = ", ")))
  }
  cat(sprintf("  %s\n", describe_sample(x$semimetric, x$curves)))
  cat(grid_lines(x), sep = "")
  cat(sprintf("  leave-one-out mean squared error%s: %s\n", loo_mse_caveat(x),
              format(signif(x$loo_mse, 4))))
  cat(sprintf("  duplicated learning curves: %d%s\n", x$duplicated,
              if (x$duplicated > 0) " (identical to another under this semimetric)" else ""))
  print_selection(x$selection, "leave-one-out mean squared error")
  print_methods(x$comparison)
  invisible(x)
}

#' Leave-one-out fitted values and residuals of a functional kernel regression
#'
#' `fitted()` gives the leave-one-out estimates of the learning responses at the fit's choice of
#' bandwidth or neighbour counts: each learning curve predicted from the other learning curves as
#' a new curve would be (for `"knn_local"`, with the neighbour count of its nearest other learning
#' curve), its bandwidth widened where its weights vanish. A curve's own response never enters its
#' estimate, so these are not in-sample fitted values. `predict()` without `newdata` returns them
#' too.
#'
#' `residuals()` gives the observed responses minus these estimates, the leave-one-out residuals
#' (the fit's `loo_residuals`): their mean square is the fit's `loo_mse`, and the prediction
#' intervals of [predict.funreg()] are built from them.
#'
#' @param object A fit from [funreg()].
#' @param ... Not used: any argument here is refused by name.
#' @return A numeric vector with one value per learning curve, named after the learning curves when
#'   they have names.
#' @seealso [funreg()], [predict.funreg()]
#' @examples
#' fit <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160], method = "knn_global")
#' head(fitted(fit))
#' mean(residuals(fit)^2)  # the leave-one-out mean squared error
#' @export
fitted.funreg <- function(object, ...) {
  refuse_unknown(list(...), character(), "fitted()")
  padded(object, object$fitted)
}

#' @rdname fitted.funreg
#' @export
residuals.funreg <- function(object, ...) {
  refuse_unknown(list(...), character(), "residuals()")
  padded(object, object$y - object$fitted)
}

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
  structure(list(
    call = object$call, method = object$method, semimetric = object$semimetric$label,
    settings = object$semimetric$settings,
    sample = describe_sample(object$semimetric, object$curves),
    choice = fit_method(object)$choice(object), loo_mse = object$loo_mse,
    undefined = undefined_candidates(object$cv),
    residuals = stats::quantile(object$y - object$fitted, names = FALSE),
    duplicated = object$duplicated, widened = widened_count(object),
    search = search_sentence(object),
    selection = object$selection, comparison = object$comparison,
    coefficients = partial_coefficients(object$partial)
  ), class = "summary.funreg")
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
  if (!is.null(x$search)) cat(sprintf("Neighbour search: %s\n", x$search))
}

#' @rdname summary.funreg
#' @param x A summary from `summary()`, printed with the labels of its figures.
#' @export
print.summary.funreg <- function(x, ...) {
  print_summary_head(x, "Functional kernel regression")
  print_partial(x$coefficients)
  cat(sprintf("Leave-one-out mean squared error%s: %s\n", loo_mse_caveat(x),
              format(signif(x$loo_mse, 4))))
  if (length(x$undefined) > 0) {
    cat(sprintf("  criterion undefined (NaN, never chosen) at %d candidate(s): %s\n",
                length(x$undefined),
                paste(format(signif(utils::head(x$undefined, 5), 4)), collapse = ", ")))
  }
  cat("Leave-one-out residuals (min, quartiles, max):\n")
  cat("  ", paste(format(signif(x$residuals, 4)), collapse = "  "), "\n", sep = "")
  cat(sprintf("Duplicated learning curves: %d\n", x$duplicated))
  if (!is.null(x$widened)) cat(sprintf("Widened leave-one-out bandwidths: %d\n", x$widened))
  print_selection(x$selection, "leave-one-out mean squared error", best = nrow(x$selection))
  print_methods(x$comparison)
  invisible(x)
}
