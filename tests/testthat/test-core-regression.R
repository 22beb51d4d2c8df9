# Kernel regression estimators: fixed, cross-validated, nearest-neighbour and bootstrap bandwidths.

# ---- KernelPrediction ----

test_that("KernelPrediction reproduces the fixed-bandwidth examples", {
  D <- small_semimetric()
  y <- small_responses()
  # h = 1: column 0 weighs (0.96, 0.64, 0), 2.24 / 1.6; column 1 weighs (0, 0.84, 0.19).
  expect_equal(call_vesk("KernelPrediction", D, y, 1), matrix(c(1.4, 244 / 103)),
               tolerance = 1e-15)
  # h = 0.5 is raised to m2 = 0.9: column 0 weighs (77, 45, 0) / 81; in column 1 the third row sits
  # at u = 1 exactly, so only row 1 counts.
  expect_equal(call_vesk("KernelPrediction", D, y, 0.5), matrix(c(167 / 122, 2)),
               tolerance = 1e-15)
  # Zero and negative bandwidths are raised to m2 the same way.
  for (h in c(0, -3)) {
    expect_identical(call_vesk("KernelPrediction", D, y, h),
                     call_vesk("KernelPrediction", D, y, 0.9))
  }
  # A bandwidth beyond every value weighs every learning curve in every column.
  expect_equal(call_vesk("KernelPrediction", D, y, 10), matrix(dense_mean(1 - (D / 10)^2, y)),
               tolerance = 1e-14)
})

test_that("KernelPrediction gives NaN only to a column whose two smallest values tie at h*", {
  # Column 1's two smallest values are both 0.9 = m2, so all its weights are 0.
  D <- cbind(small_semimetric(), c(0.9, 0.9, 2))
  result <- call_vesk("KernelPrediction", D, small_responses(), 0.5)
  expect_true(is.nan(result[3, 1]))
  expect_equal(result[1:2, 1], c(167 / 122, 2), tolerance = 1e-15)
})

test_that("KernelPrediction refuses too few rows, no column, non-finite values and wrong y", {
  D <- small_semimetric()
  y <- small_responses()
  far_nan <- D
  far_nan[3, 1] <- NaN
  cases <- list(
    list(D = D[1, , drop = FALSE], y = 1, regexp = "at least two rows"),
    list(D = D[, 0, drop = FALSE], y = y, regexp = "one column"),
    list(D = far_nan, y = y, regexp = "not finite"),
    list(D = D, y = c(y, 1), regexp = "one value per learning curve"),
    list(D = D, y = y[-1], regexp = "one value per learning curve")
  )
  for (case in cases) {
    expect_error(call_vesk("KernelPrediction", case$D, case$y, 1), case$regexp, ignore.case = TRUE)
  }
})

# ---- KernelPredictionCV ----

test_that("KernelPredictionCV reproduces the cross-validation example", {
  D <- rbind(c(0, 1, 2), c(1, 0, 1.5), c(2, 1.5, 0))
  y <- c(1, 2, 4)
  result <- call_vesk("KernelPredictionCV", D, y, c(1, 0, 0, 0))
  expect_named(result, c("hseq", "mse", "hopt", "yhat"))
  # 1.1 to the powers 1 to 4 leave curve 2 (values 2 and 1.5) without weight; the candidates are the
  # fifth to eighth powers, formed by repeated multiplication.
  powers <- Reduce(function(h, i) 1.1 * h, 1:8, 1, accumulate = TRUE)[-1]
  expect_identical(result$hseq, matrix(powers[5:8]))
  expect_equal(result$mse, matrix(c(1.740, 1.671, 1.668, 2.178)), tolerance = 1e-3)
  expect_identical(result$hopt, powers[7])
  # At 1.1^7 curves 0 and 2 see only curve 1; curve 1 weighs curves 0 and 2 at 1 and 1.5.
  h <- powers[7]
  w <- 1 - (c(1, 1.5) / h)^2
  expect_equal(result$yhat, matrix(c(2, sum(w * c(1, 4)) / sum(w), 2)), tolerance = 1e-14)
  expect_equal(result, dense_cv(D, y, c(1, 0, 0, 0)), tolerance = 1e-12)
})

