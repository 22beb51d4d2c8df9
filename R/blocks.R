# Column blocks: a fit's semimetric and a prediction's are computed a block of columns at a time
# from coordinates computed once, and each block goes straight to its estimator, so that nothing of
# size n x n or n x m is held beyond one block. The blocks run through the future framework, so the
# user's plan() decides where; their results are joined in block order, which keeps them the same
# whatever the plan. Also here: the sizing of blocks and the guard of the steps that must be dense.

# What a block of the semimetric aims at by default: 64 MB.
default_block_bytes <- 64 * 2^20

# Bytes of memory available to this process: the option `vesk.memory_limit` when set, else
# MemAvailable of /proc/meminfo, else (no such file) no limit.
available_memory <- function() {
  limit <- getOption("vesk.memory_limit")
  if (!is.null(limit)) return(as.numeric(limit))
  if (!file.exists("/proc/meminfo")) return(Inf)
  line <- grep("^MemAvailable:", readLines("/proc/meminfo", warn = FALSE), value = TRUE)
  if (length(line) != 1) return(Inf)
  as.numeric(sub("^MemAvailable:[[:space:]]*([0-9]+).*$", "\\1", line)) * 1024
}

format_bytes <- function(bytes) {
  if (bytes >= 2^30) sprintf("%.1f GB", bytes / 2^30) else sprintf("%.1f MB", bytes / 2^20)
}

# Stops before a step that must hold `bytes` at once when they exceed the memory available, instead
# of letting the machine swap. `what` names the step, `remedy` what the user can change.
guard_dense <- function(bytes, what, remedy) {
  available <- available_memory()
  if (bytes > available) {
    stop_input("%s needs %s at once, more than the %s of memory available; %s", what,
               format_bytes(bytes), format_bytes(available), remedy)
  }
  invisible(bytes)
}

# Columns per block of an n-row semimetric with m columns: by default as many as keep a block near
# 64 MB (less when a quarter of the available memory is less), the user's `block_size` otherwise.
# The width depends on n and the memory, never on the plan, so that every plan adds the same terms
# in the same order.
block_width <- function(block_size, n, m) {
  if (is.null(block_size)) {
    budget <- min(default_block_bytes, available_memory() / 4)
    width <- max(1, floor(budget / (8 * max(n, 1))))
  } else {
    width <- check_block_size(block_size)
    guard_dense(8 * n * min(width, m), sprintf("a block of %d x %d semimetric values", n,
                                               min(width, m)), "give a smaller `block_size`")
  }
  as.integer(min(width, max(m, 1)))
}

# Consecutive column ranges of width `width` covering 1..m.
column_blocks <- function(m, width) {
  if (m == 0) return(list())
  starts <- seq(1L, m, by = width)
  lapply(starts, function(start) start:min(m, start + width - 1L))
}

# Runs `task(item, ...)` for every item through future.apply, one progress step per item. The
# arguments in `...` travel once with each chunk of items, not with every item.
run_blocks <- function(items, task, ...) {
  progress <- progressr::progressor(steps = length(items))
  future.apply::future_lapply(items, run_block, task = task, progress = progress, ...,
                              future.packages = "vesk")
}

run_block <- function(item, task, progress, ...) {
  result <- task(item, ...)
  progress()
  result
}

# The learning sample against the learning curves of `index`, handed to `consume(block, index)`.
self_block <- function(index, kept, coordinates, consume) {
  consume(semimetric_between(kept, coordinates, coordinates[index, , drop = FALSE]), index)
}

# Runs `consume(block, index)` over the column blocks of the learning sample's semimetric and
# returns the results in block order.
fit_blocks <- function(kept, coordinates, block_size, consume) {
  n <- nrow(coordinates)
  blocks <- column_blocks(n, block_width(block_size, n, n))
  run_blocks(blocks, self_block, kept = kept, coordinates = coordinates, consume = consume)
}

# The learning sample against a block of new curves given by their coordinates.
new_block <- function(new_coordinates, kept, coordinates, consume, ...) {
  consume(semimetric_between(kept, coordinates, new_coordinates), ...)
}

# A fit as its blocks need it: its learning curves stay behind, the coordinates travel instead.
block_fit <- function(object) {
  object$curves <- NULL
  object$call <- NULL
  object
}

# Runs `consume(fit, block, ...)` on the semimetric of the learning curves of `object` against
# blocks of `newdata`, and returns the results in block order with the blocks' columns.
predict_blocks <- function(object, newdata, block_size, consume, ...) {
  kept <- object$semimetric
  new <- checked_newdata(kept, object$curves, newdata)$data
  n <- nrow(object$curves)
  blocks <- column_blocks(nrow(new), block_width(block_size, n, nrow(new)))
  # Each block of new curves is reduced to its coordinates here, so that a worker receives only
  # the coordinates of its own blocks.
  items <- lapply(blocks, function(columns) {
    semimetric_coordinates(kept, new[columns, , drop = FALSE])
  })
  coordinates <- semimetric_coordinates(kept, object$curves)
  fit <- block_fit(object)
  parts <- run_blocks(items, new_block, kept = kept, coordinates = coordinates,
                      consume = consumer_of(fit, consume), ...)
  list(parts = parts, blocks = blocks)
}

# `consume` with the fit bound, in a frame that holds nothing else to ship.
consumer_of <- function(fit, consume) {
  force(fit)
  force(consume)
  function(block, ...) consume(fit, block, ...)
}

