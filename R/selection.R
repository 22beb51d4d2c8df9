# Choice of the semimetric by the data: a set of candidate semimetrics (families with vectors of
# settings, every combination tried, or the default set of "auto") is scored by the fit's own
# leave-one-out criterion, and the fit is made with the best one. Each candidate is scored as a fit
# with it alone is made (through its coordinates, by the fit's own passes), one after another.

# A candidate set is "auto" or a list of families; a family's name or a function is a single
# semimetric.
is_candidate_set <- function(semimetric) {
  identical(semimetric, "auto") || (is.list(semimetric) && !is.function(semimetric))
}

# The semimetric of a fit: the one named (selection NULL), or the best of a candidate set. `score`
# maps a candidate prepared as a fit prepares its semimetric (see prepare_semimetric()) to the
# fit's leave-one-out criterion (smaller is better), so that a candidate costs what a fit with it
# alone costs; `caller` and `where` name the fitting function, as for prepare_semimetric(). The
# candidates are scored one after another and only their scores are kept, so that what is held
# at once does not grow with their number; the best is prepared again for the fit. With
# `refine(candidate, scores)`, the scores are a screening, each with its `screening` score (of
# cheap fits, some on coarse grids): the `leading_candidates` best by it are prepared again and
# refined (the costly methods of a regression, scored on the leaders only), each score then the
# best of both. Every score is an honest score of a fit made, so the best one is chosen whether
# refined or not; the screening must rank the candidates as the costly fits would for the leaders
# to hold the best. Returns what the fit keeps, the learning coordinates and the table of
# candidates. `leaders` is how many are refined, and `choose(scores)` the best of the scores (see
# semimetric_choice()).
fit_semimetric <- function(semimetric, curves, settings, response, score, caller, where,
                           call_state = NULL, refine = NULL, leaders = leading_candidates,
                           choose = best_candidate) {
  if (!is.null(curves$sets)) {
    return(fit_curve_sets(semimetric, curves, settings, response, score, caller, where, call_state,
                          refine))
  }
  prepare <- function(semimetric, settings) {
    prepare_semimetric(semimetric, curves, settings, response, caller, where)
  }
  if (!is_candidate_set(semimetric)) {
    return(c(prepare(semimetric, settings), list(selection = NULL)))
  }
  auto <- identical(semimetric, "auto")
  grid <- selection_grid(curves, settings)
  if (auto && length(grid) < 2) {
    stop_input(paste("`semimetric = \"auto\"` compares curves observed at 2 grid points or more;",
                     "these have %d (name a semimetric instead, e.g. `semimetric = \"pca\", q =",
                     "1`)"), length(grid))
  }
  n <- nrow(curves$data)
  candidates <- if (auto) affordable_candidates(auto_candidates(grid, n), n)
                else explicit_candidates(semimetric, grid)
  # A score may come with named parts (the scores of several methods), kept as columns.
  details <- vector("list", nrow(candidates))
  leaders <- if (is.null(refine)) 0L else min(leaders, nrow(candidates))
  plan_candidate_fits(call_state, nrow(candidates) + leaders)
  for (r in seq_len(nrow(candidates))) {
    details[[r]] <- score_candidate(candidates[r, ], grid, score, auto, prepare)
    candidate_scored(call_state)
  }
  scores <- vapply(details, `[`, numeric(1), 1)
  # ties in the screening go to the first candidate, as for the choice; a candidate that failed
  # (NA) is never a leader
  ranking <- vapply(details, function(part) {
    if ("screening" %in% names(part)) part[["screening"]] else part[[1]]
  }, numeric(1))
  for (r in utils::head(order(ranking), leaders)) {
    if (!is.na(scores[r])) {
      screened <- details[[r]]
      details[[r]] <- score_candidate(candidates[r, ], grid, function(prepared) {
        refine(prepared, screened)
      }, auto, prepare)
    }
    candidate_scored(call_state)
  }
  scores <- vapply(details, `[`, numeric(1), 1)
  kept <- !is.na(scores)
  if (!any(kept)) stop_input("no candidate semimetric could be scored on these curves")
  candidates <- candidates[kept, , drop = FALSE]
  scores <- scores[kept]
  best <- choose(scores)
  chosen <- candidates[best, ]
  warn_setting_edge(candidates, best, grid, n)
  prepared <- prepare(chosen$family, c(chosen$settings[[1]], family_grid(chosen$family, grid)))
  table <- selection_table(candidates, scores, best)
  parts <- details[kept]
  if (length(parts[[1]]) > 1) {
    table <- cbind(table, do.call(rbind, lapply(parts, function(part) part[-1])))
  }
  c(prepared, list(selection = table))
}