test_that("KernelPredictionCV reads only the first element of hstart and scores every candidate", {
  D <- rbind(c(0, 1, 2), c(1, 0, 1.5), c(2, 1.5, 0))
  y <- c(1, 2, 4)
  expect_identical(call_vesk("KernelPredictionCV", D, y, c(1, 5, 9)),
                   call_vesk("KernelPredictionCV", D, y, c(1, 0, 0)))
  one <- call_vesk("KernelPredictionCV", D, y, 1)
  expect_identical(dim(one$hseq), c(1L, 1L))
  expect_identical(one$hopt, one$hseq[1, 1])
  # yhat is the leave-one-out fit behind the chosen score.
  result <- call_vesk("KernelPredictionCV", D, y, c(1, 0, 0, 0))
  expect_equal(mean((result$yhat - y)^2), result$mse[3, 1], tolerance = 1e-14)
})

test_that("KernelPredictionCV breaks ties toward the earlier candidate and never picks NaN", {
  # Two pairs of curves 1 apart and 9 or more from the other pair: every candidate weighs only the
  # partner, whose response (a power of two) w * y / w returns exactly, so all scores are equal and
  # the first candidate wins.
  D <- abs(outer(c(0, 1, 10, 11), c(0, 1, 10, 11), "-"))
  result <- call_vesk("KernelPredictionCV", D, c(1, 2, 4, 8), c(1, 0, 0))
  expect_identical(result$mse[1, 1], result$mse[3, 1])
  expect_identical(result$hopt, result$hseq[1, 1])
  # Curves 1e-160 apart next to one at 1: at the first bandwidths the far value, scaled, squares to
  # infinity and its weight is NaN. The enlargement makes |h| larger each time, so later candidates
  # are numbers, and the first of those with the smallest score is chosen.
  D <- abs(outer(c(0, 1e-160, 1), c(0, 1e-160, 1), "-"))
  y <- c(1, 2, 4)
  result <- call_vesk("KernelPredictionCV", D, y, c(1e-160, numeric(149)))
  expect_true(is.nan(result$mse[1, 1]))
  expect_false(all(is.nan(result$mse)))
  expect_identical(result$hopt, result$hseq[which.min(result$mse), 1])
  expect_equal(result, dense_cv(D, y, c(1e-160, numeric(149))), tolerance = 1e-12)
})

test_that("KernelPredictionCV lets NaN propagate: off-diagonal non-finite values, NaN or zero h0", {
  D <- rbind(c(0, 1, 2), c(1, 0, 1.5), c(2, 1.5, 0))
  y <- c(1, 2, 4)
  clean <- call_vesk("KernelPredictionCV", D, y, c(1, 0, 0))
  # The diagonal is never read.
  odd_diagonal <- D
  diag(odd_diagonal) <- c(NaN, Inf, -7)
  expect_identical(call_vesk("KernelPredictionCV", odd_diagonal, y, c(1, 0, 0)), clean)
  for (bad in c(NaN, Inf)) {
    off <- D
    off[1, 3] <- bad
    result <- call_vesk("KernelPredictionCV", off, y, c(1, 0, 0))
    expect_true(all(is.nan(result$mse)))
    expect_identical(result$hopt, result$hseq[1, 1])
    expect_true(is.nan(result$yhat[3, 1]))
  }
  for (h0 in c(NaN, 0)) {
    result <- call_vesk("KernelPredictionCV", D, y, c(h0, 0))
    expect_identical(result$hseq, matrix(c(h0, h0)))
    expect_true(all(is.nan(result$mse)) && all(is.nan(result$yhat)))
  }
})

