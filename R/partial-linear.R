# Scalar covariates beside the curve: the partial linear model y = x'beta + r(curve) + error, fitted
# by Speckman's (1988) estimator carried over to a curve. The responses and every covariate are
# smoothed on the curves by the fit's own rule at its choice (each learning curve from the others,
# as a new curve would be), beta is the least squares fit of the response's residuals on the
# covariates' residuals, and the curve part is the rule applied to y - x'beta.

# The leave-one-out smooths of the columns of `responses` (n x r) at the choice of `fit`, each
# learning curve predicted from the others as a new curve would be: n x r.
loo_smooths <- function(fit, responses, block_size) {
  kept <- fit$semimetric
  learning <- learning_sample(kept, semimetric_coordinates(kept, fit$curves), fit$curves,
                              block_size)
  if (fit$method == "local_linear") {
    local <- fit$local
    z <- local$regressors$scores
    n <- nrow(z)
    # a count of n - 1 or more is the global fit, which reads no list: the shortest lists serve
    lists <- neighbour_lists(learning, if (fit$k >= n - 1L) 1L else fit$k)$lists
    smooths <- matrix(0, n, ncol(responses))
    for (s in seq_len(ncol(responses))) {
      smooths[lists$own, s] <- core_local_linear_fits(
        lists, z, z[lists$own, , drop = FALSE], responses[, s], fit$k,
        local$ridge * local$regressors$variances)$fits
    }
    return(smooths)
  }
  if (fit$method == "kernel_cv") {
    # the bandwidth cross-validation with the chosen bandwidth as its one candidate
    at_h <- list(start = fit$h / 1.1, count = 1)
    return(vapply(seq_len(ncol(responses)), function(s) {
      loo_kernel_cv(learning, responses[, s], at_h)$fitted
    }, numeric(nrow(responses))))
  }
  # every column at once from the lists of one pass, at the fit's count(s)
  lists <- neighbour_lists(learning, max(fit$k))$lists
  core_list_fits(lists, responses, fit$k, local = fit$method == "knn_local")$values
}

# Speckman's estimate of beta at the choice of `fit`, with its standard errors (from the residual
# variance of the smoothed regression, on n - p degrees of freedom) and the leave-one-out
# estimates of the curve part, r(X_i) from the others.
speckman <- function(fit, y, design, block_size) {
  smooths <- loo_smooths(fit, cbind(y, design), block_size)
  residual_y <- y - smooths[, 1]
  residual_x <- design - smooths[, -1, drop = FALSE]
  decomposed <- qr(residual_x)
  if (decomposed$rank < ncol(design)) {
    stop_input(paste("the scalar covariates are collinear once smoothed on the curves (rank %d",
                     "of %d): drop the covariates that the curves or the others determine"),
               decomposed$rank, ncol(design))
  }
  beta <- qr.coef(decomposed, residual_y)
  n <- length(y)
  spread <- sum(qr.resid(decomposed, residual_y)^2) / max(n - ncol(design), 1)
  se <- sqrt(diag(spread * chol2inv(qr.R(decomposed))))
  names(beta) <- names(se) <- colnames(design)
  list(beta = beta, se = se,
       curve_part = as.vector(smooths[, 1] - smooths[, -1, drop = FALSE] %*% beta))
}

# The partial linear fit: the curve part's choice (bandwidth, count, method, semimetric) is made on
# the responses, beta estimated at it, the choice made again on y - x'beta, and beta estimated
# again at that choice. `settings` are funreg()'s arguments besides the curves and responses.
partial_linear_fit <- function(curves, y, covariates, settings) {
  if (identical(settings$method, "kernel_ridge")) {
    stop_input("scalar covariates are not available with method \"kernel_ridge\"")
  }
  design <- covariates$design
  block_size <- settings$block_size
  fit_on <- function(response) do.call(funreg.default, c(list(curves, response), settings))
  pilot <- suppressWarnings(fit_on(y))
  beta <- speckman(pilot, y, design, block_size)$beta
  fit <- fit_on(y - as.vector(design %*% beta))
  final <- speckman(fit, y, design, block_size)
  linear <- as.vector(design %*% final$beta)
  rows <- names(fit$y)
  fit$y <- stats::setNames(y, rows)
  fit$fitted <- stats::setNames(linear + final$curve_part, rows)
  fit$loo_residuals <- fit$y - fit$fitted
  fit$loo_mse <- mean(fit$loo_residuals^2)
  fit$partial <- list(coefficients = final$beta, se = final$se, responses = y - linear,
                      terms = covariates$terms, xlevels = covariates$xlevels,
                      formula = covariates$formula)
  fit
}

# The coefficients of the scalar covariates as a table: estimate, standard error, t value and the
# two-sided normal p-value.
partial_coefficients <- function(partial) {
  if (is.null(partial)) return(NULL)
  t_value <- partial$coefficients / partial$se
  cbind(Estimate = partial$coefficients, `Std. Error` = partial$se, `t value` = t_value,
        `Pr(>|t|)` = 2 * stats::pnorm(-abs(t_value)))
}

print_partial <- function(coefficients) {
  if (is.null(coefficients)) return(invisible())
  cat("Scalar covariates (partial linear model):\n")
  stats::printCoefmat(coefficients, digits = 4)
  invisible()
}
