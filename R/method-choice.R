# The estimator chosen by the data: funreg(method = "auto") scores every method on every candidate
# semimetric by the same honest leave-one-out mean squared error (every learning curve predicted
# from the others as a new curve would be), and fits the best pair.

# The honest score of a fit's estimate: the mean square of its leave-one-out residuals, which for
# "knn_local" are those of each curve predicted with the count of its nearest other curve (its
# `loo_mse` lets each curve's own response choose its count).
honest_score <- function(estimate) mean(estimate$loo_residuals^2)

# A candidate semimetric's score under "auto": the best method's, with every method's beside it (NA
# where a method cannot be fitted). `estimate(method)` fits one method.
method_scores <- function(estimate) {
  scores <- vapply(auto_methods(), function(method) {
    tryCatch(honest_score(suppressWarnings(estimate(method))), error = function(e) NA_real_)
  }, numeric(1))
  if (all(is.na(scores))) stop_input("no method could be fitted with this semimetric")
  c(score = min(scores, na.rm = TRUE), scores)
}

# The longest neighbour lists that the methods' first passes ask for with their `settings`, for n
# learning curves (a count that grows asks for four times the first counts, see grow_counts()).
longest_lists <- function(settings, n) {
  asked <- vapply(settings, function(s) {
    if (is.null(s$max_k)) 0 else if (isTRUE(s$grow)) 4 * s$max_k else s$max_k
  }, numeric(1))
  as.integer(min(max(asked, 1), n - 2))
}

# The table of the methods' scores with the fit's semimetric (from its row of the selection when
# one was made, else by fitting each), the best marked `chosen` (ties to the first).
method_comparison <- function(selection, estimate) {
  methods <- auto_methods()
  scores <- if (is.null(selection)) method_scores(estimate)[methods]
            else unlist(selection[selection$chosen, methods])
  best <- which.min(scores)
  data.frame(method = methods, score = unname(scores),
             chosen = seq_along(scores) == best, stringsAsFactors = FALSE)
}

print_methods <- function(methods) {
  if (is.null(methods)) return(invisible())
  cat("  method chosen by the honest leave-one-out mean squared error:\n")
  print_scored(methods)
}