test_that("KernelPredictionCV refuses input whose enlargement could never end", {
  near_max <- matrix(.Machine$double.xmax, 3, 3)
  diag(near_max) <- 0
  subnormal <- matrix(1e-310, 3, 3)
  diag(subnormal) <- 0
  cases <- list(
    # A single learning curve never has another one within any bandwidth.
    single = list(D = matrix(0), y = 1, h = 1, regexp = "single learning curve"),
    single_nan = list(D = matrix(0), y = 1, h = NaN, regexp = "single learning curve"),
    # 1.1 times the smallest subnormal rounds back to it while every column still weighs nothing.
    stalls = list(D = subnormal, y = 1:3, h = 4.9406564584124654e-324, regexp = "rounds back"),
    # Values at the largest double: the bandwidth would have to grow past it.
    overflows = list(D = near_max, y = 1:3, h = 1.5e308 / 1.1, regexp = "overflows")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_error(call_vesk("KernelPredictionCV", case$D, case$y, case$h), case$regexp,
                 ignore.case = TRUE, label = name)
  }
  # Far from those limits the same kind of input is accepted, after some 240 enlargements.
  tiny <- subnormal * 1e10
  expect_equal(call_vesk("KernelPredictionCV", tiny, 1:3, 1e-310),
               dense_cv(tiny, 1:3, 1e-310), tolerance = 1e-12)
})

test_that("KernelPredictionCV checks its arguments and reads the first n columns", {
  D <- rbind(c(0, 1, 2), c(1, 0, 1.5), c(2, 1.5, 0))
  y <- c(1, 2, 4)
  expect_error(call_vesk("KernelPredictionCV", D, y, numeric(0)), "hstart", ignore.case = TRUE)
  expect_error(call_vesk("KernelPredictionCV", D, y[-1], 1), "one value per learning curve")
  expect_error(call_vesk("KernelPredictionCV", D[, 1:2], y, 1), "at least as many columns")
  expect_identical(call_vesk("KernelPredictionCV", cbind(D, NaN), y, 1),
                   call_vesk("KernelPredictionCV", D, y, 1))
  # No learning curve: nothing to enlarge for, no error to sum (0 / 0).
  empty <- call_vesk("KernelPredictionCV", matrix(0, 0, 0), numeric(0), c(1, 0))
  expect_identical(empty$hseq, matrix(c(1.1, 1.1 * 1.1)))
  expect_true(all(is.nan(empty$mse)))
  expect_identical(dim(empty$yhat), c(0L, 1L))
})

# ---- KernelPredictionkNN ----

test_that("KernelPredictionkNN reproduces the nearest-neighbour examples", {
  D <- small_semimetric()
  y <- small_responses()
  # k = 0: h = (0.4, 0.65), each column weighs only its nearest learning curve.
  expect_identical(call_vesk("KernelPredictionkNN", D, y, 0L, FALSE), matrix(c(1, 2)))
  # k = 1: h = (1.05, 1.05); weights (425/441, 33/49, 0) and (0, 377/441, 13/49).
  expect_equal(call_vesk("KernelPredictionkNN", D, y, 1L, FALSE), matrix(c(1019 / 722, 47 / 19)),
               tolerance = 1e-15)
  # local: column 0's nearest is row 0 (position 1), column 1's is row 1 (position 0).
  expect_equal(call_vesk("KernelPredictionkNN", D, y, c(1L, 0L, 0L), TRUE),
               matrix(c(1019 / 722, 2)), tolerance = 1e-15)
  # k = n - 2 = 1 is the largest position; n - 1 fails, as does a negative or missing one.
  for (k in list(2L, -1L, NA_integer_)) {
    expect_error(call_vesk("KernelPredictionkNN", D, y, k, FALSE), "0\\.\\.n - 2 = 1")
  }
})

test_that("KernelPredictionkNN gives weight 0 at the bandwidth and NaN to a zero bandwidth", {
  y <- c(1, 2, 4, 8)
  # Column 0: s = (0.5, 1, 1, 3); position 1 gives h = 1, so the two curves at 1 weigh 0.
  # Column 1: s = (0, 0, 0, 2); position 1 gives h = 0 and NaN weights.
  D <- cbind(c(1, 0.5, 3, 1), c(0, 2, 0, 0))
  result <- call_vesk("KernelPredictionkNN", D, y, 1L, FALSE)
  expect_identical(result[1, 1], 2)
  expect_true(is.nan(result[2, 1]))
})

