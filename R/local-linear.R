# Local-linear functional regression: at each curve, the kernel weights of the nearest-neighbour
# rule under the fit's semimetric and a ridge-stabilised weighted least squares of the responses on
# the leading coordinates of the curves in the semimetric's own geometry (its classical scaling);
# the prediction is the intercept. The core fits each column from its list of nearest learning
# curves: the learning curves' lists are those of the nearest-neighbour fits (one pass, one
# selection rule), from which every count and number of components is scored and the chosen fits
# are read; a new curve's list is selected from its block at the chosen count by the same rule.

# The largest count, the component candidates by default, and the relative ridge.
local_linear_max_k <- 100L
local_linear_components <- 1:20
local_linear_ridge <- 1e-6

# The regressors of a learning sample: the classical scaling (Torgerson's principal coordinates) of
# its semimetric, at most `largest` components with a positive eigenvalue above 1e-10 of the
# first. Returns the learning curves' `scores` (n x Q), their `variances` (the eigenvalues over
# n), and what places a new curve from its semimetric values alone (Gower's formula): the
# eigenvectors over the roots of their eigenvalues (`vectors`) and each learning curve's mean
# squared value to the others (`row_means`).
local_regressors <- function(learning, largest) {
  kept <- learning$kept
  n <- nrow(learning$coordinates)
  # for a Euclidean family, the classical scaling of the semimetric is the principal-component
  # analysis of the coordinates
  if (euclidean_semimetric(kept)) {
    centred <- sweep(learning$coordinates, 2, colMeans(learning$coordinates))
    spread <- rowSums(centred^2)
    decomposed <- svd(centred, nu = min(n, ncol(centred)), nv = 0)
    vectors <- decomposed$u
    roots <- decomposed$d[seq_len(ncol(vectors))]
    row_means <- spread + mean(spread)
  } else {
    guard_dense(classical_scaling_bytes(kept, n),
                sprintf("the classical scaling of the %d x %d semimetric", n, n),
                "use a semimetric with coordinates (\"deriv\", \"pca\", \"fourier\", \"pls\")",
                learning$call_state)
    # the leading eigenpairs only, one past `largest` to tell whether more are supported
    decomposed <- core_classical_scaling(learning_columns(kept, learning$coordinates, seq_len(n)),
                                         min(n, largest + 1))
    vectors <- decomposed$vectors
    roots <- sqrt(pmax(decomposed$values, 0))
    row_means <- decomposed$row_means
  }
  supported <- sum(roots > 0 & roots^2 > 1e-10 * roots[1]^2)
  kept_count <- min(largest, supported)
  keep <- seq_len(kept_count)
  vectors <- vectors[, keep, drop = FALSE]
  roots <- roots[keep]
  list(scores = vectors * rep(roots, each = n), variances = roots^2 / n,
       vectors = vectors / rep(roots, each = n), row_means = row_means, supported = supported)
}

# What places new curves from their semimetric values by Gower's formula besides the vectors: the
# learning curves' centred mean squared values against the vectors (see core_new_curve_lists()).
gower_offset <- function(regressors) {
  as.vector(crossprod(regressors$row_means - mean(regressors$row_means), regressors$vectors))
}

# The candidate counts: 1..max_k and n, the global linear regression (every curve at weight 1).
local_linear_counts <- function(max_k, n) c(seq_len(max_k), as.integer(n))

