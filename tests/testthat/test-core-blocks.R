# The block routines of the leave-one-out scores: a square semimetric split into column blocks of
# any size, in any order of its columns, gives the dense entry points' results once the blocks'
# sums are added and their per-column results joined.

test_that("neighbour-count blocks sum and join to the dense cross-validations", {
  set.seed(7)
  cases <- block_square_cases()
  for (name in names(cases)) {
    if (isTRUE(cases[[name]]$cv_only)) next
    D <- cases[[name]]$D
    kmax <- cases[[name]]$kmax
    n <- nrow(D)
    y <- (seq_len(n) * 1.7) %% 5
    # A second response with a NaN: its sums are NaN wherever the NaN can weigh.
    y2 <- cbind(y, replace(cos(seq_len(n)), 2, NaN))
    classes <- rep_len(c(1L, 3L, 2L, 3L), n)
    global <- call_vesk("KernelPredictionkNNgCV", D, y, kmax)
    global2 <- call_vesk("KernelPredictionkNNgCV", D, y2[, 2], kmax)
    local <- call_vesk("KernelPredictionkNNlCV", D, y, kmax)
    classified <- call_vesk("KernelClassificationkNNlCV", D, classes, kmax)
    orders <- list(seq_len(n), rev(seq_len(n)), sample(n))
    for (size in unique(c(1L, 7L, n))) {
      for (order in orders) {
        label <- sprintf("%s, blocks of %d", name, size)
        blocks <- column_blocks(order, size)
        parts <- over_blocks(D, blocks, function(block, rows) {
          call_vesk("KernelPredictionkNNgCVBlock", block, rows, y2, kmax)
        })
        sse <- sum_blocks(parts, function(value) value$sse)
        expect_agrees(sse[, 1, drop = FALSE], global$mse, paste(label, "gCV sse"))
        expect_agrees(sse[, 2, drop = FALSE], global2$mse, paste(label, "gCV sse, 2nd response"))
        expect_identical(dense_best(sse[, 1], largest = FALSE) - 1L, global$kopt, label = paste(label, "gCV kopt"))
        expect_named(parts[[1]]$value, "sse")

        parts <- over_blocks(D, blocks, function(block, rows) {
          call_vesk("KernelPredictionkNNlCVBlock", block, rows, y, kmax)
        })
        expect_identical(join_blocks(parts, function(value) value$kopt, n), local$kopt,
                         label = paste(label, "lCV kopt"))
        expect_identical(join_blocks(parts, function(value) value$yhat, n), local$yhat,
                         label = paste(label, "lCV yhat"))

        parts <- over_blocks(D, blocks, function(block, rows) {
          call_vesk("KernelClassificationkNNlCVBlock", block, rows, classes, kmax)
        })
        for (key in names(classified)) {
          expect_identical(join_blocks(parts, function(value) value[[key]], n), classified[[key]],
                           label = paste(label, "classification", key))
        }
      }
    }
  }
})

