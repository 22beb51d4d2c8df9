# Several curve sets in one model (spectra and their derivatives, two instruments): each set keeps
# its own semimetric, prepared by the registry as for a fit on it alone, and the sets are combined.
# learning_input() reads the sets, fit_semimetric() hands them here, and the registry's "sets"
# entry computes the combination for every pass and prediction.
#
# The combination of set semimetrics d_s is d = sqrt(sum_s w_s (d_s / c_s)^2), c_s the median of
# d_s between learning curves, so that no set counts more for its units alone. A root of a sum of
# squares keeps a combination of Euclidean semimetrics Euclidean: its coordinates are those of the
# sets, each scaled by sqrt(w_s) / c_s, side by side, which kernel ridge and the index need. The
# weights sum to 1 and are chosen from a small grid by the fit's own leave-one-out score.

# Whether `x` is several curve sets: a plain list of curve matrices (or data frames of one column
# per grid point), unlike one set given as list(data, argvals).
is_curve_sets <- function(x) {
  is.list(x) && !is.data.frame(x) && length(x) >= 2 &&
    !any(c("data", "argvals") %in% names(x)) &&
    all(vapply(x, function(set) is.matrix(set) || is.data.frame(set), logical(1)))
}

# The names of the sets as the user gave them, else set1, set2, ...
curve_set_names <- function(x) {
  given <- names(x)
  if (is.null(given)) given <- character(length(x))
  unnamed <- !nzchar(given)
  given[unnamed] <- paste0("set", seq_along(x))[unnamed]
  if (anyDuplicated(given)) stop_input("the curve sets of `x` must have distinct names")
  given
}

# The learning curves of several sets, each read and put on its own grid as one set is: the sets
# side by side in `data` (what the passes hand the combination), each set in `sets`.
read_curve_sets <- function(x, grid, arg) {
  if (!is.null(grid)) {
    stop_input(paste("`grid` serves one curve set; with several, each set's grid comes from its",
                     "column names (or is equally spaced on [0, 1])"))
  }
  set_names <- curve_set_names(x)
  sets <- lapply(seq_along(x), function(s) {
    on_common_grid(as_curves(x[[s]], sprintf("%s$%s", arg, set_names[s]), incomplete = TRUE),
                   NULL, sprintf("%s$%s", arg, set_names[s]))
  })
  names(sets) <- set_names
  counts <- vapply(sets, function(set) nrow(set$data), integer(1))
  if (any(counts != counts[1])) {
    stop_input(paste("the curve sets of `%s` must hold one curve per row for the same curves;",
                     "got %s rows"), arg, paste(counts, collapse = ", "))
  }
  list(data = do.call(cbind, lapply(sets, `[[`, "data")), names = sets[[1]]$names, columns = NULL,
       grid_points = NULL, grid_source = "several curve sets",
       completed = sort(unique(unlist(lapply(sets, `[[`, "completed")))), sets = sets)
}

