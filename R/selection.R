# Choice of the semimetric by the data: a set of candidate semimetrics (families with vectors of
# settings, every combination tried, or the default set of "auto") is scored by the fit's own
# leave-one-out criterion, and the fit is made with the best one. Candidates share what they can:
# the least-squares B-spline coefficients of one knot set, the principal directions of the largest
# q, the PLS scores of the largest number of components.

# A candidate set is "auto" or a list of families; a family's name or a function is a single
# semimetric.
is_candidate_set <- function(semimetric) {
  identical(semimetric, "auto") || (is.list(semimetric) && !is.function(semimetric))
}

# The semimetric of a fit: the one named (selection NULL), or the best of a candidate set. `score`
# maps a learning sample's square semimetric matrix to the fit's leave-one-out criterion (smaller
# is better); `caller` and `where` name the fitting function, as for prepare_semimetric(). Returns
# what the fit keeps, its square matrix and the table of candidates.
fit_semimetric <- function(semimetric, curves, settings, response, score, caller, where,
                           call_state = NULL) {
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
  candidates <- if (auto) auto_candidates(grid, nrow(curves$data))
                else explicit_candidates(semimetric, grid)
  # A score may come with named parts (the scores of several methods), kept as columns.
  details <- vector("list", nrow(candidates))
  plan_candidate_fits(call_state, nrow(candidates))
  for (group in split(seq_len(nrow(candidates)), candidate_groups(candidates))) {
    details[group] <- score_group(candidates[group, , drop = FALSE], curves, grid, response,
                                  score, auto, prepare, call_state)
  }
  scores <- vapply(details, `[`, numeric(1), 1)
  kept <- !is.na(scores)
  if (!any(kept)) stop_input("no candidate semimetric could be scored on these curves")
  candidates <- candidates[kept, , drop = FALSE]
  scores <- scores[kept]
  best <- best_candidate(scores)
  chosen <- candidates[best, ]
  warn_setting_edge(candidates, best, grid, nrow(curves$data))
  prepared <- prepare(chosen$family, c(chosen$settings[[1]], family_grid(chosen$family, grid)))
  table <- selection_table(candidates, scores, best)
  parts <- details[kept]
  if (length(parts[[1]]) > 1) {
    table <- cbind(table, do.call(rbind, lapply(parts, function(part) part[-1])))
  }
  c(prepared, list(selection = table))
}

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
      if (!is.numeric(value) || length(value) == 0 || anyNA(value) || !is.null(dim(value))) {
        stop_input("`%s$%s` must be a non-empty numeric vector of values to try; got %s", arg,
                   setting, describe_object(value))
      }
    }
    defaults <- family_defaults(families[[name]])[takes]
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

# Candidates scored together because they share a computation (their family's `group` key): a
# knot set of the derivative semimetric, all principal-component or all PLS candidates; any other
# candidate on its own.
candidate_groups <- function(candidates) {
  families <- semimetric_families()
  key <- vapply(seq_len(nrow(candidates)), function(r) {
    group <- families[[candidates$family[r]]]$group
    if (is.null(group)) paste("single", r) else group(candidates$settings[[r]])
  }, character(1))
  factor(key, levels = unique(key))
}

# The scores of one group, a list in its order. A candidate that fails is skipped (NA) under
# "auto" and refused otherwise, its message naming it.
score_group <- function(group, curves, grid, response, score, auto, prepare, call_state = NULL) {
  # the candidates of a group share their preparation, so their square matrices are held together
  n <- nrow(curves$data)
  guard_dense(group_bytes(group, n),
              sprintf("scoring %d \"%s\" candidates (their %d x %d semimetric matrices)",
                      nrow(group), group$family[1], n, n),
              "give fewer candidates, or fit one semimetric, which works in blocks", call_state)
  matrices <- tryCatch(group_semimetrics(group, curves$data, grid, response, prepare),
                       error = function(e) e)
  if (inherits(matrices, "error")) {
    if (auto) return(as.list(rep(NA_real_, nrow(group))))
    stop_input("candidate semimetric \"%s\" (%s): %s", group$family[1],
               paste(unique(group$label), collapse = "; "), conditionMessage(matrices))
  }
  lapply(seq_along(matrices), function(r) {
    # an error in place of its matrix: a candidate that its group found the curves cannot support
    value <- if (inherits(matrices[[r]], "error")) matrices[[r]]
             else tryCatch(score(matrices[[r]]), error = function(e) e)
    if (!inherits(value, "error")) return(value)
    if (auto) return(NA_real_)
    stop_input("candidate semimetric \"%s\" (%s): %s", group$family[r], group$label[r],
               conditionMessage(value))
  })
}

# Bytes that scoring a group holds at once: its square matrices and one more for the copies made
# while they are formed and scored; the PLS candidates' leave-one-out directions hold a second
# matrix per candidate (their squared score distances), and the cross-products beside them.
group_bytes <- function(group, n) {
  matrices <- if (group$family[1] == "pls") 2 * nrow(group) + 2 else nrow(group) + 1
  8 * n * n * matrices
}