# What a fit chooses its semimetric among, and how: the `semimetric` and `settings` given, or,
# for a fit given neither `semimetric` nor `nderiv`, the default derivative family with its order
# among `default_orders`. Second derivatives suit smooth spectra, but on rough curves they carry
# little beyond the highest frequencies, where a lower order scores several times better (see
# bench/README.md). The orders are scored by the fit's own criterion, the two best refined
# (`leaders`), and the second derivatives, first, stand unless another order beats them by
# `default_order_margin`: each order's score is the best of a search, so the best of three
# flatters the order it picks, and on tecator the order chosen by the smallest score alone
# predicted worse than the second derivatives wherever the scores were close. The default is not
# chosen for curve sets, nor with settings that the derivative family does not take as single
# values, which the fit then refuses as it would without the choice. It is made under
# `method = "auto"` only: a fit that names its method is one fit on the second derivatives, at the
# cost of one, as it always was.
default_orders <- c(2L, 1L, 0L)
default_order_margin <- 0.2

semimetric_choice <- function(semimetric, given, curves, settings, method) {
  as_given <- list(semimetric = semimetric, settings = settings, leaders = leading_candidates,
                   choose = best_candidate)
  if (given || !identical(semimetric, "deriv") || !is.null(curves$sets) || method != "auto") {
    return(as_given)
  }
  if (length(settings) > 0 && (is.null(names(settings)) || any(names(settings) == ""))) {
    return(as_given)
  }
  others <- settings[setdiff(names(settings), "grid")]
  takes <- setdiff(names(family_defaults(semimetric_families()$deriv)), "nderiv")
  if (!all(names(others) %in% takes) || any(lengths(others) != 1)) return(as_given)
  list(semimetric = list(deriv = c(list(nderiv = default_orders), others)),
       settings = settings[intersect(names(settings), "grid")], leaders = 2L,
       choose = function(scores) {
         best <- best_candidate(scores)
         if (is.na(scores[1]) || scores[best] < (1 - default_order_margin) * scores[1]) best else 1L
       })
}

# How many of the best candidates of a screening are refined (see fit_semimetric()): on the
# tecator spectra and simulated curves the candidate that the costly methods score best was among
# the three best of the screening (bench/README.md, "choice-cost.R").
leading_candidates <- 3L

# The score of one candidate, prepared as a fit with it alone would be. A candidate that fails is
# skipped (NA) under "auto" and refused otherwise, its message naming it.
score_candidate <- function(candidate, grid, score, auto, prepare) {
  family <- candidate$family
  value <- tryCatch(score(prepare(family, c(candidate$settings[[1]], family_grid(family, grid)))),
                    error = function(e) e)
  if (!inherits(value, "error")) return(value)
  if (auto) return(NA_real_)
  stop_input("candidate semimetric \"%s\" (%s): %s", family, candidate$label,
             conditionMessage(value))
}

# Above this many learning curves "auto" leaves out the candidates whose family's honest score
# costs more than the others' as the sample grows (its `auto_above`, say the PLS directions
# computed again without each curve, O(n^2 p) per fit against the O(n log n) of a search among
# coordinates), with a warning that names them: a list of candidates still scores them.
affordable_candidates <- function(candidates, n) {
  families <- semimetric_families()
  largest <- vapply(candidates$family, function(family) {
    above <- families[[family]]$auto_above
    if (is.null(above)) Inf else above
  }, numeric(1))
  left_out <- unique(candidates$family[n > largest])
  if (length(left_out) == 0) return(candidates)
  warning(sprintf(paste("`semimetric = \"auto\"` leaves out the %s candidates above %s learning",
                        "curves (%d here), whose honest scores cost O(n^2) each; give them in a",
                        "list of candidates to score them"),
                  paste0("\"", left_out, "\"", collapse = ", "),
                  format(min(largest[candidates$family %in% left_out])), n), call. = FALSE)
  candidates[n <= largest, , drop = FALSE]
}

