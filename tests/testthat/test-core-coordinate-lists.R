# The neighbour lists selected straight from the coordinates, a block of rows at a time, are the
# lists of the distance block to the bit (and so are the values at the own rows), for any block
# of columns; a block that cannot be listed is refused as the block path refuses it.

test_that("lists from coordinates are those of the distance block for any block of columns", {
  for (name in names(coordinate_list_cases())) {
    case <- coordinate_list_cases()[[name]]
    n <- nrow(case$X)
    columns <- list(seq_len(n), 1L, n, seq_len(min(n, 3L)), rev(seq_len(n))[seq_len(min(n, 7L))],
                    seq(2L, n, by = 5L))
    for (index in columns) {
      label <- sprintf("%s, %d columns from %d", name, length(index), index[1])
      expect_identical(vesk:::core_coordinate_lists(case$X, index, case$kmax, 0),
                       block_coordinate_lists(case$X, index, case$kmax), label = label)
    }
  }
})

test_that("the zero level counts near-duplicates as duplicates as the distance block does", {
  set.seed(3)
  X <- matrix(stats::rnorm(40 * 4), 40, 4)
  X <- rbind(X, X[1:6, ] * (1 + 1e-15))
  index <- c(1:6, 41:46, 20L)
  for (zero_below in c(0, 1e-12, 0.5)) {
    expect_identical(vesk:::core_coordinate_lists(X, index, 4L, zero_below),
                     block_coordinate_lists(X, index, 4L, zero_below),
                     label = sprintf("zero level %g", zero_below))
  }
})

test_that("a fit's list pass from coordinates matches its pass over distance blocks", {
  set.seed(5)
  curves <- matrix(stats::rnorm(90 * 30), 90, 30)
  curves[60:64, ] <- curves[rep(2, 5), ]
  for (family in c("pca", "lp")) {
    kept <- switch(family,
      pca = vesk:::kept_semimetric("pca", vesk:::pca_directions(curves, 3L), curves),
      lp = vesk:::kept_semimetric("lp", vesk:::lp_design(seq(0, 1, length.out = 30), 2), curves))
    coordinates <- vesk:::semimetric_coordinates(kept, curves)
    expect_true(vesk:::euclidean_semimetric(kept), label = family)
    score <- vesk:::list_scorer(9L)
    for (index in list(1:90, 55:70)) {
      block <- vesk:::learning_columns(kept, coordinates, index)
      expect_identical(score(block, index, kept, coordinates), score(block, index),
                       label = sprintf("%s, columns %d..", family, index[1]))
    }
  }
})

test_that("coordinates that are not finite are refused as the distance block refuses them", {
  X <- matrix(c(0, 1, 3, 4, 6, 8, 9, 11), 8, 1)
  cases <- list(nan = NaN, na = NA_real_, infinite = Inf)
  for (name in names(cases)) {
    bad <- X
    bad[5, 1] <- cases[[name]]
    for (index in list(1:8, 2:3)) {
      block <- tryCatch(block_coordinate_lists(bad, index, 2L), error = conditionMessage)
      fused <- tryCatch(vesk:::core_coordinate_lists(bad, index, 2L, 0), error = conditionMessage)
      expect_type(block, "character")
      expect_identical(fused, block, label = name)
    }
  }
  # the fit's scorer refuses them in the user's terms, as over the block
  kept <- list(family = "pca", state = diag(1), zero_below = 0)
  bad <- X
  bad[5, 1] <- NaN
  block <- vesk:::learning_columns(kept, bad, 1:8)
  score <- vesk:::list_scorer(2L)
  expect_identical(tryCatch(score(block, 1:8, kept, bad), error = conditionMessage),
                   tryCatch(score(block, 1:8), error = conditionMessage))
})

test_that("arguments of the coordinate lists are checked", {
  X <- matrix(c(0, 1, 3, 4, 6, 8), 6, 1)
  cases <- list(
    list(rows = 0L, kmax = 2L, zero = 0, error = "`rows` must hold rows in 1..6"),
    list(rows = c(1L, 7L), kmax = 2L, zero = 0, error = "`rows` must hold rows in 1..6"),
    list(rows = 1:2, kmax = 5L, zero = 0, error = "`kmax` must lie in 1..4"),
    list(rows = 1:2, kmax = 2L, zero = -1, error = "`zeroBelow` must be a non-negative number"),
    list(rows = 1:2, kmax = 2L, zero = NA_real_, error = "`zeroBelow` must be a non-negative")
  )
  for (case in cases) {
    expect_error(vesk:::core_coordinate_lists(X, case$rows, case$kmax, case$zero), case$error,
                 fixed = TRUE)
  }
  expect_error(vesk:::core_coordinate_lists(X[0, , drop = FALSE], integer(0), 2L, 0),
               "no learning curve")
})

test_that("predictions of new curves from coordinates are those of the distance block", {
  set.seed(11)
  curves <- matrix(stats::rnorm(120 * 25), 120, 25)
  curves[90:95, ] <- curves[rep(4, 6), ]
  y <- stats::rnorm(120)
  classes <- factor(y > 0.3)
  new <- rbind(matrix(stats::rnorm(37 * 25), 37, 25), curves[c(4, 4, 10), ])
  # (the small kmax may be the chosen count: its warning does not matter here)
  fits <- suppressWarnings(list(
    global = funreg(curves, y, semimetric = "pca", q = 3, method = "knn_global", kmax = 6),
    local = funreg(curves, y, semimetric = "pca", q = 3, method = "knn_local", kmax = 6),
    classes = funclass(curves, classes, semimetric = "pca", q = 3, method = "knn_local", kmax = 6),
    classes_global = funclass(curves, classes, semimetric = "lp", method = "knn_global", kmax = 4)
  ))
  for (name in names(fits)) {
    fit <- fits[[name]]
    kept <- fit$semimetric
    coordinates <- vesk:::semimetric_coordinates(kept, fit$curves)
    method <- vesk:::fit_method(fit)
    responses <- if (inherits(fit, "funclass")) vesk:::fit_indicators(fit) else fit$y
    for (rows in list(seq_len(nrow(new)), 38:40, 5L)) {
      targets <- vesk:::semimetric_coordinates(kept, new[rows, , drop = FALSE])
      block <- vesk:::semimetric_between(kept, coordinates, targets)
      expect_identical(method$predict_coordinates(fit, coordinates, targets, kept$zero_below,
                                                  responses),
                       method$predict_block(fit, block, responses),
                       label = sprintf("%s, %d curves", name, length(rows)))
    }
  }
  # coordinates that are not finite go the block's way
  targets <- vesk:::semimetric_coordinates(fits$global$semimetric, new[1:3, ])
  targets[2, 1] <- NaN
  expect_null(vesk:::fit_method(fits$global)$predict_coordinates(fits$global, coordinates,
                                                                 targets, 0, fits$global$y))
  # (a missing value of new curves is completed by the fit's rule; an infinite one is refused)
  bad <- new[1:3, ]
  bad[2, 4] <- Inf
  expect_error(predict(fits$global, bad), "newdata")
})
