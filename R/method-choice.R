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
    # the residuals of every setting searched are the honest score's, not the fit's
    list(estimate = value[setdiff(names(value), "candidates")], candidates = value$candidates,
         warnings = warnings)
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
  fitted <- !vapply(squared, is.null, logical(1))
  searched <- lapply(runs[fitted], function(run) {
    if (is.null(run$candidates)) matrix(run$estimate$loo_residuals) else run$candidates
  })
  list(table = data.frame(method = methods, score = unname(scores), se = unname(standard_error),
                          chosen = seq_along(scores) == chosen, stringsAsFactors = FALSE),
       estimate = runs[[chosen]]$estimate, warnings = runs[[chosen]]$warnings,
       honest = selection_aware_residuals(searched, simplicity[fitted]))
}

# The honest leave-one-out residuals of the whole choice (Stone's cross-validation of a procedure
# that itself chooses by cross-validation, in its cheap form): for each curve i, every method's
# setting is chosen again by the summed squared leave-one-out residuals of the other curves (the
# argmin of its grid with i's own term removed), the one-standard-error rule picks the method on
# those same curves, and curve i's residual is that of the method and setting so chosen.
# `candidates` holds, per method, the n x settings leave-one-out residuals of its search (the
# settings in the order in which its ties go to the first), `simplicity` the methods' ranks. The
# other curves' residuals are those of the whole sample, curve i among their neighbours: only i's
# own term leaves each choice, which makes the cost O(n x settings). A setting can be chosen
# without some curve only when its sum less its largest term reaches the smallest sum, so the
# others are dropped first. Returns the `residuals` and, for each curve, the `method` (its
# position in `candidates`) and `setting` chosen without it, and `per_method`, each method's
# residuals at its settings so chosen (n x methods).
selection_aware_residuals <- function(candidates, simplicity) {
  n <- nrow(candidates[[1]])
  methods <- seq_along(candidates)
  # each method's setting chosen without each curve
  settings <- matrix(0L, n, length(methods))
  for (m in methods) {
    squared <- candidates[[m]]^2
    sums <- colSums(squared)
    # a setting whose score is undefined (a curve it cannot predict) is never chosen
    finite <- which(is.finite(sums))
    largest <- vapply(finite, function(t) max(squared[, t]), numeric(1))
    # (with a margin for the rounding of the sums)
    contenders <- if (length(finite) == 0) 1L
                  else finite[sums[finite] - largest <= min(sums[finite]) * (1 + 1e-12)]
    without <- -squared[, contenders, drop = FALSE] +
      rep(sums[contenders], each = n)
    without[is.na(without)] <- Inf
    settings[, m] <- contenders[max.col(-without, ties.method = "first")]
  }
  residuals <- numeric(n)
  chosen <- integer(n)
  # the curves whose settings agree share the columns whose differences the rule reads; the
  # paired differences' sums and sums of squares over the others are those of all curves less i's
  groups <- split(seq_len(n), apply(settings, 1, paste, collapse = " "))
  for (group in groups) {
    columns <- vapply(methods, function(m) candidates[[m]][, settings[group[1], m]], numeric(n))
    squared <- matrix(columns^2, n)
    others <- (rep(colSums(squared), each = length(group)) - squared[group, , drop = FALSE]) /
      (n - 1)
    best <- max.col(-others, ties.method = "first")
    for (b in unique(best)) {
      rows <- which(best == b)
      curves <- group[rows]
      differences <- squared - squared[, b]
      sums <- rep(colSums(differences), each = length(rows)) - differences[curves, , drop = FALSE]
      squares <- rep(colSums(differences^2), each = length(rows)) -
        differences[curves, , drop = FALSE]^2
      se <- if (n < 3) 0 else sqrt(pmax(squares - sums^2 / (n - 1), 0) / (n - 2) / (n - 1))
      within <- others[rows, , drop = FALSE] <= others[cbind(rows, b)] + se
      ranks <- ifelse(within, rep(simplicity, each = length(rows)), Inf)
      chosen[curves] <- max.col(-ranks, ties.method = "first")
    }
    residuals[group] <- columns[cbind(group, chosen[group])]
  }
  # each method's own residuals with its setting chosen without the curve, which a combination of
  # the methods would read
  per_method <- vapply(methods, function(m) candidates[[m]][cbind(seq_len(n), settings[, m])],
                       numeric(n))
  list(residuals = residuals, method = chosen, setting = settings[cbind(seq_len(n), chosen)],
       per_method = matrix(per_method, n, dimnames = list(NULL, names(candidates))))
}

print_methods <- function(methods) {
  if (is.null(methods)) return(invisible())
  methods$se <- signif(methods$se, 2)
  cat(paste("  method: the simplest whose leave-one-out mean squared error is within one",
            "standard error (se) of the best:\n"))
  print_scored(methods)
}