# The search with which candidates are scored: the user's, except that a candidate the index
# cannot search is scored by blocks rather than refused (only the chosen one must take it).
scoring_search <- function(search) if (search == "index") "auto" else search

# The best of the candidates' scores (smaller is better). Scores within a relative 1e-12 of the
# smallest are ties, whose difference is the rounding of sums taken in another order, and ties go
# to the first candidate, as everywhere a best candidate is chosen.
best_candidate <- function(scores) {
  smallest <- min(scores)
  which(scores <= smallest + 1e-12 * abs(smallest))[1]
}

# The range that each size setting of a family may take on this grid and sample, for the warning
# that a choice lies at the edge of the values tried.
setting_limits <- function(family, grid, n) {
  limits <- semimetric_families()[[family]]$limits
  if (is.null(limits)) list() else limits(grid, n)
}

# A warning when the chosen candidate's number of knots, directions, functions or components is
# the smallest or the largest of its family's values tried while the grid and the sample allow one
# beyond it, so that a better candidate may lie outside the set.
warn_setting_edge <- function(candidates, best, grid, n) {
  family <- candidates$family[best]
  limits <- setting_limits(family, grid, n)
  same <- candidates$settings[candidates$family == family]
  for (setting in names(limits)) {
    values <- unlist(lapply(same, `[[`, setting))
    chosen <- candidates$settings[[best]][[setting]]
    if (length(unique(values)) < 2 || is.null(chosen)) next
    where <- if (chosen == min(values) && chosen > limits[[setting]][1]) "smallest"
             else if (chosen == max(values) && chosen < limits[[setting]][2]) "largest"
    if (is.null(where)) next
    bound <- if (where == "smallest") limits[[setting]][1] else limits[[setting]][2]
    warn_edge(sprintf("the chosen \"%s\" semimetric's `%s` = %s", family, setting,
                      format(chosen)), sprintf("%s of the candidates", where),
              sprintf("a list of candidates with %s `%s` (%s %s on these curves)",
                      if (where == "smallest") "smaller" else "larger", setting,
                      if (where == "smallest") "down to" else "up to", format(bound)))
  }
  invisible()
}

# With a candidate set, `...` may carry the grid only, shared by every family that takes one.
selection_grid <- function(curves, settings) {
  extra <- setdiff(names(settings), "grid")
  if (length(extra) > 0 || (length(settings) > 0 && is.null(names(settings)))) {
    stop_input(paste("with a set of candidate semimetrics, further arguments may give only `grid`;",
                     "give the other settings inside the candidates; got %s"),
               if (length(extra) > 0) paste0("`", extra, "`", collapse = ", ")
               else "an unnamed one")
  }
  resolve_grid(curves, settings$grid, "x")
}

family_grid <- function(family, grid) {
  defaults <- family_defaults(semimetric_families()[[family]])
  if ("grid" %in% names(defaults)) list(grid = grid) else list()
}

# One row per candidate: its family, its settings (a list column, each a named list) and the label
# that the table shows.
candidate_frame <- function(family, settings) {
  labels <- vapply(settings, function(s) {
    # no preprocessing goes without saying
    if (identical(s$preprocess, preprocess_none)) s$preprocess <- NULL
    paste(sprintf("%s = %s", names(s), vapply(s, format, character(1))), collapse = ", ")
  }, character(1))
  frame <- data.frame(family = family, label = labels, stringsAsFactors = FALSE)
  frame$settings <- settings
  frame
}

