# Scalar covariates beside the curve: the partial linear model y = x'beta + r(curve) + error, fitted
# by Speckman's (1988) estimator carried over to a curve. The responses and every covariate are
# smoothed on the curves by the fit's own rule at its choice (each learning curve from the others,
# as a new curve would be), beta is the least squares fit of the response's residuals on the
# covariates' residuals, and the curve part is the rule applied to y - x'beta.

# The leave-one-out smooths of the columns of `responses` (n x r) at the choice of `fit`, each
# learning curve predicted from the others as a new curve would be, by the fit's own search: n x r.
loo_smooths <- function(fit, responses, block_size) {
  kept <- fit$semimetric
  learning <- learning_sample(kept, semimetric_coordinates(kept, fit$curves), fit$curves,
                              block_size)
  # the fit's own search, and its kept index when that is the index
  learning$search <- fit$search
  learning["index"] <- list(if (identical(fit$search, "index")) prediction_index(fit))
  fit_method(fit)$loo_smooth(fit, learning, responses)
}

# Speckman's estimate of beta at the choice of `fit`, with its standard errors (from the residual
# variance of the smoothed regression, on n - p degrees of freedom) and the leave-one-out
# estimates of the curve part, r(X_i) from the others.
speckman <- function(fit, y, design, block_size) {
  # each covariate divided by a power of two near its largest value (exact), so that the normal
  # matrix and its inverse neither overflow nor underflow; beta and its errors scaled back
  scales <- apply(design, 2, function(column) power_of_two_near(max(abs(column))))
  design <- design / rep(scales, each = nrow(design))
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
  # the inverse cross-product comes in the decomposition's column order, of the scaled columns
  order <- decomposed$pivot
  covariance <- matrix(0, ncol(design), ncol(design), dimnames = list(colnames(design),
                                                                      colnames(design)))
  covariance[order, order] <- spread * chol2inv(qr.R(decomposed))
  se <- sqrt(diag(covariance)) / scales
  # the covariances of covariates far from 1 may lie beyond the doubles, their errors never do
  covariance <- covariance / scales / rep(scales, each = length(scales))
  beta <- beta / scales
  names(beta) <- names(se) <- colnames(design)
  list(beta = beta, se = se, vcov = covariance,
       curve_part = as.vector(smooths[, 1] - smooths[, -1, drop = FALSE] %*% (beta * scales)))
}

# The partial linear fit: the curve part's choice (bandwidth, count, method, semimetric) is made on
# the responses, beta estimated at it, the choice made again on y - x'beta, and beta estimated
# again at that choice. `settings` are funreg()'s arguments besides the curves and responses.
partial_linear_fit <- function(curves, y, covariates, settings) {
  # the curve part's default stays the neighbour rule: "auto" may choose kernel ridge, which
  # smooths no column but the response
  if (is.null(settings$method)) settings$method <- "knn_local"
  chosen <- settings$method
  method <- if (is.character(chosen) && length(chosen) == 1) regression_methods()[[chosen]]
  if (!is.null(method) && is.null(method$loo_smooth)) {
    stop_input(paste("scalar covariates are not available with method \"%s\", whose fit",
                     "smooths no column but the response"), method$name)
  }
  design <- covariates$design
  # as for curves that contain the response: a copy of it would predict it from itself
  copies <- which(apply(design, 2, function(column) isTRUE(all(column == y))))
  if (length(copies) > 0 && length(y) > 1) {
    stop_input(paste("the scalar covariate `%s` equals the response `%s`: the covariates must",
                     "not contain the response; remove it"), colnames(design)[copies[1]],
               deparse1(covariates$formula[[2]]))
  }
  block_size <- settings$block_size
  fit_on <- function(response) {
    fit <- do.call(funreg.default, c(list(curves, response), settings))
    if (is.null(fit_method(fit)$loo_smooth)) {
      smoothing <- names(Filter(function(entry) !is.null(entry$loo_smooth), regression_methods()))
      stop_input(paste("method = \"auto\" chose \"%s\", which cannot serve scalar covariates;",
                       "give `method` one of %s"), fit$method,
                 paste0("\"", smoothing, "\"", collapse = ", "))
    }
    fit
  }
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
  fit$partial <- list(coefficients = final$beta, se = final$se, vcov = final$vcov,
                      responses = y - linear,
                      terms = covariates$terms, xlevels = covariates$xlevels,
                      formula = covariates$formula)
  fit
}

# The coefficients of the scalar covariates as a table: estimate, standard error, z value and the
# two-sided p-value of the normal distribution (Speckman's estimator is asymptotically normal; no
# t distribution with known degrees of freedom holds for a smoothed regression), labelled as
# printCoefmat() labels normal tests.
partial_coefficients <- function(partial) {
  if (is.null(partial)) return(NULL)
  z_value <- partial$coefficients / partial$se
  cbind(Estimate = partial$coefficients, `Std. Error` = partial$se, `z value` = z_value,
        `Pr(>|z|)` = 2 * stats::pnorm(-abs(z_value)))
}

print_partial <- function(coefficients) {
  if (is.null(coefficients)) return(invisible())
  cat("Scalar covariates (partial linear model):\n")
  stats::printCoefmat(coefficients, digits = 4)
  invisible()
}
