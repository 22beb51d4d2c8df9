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

test_that("bandwidth blocks give the dense candidates, scores, choice and predictions", {
  set.seed(8)
  cases <- block_square_cases()
  for (name in names(cases)) {
    D <- cases[[name]]$D
    n <- nrow(D)
    y <- (seq_len(n) * 1.7) %% 5
    for (hstart in list(c(0.05, 0, 0, 0), c(-0.3, numeric(7)))) {
      dense <- call_vesk("KernelPredictionCV", D, y, hstart)
      for (size in unique(c(1L, 7L, n))) {
        label <- sprintf("%s, h0 = %g, blocks of %d", name, hstart[1], size)
        blocks <- column_blocks(sample(n), size)
        parts <- over_blocks(D, blocks, function(block, rows) {
          call_vesk("KernelPredictionCVBlockExtremes", block, rows)
        })
        extremes <- join_blocks(parts, identity, n)
        hseq <- call_vesk("KernelPredictionCVBandwidths", extremes, hstart)
        expect_identical(hseq, dense$hseq, label = paste(label, "hseq"))
        parts <- over_blocks(D, blocks, function(block, rows) {
          call_vesk("KernelPredictionCVBlock", block, rows, y, hseq)
        })
        sse <- sum_blocks(parts, function(value) value$sse)
        expect_agrees(sse / n, dense$mse, paste(label, "mse"))
        # Candidates that tie in exact arithmetic are told apart by the order of addition, which
        # the blocks change; the choice must score the dense minimum.
        best <- match(dense$hopt, dense$hseq)
        choice <- dense_best(sse, largest = FALSE)
        if (is.na(dense$mse[best])) {
          expect_identical(choice, 1L, label = paste(label, "hopt with every score NaN"))
        } else {
          expect_true(abs(dense$mse[choice] - dense$mse[best]) <= 1e-12 * dense$mse[best],
                      label = paste(label, "hopt scores the dense minimum"))
        }
        yhat <- join_blocks(parts, function(value) value$yhat, n)
        expect_agrees(yhat[, best, drop = FALSE], dense$yhat, paste(label, "yhat"))
      }
    }
  }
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
  cv <- core_kernel_cv(D, y[, 1], 0.1, 6L)
  h <- vesk:::core_kernel_cv_candidates(vesk:::core_kernel_cv_extremes(D, seq_len(n)), 0.1, 6L)
  expect_identical(h, cv$h)
  scores <- vesk:::core_kernel_cv_block(block, rows, y[, 1], h)
  expect_length(scores$sse, 6L)
  expect_identical(dim(scores$fitted), c(3L, 6L))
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
    extremes = function(rows, y = NULL, kmax = NULL, semimetric = block) {
      call_vesk("KernelPredictionCVBlockExtremes", semimetric, rows)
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
  expect_error(call_vesk("KernelPredictionCVBlock", block, 1:3, y, c(0.5, 0.4)),
               "`hseq` must hold candidate bandwidths whose absolute values never decrease")
  expect_error(call_vesk("KernelPredictionCVBandwidths", matrix(0, 4, 2), 1),
               "`extremes` must have 3 columns")
  expect_error(call_vesk("KernelPredictionCVBandwidths", matrix(0, 1, 3), 1),
               "single learning curve")
  expect_error(call_vesk("KernelPredictionCVBandwidths", matrix(0, 4, 3), numeric(0)), "`hstart`")
})