# Every combination of each family's settings; settings left out keep their defaults.
explicit_candidates <- function(semimetric, grid) {
  families <- named_families()
  given <- names(semimetric)
  if (length(semimetric) == 0 || is.null(given) || any(given == "") || anyDuplicated(given)) {
    stop_input(paste("`semimetric` as a set of candidates must be a list naming each family once,",
                     "e.g. list(deriv = list(nderiv = 0:2), pca = list(q = 2:8)); %s"),
               if (length(semimetric) == 0) "got an empty list"
               else if (anyDuplicated(given[given != ""])) "a family is named twice"
               else "got an unnamed element")
  }
  unknown <- setdiff(given, names(families))
  if (length(unknown) > 0) {
    stop_input("`semimetric` names unknown families %s; the families are %s",
               paste0("\"", unknown, "\"", collapse = ", "),
               paste0("\"", names(families), "\"", collapse = ", "))
  }
  rows <- lapply(given, function(name) {
    values <- semimetric[[name]]
    arg <- sprintf("semimetric$%s", name)
    if (is.null(values)) values <- list()
    if (!is.list(values) || (length(values) > 0 && (is.null(names(values)) ||
                                                     any(names(values) == "")))) {
      stop_input("`%s` must be a list of named settings, each a vector of values to try; got %s",
                 arg, describe_object(values))
    }
    takes <- setdiff(names(family_defaults(families[[name]])), "grid")
    unknown <- setdiff(names(values), takes)
    if (length(unknown) > 0) {
      stop_input("`%s` takes the settings %s; got %s", arg,
                 paste0("`", takes, "`", collapse = ", "), paste0("`", unknown, "`", collapse = ", "))
    }
    for (setting in names(values)) {
      value <- values[[setting]]
      # the preprocessings to try are strings, checked as each candidate is prepared
      if (setting == "preprocess" && is.character(value) && length(value) > 0) next
      if (!is.numeric(value) || length(value) == 0 || anyNA(value) || !is.null(dim(value))) {
        stop_input("`%s$%s` must be a non-empty numeric vector of values to try; got %s", arg,
                   setting, describe_object(value))
      }
    }
    # the preprocessing, unless given, stays out of the candidates' settings (and labels)
    defaults <- family_defaults(families[[name]])[setdiff(takes, "preprocess")]
    defaults[names(values)] <- values
    # a default that depends on the grid, resolved for the table
    resolve <- families[[name]]$resolve
    if (!is.null(resolve)) defaults <- resolve(defaults, grid)
    combinations <- expand.grid(defaults, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
    candidate_frame(rep(name, nrow(combinations)), lapply(seq_len(nrow(combinations)), function(r) {
      as.list(combinations[r, , drop = FALSE])
    }))
  })
  do.call(rbind, rows)
}

# The default candidates, sized to the grid and the sample (each family's `auto`), in the order of
# the families.
auto_candidates <- function(grid, n) {
  families <- Filter(function(family) !is.null(family$auto), semimetric_families())
  rows <- lapply(names(families), function(name) {
    settings <- families[[name]]$auto(grid, n)
    if (nrow(settings) == 0) return(NULL)
    all <- lapply(seq_len(nrow(settings)), function(r) as.list(settings[r, , drop = FALSE]))
    candidate_frame(rep(name, length(all)), all)
  })
  do.call(rbind, rows)
}

# Each size setting tries its default `values` that the grid and the sample support (up to
# `largest`), or, when they support none of them, the largest they support.
sized_values <- function(values, largest, fallback = if (largest >= 1) largest) {
  kept <- values[values <= largest]
  if (length(kept) > 0) kept else fallback
}

# The default knots: on an irregular grid a number of knots may fail where a larger one fits, and
# a grid that holds fewer than two of them gets halvings of the most it supports instead.
auto_knots <- function(grid) {
  knots <- Filter(function(k) supports_basis(grid, k), c(5, 10, 20, 40, 80))
  largest <- largest_nknot(grid)
  if (length(knots) < 2 && largest >= 0) knots <- unique(floor(largest / c(8, 4, 2, 1)))
  knots
}

# ---- The honest leave-one-out directions of a supervised family ----
# A PLS semimetric's directions come from the responses, so a leave-one-out score that used
# directions computed from every curve would let each curve's response shape its own prediction.
# The passes of a PLS fit read instead, for learning curve i, every curve's coordinates under the
# directions computed without curve i (nor its response). The centred cross-products of the other
# curves are a rank-one downdate of those of all curves: with the deviations x_i, y_i from the
# means of all n curves, X'X loses n / (n - 1) x_i x_i' and X'Y loses n / (n - 1) x_i y_i'. Each
# column costs O(p^2 ncomp + n p ncomp), the whole sample O(n^2 p ncomp), and nothing of size
# n x n is held.

# What the leave-one-out passes of a PLS semimetric with `ncomp` components read: the curves scaled
# by the square roots of the trapezoidal weights and centred, their cross-products with
# themselves and with the centred responses.
pls_left_out <- function(data, grid, response, ncomp) {
  check_integrable_grid(grid, "the PLS semimetric")
  n <- nrow(data)
  if (n < 3) stop_input("leave-one-out PLS directions need at least 3 curves; got %d", n)
  ncomp <- check_count(ncomp, "ncomp", 1, min(n - 2, length(grid)))
  root_weights <- sqrt(trapezoid_weights(grid))
  centred <- centred_columns(data * rep(root_weights, each = n))
  y <- centred_columns(pls_response(response, n, "x"))
  list(centred = centred, y = y, xtx = crossprod(centred), xty = crossprod(centred, y),
       ncomp = ncomp)
}

# Every curve's coordinates (n x ncomp) under the directions computed without curve i; an error
# when the other curves support fewer components.
left_out_coordinates <- function(left_out, i) {
  shrink <- nrow(left_out$centred) / (nrow(left_out$centred) - 1)
  x_i <- left_out$centred[i, ]
  others_xtx <- left_out$xtx - shrink * tcrossprod(x_i)
  directions <- kernel_pls_directions(others_xtx, left_out$xty - shrink * outer(x_i, left_out$y[i, ]),
                                      left_out$ncomp, sum(diag(others_xtx)))
  if (ncol(directions) < left_out$ncomp) {
    stop_input(paste("`ncomp` = %d is more PLS components than the curves support once curve %d",
                     "is left out (%d)"), left_out$ncomp, i, ncol(directions))
  }
  left_out$centred %*% directions
}

# The columns `index` of the leave-one-out semimetric: column i holds the distances from curve i
# to every curve under the directions computed without curve i, values at or below `zero_below`
# stored as zeros.
left_out_columns <- function(left_out, index, zero_below) {
  block <- matrix(0, nrow(left_out$centred), length(index))
  for (c in seq_along(index)) {
    coordinates <- left_out_coordinates(left_out, index[c])
    block[, c] <- sqrt(rowSums((coordinates - rep(coordinates[index[c], ], each = nrow(block)))^2))
  }
  zero_small(block, zero_below)
}

# The whole leave-one-out PLS semimetric for every `ncomp` (the reference of the passes' columns),
# values counting as zero at the scale of the PLS family on all curves; a count that some left-out
# sample cannot support gets the error that says so in place of its matrix.
pls_loo_semimetrics <- function(data, grid, response, ncomp) {
  lapply(ncomp, function(count) {
    left_out <- pls_left_out(data, grid, response, count)
    kept <- kept_semimetric("pls", pls_design(data, grid, response, count, "x"), data)
    tryCatch(left_out_columns(left_out, seq_len(nrow(data)), kept$zero_below),
             error = function(e) simpleError(conditionMessage(e)))
  })
}

# The table of a fit with selection: the family, the settings (label and one column per setting,
# NA where a family does not take it), the score and the chosen row.
selection_table <- function(candidates, scores, best) {
  names <- unique(unlist(lapply(candidates$settings, names)))
  table <- data.frame(family = candidates$family, settings = candidates$label,
                      stringsAsFactors = FALSE)
  for (name in names) {
    values <- lapply(candidates$settings, `[[`, name)
    # a candidate without a preprocessing of its own takes none
    if (name == "preprocess") {
      table[[name]] <- vapply(values, function(v) if (is.null(v)) preprocess_none else v,
                              character(1))
      next
    }
    table[[name]] <- vapply(values, function(v) if (is.null(v)) NA_real_ else as.double(v),
                            numeric(1))
  }
  table$score <- scores
  table$chosen <- seq_along(scores) == best
  table
}

# For print: the chosen semimetric among how many, and the best few candidates.
print_selection <- function(selection, criterion, best = 5) {
  if (is.null(selection)) return(invisible())
  chosen <- if (identical(selection$family[1], "sets")) "weights of the curve sets"
            else "candidate semimetrics"
  cat(sprintf("  chosen among %d %s by the %s; the best %d:\n",
              nrow(selection), chosen, criterion, min(best, nrow(selection))))
  top <- selection[order(selection$score), c("family", "settings", "score", "chosen")]
  print_scored(utils::head(top, best))
}

# Prints a table of candidates indented, its `score` to 4 digits and its `chosen` row starred.
print_scored <- function(table) {
  table$score <- format(signif(table$score, 4))
  table$chosen <- ifelse(table$chosen, "*", "")
  names(table)[names(table) == "chosen"] <- ""
  lines <- utils::capture.output(print(table, row.names = FALSE, right = FALSE))
  cat(paste0("    ", lines, "\n"), sep = "")
  invisible()
}
