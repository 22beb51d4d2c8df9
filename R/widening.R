# Widening of vanished predictions, shared by regression and classification. The core keeps its
# rule for ties: a bandwidth at the midpoint of two equal values gives both curves weight 0, so a
# new curve whose nearest learning curves tie there (duplicated learning curves) has no weight at
# all and a NaN prediction. For such a curve the bandwidth is widened one neighbour at a time.

# For each vanished column of `semimetric`, starting from its neighbour count `counts[j]`, the first
# wider count at which `predict_at(column, k)` gives a result (it returns NULL while the weights
# still vanish). When even n - 1 neighbours leave no weight, every learning curve lies at the same
# value and `all_equal(column)`, the limit of a wide bandwidth, is the answer.
widen_vanished <- function(semimetric, vanished, counts, predict_at, all_equal) {
  n <- nrow(semimetric)
  lapply(vanished, function(j) {
    column <- semimetric[, j, drop = FALSE]
    k <- counts[j]
    while (k < n - 1L) {
      k <- k + 1L
      result <- predict_at(column, k)
      if (!is.null(result)) return(result)
    }
    all_equal(column)
  })
}

# The neighbour count of each new curve (column) under counts chosen per learning curve (row): that
# of its nearest learning curve.
nearest_counts <- function(k, semimetric) k[apply(semimetric, 2, which.min)]