test_that("bandwidth blocks joined in column order give the leave-one-out rule on the grid", {
  set.seed(8)
  cases <- block_square_cases()
  # negative values sort differently from their absolute values, by which the grid is read; values
  # near the largest double have a test of their own
  cases <- cases[setdiff(names(cases), c("negative", "nonfinite", "near_largest"))]
  for (name in names(cases)) {
    D <- cases[[name]]$D
    n <- nrow(D)
    y <- (seq_len(n) * 1.7) %% 5
    for (hstart in list(numeric(0), c(0.05, 0, 0, 0))) {
      whole <- NULL
      for (size in unique(c(1L, 7L, n))) {
        label <- sprintf("%s, hstart of %d, blocks of %d", name, length(hstart), size)
        parts <- over_blocks(D, column_blocks(seq_len(n), size), function(block, rows) {
          call_vesk("KernelPredictionCVBlock", block, rows, y, hstart)
        })
        choice <- kernel_cv_choice(lapply(parts, `[[`, "value"), y, hstart)
        h <- as.vector(choice$hseq)
        reference <- vapply(h, function(bandwidth) {
          mean((reference_loo(D, y, function(j) list(h = bandwidth)) - y)^2)
        }, numeric(1))
        expect_equal(as.vector(choice$mse), reference, tolerance = 1e-12, label = label)
        best <- match(choice$hopt, h)
        expect_lte(abs(reference[best] - min(reference)), 1e-12 * max(min(reference), 1e-300),
                   label = paste(label, "hopt scores the smallest error"))
        expect_equal(as.vector(choice$yhat), reference_loo(D, y, function(j) list(h = choice$hopt)),
                     tolerance = 1e-12, label = paste(label, "yhat"))
        # widened: no other curve strictly inside the chosen bandwidth
        inside <- vapply(seq_len(n), function(j) any(abs(D[-j, j]) < choice$hopt), logical(1))
        expect_identical(as.vector(choice$widened), as.integer(!inside), label = label)
        if (length(hstart) > 0) {
          expect_equal(h, hstart[1] * 1.1^seq_along(hstart), label = paste(label, "hseq"))
        } else {
          # powers of 1.1 from the last at which no positive value is inside to the first beyond
          # the largest, or from 1e-100 of the largest value
          offdiagonal <- abs(D[row(D) != col(D)])
          positive <- min(offdiagonal[offdiagonal > 0])
          steps <- log(h) / log(1.1)
          expect_equal(steps, round(steps), tolerance = 1e-9, label = paste(label, "grid"))
          expect_equal(diff(round(steps)), rep(1, length(h) - 1), label = paste(label, "grid"))
          expect_true(h[1] <= max(positive, 1e-100 * max(offdiagonal)) && h[2] > positive ||
                        h[1] >= 1e-100 * max(offdiagonal) / 1.1, label = paste(label, "lowest"))
          expect_true(h[length(h)] > max(offdiagonal) && h[length(h) - 1] <= max(offdiagonal),
                      label = paste(label, "highest"))
        }
        if (is.null(whole)) whole <- choice
        expect_identical(choice$hseq, whole$hseq, label = paste(label, "against one block"))
      }
    }
  }
})

test_that("near the largest double the grid ends at its last finite candidate, every score finite", {
  D <- block_square_cases()$near_largest$D
  y <- c(1, 2, 4, 8)
  choice <- kernel_cv_choice(list(call_vesk("KernelPredictionCVBlock", D, 1:4, y, numeric(0))), y,
                             numeric(0))
  h <- as.vector(choice$hseq)
  expect_true(all(is.finite(h)) && is.infinite(h[length(h)] * 1.1))
  expect_true(all(is.finite(choice$mse)))
})

test_that("new curves are predicted at the bandwidth itself, widened in the core", {
  y <- c(1, 2, 4, 8)
  # rows are learning curves; h = 1 throughout
  cases <- list(
    inside = list(d = c(0.5, 2, 3, 4), widened = 0L),
    at_the_bandwidth = list(d = c(1, 1.5, 3, 4), widened = 1L),
    tied_nearest = list(d = c(2, 2, 3, 4), widened = 1L),
    equidistant = list(d = c(3, 3, 3, 3), widened = 1L),
    duplicate = list(d = c(0, 2, 0, 5), widened = 0L),
    negative = list(d = c(-0.5, 2, 3, 4), widened = 0L)
  )
  D <- sapply(cases, `[[`, "d")
  result <- predict_at(D, y, 1)
  expected <- vapply(cases, function(case) reference_predict(abs(case$d), y, h = 1), numeric(1))
  expect_equal(as.vector(result$yhat), unname(expected), tolerance = 1e-15)
  expect_identical(as.vector(result$widened), unname(vapply(cases, `[[`, 0L, "widened")))
  # each column alone: the same predictions one column at a time
  for (j in seq_along(cases)) {
    expect_identical(predict_at(D[, j, drop = FALSE], y, 1)$yhat[1, 1],
                     result$yhat[j, 1])
  }
  # a single learning curve leaves no neighbour bandwidth to widen to
  expect_error(predict_at(matrix(c(0.5, 2), 1), 3, 1), "at least two rows")
  empty <- predict_at(matrix(0, 4, 0), y, 1)
  expect_identical(dim(empty$yhat), c(0L, 1L))
})