# One semimetric per set: a list with one entry per set (by the sets' names or in their order), or
# a single one applied to each. A candidate set ("auto", families with vectors of settings) is
# refused: the choice here is of the weights.
set_semimetrics <- function(semimetric, set_names) {
  if (identical(semimetric, "auto")) {
    stop_input(paste("`semimetric = \"auto\"` is not available with several curve sets: the fit",
                     "chooses the weights of the sets, so name one semimetric per set, e.g.",
                     "`semimetric = list(%s)`"),
               paste0(set_names, " = \"deriv\"", collapse = ", "))
  }
  if (!is.list(semimetric) || is.function(semimetric)) {
    return(rep(list(semimetric), length(set_names)))
  }
  if (length(semimetric) != length(set_names)) {
    stop_input("`semimetric` must give one semimetric for each of the %d curve sets (%s); got %d",
               length(set_names), paste0("`", set_names, "`", collapse = ", "), length(semimetric))
  }
  if (!is.null(names(semimetric))) {
    unknown <- setdiff(names(semimetric), set_names)
    if (length(unknown)) {
      stop_input("`semimetric` names `%s`, which is not one of the curve sets (%s)", unknown[1],
                 paste0("`", set_names, "`", collapse = ", "))
    }
    semimetric <- semimetric[set_names]
  }
  for (s in seq_along(semimetric)) {
    one <- semimetric[[s]]
    if (!is.function(one) && !(is.character(one) && length(one) == 1)) {
      stop_input(paste("`semimetric` for curve set `%s` must be one semimetric (a family's name or",
                       "a function); got %s"), set_names[s], describe_object(one))
    }
    if (names_matrix_family(one)) {
      stop_input(paste("a precomputed semimetric cannot be one of several curve sets: the sets",
                       "are given as curves"))
    }
    if (is.character(one) && !is.null(named_families()[[one]]$left_out)) {
      stop_input(paste("the \"%s\" semimetric cannot serve curve set `%s` of several: its honest",
                       "leave-one-out score computes its directions again without each curve,",
                       "which the combination of sets does not do; give that set another",
                       "semimetric"), one, set_names[s])
    }
  }
  unname(semimetric)
}

# The settings passed through `...` that a set's semimetric takes; a setting that no set takes is
# refused by name.
settings_for_sets <- function(semimetrics, settings, caller, where) {
  takes <- lapply(semimetrics, function(semimetric) {
    if (is.function(semimetric)) {
      accepted <- names(formals(semimetric))[-(1:2)]
      return(if ("..." %in% accepted) names(settings) else accepted)
    }
    family <- named_families()[[semimetric]]
    if (is.null(family)) return(character())
    names(family_defaults(family))
  })
  arguments <- setdiff(names(formals(caller)), "...")
  refuse_unknown(settings, unique(c(arguments, unlist(takes))), where)
  lapply(takes, function(names) settings[intersect(names(settings), names)])
}

# The candidate weights: each set's relative weight among 1/4, 1/2, 1, 2 and 4 (1/2, 1 and 2
# beyond three sets), the first set's fixed at 1, normalised to sum 1. Equal weights come first,
# so that a tie keeps them.
weight_candidates <- function(count) {
  ratios <- if (count <= 3) c(1, 1 / 4, 1 / 2, 2, 4) else c(1, 1 / 2, 2)
  grid <- as.matrix(expand.grid(rep(list(ratios), count - 1), KEEP.OUT.ATTRS = FALSE))
  weights <- cbind(1, unname(grid))
  weights / rowSums(weights)
}

# A set's scale c_s: the median of its semimetric between learning curves, on at most 200 curves
# spread evenly through the sample (no random draw, so a fit is reproducible); the largest value
# when most pairs are duplicates. A set whose curves are all equal under its semimetric carries
# nothing to combine.
set_scale <- function(kept, coordinates, set_name) {
  rows <- unique(round(seq(1, nrow(coordinates), length.out = min(nrow(coordinates), 200))))
  values <- semimetric_between(kept, coordinates[rows, , drop = FALSE])
  values <- values[upper.tri(values)]
  scale <- stats::median(values)
  if (!is.finite(scale) || scale <= 0) scale <- max(values, 0)
  if (!is.finite(scale) || scale <= 0) {
    stop_input(paste("every learning curve of curve set `%s` is the same under its semimetric:",
                     "the set carries nothing to combine"), set_name)
  }
  scale
}

# The state of the "sets" entry: each set's kept semimetric, its columns among the sets side by
# side, its grid, its scale and its weight.
sets_state <- function(parts, widths, grids, scales, weights, set_names) {
  # every name begins with set_, so that `$` on another family's state never partial-matches one
  list(set_parts = parts, set_last = cumsum(widths), set_widths = widths, set_grids = grids,
       set_scales = scales, set_weights = weights, set_names = set_names,
       set_euclidean = all(vapply(parts, euclidean_semimetric, logical(1))))
}

