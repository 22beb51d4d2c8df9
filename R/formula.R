# The formula interface of funreg() and funclass(): `response ~ curves` read through model.frame()
# (so `subset` and `na.action` work as in lm()), the curves being one matrix or data frame column
# of `data`, and the same column read again from `newdata` in prediction.

# Reads `response ~ curves` against `data`. The right side names one curve column of `data` (or is
# `.`, standing for its only column besides the response): a numeric matrix with one curve per row,
# or a data frame of numeric columns, one per grid point. The curves are looked up in `data` alone,
# never among the caller's variables; the response is evaluated as lm() does (in `data`, then in
# the formula's environment). `subset` is an expression evaluated in `data`; `na.action` drops the
# rows with a missing response or a missing value anywhere in their curve. Returns the curves (a
# matrix named after the rows kept), the response, its label for messages, the formula with `.`
# resolved, which prediction reads again on new data, and the rows that `na.action` dropped.
#
# With `covariates` (funreg), the right side may also hold scalar terms beside the curve column
# (the one term naming a matrix or data frame column of `data`): their design matrix without
# intercept comes back as `covariates` with what reads them again from new data, and `formula` is
# then `response ~ curves`.
formula_input <- function(formula, data, caller, subset = NULL, na.action = NULL,
                          covariates = FALSE) {
  if (length(formula) != 3) {
    stop_input("the formula must have a response on its left, e.g. `%s(fat ~ NIR, data = df)`",
               caller)
  }
  if (!is.null(data) && !is.data.frame(data)) {
    stop_input("`data` must be a data frame holding the variables of the formula; got %s",
               describe_object(data))
  }
  wide <- wide_curves(formula, data)
  if (!is.null(wide)) return(wide_input(wide, formula, caller, subset, na.action, data))
  if (identical(formula[[3]], quote(.))) {
    others <- setdiff(names(data), all.vars(formula[[2]]))
    if (length(others) != 1) {
      stop_input(paste("`.` in the formula must stand for one curve column of `data`; it collects",
                       "the %d columns %s; name the curve column (and any scalar covariates",
                       "beside it), e.g. `%s(fat ~ NIR, data = df)`"), length(others),
                 paste0("`", others, "`", collapse = ", "), caller)
    }
    formula[[3]] <- as.name(others)
  }
  sets <- curve_set_terms(formula, data)
  if (!is.null(sets)) return(curve_sets_input(formula, data, sets, subset, na.action))
  full <- formula
  scalar <- if (covariates) scalar_terms(formula, data) else NULL
  if (!is.null(scalar)) formula[[3]] <- scalar$curve
  check_curve_term(formula, data, caller)
  if (!is.null(data)) data <- curve_columns_as_matrices(formula, data, "data")
  frame <- model_frame(if (is.null(scalar)) formula else full, data, subset, na.action)
  curves <- frame[[deparse1(formula[[3]])]]
  if (!is.matrix(curves) || !is.numeric(curves)) refuse_curve_value(formula, curves, "data")
  dropped <- attr(frame, "na.action")
  # Automatic row names (1..n) name nothing; a subset's, a user's, or those of rows left after
  # dropping some (which say which rows were kept) do.
  named <- !is.null(dropped) || !is.null(subset) ||
    is.data.frame(data) && .row_names_info(data) > 0
  checked <- as_curves(curves, deparse1(formula[[3]]))$data
  dimnames(checked) <- list(if (named) row.names(frame) else rownames(curves), colnames(curves))
  response <- stats::model.response(frame)
  if (!is.null(response)) names(response) <- NULL
  list(curves = checked, response = response, response_label = deparse1(formula[[2]]),
       formula = formula, na_action = dropped, frame = frame,
       covariates = if (!is.null(scalar)) covariate_design(scalar$formula, frame, full))
}

