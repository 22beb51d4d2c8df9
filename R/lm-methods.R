# The methods that let fits of funreg() and funclass() be handled as lm() fits are: the formula
# named `formula =`, update() through the stored call, coef(), vcov() (confint() follows from them),
# nobs(), formula(), terms() and model.frame(). The generics and formula methods call the helpers.

# `funreg(formula = fat ~ NIR, data = df)`, as lm() is called: a call whose formula is named
# `formula` and whose `x` is missing is made again with the formula as `x`, so that it reaches the
# formula method with its other arguments unevaluated (`subset` is read as an expression).
# NULL when the call is not of that form.
formula_by_name <- function(call, generic) {
  given <- names(call)
  if (is.null(given) || !"formula" %in% given || "x" %in% given) return(NULL)
  names(call)[given == "formula"] <- "x"
  call[[1]] <- generic
  call
}

# The call stored in a fit from a formula: under the generic's name with the formula named
# `formula`, so that update() (which sets `formula` in the call) and the user read it as lm()'s.
formula_call <- function(call, name) {
  call <- generic_call(call, name)
  names(call)[names(call) == "x"] <- "formula"
  call
}

# Whether case weights were given: `weights = NULL`, written or evaluating to NULL in `data` or the
# caller's frame, gives none, as in lm().
weights_given <- function(expression, data, env) {
  if (is.null(expression)) return(FALSE)
  value <- tryCatch(eval(expression, data, env), error = function(condition) TRUE)
  !is.null(value)
}

#' lm()-style methods for fits
#'
#' Fits of [funreg()] and [funclass()] answer the generics that \pkg{stats} gives fits of [lm()]:
#'
#' * `coef()` and `vcov()`: for a [funreg()] fit with scalar covariates (a partial linear model,
#'   `funreg(fat ~ NIR + moisture, data = df)`), the coefficients of the covariates and their
#'   covariance matrix (the residual variance of the smoothed regression, on `n - p` degrees of
#'   freedom, times the inverse cross-product of the smoothed covariates; see [funreg()]). A fit
#'   without covariates has no coefficients: `coef()` returns a named numeric vector of length
#'   zero and `vcov()` a 0 x 0 matrix, never `NULL`. `confint()` (its default method) gives normal
#'   intervals from them, matching the normal p-values of [summary.funreg()].
#' * `nobs()`: the number of learning curves the fit used (after `subset` and `na.action`).
#' * `formula()`, `terms()` and `model.frame()`: for a fit from a formula, the formula as fitted
#'   (with its scalar covariates, and `.` as written for curves spread over the columns of a wide
#'   data frame), its terms, and the model frame read again from the fit's `data` (evaluated
#'   where the formula was made, as [stats::model.frame.lm()] does). For a fit from curves and
#'   responses (`funreg(x, y)`) they are errors that say so.
#' * `update()` (its default method) refits from the stored call, which names the formula
#'   `formula`: `update(fit, . ~ . + protein)`, `update(fit, method = "knn_global")`.
#'
#' @param object,formula,x A fit from [funreg()] or [funclass()].
#' @param ... Not used: any argument here is refused by name.
#' @return As the generics: a named numeric vector, a matrix, a count, a formula, a `terms`
#'   object or a data frame.
#' @examples
#' meat <- data.frame(fat = tecator$contents$fat, moisture = tecator$contents$moisture)
#' meat$NIR <- I(tecator$absorbance)
#' fit <- funreg(formula = fat ~ NIR + moisture, data = meat[1:120, ], method = "knn_global",
#'               grid = tecator$wavelengths)
#' coef(fit)
#' confint(fit)
#' nobs(fit)
#' formula(update(fit, . ~ . - moisture))
#' @importFrom stats coef vcov nobs formula terms model.frame
#' @name vesk-lm-methods
NULL

#' @rdname vesk-lm-methods
#' @export
coef.funreg <- function(object, ...) {
  refuse_unknown(list(...), character(), "coef()")
  partial <- object$partial
  if (is.null(partial)) return(stats::setNames(numeric(0), character(0)))
  partial$coefficients
}

#' @rdname vesk-lm-methods
#' @export
vcov.funreg <- function(object, ...) {
  refuse_unknown(list(...), character(), "vcov()")
  partial <- object$partial
  if (is.null(partial)) return(matrix(numeric(0), 0, 0, dimnames = list(character(0),
                                                                        character(0))))
  partial$vcov
}

#' @rdname vesk-lm-methods
#' @export
nobs.funreg <- function(object, ...) {
  refuse_unknown(list(...), character(), "nobs()")
  length(object$y)
}

#' @rdname vesk-lm-methods
#' @export
nobs.funclass <- function(object, ...) {
  refuse_unknown(list(...), character(), "nobs()")
  length(object$classes)
}

