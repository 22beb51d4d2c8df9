# The estimator chosen by the data: funreg(method = "auto") scores every method on every candidate
# semimetric by the same honest leave-one-out mean squared error (every learning curve predicted
# from the others as a new curve would be), and fits the best pair.

# The honest score of a fit's estimate: the mean square of its leave-one-out residuals, which for
# "knn_local" are those of each curve predicted with the count of its nearest other curve (its
# `loo_mse` lets each curve's own response choose its count).
honest_score <- function(estimate) mean(estimate$loo_residuals^2)

# A candidate semimetric's score under "auto": the best method's, with every method's beside it (NA
# where a method cannot be fitted). `estimate(method)` fits one method; only the `methods` are
# fitted, the others' scores taken from the candidate's scores so far (`known`, as this returns
# them), NA without.
method_scores <- function(estimate, n, methods = auto_methods(n), known = NULL) {
  scores <- vapply(auto_methods(n), function(method) {
    if (!method %in% methods) return(if (is.null(known)) NA_real_ else known[[method]])
    tryCatch(honest_score(suppressWarnings(estimate(method))), error = function(e) NA_real_)
  }, numeric(1))
  if (all(is.na(scores))) stop_input("no method could be fitted with this semimetric")
  c(score = min(scores, na.rm = TRUE), scores)
}

# A candidate's screening score under "auto" (see fit_semimetric()): the best of its `scores` (as
# method_scores() returns them) and of the screens of the `costly` methods that have one, each
# screen fitted by `screen(method)`.
screening_score <- function(scores, screen, costly) {
  screened <- vapply(costly, function(method) {
    if (is.null(regression_methods()[[method]]$screen)) return(NA_real_)
    tryCatch(honest_score(suppressWarnings(screen(method))), error = function(e) NA_real_)
  }, numeric(1))
  min(c(scores[["score"]], screened), na.rm = TRUE)
}

# The longest neighbour lists that the methods' first passes ask for with their `settings`, for n
# learning curves (a count that grows asks for four times the first counts, see grow_counts()).
longest_lists <- function(settings, n) {
  asked <- vapply(settings, function(s) {
    if (is.null(s$max_k)) 0 else if (isTRUE(s$grow)) 4 * s$max_k else s$max_k
  }, numeric(1))
  as.integer(min(max(asked, 1), n - 2))
}

# The table of the methods' scores with the fit's semimetric, each method fitted on it, and the
# chosen method's estimate and warnings. Each score is the minimum of a search (a count among 20 to 80, a
# width and a ridge among some 150 pairs, a count and components among some 2000), so the best
# score flatters its method the more, the more it searched: "auto" takes the simplest method (by
# its `simplicity`) whose score is within one standard error of the best one's, the error that of
# the mean of the per-curve differences of their squared leave-one-out residuals (Hastie,
# Tibshirani and Friedman's one-standard-error rule, on paired residuals). Pure noise thus gets the
# learning mean, which searches nothing.
method_comparison <- function(estimate, n) {
  methods <- auto_methods(n)
  # each method's warnings (the edge of its search) are kept, to be the fit's if it is chosen
  runs <- lapply(stats::setNames(methods, methods), function(method) {
    warnings <- list()
    value <- tryCatch(withCallingHandlers(estimate(method), warning = function(w) {
      warnings[[length(warnings) + 1]] <<- w
      invokeRestart("muffleWarning")
    }), error = function(e) NULL)
    list(estimate = value, warnings = warnings)
  })
  squared <- lapply(runs, function(run) if (!is.null(run$estimate)) run$estimate$loo_residuals^2)
  scores <- vapply(squared, function(values) if (is.null(values)) NA_real_ else mean(values),
                   numeric(1))
  if (all(is.na(scores))) stop_input("no method could be fitted with this semimetric")
  best <- which.min(scores)
  standard_error <- vapply(squared, function(values) {
    if (is.null(values)) return(NA_real_)
    differences <- values - squared[[best]]
    if (length(differences) < 2) 0 else stats::sd(differences) / sqrt(length(differences))
  }, numeric(1))
  within <- which(!is.na(scores) & scores <= scores[best] + standard_error)
  simplicity <- vapply(regression_methods()[methods], function(entry) entry$simplicity,
                       integer(1))
  chosen <- within[which.min(simplicity[within])]
  list(table = data.frame(method = methods, score = unname(scores), se = unname(standard_error),
                          chosen = seq_along(scores) == chosen, stringsAsFactors = FALSE),
       estimate = runs[[chosen]]$estimate, warnings = runs[[chosen]]$warnings)
}

print_methods <- function(methods) {
  if (is.null(methods)) return(invisible())
  methods$se <- signif(methods$se, 2)
  cat(paste("  method: the simplest whose leave-one-out mean squared error is within one",
            "standard error (se) of the best:\n"))
  print_scored(methods)
}