# The curve columns of a right side that names several and nothing else (`fat ~ NIR + NIR2`),
# else NULL. Scalar covariates beside several curve sets are refused: the partial linear model
# takes one.
curve_set_terms <- function(formula, data) {
  if (is.null(data)) return(NULL)
  terms <- stats::terms(formula, data = data)
  labels <- attr(terms, "term.labels")
  is_curve <- vapply(labels, function(label) {
    label %in% names(data) && (is.matrix(data[[label]]) || is.data.frame(data[[label]]))
  }, logical(1))
  if (sum(is_curve) < 2) return(NULL)
  if (!all(is_curve) || !is.null(attr(terms, "offset"))) {
    stop_input(paste("the right side of the formula names the curve sets %s and other terms",
                     "(`%s`): several curve sets take no scalar covariates, offsets or",
                     "interactions beside them, since the partial linear model is fitted on one",
                     "curve set"), paste0("`", labels[is_curve], "`", collapse = ", "),
               c(labels[!is_curve], "offset")[1])
  }
  labels
}

# Reads `response ~ set1 + set2 + ...` as formula_input() reads one curve column, the curves
# coming back as a named list of matrices, one per set, which the default interface reads as
# several curve sets.
curve_sets_input <- function(formula, data, sets, subset, na.action) {
  for (name in sets) {
    data <- curve_columns_as_matrices(stats::reformulate(name, formula[[2]]), data, "data")
  }
  frame <- model_frame(formula, data, subset, na.action)
  dropped <- attr(frame, "na.action")
  named <- !is.null(dropped) || !is.null(subset) ||
    is.data.frame(data) && .row_names_info(data) > 0
  curves <- lapply(sets, function(name) {
    values <- frame[[name]]
    if (!is.matrix(values) || !is.numeric(values)) {
      refuse_curve_value(stats::reformulate(name, formula[[2]]), values, "data")
    }
    checked <- as_curves(values, name)$data
    dimnames(checked) <- list(if (named) row.names(frame) else rownames(values), colnames(values))
    checked
  })
  names(curves) <- sets
  response <- stats::model.response(frame)
  if (!is.null(response)) names(response) <- NULL
  list(curves = curves, response = response, response_label = deparse1(formula[[2]]),
       formula = formula, na_action = dropped, frame = frame, covariates = NULL)
}

# The terms of a right side beside its curve column, when it has both: the curve term (the one
# variable that is a matrix or data frame column of `data`) and a one-sided formula of the others.
# NULL when the right side has no such pair, which check_curve_term() then judges.
scalar_terms <- function(formula, data) {
  if (is.null(data)) return(NULL)
  terms <- stats::terms(formula, data = data)
  labels <- attr(terms, "term.labels")
  if (length(labels) < 2 || !is.null(attr(terms, "offset"))) return(NULL)
  is_curve <- vapply(labels, function(label) {
    variables <- all.vars(str2lang(label))
    length(variables) == 1 && label == variables && variables %in% names(data) &&
      (is.matrix(data[[variables]]) || is.data.frame(data[[variables]]))
  }, logical(1))
  if (sum(is_curve) != 1) return(NULL)
  curve <- labels[is_curve]
  others <- labels[!is_curve]
  if (any(vapply(others, function(label) curve %in% all.vars(str2lang(label)), logical(1)))) {
    return(NULL)
  }
  list(curve = as.name(curve), formula = stats::reformulate(others, intercept = TRUE,
                                                            env = environment(formula)))
}

# What a right side holds that the formula interface refuses, in words.
refused_terms <- function(terms, data, otherwise) {
  labels <- attr(terms, "term.labels")
  if (!is.null(attr(terms, "offset"))) {
    return(sprintf(paste("offsets (`%s`) are refused: the partial linear model has no place for",
                         "an offset (subtract it from the response instead)"),
                   rownames(attr(terms, "factors"))[attr(terms, "offset")][1]))
  }
  interactions <- labels[grepl(":", labels, fixed = TRUE)]
  if (length(interactions) > 0) {
    return(sprintf(paste("interactions with the curves (`%s`) are refused: the partial linear",
                         "model adds a part linear in the covariates to a function of the curves",
                         "alone, which has no coefficient for an interaction"), interactions[1]))
  }
  otherwise
}