# The learning sample's square semimetric matrix of every candidate of a group: by the family's
# shared computation, or one candidate at a time (an error in place of a matrix that the curves
# cannot support).
group_semimetrics <- function(group, data, grid, response, prepare) {
  family <- group$family[1]
  shared <- semimetric_families()[[family]]$group_semimetrics
  if (!is.null(shared)) return(shared(group$settings, data, grid, response))
  lapply(group$settings, function(s) {
    prepared <- prepare(family, c(s, family_grid(family, grid)))
    semimetric_between(prepared$kept, prepared$coordinates)
  })
}

# One basis and one least-squares solve for every order of derivative; only the Gram root
# changes, so the core maps the coefficients through all the roots at once, stacked.
deriv_group_semimetrics <- function(settings, data, grid, response) {
  designs <- lapply(settings, function(s) deriv_design(grid, s$nderiv, s$nknot))
  roots <- lapply(designs, `[[`, "gram_root")
  coordinates <- core_deriv_coordinates(do.call(rbind, roots), designs[[1]]$basis, data)
  ends <- cumsum(vapply(roots, nrow, integer(1)))
  lapply(seq_along(designs), function(c) {
    columns <- (ends[c] - nrow(roots[[c]]) + 1L):ends[c]
    semimetric_between(kept_semimetric("deriv", designs[[c]], data),
                       coordinates[, columns, drop = FALSE])
  })
}

# The first q principal directions are those computed for the largest q.
pca_group_semimetrics <- function(settings, data, grid, response) {
  q <- vapply(settings, function(s) check_count(s$q, "q", 1, ncol(data)), integer(1))
  directions <- pca_directions(data, max(q))
  kept <- kept_semimetric("pca", directions, data)
  scores <- data %*% directions
  lapply(q, function(count) semimetric_between(kept, scores[, seq_len(count), drop = FALSE]))
}

# The exact leave-one-out PLS semimetric for every `ncomp`: column i holds the distances from curve
# i to every curve under directions computed without curve i (nor its response), so that a
# leave-one-out score never uses the response it predicts. The centred cross-products of the other
# curves are a rank-one downdate of those of all curves: with the deviations x_i, y_i from the
# means of all n curves, X'X loses n / (n - 1) x_i x_i' and X'Y loses n / (n - 1) x_i y_i'. Scores
# of the largest ncomp serve every smaller one (they are nested), so the squared distances
# accumulate component by component. A count that some left-out sample cannot support gets the
# error that says so in place of its matrix.
# Values count as zero as for the PLS family, at the scale of the largest of the left-out maps.
pls_loo_semimetrics <- function(data, grid, response, ncomp) {
  check_integrable_grid(grid, "the PLS semimetric")
  n <- nrow(data)
  if (n < 3) stop_input("leave-one-out PLS directions need at least 3 curves; got %d", n)
  ncomp <- vapply(ncomp, check_count, integer(1), "ncomp", 1, min(n - 2, length(grid)))
  largest <- max(ncomp)
  root_weights <- sqrt(trapezoid_weights(grid))
  centred <- centred_columns(data * rep(root_weights, each = n))
  y <- centred_columns(pls_response(response, n, "x"))
  xtx <- crossprod(centred)
  xty <- crossprod(centred, y)
  shrink <- n / (n - 1)
  accumulate <- upper.tri(diag(largest), diag = TRUE) * 1
  matrices <- lapply(ncomp, function(count) matrix(0, n, n))
  supported <- largest
  map_norm <- 0
  for (i in seq_len(n)) {
    x_i <- centred[i, ]
    others_xtx <- xtx - shrink * tcrossprod(x_i)
    directions <- kernel_pls_directions(others_xtx, xty - shrink * outer(x_i, y[i, ]), supported,
                                        sum(diag(others_xtx)))
    supported <- ncol(directions)
    if (supported == 0) break
    map_norm <- max(map_norm, norm(directions * root_weights, "2"))
    scores <- centred %*% directions
    squared <- (scores - rep(scores[i, ], each = n))^2 %*% accumulate[seq_len(supported),
                                                                       seq_len(supported)]
    for (c in which(ncomp <= supported)) matrices[[c]][, i] <- sqrt(squared[, ncomp[c]])
  }
  zero_below <- semimetric_zero_tolerance * projection_scale(data, map_norm)
  matrices <- lapply(matrices, zero_small, zero_below)
  unsupported <- sprintf(paste("`ncomp` above %d is more PLS components than the curves support",
                               "once one is left out"), supported)
  matrices[ncomp > supported] <- list(simpleError(unsupported))
  matrices
}

# The table of a fit with selection: the family, the settings (label and one column per setting,
# NA where a family does not take it), the score and the chosen row.
selection_table <- function(candidates, scores, best) {
  names <- unique(unlist(lapply(candidates$settings, names)))
  table <- data.frame(family = candidates$family, settings = candidates$label,
                      stringsAsFactors = FALSE)
  for (name in names) {
    table[[name]] <- vapply(candidates$settings, function(s) {
      if (is.null(s[[name]])) NA_real_ else as.double(s[[name]])
    }, numeric(1))
  }
  table$score <- scores
  table$chosen <- seq_along(scores) == best
  table
}

# For print: the chosen semimetric among how many, and the best few candidates.
print_selection <- function(selection, criterion, best = 5) {
  if (is.null(selection)) return(invisible())
  cat(sprintf("  chosen among %d candidate semimetrics by the %s; the best %d:\n",
              nrow(selection), criterion, min(best, nrow(selection))))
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