# Chooses the count and the number of components together by the leave-one-out mean squared error,
# each learning curve predicted from the others as a new curve would be: its own list, bandwidth
# and weighted least squares without it. Ties go to fewer components, then to the smaller count.
# With `candidates`, the estimate also holds the leave-one-out residuals of every pair compared.
cv_local_linear <- function(learning, y, max_k, components, ridge, candidates = FALSE) {
  n <- length(y)
  if (!is.null(learning$left_out)) {
    return(left_out_local_linear(learning, y, max_k, components, ridge, candidates))
  }
  regressors <- local_regressors(learning, max(components))
  usable <- usable_components(components, ncol(regressors$scores))
  largest <- max(usable)
  scores <- regressors$scores[, seq_len(largest), drop = FALSE]
  penalties <- ridge * regressors$variances[seq_len(largest)]
  counts <- local_linear_counts(max_k, n)
  # the one pass of the nearest-neighbour fits: every learning curve's list of the others
  pass <- neighbour_lists(learning, max_k)
  lists <- pass$lists
  targets <- scores[lists$own, , drop = FALSE]
  # every pair's errors, held only where they fit in memory (see holds_candidates())
  errors <- if (candidates && holds_candidates(n, length(counts) * (largest + 1))) {
    core_local_linear_every(lists, scores, targets, y, counts, penalties) - y[lists$own]
  }
  sse <- if (is.null(errors)) {
    core_local_linear_sse(lists, scores, targets, y, counts, penalties, y[lists$own])
  } else {
    summed_squares(errors, length(counts))
  }
  choice <- local_linear_choice(sse, usable, counts, max_k, regressors$supported)
  kept <- kept_regressors(regressors, choice$q)
  chosen <- core_local_linear_fits(lists, kept$scores, kept$scores[lists$own, , drop = FALSE], y,
                                   choice$k, ridge * kept$variances)
  chosen$fits[lists$own] <- chosen$fits
  chosen$widened[lists$own] <- chosen$widened
  fit <- local_linear_fit(choice, y, chosen$fits, which(chosen$widened), pass$duplicated,
                          list(regressors = kept, ridge = ridge, criterion = choice$criterion))
  if (!candidates) return(fit)
  if (is.null(errors)) return(with_candidates(fit, list(candidates = TRUE)))
  columns <- usable_columns(usable, length(counts))
  fit$candidates <- matrix(0, n, length(columns))
  fit$candidates[lists$own, ] <- -errors[, columns, drop = FALSE]
  fit
}

# The columns of the fits of every pair (count t and q components at t + C q, C counts) for the
# usable numbers of components, in the order of the criterion's cells.
usable_columns <- function(usable, count) as.vector(outer(seq_len(count), count * usable, `+`))

# The summed squared errors of the fits of every pair (one row per listed column), one row per count
# and one column per number of components, summed over the columns in order as the core sums them,
# so that the choice is the one the core's sums give.
summed_squares <- function(errors, count) {
  # one column per listed column, so that each term read is contiguous
  squares <- t(errors)^2
  sse <- numeric(nrow(squares))
  for (j in seq_len(ncol(squares))) sse <- sse + squares[, j]
  matrix(sse, count)
}

# The candidate numbers of components that `available` regressors support (all of them when none
# of the candidates is).
usable_components <- function(components, available) {
  usable <- components[components <= available]
  if (length(usable) == 0) available else usable
}

# The count and the number of components of least summed squared error `sse` (one row per count of
# `counts`, one column per number of components from 0), with the warnings at the edge of those
# tried.
local_linear_choice <- function(sse, usable, counts, max_k, supported) {
  n <- counts[length(counts)]
  criterion <- sse[, usable + 1L, drop = FALSE] / n
  dimnames(criterion) <- list(k = counts, q = usable)
  at <- arrayInd(which.min(criterion), dim(criterion))
  best <- at[1, 1]
  q <- usable[at[1, 2]]
  if (best == max_k) warn_count_edge(max_k, max_k, n)
  if (length(usable) > 1 && q == max(usable) && max(usable) < supported) {
    warn_edge(sprintf("the chosen number of components q = %d", q), "largest",
              "a larger `components`")
  }
  list(k = counts[best], best = best, q = q, max_k = max_k, counts = counts,
       criterion = criterion, at = at)
}

# The fit's elements from its choice and its leave-one-out fits.
local_linear_fit <- function(choice, y, fitted, widened, duplicated, local) {
  column <- choice$at[1, 2]
  list(k = choice$k, max_k = choice$max_k,
       cv = list(h = NULL, k = choice$counts, criterion = choice$criterion[, column],
                 best = choice$best),
       fitted = fitted, loo_mse = choice$criterion[choice$best, column],
       loo_residuals = y - fitted, duplicated = duplicated, widened = widened,
       components = choice$q, local = local)
}

