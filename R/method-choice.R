# The estimator chosen by the data: funreg(method = "auto") scores every method on every candidate
# semimetric by the same honest leave-one-out mean squared error (every learning curve predicted
# from the others as a new curve would be), and fits the best pair.

regression_methods <- c("knn_local", "knn_global", "kernel_cv", "local_linear")

# The checked settings of the methods tried: the count limit of each nearest-neighbour method, the
# candidate bandwidths, the components and the ridge. A single method refuses the settings it has
# no use for; under "auto" each setting goes to the methods that take it.
method_settings <- function(tried, n, kmax, hstart, components, ridge) {
  if (length(tried) == 1) {
    if (tried != "local_linear") {
      refuse_unused(components, "components", tried, "fits no regression on components")
      refuse_unused(ridge, "ridge", tried, "fits no regression on components")
    }
    if (tried == "kernel_cv") {
      if (n < 2) {
        stop_input("bandwidth cross-validation needs at least 2 learning curves; got %d", n)
      }
      refuse_unused(kmax, "kmax", tried, "chooses one bandwidth, not a neighbour count")
    } else {
      refuse_unused(hstart, "hstart", tried, "sets its bandwidths from neighbour counts")
    }
  }
  settings <- list(kmax = list(), bandwidths = NULL, components = NULL, ridge = NULL)
  if ("kernel_cv" %in% tried && !is.null(hstart)) settings$bandwidths <- check_hstart(hstart)
  for (method in intersect(tried, c("knn_local", "knn_global"))) {
    settings$kmax[[method]] <- check_kmax(kmax, n)
  }
  if ("local_linear" %in% tried) {
    settings$kmax$local_linear <- check_kmax(if (is.null(kmax)) local_linear_kmax(max(n, 3))
                                             else kmax, n)
    settings$components <- check_components(components)
    settings$ridge <- check_ridge(ridge)
  }
  settings
}

# The honest score of a fit's estimate: the mean square of its leave-one-out residuals, which for
# "knn_local" are those of each curve predicted with the count of its nearest other curve (its
# `loo_mse` lets each curve's own response choose its count).
honest_score <- function(estimate) mean(estimate$loo_residuals^2)

# A candidate semimetric's score under "auto": the best method's, with every method's beside it (NA
# where a method cannot be fitted). `estimate(method)` fits one method.
method_scores <- function(estimate) {
  scores <- vapply(regression_methods, function(method) {
    tryCatch(honest_score(suppressWarnings(estimate(method))), error = function(e) NA_real_)
  }, numeric(1))
  if (all(is.na(scores))) stop_input("no method could be fitted with this semimetric")
  c(score = min(scores, na.rm = TRUE), scores)
}

# The table of the methods' scores with the fit's semimetric (from its row of the selection when
# one was made, else by fitting each), the best marked `chosen` (ties to the first).
method_comparison <- function(selection, estimate) {
  scores <- if (is.null(selection)) method_scores(estimate)[regression_methods]
            else unlist(selection[selection$chosen, regression_methods])
  best <- which.min(scores)
  data.frame(method = regression_methods, score = unname(scores),
             chosen = seq_along(scores) == best, stringsAsFactors = FALSE)
}

print_methods <- function(methods) {
  if (is.null(methods)) return(invisible())
  cat("  method chosen by the honest leave-one-out mean squared error:\n")
  print_scored(methods)
}
