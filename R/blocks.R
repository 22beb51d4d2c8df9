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

# The learning sample against a block of new curves given by their coordinates.
new_block <- function(new_coordinates, kept, coordinates, consume, ...) {
  block <- semimetric_between(kept, coordinates, new_coordinates)
  consume(check_semimetric_finite(block, "the learning curves and `newdata`"), ...)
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
  checked <- checked_newdata(kept, object$curves, newdata)
  new <- checked$data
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
  list(parts = parts, blocks = blocks, names = checked$names)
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


# ---- Passes over the learning sample ----
# Every leave-one-out fit is one or more passes over the column blocks of the learning sample's
# semimetric. A pass hands each block (every learning curve against the learning curves of
# `index`) to `score(block, index)`, whose results come back in block order, and gathers what
# every fit needs besides: the largest value (a sample that cannot be fitted is refused after the
# first pass, by check_learning_semimetric()) and the number of duplicated curves.

# What the passes of a fit read: the kept semimetric, the learning curves' coordinates (computed
# once), the learning curves themselves (for messages) and the columns per block.
learning_sample <- function(kept, coordinates, curves, block_size) {
  list(kept = kept, coordinates = coordinates, curves = curves, block_size = block_size)
}

# The passes over a square semimetric already computed (a candidate of the semimetric's selection),
# read as a precomputed one: each block holds the columns of `self` of its curves (`self` need not
# be symmetric).
square_learning <- function(self, curves, block_size) {
  learning_sample(list(family = "precomputed", state = list()), self, curves, block_size)
}

# The semimetric between every learning curve and the curves `index`. A precomputed semimetric is
# its own block: the columns of its curves, taken as they are (the user's matrix is exactly
# symmetric, so its columns are its rows).
learning_columns <- function(kept, coordinates, index) {
  if (kept$family != "precomputed") {
    return(learning_semimetric(kept, coordinates, index))
  }
  if (identical(index, seq_len(ncol(coordinates)))) return(coordinates)
  coordinates[, index, drop = FALSE]
}

learning_block <- function(index, kept, coordinates, score) {
  block <- learning_columns(kept, coordinates, index)
  # a scorer that checks the block's values itself gives its part whole
  if (isTRUE(attr(score, "checks"))) return(score(block, index))
  largest <- semimetric_largest(block, "`x`")
  part <- list(largest = largest, duplicated = 0, score = NULL)
  # beyond this the sample is refused after the pass, so there is nothing to score
  if (largest <= 1e300) part["score"] <- list(score(block, index))
  part$duplicated <- sum(duplicated_columns(block, index))
  part
}

learning_pass <- function(learning, score) {
  n <- nrow(learning$coordinates)
  blocks <- column_blocks(n, block_width(learning$block_size, n, n))
  parts <- run_blocks(blocks, learning_block, kept = learning$kept,
                      coordinates = learning$coordinates, score = score)
  list(largest = max(vapply(parts, `[[`, numeric(1), "largest")),
       duplicated = as.integer(sum(vapply(parts, `[[`, numeric(1), "duplicated"))),
       scores = lapply(parts, `[[`, "score"))
}

# A fit's first pass, after which a sample that cannot be fitted is refused.
first_pass <- function(learning, score) {
  pass <- learning_pass(learning, score)
  check_learning_semimetric(pass$largest, learning$curves)
  pass
}

joined <- function(scores, name) unlist(lapply(scores, `[[`, name))

summed <- function(scores) Reduce(`+`, scores)

# ---- The scorers of the blocks: each closes over what its blocks need, nothing more ----

# The predictions of a rule (see rule_predictions()) for the learning curves of each block read as
# new curves against the others; `floor` as for leave_one_out().
rule_scorer <- function(y, method, k, h, floor) {
  force(y)
  force(method)
  force(k)
  force(h)
  force(floor)
  function(block, index) {
    result <- rule_predictions(leave_one_out(block, index, floor), y, method, k = k, h = h)
    list(values = result$values, widened = index[result$widened])
  }
}

# What the default candidate bandwidths need of a block: the distance from each column's curve to
# its nearest other curve and, for a block where all of them are 0 (duplicates), its smallest
# positive value.
nearest_others <- function(block, index) {
  nearest <- core_kernel_cv_extremes(block, index)[, 1]
  positive <- if (all(nearest == 0) && any(block > 0)) min(block[block > 0]) else Inf
  list(nearest = nearest, positive = positive)
}

# Each candidate's summed squared leave-one-out error over a block at the candidates `h`
# (increasing): the core's leave-one-out predictions at each candidate for the columns whose
# nearest other curve lies strictly inside it, and for the others (no weight at that candidate)
# their widened prediction, which starts at one neighbour and so is the same at every candidate.
# `nearest` holds every learning curve's distance to its nearest other one (from the first pass).
bandwidth_scorer <- function(y, h, nearest) {
  force(y)
  force(h)
  force(nearest)
  function(block, index) {
    loo <- core_kernel_cv_block(block, index, y, h)
    errors <- (loo$fitted - y[index])^2
    nearest <- nearest[index]
    far <- which(nearest >= h[1])
    if (length(far) > 0) {
      others <- leave_one_out(block[, far, drop = FALSE], index[far], max(h))
      widened <- rule_predictions(others, y, "knn_global", k = 1L)$values
      for (a in seq_along(far)) {
        errors[far[a], h <= nearest[far[a]]] <- (widened[a] - y[index[far[a]]])^2
      }
    }
    colSums(errors)
  }
}

# ---- The leave-one-out fits ----

# The predictions of a rule for every learning curve from the others, in one pass.
loo_rule_predictions <- function(learning, y, method, k = NULL, h = NULL, floor = 0) {
  pass <- learning_pass(learning, rule_scorer(y, method, k, h, floor))
  list(values = joined(pass$scores, "values"),
       widened = as.integer(joined(pass$scores, "widened")))
}

# The first pass of the bandwidth cross-validation: the distance from every learning curve to its
# nearest other one, and the candidates, by default from those distances (or the user's, checked
# against the largest value).
loo_bandwidths <- function(learning, bandwidths) {
  pass <- first_pass(learning, nearest_others)
  nearest <- joined(pass$scores, "nearest")
  if (is.null(bandwidths)) {
    bandwidths <- bandwidths_from(pass$largest, nearest, min(joined(pass$scores, "positive")))
  } else {
    check_bandwidth_scale(bandwidths, pass$largest)
  }
  list(h = bandwidths$start * 1.1^seq_len(bandwidths$count), nearest = nearest,
       duplicated = pass$duplicated)
}

# Each candidate bandwidth's summed squared leave-one-out error, in a second pass.
loo_kernel_cv <- function(learning, y, h, nearest) {
  summed(learning_pass(learning, bandwidth_scorer(y, h, nearest))$scores)
}