test_that("KernelPredictionkNN with local positions reads k at the nearest learning curve", {
  D <- small_semimetric()
  y <- small_responses()
  # Rows 0 and 1 tie for column 0's smallest value: row 0's position (1) is used.
  tied <- cbind(c(0.2, 0.2, 1.5), D[, 2])
  expect_identical(call_vesk("KernelPredictionkNN", tied, y, c(1L, 0L, 0L), TRUE),
                   cbind(c(call_vesk("KernelPredictionkNN", tied[, 1, drop = FALSE], y, 1L, FALSE),
                           2)))
  # Entries at rows that are no column's nearest are never read, nor those beyond n.
  expect_identical(call_vesk("KernelPredictionkNN", D, y, c(1L, 0L, 99L, -5L), TRUE),
                   call_vesk("KernelPredictionkNN", D, y, c(1L, 0L, 0L), TRUE))
  expect_error(call_vesk("KernelPredictionkNN", D, y, 1L, TRUE), "`k` has 1 values")
  expect_error(call_vesk("KernelPredictionkNN", D, y, c(1L, 2L), TRUE), "must lie in 0\\.\\.n - 2")
  expect_error(call_vesk("KernelPredictionkNN", D, y, c(NA, 0L), TRUE), "got NA")
  expect_error(call_vesk("KernelPredictionkNN", matrix(0, 0, 2), numeric(0), 0L, TRUE), "no row")
  expect_identical(call_vesk("KernelPredictionkNN", matrix(0, 0, 0), numeric(0), integer(0), TRUE),
                   matrix(numeric(0), 0, 1))
})

test_that("KernelPredictionkNN without curves to predict still checks k and y", {
  none <- matrix(0, 3, 0)
  expect_identical(call_vesk("KernelPredictionkNN", none, 1:3, 1L, FALSE), matrix(numeric(0), 0, 1))
  expect_error(call_vesk("KernelPredictionkNN", none, 1:3, 2L, FALSE), "neighbour position")
  expect_error(call_vesk("KernelPredictionkNN", none, 1:2, 0L, FALSE), "one value per")
  bad <- small_semimetric()
  bad[3, 2] <- Inf
  expect_error(call_vesk("KernelPredictionkNN", bad, small_responses(), 0L, FALSE), "not finite")
})

# ---- KernelPredictionkNNgCV ----

test_that("KernelPredictionkNNgCV reproduces the global cross-validation example", {
  ex <- gcv_example()
  result <- call_vesk("KernelPredictionkNNgCV", ex$D, ex$y, 2L)
  expect_named(result, c("kopt", "mse", "yhat"))
  # k = 1: h = (1.5, 1.25, 1.25, 2), one other curve each, predictions (2, 1, 3, 4): sum 4.
  # k = 2: h = (3, 2.25, 1.75, 3.5), predictions (36/13, 49/22, 125/46, 103/29).
  crit2 <- sum((c(36 / 13, 49 / 22, 125 / 46, 103 / 29) - ex$y)^2)
  expect_identical(result$kopt, 0L)
  expect_equal(result$mse, matrix(c(4, crit2)), tolerance = 1e-14)
  # The final fit at position 1 includes each curve's own weight 1.
  expect_equal(result$yhat, matrix(c(19 / 14, 59 / 34, 127 / 34, 24 / 7)), tolerance = 1e-14)
})

test_that("KernelPredictionkNNgCV bounds kmax, skips NaN counts and breaks ties to the smaller", {
  ex <- gcv_example()
  expect_error(call_vesk("KernelPredictionkNNgCV", ex$D, ex$y, 3L), "1\\.\\.n - 2 = 2")
  expect_error(call_vesk("KernelPredictionkNNgCV", ex$D, ex$y, 0L), "at least 1")
  expect_error(call_vesk("KernelPredictionkNNgCV", matrix(0, 0, 0), numeric(0), 1L), "no row")
  expect_error(call_vesk("KernelPredictionkNNgCV", ex$D, ex$y[-1], 1L), "one value per")
  # Three identical curves: at k = 1 their bandwidths are 0 and their predictions NaN. With every
  # response 1, each weighted mean is exactly 1, so k = 2 and k = 3 tie at 0 and k = 2 wins.
  D <- abs(outer(c(0, 0, 0, 10, 11, 13), c(0, 0, 0, 10, 11, 13), "-"))
  result <- call_vesk("KernelPredictionkNNgCV", D, rep(1, 6), 3L)
  expect_identical(result$kopt, 1L)
  expect_true(is.nan(result$mse[1, 1]))
  expect_identical(result$mse[2:3, 1], c(0, 0))
  # Six identical curves: every count is NaN and kopt is 0.
  all_nan <- call_vesk("KernelPredictionkNNgCV", matrix(0, 6, 6), 1:6, 4L)
  expect_identical(all_nan$kopt, 0L)
  expect_true(all(is.nan(all_nan$mse)) && all(is.nan(all_nan$yhat)))
})