#' @rdname vesk-lm-methods
#' @export
formula.funreg <- function(x, ...) fitted_formula(x, list(...))

#' @rdname vesk-lm-methods
#' @export
formula.funclass <- function(x, ...) fitted_formula(x, list(...))

#' @rdname vesk-lm-methods
#' @export
terms.funreg <- function(x, ...) fitted_terms(x, list(...))

#' @rdname vesk-lm-methods
#' @export
terms.funclass <- function(x, ...) fitted_terms(x, list(...))

#' @rdname vesk-lm-methods
#' @export
model.frame.funreg <- function(formula, ...) refitted_frame(formula, "funreg", list(...))

#' @rdname vesk-lm-methods
#' @export
model.frame.funclass <- function(formula, ...) refitted_frame(formula, "funclass", list(...))

# The formula a fit was made from, its scalar covariates included; an error for a fit from curves.
# `extra` is formula()'s `...`, refused by name.
fitted_formula <- function(x, extra = list()) {
  refuse_unknown(extra, character(), "formula()")
  formula <- x[["formula"]]
  if (is.null(formula)) {
    stop_input(paste("this fit was made from curves and responses, not from a formula: it has no",
                     "formula, terms or model frame; fit with a formula and a data frame, e.g.",
                     "`funreg(fat ~ NIR, data = df)`, for them"))
  }
  partial <- x[["partial"]]
  if (is.null(partial)) formula else partial$formula
}

# The terms of the fitted formula; `.` (curves spread over the columns of a wide data frame) is
# expanded to the grid points' columns, as terms() expands it against a data frame.
fitted_terms <- function(x, extra) {
  refuse_unknown(extra, character(), "terms()")
  formula <- fitted_formula(x)
  if (!identical(formula[[3]], quote(.))) return(stats::terms(formula))
  columns <- c(all.vars(formula[[2]]), colnames(x$curves))
  template <- as.data.frame(matrix(numeric(0), 0, length(columns),
                                   dimnames = list(NULL, columns)), optional = TRUE)
  stats::terms(formula, data = template)
}

# The model frame of a fit from a formula: `data`, `subset` and `na.action` of the stored call,
# evaluated where the formula was made, read again as the fit read them.
refitted_frame <- function(x, caller, extra) {
  refuse_unknown(extra, character(), "model.frame()")
  formula <- fitted_formula(x)
  call <- x$call
  env <- environment(formula) %||% parent.frame(2)
  data <- eval(call$data, env)
  na_action <- if (is.null(call$na.action)) NULL else eval(call$na.action, env)
  formula_input(formula, data, caller, call$subset, na_action,
                covariates = inherits(x, "funreg"))$frame
}

# `y ~ .` on a wide data frame, one numeric column per grid point as caret and recipes hold
# curves: the columns besides the response's, when there are at least two and every one is a plain
# numeric column. NULL for any other formula or data, which formula_input() reads as usual.
wide_curves <- function(formula, data) {
  if (!identical(formula[[3]], quote(.)) || !is.data.frame(data)) return(NULL)
  columns <- setdiff(names(data), all.vars(formula[[2]]))
  numeric_column <- vapply(data[columns], function(column) {
    is.numeric(column) && is.null(dim(column))
  }, logical(1))
  if (length(columns) < 2 || !all(numeric_column)) return(NULL)
  columns
}

# Reads `y ~ .` with the curves spread over `columns` of `data`: they are gathered into one matrix
# column, read as any curve column is, and the formula is kept with its `.`, which prediction
# reads again as the same columns of `newdata`.
wide_input <- function(columns, formula, caller, subset, na.action, data) {
  name <- wide_curve_name
  # the grid points' columns stay beside their matrix, so that `subset` may read them
  gathered <- data
  gathered[[name]] <- I(as.matrix(data[columns]))
  narrowed <- formula
  narrowed[[3]] <- as.name(name)
  input <- formula_input(narrowed, gathered, caller, subset, na.action)
  input$formula <- formula
  input
}

# The name of the matrix column that a wide data frame's curves are gathered into, in messages
# and in the model frame.
wide_curve_name <- "curves"

# New curves of a fit from `y ~ .` on a wide data frame: the learning curves' columns of `newdata`.
wide_newdata <- function(object, newdata) {
  columns <- colnames(object$curves)
  absent <- setdiff(columns, names(newdata))
  if (length(absent) > 0) {
    stop_input(paste("`newdata` lacks %d of the %d columns that `.` of the formula `%s` read as",
                     "the curves (one per grid point), e.g. `%s`"), length(absent),
               length(columns), deparse1(object$formula), absent[1])
  }
  wide <- newdata[columns]
  check_curve_columns(wide, "newdata")
  checked <- as_curves(as.matrix(wide), "newdata")$data
  dimnames(checked) <- list(if (.row_names_info(newdata) > 0) row.names(newdata), columns)
  checked
}
