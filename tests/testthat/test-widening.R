# The widening of predictions that vanish, in the core: a column whose weights vanish (duplicated
# learning curves tied at the bandwidth, no curve inside a fixed bandwidth, or a far value whose
# scaled square overflows) is retried one neighbour at a time; when even the widest count leaves no
# weight, every learning curve lies at the same value and the answer is the mean response.

test_that("a vanished column is retried at each wider count, then gets the mean response", {
  y <- c(1, 2, 4, 8, 16, 32)
  cases <- list(
    tie_at_count_1 = list(d = c(1, 1, 2, 3, 4, 5), k = 1L, widened = TRUE),
    three_zeros = list(d = c(0, 0, 0, 2, 3, 4), k = 1L, widened = TRUE),
    zeros_at_count_2 = list(d = c(3, 0, 0, 2, 0, 4), k = 2L, widened = TRUE),
    all_equal = list(d = rep(2, 6), k = 2L, widened = TRUE),
    overflow = list(d = c(1e-200, 2e-200, 1, 1, 3, 3), k = 1L, widened = TRUE),
    defined = list(d = c(0.5, 1, 2, 3, 4, 5), k = 2L, widened = FALSE),
    fixed_empty = list(d = c(2, 3, 3, 5, 6, 7), h = 1, widened = TRUE),
    fixed_ties = list(d = c(3, 3, 5, 6, 7, 8), h = 1, widened = TRUE),
    fixed_inside = list(d = c(0.5, 3, 5, 6, 7, 8), h = 1, widened = FALSE)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    column <- matrix(case$d)
    result <- if (is.null(case$h)) vesk:::core_predict_block(column, y, case$k)
              else vesk:::core_predict_block(column, y, h = case$h)
    expected <- reference_predict(case$d, y, h = case$h, k = case$k)
    expect_equal(result$values[, 1], expected, tolerance = 1e-14, label = name)
    expect_identical(result$widened, if (case$widened) 1L else integer(0), label = name)
  }
  expect_equal(vesk:::core_predict_block(matrix(rep(2, 6)), y, 1L)$values[, 1], mean(y))
})

test_that("each new curve takes the count of its nearest learning curve, the first on a tie", {
  semimetric <- cbind(c(0.5, 0.1, 0.9), c(0.2, 0.7, 0.2), c(3, 2, 1))
  y <- c(1, 5, 2)
  # column 1: nearest row 2; column 2: rows 1 and 3 tie, row 1 wins; column 3: row 3
  k <- c(1L, 2L, 1L)
  counts <- c(2L, 1L, 1L)
  result <- vesk:::core_predict_block(semimetric, y, k, local = TRUE)
  expected <- vapply(1:3, function(j) reference_predict(semimetric[, j], y, k = counts[j]),
                     numeric(1))
  expect_equal(result$values[, 1], expected, tolerance = 1e-14)
  expect_error(vesk:::core_predict_block(semimetric, y, k[1:1], local = TRUE),
               "`k` has no count for learning curve 2, the nearest to curve 1")
  expect_error(vesk:::core_predict_block(semimetric, y, c(1L, 3L, 1L), local = TRUE),
               "the count that `k` gives learning curve 2.*must lie in 1\\.\\.2.*got 3")
})
