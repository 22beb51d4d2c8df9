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
  fit_method(fit)$loo_smooth(fit, with_search(learning, fit$search), responses)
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
  se <- sqrt(diag(spread * chol2inv(qr.R(decomposed))))
  beta <- beta / scales
  se <- se / scales
  names(beta) <- names(se) <- colnames(design)
  list(beta = beta, se = se,
       curve_part = as.vector(smooths[, 1] - smooths[, -1, drop = FALSE] %*% (beta * scales)))
}

# The partial linear fit: the curve part's choice (bandwidth, count, method, semimetric) is made on
# the responses, beta estimated at it, the choice made again on y - x'beta, and beta estimated
# again at that choice. `settings` are funreg()'s arguments besides the curves and responses.
partial_linear_fit <- function(curves, y, covariates, settings) {
  design <- covariates$design
  # as for curves that contain the response: a copy of it would predict it from itself
  copies <- which(apply(design, 2, function(column) isTRUE(all(column == y))))
  if (length(copies) > 0 && length(y) > 1) {
    stop_input(paste("the scalar covariate `%s` equals the response `%s`: the covariates must",
                     "not contain the response; remove it"), colnames(design)[copies[1]],
               deparse1(covariates$formula[[2]]))
  }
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