# ---- KernelPredictionkNNlCV ----

test_that("KernelPredictionkNNlCV reproduces the local cross-validation example", {
  ex <- gcv_example()
  result <- call_vesk("KernelPredictionkNNlCV", ex$D, ex$y, 2L)
  expect_named(result, c("kopt", "yhat", "mse"))
  # Errors (k = 1, 2): (1, 23/13), (1, 5/22), (1, 59/46), (1, 16/29).
  expect_identical(result$kopt, matrix(c(0L, 1L, 0L, 1L)))
  expect_equal(result$yhat, matrix(c(2, 49 / 22, 3, 103 / 29)), tolerance = 1e-15)
  expect_equal(result$mse, 2 + 25 / 484 + 256 / 841, tolerance = 1e-15)
})

test_that("KernelPredictionkNNlCV bounds kmax and defines the empty sample", {
  ex <- gcv_example()
  expect_error(call_vesk("KernelPredictionkNNlCV", ex$D, ex$y, 3L), "1\\.\\.n - 2 = 2")
  expect_error(call_vesk("KernelPredictionkNNlCV", ex$D, ex$y, 0L), "at least 1")
  expect_error(call_vesk("KernelPredictionkNNlCV", matrix(0, 0, 0), numeric(0), -1L), "negative")
  expect_error(call_vesk("KernelPredictionkNNlCV", ex$D, ex$y[-1], 1L), "one value per")
  bad <- ex$D
  bad[4, 1] <- NA
  expect_error(call_vesk("KernelPredictionkNNlCV", bad, ex$y, 1L), "not finite")
  for (kmax in c(0L, 5L)) {
    empty <- call_vesk("KernelPredictionkNNlCV", matrix(0, 0, 0), numeric(0), kmax)
    expect_identical(empty, list(kopt = matrix(integer(0), 0, 1), yhat = matrix(numeric(0), 0, 1),
                                 mse = 0))
  }
})

test_that("KernelPredictionkNNlCV skips the first of the order, even a duplicate curve", {
  # Curves 0 and 1 are identical. Column 1's order starts with row 0 (lower row first among equal
  # values), so curve 1 is its own first neighbour with weight 1 and is fitted with its response.
  D <- abs(outer(c(0, 0, 3, 7, 12), c(0, 0, 3, 7, 12), "-"))
  y <- c(10, 20, 30, 40, 50)
  result <- call_vesk("KernelPredictionkNNlCV", D, y, 2L)
  expect_identical(result$yhat[1:2, 1], c(20, 20))
  expect_identical(result$kopt[2, 1], 0L)
  # Three identical curves: h(1) = 0 gives NaN at k = 1; with responses 1, k = 2 and 3 tie at error
  # 0 and the smaller count wins. Curves whose every estimate is NaN get 0.
  D <- abs(outer(c(0, 0, 0, 10, 11, 13), c(0, 0, 0, 10, 11, 13), "-"))
  result <- call_vesk("KernelPredictionkNNlCV", D, rep(1, 6), 3L)
  expect_identical(result$kopt[1:3, 1], c(1L, 1L, 1L))
  all_nan <- call_vesk("KernelPredictionkNNlCV", matrix(0, 6, 6), 1:6, 4L)
  expect_identical(all_nan$kopt, matrix(0L, 6, 1))
  expect_true(all(is.nan(all_nan$yhat)) && is.nan(all_nan$mse))
})

# ---- KernelPredictionBoot ----