set_columns <- function(state, s) {
  seq_len(state$set_widths[s]) + state$set_last[s] - state$set_widths[s]
}

# The set's part of curves given side by side.
set_data <- function(state, data, s) data[, set_columns(state, s), drop = FALSE]

# The scaled coordinates side by side (every set Euclidean), else the curves themselves, from
# which the combination computes each set's semimetric.
sets_coordinates <- function(state, data) {
  if (!state$set_euclidean) return(data)
  do.call(cbind, lapply(seq_along(state$set_parts), function(s) {
    semimetric_coordinates(state$set_parts[[s]], set_data(state, data, s)) *
      (sqrt(state$set_weights[s]) / state$set_scales[s])
  }))
}

# sqrt(sum_s w_s (d_s / c_s)^2) between two sets of curves side by side.
sets_distances <- function(state, data1, data2, zero_below) {
  total <- 0
  for (s in seq_along(state$set_parts)) {
    part <- state$set_parts[[s]]
    values <- semimetric_between(part, semimetric_coordinates(part, set_data(state, data1, s)),
                                 if (!is.null(data2)) {
                                   semimetric_coordinates(part, set_data(state, data2, s))
                                 })
    total <- total + state$set_weights[s] * (values / state$set_scales[s])^2
  }
  zero_small(sqrt(total), zero_below)
}

sets_label <- function(state) {
  parts <- vapply(seq_along(state$set_parts), function(s) {
    sprintf("`%s`: %s, weight %s", state$set_names[s], state$set_parts[[s]]$label,
            format(round(state$set_weights[s], 3)))
  }, character(1))
  paste0("combination of ", length(parts), " curve sets (", paste(parts, collapse = "; "), ")")
}

# New curves of a fit on several sets: a list with one curve matrix per set (by the sets' names or
# in their order), each read as that set's new curves and held to its grid.
read_new_sets <- function(newdata, learning, state) {
  count <- length(state$set_parts)
  if (!is.list(newdata) || is.data.frame(newdata) || length(newdata) != count) {
    stop_input(paste("`newdata` must be a list of %d curve matrices, one for each curve set of",
                     "the fit (%s); got %s"), count,
               paste0("`", state$set_names, "`", collapse = ", "), describe_object(newdata))
  }
  if (!is.null(names(newdata))) {
    missing <- setdiff(state$set_names, names(newdata))
    if (length(missing)) stop_input("`newdata` has no curve set `%s`", missing[1])
    newdata <- newdata[state$set_names]
  }
  sets <- lapply(seq_along(state$set_parts), function(s) {
    part <- state$set_parts[[s]]
    arg <- sprintf("newdata$%s", state$set_names[s])
    new <- tryCatch(family_of(part)$read_new(newdata[[s]], set_data(state, learning, s)),
                    error = function(e) stop_input("%s", sub("`newdata`", paste0("`", arg, "`"),
                                                             conditionMessage(e), fixed = TRUE)))
    if (is.list(part$state) && !is.null(part$state$grid)) {
      check_same_grid(new, part$state$grid, arg, "x")
    }
    new
  })
  counts <- vapply(sets, function(set) nrow(set$data), integer(1))
  if (any(counts != counts[1])) {
    stop_input("the curve sets of `newdata` must hold the same curves; got %s rows",
               paste(counts, collapse = ", "))
  }
  list(data = do.call(cbind, lapply(sets, `[[`, "data")), names = sets[[1]]$names)
}