# The design matrix of the scalar terms without its intercept column (which the curve part holds),
# with the terms and factor levels that read new data the same way.
covariate_design <- function(formula, frame, full) {
  terms <- stats::terms(formula)
  design <- stats::model.matrix(terms, frame)
  keep <- colnames(design) != "(Intercept)"
  if (!any(keep)) {
    stop_input("the scalar terms of `%s` give no covariate beside the intercept", deparse1(full))
  }
  if (any(!is.finite(design[, keep]))) {
    at <- which(!is.finite(design[, keep, drop = FALSE]), arr.ind = TRUE)[1, ]
    stop_input("the scalar covariate `%s` has a missing or infinite value (row %d of the data)",
               colnames(design)[keep][at[2]], at[1])
  }
  list(design = design[, keep, drop = FALSE], terms = terms,
       xlevels = stats::.getXlevels(terms, frame), formula = full)
}

# The covariates of new data for a fit with scalar terms: `newdata` must be a data frame holding
# them.
new_covariates <- function(covariates, newdata) {
  if (!is.data.frame(newdata)) {
    stop_input(paste("`newdata` must be a data frame holding the curves and the scalar covariates",
                     "of `%s`; got %s"), deparse1(covariates$formula), describe_object(newdata))
  }
  frame <- tryCatch(stats::model.frame(stats::delete.response(covariates$terms), newdata,
                                       xlev = covariates$xlevels, na.action = stats::na.pass),
                    error = function(condition) {
    stop_input("the scalar covariates cannot be read from `newdata`: %s",
               conditionMessage(condition))
  })
  # a covariate numeric in the fit (one without factor levels) must be numeric in `newdata`
  numeric_vars <- setdiff(all.vars(stats::delete.response(covariates$terms)),
                          names(covariates$xlevels))
  for (name in numeric_vars) {
    value <- frame[[name]]
    if (!is.null(value) && !is.numeric(value) && !is.logical(value)) {
      stop_input("the scalar covariate `%s` must be numeric in `newdata`, as in the fit; got %s",
                 name, describe_object(value))
    }
  }
  design <- stats::model.matrix(stats::delete.response(covariates$terms), frame)
  design <- design[, colnames(design) != "(Intercept)", drop = FALSE]
  if (nrow(design) != nrow(newdata) || any(!is.finite(design))) {
    bad <- if (nrow(design) == nrow(newdata)) which(rowSums(!is.finite(design)) > 0)[1] else NA
    stop_input("the scalar covariates of `newdata` have missing or infinite values (row %s)",
               format(bad))
  }
  design
}

# The right side holds one term, a single variable or an expression of one variable, found in
# `data` when `data` is given; scalar_terms() has already taken the covariates of funreg() aside.
# What is left beyond one term is refused with the reason: funclass() takes no covariates, and
# funreg()'s partial linear model adds a part linear in the covariates to a function of the curves
# alone, which no interaction with the curves or offset fits.
check_curve_term <- function(formula, data, caller) {
  rhs <- formula[[3]]
  terms <- stats::terms(formula, data = data)
  labels <- attr(terms, "term.labels")
  variables <- all.vars(rhs)
  if (length(labels) != 1 || !is.null(attr(terms, "offset")) || length(variables) != 1) {
    reason <- if (caller == "funclass") {
      "funclass() takes no terms beyond the curves: its classes are estimated from the curves alone"
    } else {
      refused_terms(terms, data, paste(
        "scalar covariates may stand beside the curve column as terms of their own, as in",
        "`fat ~ NIR + moisture`, but interactions with the curves and offsets are refused:",
        "the partial linear model adds a part linear in the covariates to a nonparametric",
        "function of the curves alone, which has no coefficient for an interaction and no",
        "place for an offset (subtract it from the response instead)"))
    }
    stop_input(paste("the right side of the formula must name one curve column (a matrix with",
                     "one curve per row); got `%s`: %s"), deparse1(rhs), reason)
  }
  if (!is.null(data) && !variables %in% names(data)) {
    stop_input(paste("`%s` of the formula cannot be found in `data`: the curves must be a column",
                     "of `data`, e.g. `data$%s <- I(spectra)`"), variables, variables)
  }
}