test_that("KernelPredictionBoot reproduces the bootstrap example", {
  ex <- boot_example()
  result <- call_vesk("KernelPredictionBoot", ex$D, ex$y, ex$target, ex$yboot, 2L)
  expect_named(result, c("pred", "mu", "sigma", "Mse"))
  # h0 = 1.25: weights (0.84, 0.36, 0, 0), predictions 1.36 and 1.38, score 0.14^2 + 0.12^2.
  # h1 = 2.25: weights proportional to (77, 65, 45, 0), predictions 350.5/187 and 357.9/187.
  score1 <- (350.5 / 187 - 1.5)^2 + (357.9 / 187 - 1.5)^2
  expect_equal(result$Mse, matrix(c(0.034, score1) / 2, 1), tolerance = 1e-14)
  expect_equal(result$pred, matrix(1.3), tolerance = 1e-15)
  expect_equal(result$mu, matrix(1.37), tolerance = 1e-15)
  expect_equal(result$sigma, matrix(sqrt(2e-4)), tolerance = 1e-12)
})

test_that("KernelPredictionBoot with one bootstrap vector, one candidate or tied candidates", {
  ex <- boot_example()
  # B = 1: sigma is 0 and mu the single bootstrap prediction (0.84 + 0.792) / 1.2.
  first <- ex$yboot[, 1, drop = FALSE]
  single <- call_vesk("KernelPredictionBoot", ex$D, ex$y, ex$target, first, 2L)
  expect_identical(single$sigma, matrix(0))
  expect_equal(single$mu, matrix(1.36), tolerance = 1e-15)
  one <- call_vesk("KernelPredictionBoot", ex$D, ex$y, ex$target, ex$yboot, 1L)
  expect_identical(dim(one$Mse), c(1L, 1L))
  expect_equal(one$pred, matrix(1.3), tolerance = 1e-15)
  # s = (0, 0, 0, 1, 2, 3): candidate 0 has h = 0 (NaN score); with bootstrap responses all 1 the
  # predictions of candidates 1 and 2 are exactly 1 and their scores tie, so candidate 1 wins.
  D <- matrix(c(0, 0, 0, 1, 2, 3))
  y <- c(1, 2, 3, 4, 5, 6)
  result <- call_vesk("KernelPredictionBoot", D, y, 0, matrix(1, 6, 3), 3L)
  expect_true(is.nan(result$Mse[1, 1]))
  expect_identical(result$Mse[1, 2:3], c(1, 1))
  # Candidate 1: h = 0.5, so only the three curves at 0 weigh, each 1.
  expect_identical(result$pred, matrix(2))
  # Extra targets are ignored.
  expect_identical(call_vesk("KernelPredictionBoot", D, y, c(0, 99), matrix(1, 6, 3), 3L), result)
})

test_that("KernelPredictionBoot defines the case without curves and checks the rest otherwise", {
  ex <- boot_example()
  # Without curves to predict, the sizes of y, target and yboot and kmax's upper bound don't matter.
  empty <- call_vesk("KernelPredictionBoot", matrix(0, 3, 0), 1:2, numeric(0), matrix(0, 0, 0), 7L)
  expect_identical(empty, list(pred = matrix(numeric(0), 0, 1), mu = matrix(numeric(0), 0, 1),
                               sigma = matrix(numeric(0), 0, 1), Mse = matrix(numeric(0), 0, 7)))
  bad <- ex$D
  bad[2, 1] <- -Inf
  cases <- list(
    no_row = list(D = matrix(0, 0, 0), kmax = 1L, regexp = "no row"),
    negative_kmax = list(D = matrix(0, 3, 0), kmax = -1L, regexp = "negative"),
    not_finite = list(D = bad, regexp = "not finite"),
    zero_kmax = list(kmax = 0L, regexp = "at least 1"),
    large_kmax = list(kmax = 3L, regexp = "1\\.\\.n - 2 = 2"),
    short_y = list(y = 1:3, regexp = "`y` must have one value"),
    yboot_rows = list(yboot = ex$yboot[-1, ], regexp = "`yboot` must have one row"),
    short_target = list(target = numeric(0), regexp = "`target` must have a value"),
    no_replicate = list(yboot = ex$yboot[, 0], regexp = "at least one column")
  )
  for (name in names(cases)) {
    args <- modifyList(c(ex, kmax = 2L), cases[[name]])
    expect_error(call_vesk("KernelPredictionBoot", args$D, args$y, args$target, args$yboot,
                           args$kmax), args$regexp, label = name)
  }
})