test_that("the block wrappers speak counts and shape the sums by count and response", {
  D <- block_square_cases()$random$D
  n <- nrow(D)
  y <- cbind(sin(seq_len(n)), cos(seq_len(n)))
  rows <- c(4L, 9L, 2L)
  block <- D[, rows]
  global <- core_knn_global_cv_block(block, rows, y, 5L)
  expect_identical(dim(global$sse), c(5L, 2L))
  expect_identical(core_knn_global_cv_block(block, rows, y[, 1], 5L)$sse, global$sse[, 1, drop = FALSE])
  local <- core_knn_local_cv_block(block, rows, y[, 1], 5L)
  expect_identical(local$k, core_knn_local_cv(D, y[, 1], 5L)$k[rows])
  classes <- rep_len(1:3, n)
  expect_identical(core_classify_local_cv_block(block, rows, classes, 5L)$k,
                   core_classify_local_cv(D, classes, 5L)$k[rows])
  parts <- lapply(list(1:7, 8:n), function(rows) {
    vesk:::core_kernel_cv_block(D[, rows], rows, y[, 1], 0.1, 6L)
  })
  cv <- vesk:::core_kernel_cv_choice(parts, y[, 1], 0.1, 6L)
  expect_equal(cv$h, 0.1 * 1.1^(1:6))
  expect_identical(cv$best, which.min(cv$criterion))
  expect_identical(cv$fitted[cv$widened], cv$fitted[cv$widened])
  expect_length(cv$fitted, n)
  # every value at or beyond the bandwidth: each column widened
  expect_identical(predict_at(block + 1, y[, 1], 1)$widened, rep(1L, 3))
})

test_that("block routines refuse own rows, responses and candidates that do not fit the block", {
  D <- block_square_cases()$random$D
  n <- nrow(D)
  y <- seq_len(n) / n
  block <- D[, 1:3]
  routines <- list(
    global = function(rows, y = matrix(seq_len(n) / n), kmax = 4L, semimetric = block) {
      call_vesk("KernelPredictionkNNgCVBlock", semimetric, rows, y, kmax)
    },
    local = function(rows, y = seq_len(n) / n, kmax = 4L, semimetric = block) {
      call_vesk("KernelPredictionkNNlCVBlock", semimetric, rows, y, kmax)
    },
    classes = function(rows, y = rep_len(1:2, n), kmax = 4L, semimetric = block) {
      call_vesk("KernelClassificationkNNlCVBlock", semimetric, rows, y, kmax)
    },
    bandwidth = function(rows, y = seq_len(n) / n, kmax = NULL, semimetric = block) {
      call_vesk("KernelPredictionCVBlock", semimetric, rows, y, c(0.5, 0.6))
    }
  )
  rows_cases <- list(
    list(rows = 1:2, regexp = "`rows` must give the own row of each column .*\\(3\\); got 2"),
    list(rows = 1:4, regexp = "`rows` must give the own row .*got 4"),
    list(rows = c(1L, 0L, 2L), regexp = "`rows` must hold rows in 1\\.\\.30 .*value 2 is 0"),
    list(rows = c(1L, 2L, 31L), regexp = "rows in 1\\.\\.30 .*value 3 is 31"),
    list(rows = c(1L, NA, 2L), regexp = "value 2 is NA"),
    list(rows = c("1", "2", "3"), regexp = "`rows` must be an integer vector")
  )
  for (name in names(routines)) {
    for (case in rows_cases) {
      expect_error(routines[[name]](case$rows), case$regexp, label = paste(name, case$regexp))
    }
    expect_error(routines[[name]](1:3, semimetric = 1:30), "`semimetric` must be a numeric matrix",
                 label = name)
  }
  expect_error(routines$global(1:3, y = matrix(y[-1])), "`y` must have one row per learning curve \\(30\\)")
  expect_error(routines$global(1:3, kmax = 29L), "`kmax` must lie in 1\\.\\.28")
  expect_error(routines$local(1:3, y = y[-1]), "`y` must have one value per learning curve")
  expect_error(routines$local(1:3, kmax = 0L), "`kmax` must lie in 1\\.\\.28")
  expect_error(routines$classes(1:3, y = 1:29), "`classes` must have one label per learning curve")
  expect_error(routines$bandwidth(1:3, y = y[-1]), "`y` must have one value per learning curve")
  expect_error(routines$bandwidth(1:3, y = replace(y, 4, NA)), "`y` holds a value that is not finite")
  for (start in list(0, -1, NaN, Inf)) {
    expect_error(call_vesk("KernelPredictionCVBlock", block, 1:3, y, start),
                 "`hstart`\\[1\\] must be a positive, finite bandwidth", label = format(start))
  }
  expect_error(call_vesk("KernelPredictionCVBlock", replace(block, 5, Inf), 1:3, y, 1),
               "`semimetric` holds a value that is not finite")
  expect_error(call_vesk("KernelPredictionCVBlock", matrix(0, 1, 1), 1L, 1, numeric(0)),
               "single learning curve")
})

