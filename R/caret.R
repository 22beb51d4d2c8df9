# vesk_caret(): the custom model list that caret's train() takes as `method`, for funreg() or
# funclass() on curves held one per row of the predictors (one column per grid point). caret is
# only suggested: the list names vesk alone as its library, and caret calls its functions.

#' Models for caret and tidymodels
#'
#' `vesk_caret()` returns the custom model that \pkg{caret}'s `train()` takes as `method`, so that
#' [funreg()] (regression) or [funclass()] (classification) is resampled and tuned by caret. The
#' curves are the rows of caret's predictors, one column per grid point (a matrix, or a wide data
#' frame of numeric columns, as caret and \pkg{recipes} hold spectra). The tuning parameter is
#' `kmax`, the largest neighbour count that the fit's own leave-one-out choice searches; by default
#' `len` values spread from 5 to a third of the learning curves. The fit's other arguments (such
#' as `method = "knn_global"`, which `train()` cannot take as its own `method` names the model,
#' `semimetric` and its settings) are given to `vesk_caret()`, or, but for `method`, to `train()`;
#' both reach [funreg()] or [funclass()]. Case weights are refused, as there. Class probabilities come from
#' [predict.funclass()], so `classProbs = TRUE` works.
#'
#' @details With \pkg{parsnip} installed, vesk is also the engine `"vesk"` of parsnip's `nearest_neighbor()`
#' model, for `mode = "regression"` and `"classification"`: `neighbors` is `kmax`, the predictors
#' are the curves as above (a formula such as `fat ~ .` on a wide data frame, with no dummy
#' variables), and the engine's arguments (`set_engine("vesk", method = "knn_global")`) reach
#' [funreg()] or [funclass()]. Predictions are of type `"numeric"`, or `"class"` and `"prob"`. The
#' engine is registered when parsnip is loaded, before or after vesk.
#'
#' @param type `"regression"` (the default) or `"classification"`.
#' @param ... Arguments of [funreg()] or [funclass()] for every fit, such as `method`, `semimetric`
#'   and its settings; `kmax`, the tuning parameter, is refused here.
#' @return A list with the elements caret reads: `label`, `library`, `type`, `parameters`, `grid`,
#'   `fit`, `predict`, `prob`, `sort` and `levels`.
#' @examples
#' model <- vesk_caret("regression")
#' model$parameters
#' if (requireNamespace("caret", quietly = TRUE)) {
#'   tuned <- caret::train(tecator$absorbance[1:100, ], tecator$contents$fat[1:100],
#'                         method = vesk_caret(method = "knn_global"),
#'                         tuneGrid = data.frame(kmax = c(10, 20)),
#'                         trControl = caret::trainControl(method = "cv", number = 3))
#'   predict(tuned, tecator$absorbance[101:105, ])
#' }
#' @aliases vesk-parsnip
#' @export
vesk_caret <- function(type = c("regression", "classification"), ...) {
  type <- check_choice(type[1], "type", c("regression", "classification"))
  settings <- list(...)
  if ("kmax" %in% names(settings)) {
    stop_input("`kmax` is the tuning parameter of the caret model: give it in `tuneGrid`")
  }
  classification <- type == "classification"
  fit_function <- if (classification) funclass else funreg
  curves_of <- function(x) {
    if (is.data.frame(x)) x <- as.matrix(x)
    x
  }
  list(
    label = if (classification) "Functional kernel classification (vesk)"
            else "Functional kernel regression (vesk)",
    library = "vesk",
    type = if (classification) "Classification" else "Regression",
    parameters = data.frame(parameter = "kmax", class = "numeric",
                            label = "Largest neighbour count searched"),
    grid = function(x, y, len = NULL, search = "grid") {
      largest <- max(5, floor(NROW(x) / 3))
      len <- if (is.null(len)) 3 else len
      counts <- if (search == "grid") seq(5, largest, length.out = len)
                else sample(5:largest, len, replace = TRUE)
      data.frame(kmax = unique(round(counts)))
    },
    fit = function(x, y, wts, param, lev, last, classProbs, ...) {
      if (!is.null(wts)) refuse_weights(TRUE)
      do.call(fit_function, c(list(curves_of(x), y, kmax = param$kmax), settings, list(...)))
    },
    predict = function(modelFit, newdata, preProc = NULL, submodels = NULL) {
      unname(predict(modelFit, curves_of(newdata)))
    },
    prob = if (classification) function(modelFit, newdata, preProc = NULL, submodels = NULL) {
      as.data.frame(unclass(predict(modelFit, curves_of(newdata), type = "prob")),
                    row.names = NULL, optional = TRUE)
    },
    sort = function(x) x[order(x$kmax), , drop = FALSE],
    levels = function(x) levels(x$classes)
  )
}
