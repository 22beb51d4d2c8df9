# The neighbour search of the nearest-neighbour fits and their predictions: by blocks of the
# semimetric (every learning curve against every other, n^2 values in all) or by an exact index
# over the learning curves' coordinates, a k-d tree whose candidates the core checks with the
# blocks' own values and selection, so that both give the same lists, fits and predictions. The
# index serves the semimetrics that are the Euclidean distance between coordinates: the derivative,
# principal-component, Fourier and PLS semimetrics and the L2 one (Lp with p = 2).

search_choices <- c("auto", "index", "blocks")

# Below this many learning curves the blocks are as fast as the index, both in milliseconds
# (measured: bench/index-fit.R finds them even at n = 250 and 500, the index 1.5 to 3 times
# faster at 1000 and 5 to 10 times at 5000).
index_min_curves <- 1000

# A k-d tree splits along the coordinates, so it pays where the curves' neighbourhoods spread over
# few dimensions and the coordinates themselves are few. The dimension of the neighbourhoods is
# estimated by maximum likelihood from the distances of the 20 nearest neighbours of a sample of
# curves (Levina and Bickel, 2005, with the averaging of MacKay and Ghahramani). Measured at
# n = 20,000 (bench/index-fit.R): coordinates of isotropic noise win with the index up to 6
# dimensions (1.8 times faster) and lose from 8 (1.5 times slower, 4 times at 12); score
# coordinates of curves with 4 components give 3 to 4 and win by 10 to 23 times. The derivative
# coordinates give 7 to 9, their noise spread over every direction at the neighbours' scale, and
# yet win by 7 to 9 times on spectra, whose variance sits in one or two directions that the tree
# prunes by (their effective dimension, the squared sum of the principal variances over the sum
# of their squares, is 1.5), while on the simulated curves (2.4) they lose by 1.1 to 1.4 times
# from n = 20,000 on. So: the index where the neighbourhoods have at most 6 dimensions, or at most
# 10 with the variance in at most 2 effective directions.
index_max_dimension <- 6
index_max_spread_dimension <- 10
index_max_effective <- 2
index_max_coordinates <- 32
index_direct_sample <- 50000

# The effective dimension of coordinates (one curve per row): 1 when one direction holds all the
# variance, d when d directions share it equally.
effective_dimension <- function(coordinates) {
  if (nrow(coordinates) < 2) return(ncol(coordinates))
  variances <- eigen(stats::cov(coordinates), symmetric = TRUE, only.values = TRUE)$values
  variances <- pmax(variances, 0)
  if (sum(variances) == 0) return(1)
  sum(variances)^2 / sum(variances^2)
}

# The dimension of the learning curves' neighbourhoods (see above), from the neighbour lists of
# `sample` curves evenly spread over the sample: from their distances to every curve (for more
# than 8 coordinates and up to `index_direct_sample` curves) or by the index itself.
neighbour_dimension <- function(coordinates, zero_below, sample = 200, k = 20) {
  n <- nrow(coordinates)
  k <- min(k, n - 2L)
  if (k < 3) return(Inf)
  rows <- unique(as.integer(round(seq(1, n, length.out = min(n, sample)))))
  # the same lists either way; for more than a few coordinates and up to some tens of thousands
  # of curves, the sample's distances to every curve cost less than the tree's searches, which
  # lose most where the blocks are to be chosen (at n = 4000 on random walks, 24 derivative
  # coordinates: 14 ms against 44 ms, a fifth of a pass of the semimetric)
  lists <- if (n <= index_direct_sample && ncol(coordinates) > 8) {
    core_coordinate_lists(coordinates, rows, k, zero_below)
  } else {
    core_index_lists(coordinates, rows, zero_below, k)
  }
  starts <- cumsum(c(1L, lists$count[-length(lists$count)]))
  # the k nearest values of each sampled curve, one column each, ascending
  values <- matrix(lists$values[outer(seq_len(k) - 1L, starts, `+`)], k)
  inverse <- colMeans(log(values[rep(k, k - 1L), , drop = FALSE] / values[-k, , drop = FALSE]))
  # a curve with duplicates (values 0) is read from its positive values only
  zero <- which(values[1, ] <= 0)
  inverse[zero] <- vapply(zero, function(j) {
    positive <- values[values[, j] > 0, j]
    if (length(positive) < 3) return(NA_real_)
    mean(log(positive[length(positive)] / positive[-length(positive)]))
  }, numeric(1))
  inverse <- inverse[is.finite(inverse) & inverse > 0]
  if (length(inverse) == 0) return(Inf)
  1 / mean(inverse)
}

check_search <- function(search) {
  if (is.character(search) && identical(search, search_choices)) return("auto")
  check_choice(search, "search", search_choices)
}