# ---- Nearest learning curves only versus the whole matrix ----

test_that("every estimator agrees with its dense evaluation on adversarial semimetrics", {
  cases <- adversarial_square_cases()
  for (name in names(cases)) {
    D <- cases[[name]]$D
    kmax <- cases[[name]]$kmax
    n <- nrow(D)
    y <- (seq_len(n) * 1.7) %% 5
    yboot <- matrix(y + sin(seq_len(n * 3)), n, 3)
    fast <- call_vesk("KernelPredictionkNNgCV", D, y, kmax)
    dense <- dense_gcv(D, y, kmax)
    expect_identical(fast$kopt, dense$kopt, label = paste(name, "gCV kopt"))
    expect_agrees(fast$mse, dense$mse, paste(name, "gCV mse"))
    expect_agrees(fast$yhat, dense$yhat, paste(name, "gCV yhat"))
    fast <- call_vesk("KernelPredictionkNNlCV", D, y, kmax)
    dense <- dense_lcv(D, y, kmax)
    expect_identical(fast$kopt, dense$kopt, label = paste(name, "lCV kopt"))
    expect_agrees(fast$yhat, dense$yhat, paste(name, "lCV yhat"))
    for (k in 0:(n - 2)) {
      expect_agrees(call_vesk("KernelPredictionkNN", D, y, k, FALSE), dense_knn(D, y, k, FALSE),
                    paste(name, "kNN", k))
    }
    local <- (seq_len(n) * 7L) %% (n - 1L)
    expect_agrees(call_vesk("KernelPredictionkNN", D, y, local, TRUE),
                  dense_knn(D, y, local, TRUE), paste(name, "local kNN"))
    for (curves in list(seq_len(n), 2L)) {
      fast <- call_vesk("KernelPredictionBoot", D[, curves, drop = FALSE], y, y + 0.1, yboot, kmax)
      dense <- dense_boot(D[, curves, drop = FALSE], y, y + 0.1, yboot, kmax)
      for (key in names(dense)) expect_agrees(fast[[key]], dense[[key]], paste(name, "Boot", key))
    }
    for (h0 in c(0.05, 1e-300, -0.3)) {
      fast <- call_vesk("KernelPredictionCV", D, y, c(h0, 0, 0, 0))
      expect_cv_agrees(fast, D, y, c(h0, 0, 0, 0), paste(name, "CV", h0))
    }
  }
})

test_that("restricted and dense evaluations agree on random matrices with non-finite responses", {
  set.seed(41)
  for (rep in 1:12) {
    n <- sample(4:20, 1)
    m <- sample(1:5, 1)
    # Half-integer values: many ties within and across columns.
    D <- matrix(round(runif(n * m) * 6) / 2, n, m)
    S <- as.matrix(dist(matrix(round(runif(n * 2) * 3), n)))
    y <- rnorm(n)
    if (rep %% 3 == 0) y[sample(n, 1)] <- NA
    if (rep %% 4 == 0) y[sample(n, 1)] <- Inf
    yboot <- matrix(rnorm(n * 4), n, 4)
    if (rep %% 2 == 0) yboot[sample(n * 4, 2)] <- c(NaN, -Inf)
    kmax <- sample(seq_len(n - 2), 1)
    label <- paste("rep", rep)
    k <- sample(0:(n - 2), 1)
    expect_agrees(call_vesk("KernelPredictionkNN", D, y, k, FALSE), dense_knn(D, y, k, FALSE),
                  label)
    target <- rnorm(m)
    fast <- call_vesk("KernelPredictionBoot", D, y, target, yboot, kmax)
    dense <- dense_boot(D, y, target, yboot, kmax)
    for (key in names(dense)) expect_agrees(fast[[key]], dense[[key]], paste(label, "Boot", key))
    fast <- call_vesk("KernelPredictionkNNgCV", S, y, kmax)
    dense <- dense_gcv(S, y, kmax)
    expect_identical(fast$kopt, dense$kopt, label = label)
    expect_agrees(fast$yhat, dense$yhat, paste(label, "gCV"))
    fast <- call_vesk("KernelPredictionCV", S, y, c(0.2, 0, 0))
    expect_cv_agrees(fast, S, y, c(0.2, 0, 0), paste(label, "CV"))
  }
})