# With a supervised family (see left_out_columns()) each learning curve has regressors of its own:
# the principal components of every curve's coordinates under the directions computed without it,
# and its list from the distances in those coordinates, so that its response shapes neither. Each
# curve is fitted alone, in two rounds (every count and number of components, then the fit at the
# choice), its directions computed again in the second rather than held. The predictions of new
# curves use the regressors of the directions of all curves, as the fit keeps them.
left_out_local_linear <- function(learning, y, max_k, components, ridge, candidates = FALSE) {
  n <- length(y)
  counts <- local_linear_counts(max_k, n)
  usable <- components[components <= learning$left_out$ncomp]
  if (length(usable) == 0) usable <- learning$left_out$ncomp
  largest <- max(usable)
  own_fit <- function(i) {
    coordinates <- left_out_coordinates(learning$left_out, i)
    distances <- sqrt(rowSums((coordinates - rep(coordinates[i, ], each = n))^2))
    regressors <- local_regressors(list(kept = learning$kept, coordinates = coordinates), largest)
    if (ncol(regressors$scores) < largest) {
      stop_input(paste("the PLS coordinates support %d components once curve %d is left out;",
                       "give `components` up to that"), ncol(regressors$scores), i)
    }
    list(lists = core_neighbour_lists(matrix(zero_small(distances, learning$kept$zero_below)),
                                      i, max_k),
         regressors = regressors, largest = max(distances),
         duplicated = any(distances[-i] <= learning$kept$zero_below))
  }
  sse <- 0
  largest_value <- 0
  duplicated <- 0L
  held <- candidates && holds_candidates(n, length(counts) * (largest + 1))
  every <- if (held) matrix(0, n, length(counts) * (largest + 1))
  for (i in seq_len(n)) {
    own <- own_fit(i)
    scores <- own$regressors$scores
    penalties <- ridge * own$regressors$variances
    if (held) {
      every[i, ] <- core_local_linear_every(own$lists, scores, scores[i, , drop = FALSE], y,
                                            counts, penalties)
      sse <- sse + summed_squares(every[i, , drop = FALSE] - y[i], length(counts))
    } else {
      sse <- sse + core_local_linear_sse(own$lists, scores, scores[i, , drop = FALSE], y, counts,
                                         penalties, y[i])
    }
    largest_value <- max(largest_value, own$largest)
    duplicated <- duplicated + own$duplicated
  }
  check_learning_semimetric(largest_value, learning$curves)
  choice <- local_linear_choice(sse, usable, counts, max_k, learning$left_out$ncomp)
  fitted <- numeric(n)
  widened <- logical(n)
  for (i in seq_len(n)) {
    own <- own_fit(i)
    kept <- kept_regressors(own$regressors, choice$q)
    chosen <- core_local_linear_fits(own$lists, kept$scores, kept$scores[i, , drop = FALSE], y,
                                     choice$k, ridge * kept$variances)
    fitted[i] <- chosen$fits
    widened[i] <- chosen$widened
  }
  kept <- kept_regressors(local_regressors(learning, largest), choice$q)
  fit <- local_linear_fit(choice, y, fitted, which(widened), as.integer(duplicated),
                          list(regressors = kept, ridge = ridge, criterion = choice$criterion))
  if (!held) return(if (candidates) with_candidates(fit, list(candidates = TRUE)) else fit)
  fit$candidates <- y - every[, usable_columns(usable, length(counts)), drop = FALSE]
  fit
}

# The first q components of the regressors.
kept_regressors <- function(regressors, q) {
  keep <- seq_len(q)
  list(scores = regressors$scores[, keep, drop = FALSE], variances = regressors$variances[keep],
       vectors = regressors$vectors[, keep, drop = FALSE], row_means = regressors$row_means)
}