# A data frame held as a column (one numeric column per grid point) becomes a matrix column, the
# form model.frame() accepts.
curve_columns_as_matrices <- function(formula, data, arg) {
  name <- all.vars(formula[[3]])
  column <- data[[name]]
  if (is.data.frame(column)) {
    check_curve_columns(column, sprintf("%s$%s", arg, name))
    data[[name]] <- I(as.matrix(column))
  }
  data
}

# model.frame() on the formula, with the user's `subset` (an expression) and `na.action`; its
# errors are reported in the user's terms.
model_frame <- function(formula, data, subset, na.action) {
  arguments <- list(formula = formula, data = data, drop.unused.levels = FALSE)
  if (!is.null(subset)) arguments$subset <- subset
  if (!is.null(na.action)) arguments$na.action <- na.action
  frame <- tryCatch(do.call(stats::model.frame, arguments), error = function(condition) {
    message <- conditionMessage(condition)
    if (grepl("missing values in object", message, fixed = TRUE)) {
      stop_input(paste("the variables of the formula have missing values, which `na.action` =",
                       "na.fail refuses; drop those rows with `na.action = na.omit` (the",
                       "default) or na.exclude"))
    }
    stop_input("the variables of the formula cannot be read from `data`: %s", message)
  })
  if (nrow(frame) == 0) {
    stop_input(paste("no learning curve is left: every row of `data` was dropped by `subset`",
                     "or by `na.action`"))
  }
  frame
}

refuse_curve_value <- function(formula, curves, arg) {
  label <- deparse1(formula[[3]])
  stop_input(paste("`%s`, the right side of the formula, must be a numeric matrix with one",
                   "curve per row, kept as one column of `%s` (e.g. `%s$%s <- I(spectra)`);",
                   "got %s (scalar covariates may stand beside the curve column, not in its",
                   "place)"),
             label, arg, arg, label, describe_object(curves))
}

# `weights` of the formula methods: the estimators weigh each learning curve by its kernel value
# alone, and no weighted leave-one-out criterion is defined, so case weights are refused rather
# than ignored.
refuse_weights <- function(given) {
  if (given) {
    stop_input(paste("`weights` is not supported: the kernel estimators weigh each learning",
                     "curve by its kernel value alone, and their leave-one-out criteria are",
                     "unweighted; select rows with `subset` instead"))
  }
}

# New curves of a prediction: for a fit made from a formula, a data frame is read as the learning
# data frame was, the curves taken from its own column (never from the caller's variables).
formula_newdata <- function(object, newdata) {
  formula <- object[["formula"]]
  if (is.null(formula) || !is.data.frame(newdata)) return(newdata)
  if (identical(formula[[3]], quote(.))) return(wide_newdata(object, newdata))
  names <- all.vars(formula[[3]])
  if (identical(object$semimetric$family, "sets")) {
    sets <- lapply(names, function(name) {
      formula_newdata(list(formula = stats::reformulate(name, formula[[2]])), newdata)
    })
    return(stats::setNames(sets, names))
  }
  name <- names
  if (!name %in% names(newdata)) {
    stop_input(paste("`newdata` has no column `%s`, the curves of the formula `%s`; give a data",
                     "frame with that column, or the curves as a matrix"), name,
               deparse1(formula))
  }
  newdata <- curve_columns_as_matrices(formula, newdata, "newdata")
  curves <- tryCatch(eval(formula[[3]], newdata, environment(formula)),
                     error = function(condition) {
    stop_input("`%s` of the formula cannot be evaluated in `newdata`: %s", deparse1(formula[[3]]),
               conditionMessage(condition))
  })
  if (!is.matrix(curves) || !is.numeric(curves)) refuse_curve_value(formula, curves, "newdata")
  named <- .row_names_info(newdata) > 0
  checked <- as_curves(curves, sprintf("newdata$%s", name))$data
  dimnames(checked) <- list(if (named) row.names(newdata) else rownames(curves), colnames(curves))
  checked
}

# The fitted values or residuals of a fit, padded with NA at the rows that `na.action =
# na.exclude` dropped, as lm() pads them.
padded <- function(object, values) stats::naresid(object[["na.action"]], values)