# The registry's entry of a combination (see semimetric_families()); never chosen by name.
sets_family <- function() {
  list(
    given_as = "sets",
    label = sets_label,
    coordinates = sets_coordinates,
    euclidean = function(state) state$set_euclidean,
    distances = function(state, coordinates1, coordinates2, zero_below) {
      if (state$set_euclidean) return(coordinate_distances(coordinates1, coordinates2, zero_below))
      sets_distances(state, coordinates1, coordinates2, zero_below)
    },
    scale = function(state, data) {
      if (state$set_euclidean) return(core_largest_norm(sets_coordinates(state, data)))
      sqrt(sum(vapply(seq_along(state$set_parts), function(s) {
        part <- state$set_parts[[s]]
        state$set_weights[s] * (family_of(part)$scale(part$state, set_data(state, data, s)) /
                              state$set_scales[s])^2
      }, numeric(1))))
    },
    copies = 2,
    read_new = read_new_sets,
    globals = function(state) {
      do.call(c, lapply(state$set_parts, function(part) {
        globals <- family_of(part)$globals
        if (!is.null(globals)) globals(part$state)
      }))
    }
  )
}

# The semimetric of a fit on several curve sets, as fit_semimetric() returns one: each set's
# semimetric prepared on its curves, the weights chosen by `score` among weight_candidates(), and
# the table of weights tried as `selection`; `refine`, as for fit_semimetric(), completes each
# weight's screening score.
fit_curve_sets <- function(semimetric, curves, settings, response, score, caller, where,
                           call_state = NULL, refine = NULL) {
  sets <- curves$sets
  set_names <- names(sets)
  semimetrics <- set_semimetrics(semimetric, set_names)
  per_set <- settings_for_sets(semimetrics, settings, caller, where)
  parts <- lapply(seq_along(sets), function(s) {
    # a set's settings are checked as a fit on it alone checks them, its name said
    tryCatch(prepare_semimetric(semimetrics[[s]], sets[[s]], per_set[[s]], response, caller,
                                sprintf("%s for curve set `%s`", where, set_names[s])),
             error = function(e) {
               stop_input("curve set `%s`: %s", set_names[s], conditionMessage(e))
             })
  })
  kept_parts <- lapply(parts, `[[`, "kept")
  scales <- vapply(seq_along(parts), function(s) {
    set_scale(parts[[s]]$kept, parts[[s]]$coordinates, set_names[s])
  }, numeric(1))
  widths <- vapply(sets, function(set) ncol(set$data), integer(1))
  grids <- lapply(sets, `[[`, "grid_points")
  combined <- function(weights) {
    state <- sets_state(kept_parts, widths, grids, scales, weights, set_names)
    kept <- kept_semimetric("sets", state, curves$data, sets_label(state),
                            stats::setNames(as.list(weights), set_names))
    list(kept = kept, coordinates = semimetric_coordinates(kept, curves$data), left_out = NULL)
  }
  candidates <- weight_candidates(length(sets))
  plan_candidate_fits(call_state, nrow(candidates))
  details <- vector("list", nrow(candidates))
  for (r in seq_len(nrow(candidates))) {
    candidate <- combined(candidates[r, ])
    # the weights are few: each is scored by every method, the costly ones included
    details[[r]] <- score(candidate)
    if (!is.null(refine)) details[[r]] <- refine(candidate, details[[r]])
    candidate_scored(call_state)
  }
  scores <- vapply(details, `[`, numeric(1), 1)
  # a score left undefined (NaN) is never chosen
  if (all(is.na(scores))) stop_input("no weights of the curve sets could be scored on these curves")
  best <- best_candidate(ifelse(is.na(scores), Inf, scores))
  table <- data.frame(family = "sets", settings = apply(candidates, 1, function(weights) {
    paste0(set_names, " ", format(round(weights, 3)), collapse = ", ")
  }), stringsAsFactors = FALSE)
  for (s in seq_along(set_names)) table[[set_names[s]]] <- candidates[, s]
  table$score <- scores
  table$chosen <- seq_along(scores) == best
  if (length(details[[1]]) > 1) {
    table <- cbind(table, do.call(rbind, lapply(details, function(part) part[-1])))
  }
  c(combined(candidates[best, ]), list(selection = table))
}

# The number of curves of one set or of several.
curve_rows <- function(curves) if (is_curve_sets(curves)) nrow(curves[[1]]) else nrow(curves)