# Blocks of predictions joined in order: vectors or data frames, with the "widened" attribute of
# each block moved from its own columns to those of the whole.
join_predictions <- function(joined) {
  parts <- joined$parts
  widened <- unlist(Map(function(part, columns) columns[attr(part, "widened")], parts,
                        joined$blocks))
  values <- if (is.data.frame(parts[[1]])) do.call(rbind, parts) else unlist(parts)
  if (is.data.frame(values)) rownames(values) <- NULL
  if (length(widened) > 0) attr(values, "widened") <- as.integer(widened)
  values
}

# Blocks of class predictions joined in order, the vanished columns of each moved to the whole.
join_classes <- function(joined) {
  parts <- joined$parts
  list(classes = unlist(lapply(parts, `[[`, "classes")),
       prob = do.call(rbind, lapply(parts, `[[`, "prob")),
       vanished = as.integer(unlist(Map(function(part, columns) columns[part$vanished], parts,
                                        joined$blocks))))
}

# The first index of the smallest value; a NaN is never chosen, and when every value is NaN the
# first index is.
first_smallest <- function(values) {
  best <- which.min(values)
  if (length(best) == 0) 1L else best
}

# Each fit's pass over its blocks counts the learning curves that another one matches exactly
# (a zero off their own row) along with its own scores: `score(block, index)`.
scored_with_duplicates <- function(score) {
  force(score)
  function(block, index) {
    list(duplicated = sum(duplicated_columns(block, index)), score = score(block, index))
  }
}

fit_scores <- function(kept, coordinates, block_size, score) {
  parts <- fit_blocks(kept, coordinates, block_size, scored_with_duplicates(score))
  list(duplicated = sum(vapply(parts, `[[`, numeric(1), "duplicated")),
       scores = lapply(parts, `[[`, "score"))
}

joined <- function(scores, name) unlist(lapply(scores, `[[`, name))

# The block scorers: each closes over what its blocks need, nothing more.
knn_global_scorer <- function(y, kmax) {
  force(y)
  force(kmax)
  function(block, index) core_knn_global_cv_block(block, index, y, kmax)
}

knn_local_scorer <- function(y, kmax) {
  force(y)
  force(kmax)
  function(block, index) core_knn_local_cv_block(block, index, y, kmax)
}

classify_scorer <- function(classes, kmax) {
  force(classes)
  force(kmax)
  function(block, index) core_classify_local_cv_block(block, index, classes, kmax)
}

extremes_scorer <- function(block, index) {
  list(extremes = core_kernel_cv_extremes(block, index),
       positive = smallest_positive_off_own(block, index))
}

kernel_cv_scorer <- function(y, h) {
  force(y)
  force(h)
  function(block, index) core_kernel_cv_block(block, index, y, h)
}

# The smallest positive value of a block off the own rows of its columns (Inf when none is).
smallest_positive_off_own <- function(block, index) {
  smallest <- Inf
  for (j in seq_along(index)) {
    values <- block[-index[j], j]
    values <- values[values > 0]
    if (length(values) > 0) smallest <- min(smallest, values)
  }
  smallest
}

# One neighbour count for all learning curves: the error sums of the blocks added in block order,
# and the fits at the chosen count taken from each block's fits at every count.
loo_knn_global <- function(kept, coordinates, y, kmax, block_size) {
  pass <- fit_scores(kept, coordinates, block_size, knn_global_scorer(y, kmax))
  sse <- Reduce(`+`, lapply(pass$scores, function(score) score$sse[, 1]))
  k <- first_smallest(sse)
  fitted <- unlist(lapply(pass$scores, function(score) score$fits[k, , 1]))
  list(k = k, sse = sse, fitted = fitted, duplicated = pass$duplicated)
}

loo_knn_local <- function(kept, coordinates, y, kmax, block_size) {
  pass <- fit_scores(kept, coordinates, block_size, knn_local_scorer(y, kmax))
  fitted <- joined(pass$scores, "fitted")
  list(k = joined(pass$scores, "k"), sse = sum((fitted - y)^2), fitted = fitted,
       duplicated = pass$duplicated)
}

loo_classify_local <- function(kept, coordinates, classes, kmax, block_size) {
  pass <- fit_scores(kept, coordinates, block_size, classify_scorer(classes, kmax))
  list(k = joined(pass$scores, "k"), classes = joined(pass$scores, "classes"),
       prob = do.call(rbind, lapply(pass$scores, `[[`, "prob")), duplicated = pass$duplicated)
}

# One bandwidth for all learning curves, in two passes: the extremes of every column give the
# candidate bandwidths (and the default sequence when `bandwidths` is NULL), then every block
# scores them all.
loo_kernel_cv <- function(kept, coordinates, y, bandwidths, block_size) {
  first <- fit_scores(kept, coordinates, block_size, extremes_scorer)
  extremes <- do.call(rbind, lapply(first$scores, `[[`, "extremes"))
  if (is.null(bandwidths)) {
    bandwidths <- bandwidths_from(max(extremes[, 2]), max(extremes[, 1]),
                                  min(joined(first$scores, "positive")))
  }
  h <- core_kernel_cv_candidates(extremes, bandwidths$start, bandwidths$count)
  scores <- fit_blocks(kept, coordinates, block_size, kernel_cv_scorer(y, h))
  sse <- Reduce(`+`, lapply(scores, `[[`, "sse"))
  best <- first_smallest(sse)
  fitted <- unlist(lapply(scores, function(score) score$fitted[, best]))
  list(h = h, mse = sse / length(y), best = best, fitted = fitted, duplicated = first$duplicated)
}