test_that("the bandwidth choice refuses block parts that do not fit together", {
  D <- block_square_cases()$random$D
  n <- nrow(D)
  y <- seq_len(n) / n
  part <- call_vesk("KernelPredictionCVBlock", D, seq_len(n), y, numeric(0))
  choose <- function(layout = part$layout, tail = part$tail, values = part$values, y = seq_len(n) / n,
                     largest = part$largest, hstart = numeric(0)) {
    call_vesk("KernelPredictionCVChoice", layout, tail, values, y, largest, hstart)
  }
  expect_identical(names(choose()), c("hseq", "mse", "hopt", "yhat", "widened"))
  cases <- list(
    list(args = list(layout = part$layout[, -5]), regexp = "`layout` must be n x 5 and `tail` n x 4"),
    list(args = list(tail = part$tail[-1, ]), regexp = "`layout` must be n x 5"),
    list(args = list(values = part$values[-1]), regexp = "stored predictions, but `values` holds"),
    list(args = list(values = c(part$values, 1)), regexp = "`values` must hold the .* predictions"),
    list(args = list(layout = replace(part$layout, 1, 0.5)), regexp = "whole grid indices"),
    list(args = list(layout = replace(part$layout, 1, NaN)), regexp = "whole grid indices"),
    list(args = list(layout = replace(part$layout, cbind(1, 2), 0)), regexp = "gives 0 stored"),
    list(args = list(y = y[-1]), regexp = "`y` must have one value per learning curve"),
    list(args = list(largest = NaN), regexp = "`largest` must be the largest semimetric value"),
    list(args = list(layout = cbind(part$layout[, 1:2], Inf, -Inf, 1)),
         regexp = "every semimetric value between different learning curves is 0"),
    list(args = list(hstart = -1), regexp = "`hstart`\\[1\\] must be a positive")
  )
  for (case in cases) expect_error(do.call(choose, case$args), case$regexp, label = case$regexp)
})

test_that("an empty candidate sequence asks for the default grid and never crashes", {
  result <- call_vesk("KernelPredictionCVBlock", matrix(c(0, 1, 1, 0), 2), 1:2, c(1, 2), numeric(0))
  choice <- kernel_cv_choice(list(result), c(1, 2), numeric(0))
  # the only other curve lies at 1: at h = 1 = 1.1^0 it is not inside and each curve is widened to
  # it; at 1.1 it is, alone; the two candidates tie and the first is chosen
  expect_equal(as.vector(choice$hseq), c(1, 1.1))
  expect_identical(as.vector(choice$yhat), c(2, 1))
  expect_identical(choice$hopt, 1)
  expect_identical(as.vector(choice$widened), c(1L, 1L))
  empty <- call_vesk("KernelPredictionCVBlock", matrix(0, 2, 0), integer(0), c(1, 2), numeric(0))
  expect_identical(dim(empty$layout), c(0L, 5L))
  expect_length(empty$values, 0)
})
