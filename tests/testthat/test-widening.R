# The widening of vanished predictions: which neighbour counts are tried, in which order, and the
# answer when even the widest count leaves no weight.

test_that("a vanished column is retried at each wider count up to n - 1, then gets the limit", {
  semimetric <- matrix(c(1, 1, 2, 3, 4, 5, 1, 1, 1, 1, 1, 1), nrow = 6)
  tried <- list()
  predict_at <- function(column, k) {
    tried[[length(tried) + 1]] <<- c(column = column[1], k = k)
    # the first column finds weight at 4 neighbours; the second (every value equal) never does
    if (column[3] == 2 && k == 4) "found" else NULL
  }
  widened <- vesk:::widen_vanished(semimetric, 1:2, counts = c(2L, 3L), predict_at,
                                   all_equal = function(column) "limit")
  expect_identical(widened, list("found", "limit"))
  counts <- vapply(tried, `[[`, numeric(1), "k")
  expect_identical(counts, c(3, 4, 4, 5))
  # a column already at the widest count goes straight to the limit
  expect_identical(vesk:::widen_vanished(semimetric, 2L, c(5L, 5L), function(...) stop("tried"),
                                         function(column) "limit"), list("limit"))
})

test_that("each new curve takes the count of its nearest learning curve, the first on a tie", {
  semimetric <- cbind(c(0.5, 0.1, 0.9), c(0.2, 0.7, 0.2), c(3, 2, 1))
  expect_identical(vesk:::nearest_counts(c(4L, 7L, 9L), semimetric), c(7L, 4L, 9L))
})
