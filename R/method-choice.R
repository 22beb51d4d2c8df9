# The estimator chosen by the data: funreg(method = "auto") fits every method, each with its own
# choice of the semimetric when candidates are given, scores each by the honest leave-one-out mean
# squared error (every learning curve predicted from the others as a new curve would be), and keeps
# the best fit with the table of all.

regression_methods <- c("knn_local", "knn_global", "kernel_cv", "local_linear")

# The settings that each method takes; a setting given for "auto" goes to the methods that take it.
method_settings <- list(knn_local = "kmax", knn_global = "kmax", kernel_cv = "hstart",
                        local_linear = c("kmax", "components", "ridge"))

# `fit_with(method, settings)` fits one method. The score of a fit is the mean square of its
# leave-one-out residuals, which for "knn_local" are those of each curve predicted with the count
# of its nearest other curve (its `loo_mse` would let each curve's own response choose its count).
choose_method <- function(fit_with, settings) {
  scored <- lapply(regression_methods, function(method) {
    given <- settings[intersect(names(settings), method_settings[[method]])]
    fit <- tryCatch(suppressWarnings(fit_with(method, given)), error = function(e) e)
    if (inherits(fit, "error")) return(list(fit = NULL, score = NA_real_, label = NA_character_))
    list(fit = fit, score = mean(fit$loo_residuals^2), label = fit$semimetric$label)
  })
  scores <- vapply(scored, `[[`, numeric(1), "score")
  if (all(is.na(scores))) stop_input("`method = \"auto\"`: no method could be fitted")
  best <- which.min(scores)
  table <- data.frame(method = regression_methods,
                      semimetric = vapply(scored, `[[`, character(1), "label"),
                      score = scores, chosen = seq_along(scores) == best,
                      stringsAsFactors = FALSE)
  # the chosen fit again, with the warnings that belong to it
  fit <- fit_with(regression_methods[best],
                  settings[intersect(names(settings), method_settings[[regression_methods[best]]])])
  fit$comparison <- table
  fit
}

print_methods <- function(methods) {
  if (is.null(methods)) return(invisible())
  cat("  method chosen by the honest leave-one-out mean squared error:\n")
  print_scored(methods)
}