# Predictions of the columns of `responses` for a block of new curves (rows the learning curves),
# with the columns whose count gave no weight (see the method's entry in R/methods.R).
local_linear_predictions <- function(object, semimetric, responses) {
  local <- object$local
  regressors <- local$regressors
  new <- core_new_curve_lists(semimetric, object$k, regressors$vectors, gower_offset(regressors))
  responses <- as.matrix(responses)
  widened <- integer()
  values <- matrix(0, ncol(semimetric), ncol(responses))
  for (s in seq_len(ncol(responses))) {
    result <- core_local_linear_fits(new$lists, regressors$scores, new$targets, responses[, s],
                                     object$k, local$ridge * regressors$variances)
    values[, s] <- result$fits
    widened <- which(result$widened)
  }
  list(values = values, widened = widened)
}

# The leave-one-out smooths of the columns of `responses` at the fit's count and components, each
# learning curve from the others (the partial linear fit).
local_linear_smooths <- function(fit, learning, responses) {
  local <- fit$local
  z <- local$regressors$scores
  n <- nrow(z)
  # a count of n - 1 or more is the global fit, which reads no list: the shortest lists serve
  lists <- neighbour_lists(learning, if (fit$k >= n - 1L) 1L else fit$k)$lists
  smooths <- matrix(0, n, ncol(responses))
  for (s in seq_len(ncol(responses))) {
    smooths[lists$own, s] <- core_local_linear_fits(
      lists, z, z[lists$own, , drop = FALSE], responses[, s], fit$k,
      local$ridge * local$regressors$variances)$fits
  }
  smooths
}

# The checks of the local-linear settings: the candidate numbers of components (whole numbers
# from 0) and the relative ridge (positive).
check_components <- function(components) {
  if (is.null(components)) return(local_linear_components)
  if (!is.numeric(components) || length(components) < 1 || any(!is.finite(components)) ||
      any(components != round(components)) || any(components < 0) ||
      anyDuplicated(components)) {
    stop_input(paste("`components` must hold distinct whole numbers of components, 0 or more;",
                     "got %s"), describe_object(components))
  }
  sort(as.integer(components))
}

check_ridge <- function(ridge) {
  if (is.null(ridge)) return(local_linear_ridge)
  if (!is.numeric(ridge) || length(ridge) != 1 || !is.finite(ridge) || ridge <= 0) {
    stop_input("`ridge` must be a single positive number; got %s",
               if (is.numeric(ridge) && length(ridge) == 1) format(ridge)
               else describe_object(ridge))
  }
  as.double(ridge)
}

# What the printed leave-one-out score of a fit (or of its summary) is: a local-linear fit's is
# read at the count and number of components that it chose among many pairs, so it flatters the
# fit; an "auto" fit's is that of its whole choice, each curve predicted by the method and
# settings chosen without it (see selection_aware_residuals()), except with scalar covariates,
# whose score is that of the chosen method's final residuals.
loo_mse_caveat <- function(fit) {
  if (!is.null(fit$comparison) && (!is.null(fit[["partial"]]) ||
                                   !is.null(fit[["coefficients"]]))) {
    return(sprintf(paste(" of the method chosen, %s (optimistic: the method and its settings",
                         "were chosen by it)"), fit$method))
  }
  if (!is.null(fit$comparison)) {
    return(paste(" of the whole choice (each curve predicted by the method and settings chosen",
                 "without it)"))
  }
  if (!identical(fit$method, "local_linear")) return("")
  " at the chosen pair (optimistic: the count and components were chosen by it)"
}

# The choice of a local-linear fit in words.
local_linear_label <- function(object) {
  n <- length(object$y)
  count <- if (object$k >= n) sprintf("k = n = %d (global linear regression)", n)
           else sprintf("k = %d", object$k)
  sprintf(paste("local-linear on %d component%s, nearest-neighbour weights with one count for",
                "all chosen in 1..%d and n: %s"), object$components,
          if (object$components == 1) "" else "s", object$max_k, count)
}

# Bytes held at once by the classical scaling of a semimetric without coordinates, in n x n
# matrices: the square semimetric and the core's working matrix, or more while the square is
# formed (the Lp distances with their transpose, masks and roots, about six at the peak measured
# at 1600 curves; a user function's values with the copies that check them).
classical_scaling_bytes <- function(kept, n) {
  8 * n * n * switch(kept$family, lp = 6, "function" = 5, 2)
}
