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

# A k-d tree pays where its searches reach few of the learning curves: where the curves'
# neighbourhoods spread over few dimensions, the lists are short, and the coordinates are few.
# Rather than guess from those, "auto" counts what the index would do: the distances to learning
# curves that the searches of a sample of curves compute (the tree's leaves, the farthest curve,
# the candidates), for lists as long as the fit's counts and their widening need, and weighs them
# against the blocks' n distances per curve. Per curve, in nanoseconds, measured over every curve
# of simulated curves (bench/index-fit.R --part=calibrate: 3, 8 and 24 coordinates, n = 2000 to
# 20,000, lists for 20 and 80 counts; each within a quarter of the measured figure), with `work`
# the distances the index computes, d the coordinates and L the listed count: the index costs
# work * d for its distances and 200 (L + 1) for making each list from its candidates, the blocks
# n (2.4 + 0.31 d + 0.06 L), their selection slower for longer lists. The count stops as soon as
# the sample's work passes what would make the index the dearer, so that it costs little where
# the blocks are taken (and nothing where the lists alone make the index dearer).
index_cost <- function(work, d, listed) work * d + 200 * (listed + 1)
blocks_cost <- function(n, d, listed) n * (2.4 + 0.31 * d + 0.06 * listed)
index_work_sample <- 64
index_max_coordinates <- 32

# The index's work per learning curve (distances computed) for lists of `listed` counts, from a
# sample of curves evenly spread over the sample; `tree` is the kept index it builds, or NULL. The
# count stops once the work exceeds `budget` per curve, and is then Inf.
index_work <- function(coordinates, zero_below, listed, tree = NULL, budget = Inf) {
  n <- nrow(coordinates)
  rows <- unique(as.integer(round(seq(1, n, length.out = min(n, index_work_sample)))))
  counted <- core_index_work(coordinates, rows, zero_below, min(listed, n - 1L),
                             budget * length(rows), tree)
  if (counted$done < length(rows)) Inf else counted$work / length(rows)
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
# refused where it cannot serve. `listed` is the longest list the fit makes (the widest count its
# search may reach; NULL for the default counts), `tree` the index that "auto" may build to count
# its work, kept if it is taken. Only the passes that make neighbour lists read it.
resolve_search <- function(search, kept, coordinates, method, listed = NULL, tree = NULL) {
  if (search == "blocks") return("blocks")
  if (search == "index") {
    refuse_index_method(method)
    refuse_index_semimetric(kept)
    return("index")
  }
  if (!euclidean_semimetric(kept) || !method %in% c(index_methods(), "auto")) return("blocks")
  n <- nrow(coordinates)
  if (n < index_min_curves || ncol(coordinates) > index_max_coordinates) return("blocks")
  if (is.null(listed)) listed <- widest_count(n, check_kmax(NULL, n, default_max_k), TRUE)
  d <- ncol(coordinates)
  blocks <- blocks_cost(n, d, listed)
  budget <- (blocks - index_cost(0, d, listed)) / d
  if (budget <= 0) return("blocks")
  work <- index_work(coordinates, kept$zero_below, listed, tree, budget = budget)
  if (index_cost(work, d, listed) < blocks) "index" else "blocks"
}

# The learning sample with its search (resolve_search()), and with the index it searches when
# that is the index: its coordinates, and the pointer that holds the tree built over them
# (core_index_pointer()). The fit keeps both (kept_index()): its passes and predictions build the
# tree once in each process that reads it, and a fit read back by readRDS builds it again from
# the coordinates.
with_search <- function(learning, search, method, listed) {
  tree <- core_index_pointer()
  learning$search <- resolve_search(search, learning$kept, learning$coordinates, method, listed,
                                    tree)
  learning["index"] <- list(if (learning$search == "index") {
    list(pointer = tree, coordinates = learning$coordinates)
  })
  learning
}

# The longest list that a fit by `methods` makes: the widest count that the counts growing from
# each one's `max_k` may reach (the methods' settings as method_settings() checks them).
listed_count <- function(settings, methods, n) {
  methods <- intersect(methods, index_methods())
  if (length(methods) == 0) return(NULL)
  max(vapply(methods, function(m) {
    widest_count(n, settings[[m]]$max_k, settings[[m]]$grow)
  }, numeric(1)))
}

# The index that a fit by `method` keeps: the learning sample's, where its lists came from it.
kept_index <- function(learning, method) {
  if (method %in% index_methods() && identical(learning$search, "index")) learning$index
}

# A fit's index for its predictions: the one it keeps, or (a fit made by blocks and predicted by
# the index) one over its learning coordinates for this call.
prediction_index <- function(object) {
  if (!is.null(object$index)) return(object$index)
  list(pointer = core_index_pointer(),
       coordinates = semimetric_coordinates(object$semimetric, object$curves))
}

# The lists of one pass from the index: the learning curves in as many chunks as there are
# workers, each chunk's lists made against the whole sample (a worker in another process builds
# the index once for its chunk; the pointer reaches it null).
index_neighbour_lists <- function(learning, kmax) {
  coordinates <- learning$index$coordinates
  n <- nrow(coordinates)
  # the lists as the core makes them and as R holds them (12 bytes an entry each), with the
  # index's copy of the coordinates
  guard_dense(24 * n * (kmax + 2) + 12 * n * ncol(coordinates),
              sprintf("the neighbour lists of %d learning curves (%d neighbours each)", n, kmax + 1),
              "give a smaller `kmax`", learning$call_state)
  blocks <- column_blocks(n, ceiling(n / max(1L, steps_at_once(n))))
  parts <- run_blocks(blocks, index_lists_block, coordinates = coordinates,
                      zero_below = learning$kept$zero_below, kmax = kmax,
                      tree = learning$index$pointer, call_state = learning$call_state)
  lists <- if (length(parts) == 1) parts[[1]] else join_lists(parts)
  check_learning_semimetric(max(lists$largest, 0), learning$curves)
  first <- cumsum(c(1L, lists$count[-length(lists$count)]))
  list(lists = lists, duplicated = as.integer(sum(lists$values[first] == 0)))
}

index_lists_block <- function(index, coordinates, zero_below, kmax, tree) {
  core_index_lists(coordinates, index, zero_below, kmax, tree)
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
  index <- prediction_index(object)
  parts <- run_blocks(items, index_prediction_block, tree = index$pointer,
                      coordinates = index$coordinates,
                      zero_below = kept$zero_below, y = as.matrix(y), k = object$k,
                      local = fit_method(object)$per_curve, consume = consume,
                      call_state = call_state)
  list(parts = parts, blocks = blocks, names = checked$names)
}

index_prediction_block <- function(new_coordinates, tree, coordinates, zero_below, y, k, local,
                                   consume) {
  consume(core_index_predict(coordinates, new_coordinates, zero_below, y, k, local, tree))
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