# `search = "index"` is refused for a method that does not read neighbour lists (under "auto" the
# nearest-neighbour candidates take it) and for a semimetric that is not a Euclidean distance.
refuse_index_method <- function(method) {
  if (method %in% c(index_methods(), "auto")) return(invisible())
  stop_input(paste("`search = \"index\"` serves the nearest-neighbour methods (\"knn_global\",",
                   "\"knn_local\"); method \"%s\" computes its semimetric by blocks"), method)
}

refuse_index_semimetric <- function(kept) {
  if (euclidean_semimetric(kept)) return(invisible())
  stop_input(paste("`search = \"index\"` needs a semimetric that is a Euclidean distance",
                   "between coordinates (\"deriv\", \"pca\", \"fourier\", \"pls\", or \"lp\"",
                   "with p = 2); the fit's semimetric is the %s"), kept$label)
}

# The search of a fit's neighbour lists for `method` ("auto": the nearest-neighbour candidates
# among the methods): "index" or "blocks". `search` is the user's choice (checked); "index" is
# refused where it cannot serve. Only the passes that make neighbour lists read it.
resolve_search <- function(search, kept, coordinates, method) {
  if (search == "blocks") return("blocks")
  if (search == "index") {
    refuse_index_method(method)
    refuse_index_semimetric(kept)
    return("index")
  }
  if (!euclidean_semimetric(kept) || !method %in% c(index_methods(), "auto")) return("blocks")
  if (nrow(coordinates) < index_min_curves || ncol(coordinates) > index_max_coordinates) {
    return("blocks")
  }
  local <- neighbour_dimension(coordinates, kept$zero_below)
  if (local <= index_max_dimension) return("index")
  if (local <= index_max_spread_dimension &&
      effective_dimension(coordinates) <= index_max_effective) {
    return("index")
  }
  "blocks"
}

# The learning sample with its search.
with_search <- function(learning, search) {
  learning$search <- search
  learning
}

# The lists of one pass from the index: the learning curves in as many chunks as there are
# workers, each chunk's lists made against the whole sample (each worker builds its own index).
index_neighbour_lists <- function(learning, kmax) {
  coordinates <- learning$coordinates
  n <- nrow(coordinates)
  # the lists as the core makes them and as R holds them (12 bytes an entry each), with the
  # index's copy of the coordinates
  guard_dense(24 * n * (kmax + 2) + 12 * n * ncol(coordinates),
              sprintf("the neighbour lists of %d learning curves (%d neighbours each)", n, kmax + 1),
              "give a smaller `kmax`", learning$call_state)
  blocks <- column_blocks(n, ceiling(n / max(1L, steps_at_once(n))))
  parts <- run_blocks(blocks, index_lists_block, coordinates = coordinates,
                      zero_below = learning$kept$zero_below, kmax = kmax,
                      call_state = learning$call_state)
  lists <- if (length(parts) == 1) parts[[1]] else join_lists(parts)
  check_learning_semimetric(max(lists$largest, 0), learning$curves)
  first <- cumsum(c(1L, lists$count[-length(lists$count)]))
  list(lists = lists, duplicated = as.integer(sum(lists$values[first] == 0)))
}

index_lists_block <- function(index, coordinates, zero_below, kmax) {
  core_index_lists(coordinates, index, zero_below, kmax)
}

# Predictions of new curves from the index for a nearest-neighbour fit (its counts `k`): the
# new curves' coordinates in as many chunks as there are workers. `consume(result, columns)`
# turns one chunk's means and widened curves into that chunk's part.
index_predict_blocks <- function(object, newdata, y, consume, call_state = NULL) {
  kept <- object$semimetric
  checked <- checked_newdata(kept, object$curves, newdata)
  new <- checked$data
  m <- nrow(new)
  blocks <- column_blocks(m, ceiling(m / max(1L, steps_at_once(m))))
  items <- lapply(blocks, function(columns) {
    semimetric_coordinates(kept, new[columns, , drop = FALSE])
  })
  parts <- run_blocks(items, index_prediction_block,
                      coordinates = semimetric_coordinates(kept, object$curves),
                      zero_below = kept$zero_below, y = as.matrix(y), k = object$k,
                      local = fit_method(object)$per_curve, consume = consume,
                      call_state = call_state)
  list(parts = parts, blocks = blocks, names = checked$names)
}

index_prediction_block <- function(new_coordinates, coordinates, zero_below, y, k, local,
                                   consume) {
  consume(core_index_predict(coordinates, new_coordinates, zero_below, y, k, local))
}

# The search that predict() uses: the fit's own by default.
predict_search <- function(object, search) {
  used <- if (is.null(object$search)) "blocks" else object$search
  if (is.null(search)) return(used)
  search <- check_search(search)
  if (search == "auto") return(used)
  if (search == "index") {
    refuse_index_method(object$method)
    refuse_index_semimetric(object$semimetric)
  }
  search
}

# What summary() says of the search.
search_sentence <- function(object) {
  switch(if (is.null(object$search)) "blocks" else object$search,
         index = "exact index over the semimetric's coordinates (k-d tree)",
         blocks = "blocks of the semimetric (every pair of learning curves)")
}