# ---- Arguments ----

test_that("no regression estimator changes its arguments, whether it succeeds or fails", {
  ex <- gcv_example()
  D <- ex$D
  y <- ex$y
  hstart <- c(1, 5)
  k_local <- c(1L, 0L, 1L, 0L)
  yboot <- cbind(y, rev(y))
  target <- c(1, 2, 3, 4)
  D_int <- matrix(as.integer(D * 2), 4)
  arguments <- list(D, y, hstart, k_local, yboot, target, D_int)
  copies <- deep_copy(arguments)
  calls <- list(
    function() call_vesk("KernelPredictionCV", D, y, hstart),
    function() call_vesk("KernelPredictionCV", D_int, y, hstart),
    function() call_vesk("KernelPredictionkNN", D, y, 1L, FALSE),
    function() call_vesk("KernelPredictionkNN", D, y, k_local, TRUE),
    function() call_vesk("KernelPredictionkNNgCV", D, y, 2L),
    function() call_vesk("KernelPredictionkNNlCV", D_int, y, 2L),
    function() call_vesk("KernelPredictionBoot", D, y, target, yboot, 2L),
    function() call_vesk("KernelPredictionCV", D, y[-1], hstart),
    function() call_vesk("KernelPredictionkNN", D, y, k_local + 5L, TRUE),
    function() call_vesk("KernelPredictionkNNgCV", D, y, 3L),
    function() call_vesk("KernelPredictionkNNlCV", D, y, 3L),
    function() call_vesk("KernelPredictionBoot", D, y, target[1], yboot, 2L)
  )
  for (call in calls) try(call(), silent = TRUE)
  expect_identical(list(D, y, hstart, k_local, yboot, target, D_int), copies)
})

test_that("KernelPredictionkNN with local positions selects again beyond the first selection", {
  # 60 learning curves: most positions are small, a few lie beyond the first selection's reach
  # (positions 50..58), and the entries at row 60 (never nearest) and beyond n are out of range.
  set.seed(42)
  n <- 60
  D <- matrix(runif(n * 30), n)
  D[n, ] <- 10
  y <- sin(seq_len(n))
  k <- c(sample(c(0:3, 50:58), n - 1, TRUE), 1000L, -7L)
  nearest <- apply(D, 2, which.min)
  expect_true(any(k[nearest] >= 50) && any(k[nearest] < 4))
  expect_agrees(call_vesk("KernelPredictionkNN", D, y, k, TRUE), dense_knn(D, y, k, TRUE),
                "positions beyond the first selection")
})

test_that("every out-of-range neighbour count or position is refused in the same words", {
  ex <- gcv_example()  # n = 4: counts in 1..2, positions in 0..2
  cases <- list(
    list("KernelPredictionkNN", ex$D, ex$y, 3L, FALSE),
    list("KernelPredictionkNN", ex$D, ex$y, c(3L, 0L, 0L, 0L), TRUE),
    list("KernelPredictionkNNgCV", ex$D, ex$y, 3L),
    list("KernelPredictionkNNlCV", ex$D, ex$y, 0L),
    list("KernelPredictionBoot", ex$D, ex$y, ex$y, cbind(ex$y), 3L),
    list("KernelClassificationkNN", ex$D, c(1L, 2L, 1L, 2L), c(-1L, 0L, 0L, 0L)),
    list("KernelClassificationkNNlCV", ex$D, c(1L, 2L, 1L, 2L), 3L)
  )
  wording <- paste0("must lie in [01]\\.\\.2: neighbour (count|position)s must lie in ",
                    "[01]\\.\\.n - 2 = 2 for 4 learning curves")
  for (case in cases) expect_error(do.call(call_vesk, case), wording, label = case[[1]])
})
