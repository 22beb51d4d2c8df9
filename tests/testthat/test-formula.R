# The formula interface: rows chosen by `subset` and `na.action` as lm() chooses them, curves as a
# matrix column, a data frame column or a tibble's matrix column, read from `data` and `newdata`
# alone, and the terms and arguments it does not support refused with the reason.

test_that("subset and na.action pick the learning rows as lm does, for regression and classes", {
  frame <- formula_frame(n = 30)
  kept_rows <- setdiff(1:30, c(3, 8))
  cases <- list(
    list(label = "na.omit by default", args = list(), rows = kept_rows, padded = FALSE),
    list(label = "na.omit", args = list(na.action = stats::na.omit), rows = kept_rows,
         padded = FALSE),
    list(label = "na.exclude", args = list(na.action = "na.exclude"), rows = kept_rows,
         padded = TRUE),
    list(label = "subset", args = list(subset = quote(size > 0)),
         rows = intersect(kept_rows, which(frame$size > 0)), padded = FALSE),
    list(label = "subset by rows, na.exclude", args = list(subset = 1:20, na.action = na.exclude),
         rows = setdiff(1:20, c(3, 8)), padded = TRUE)
  )
  for (case in cases) {
    fit <- suppressWarnings(do.call(funreg, c(list(size ~ shape, data = frame, kmax = 5,
                                                   method = "knn_local",
                                                   nknot = 6), case$args)))
    direct <- suppressWarnings(funreg(unclass(frame$shape)[case$rows, ], frame$size[case$rows],
                                      kmax = 5, nknot = 6, method = "knn_local"))
    expect_equal(unname(fit$fitted), unname(direct$fitted), label = case$label)
    expect_identical(names(fit$fitted), as.character(case$rows), label = case$label)
    # na.exclude pads the fitted values and residuals with NA at the dropped rows, as lm does
    all_rows <- if (case$padded) seq_len(max(case$rows)) else case$rows
    expect_identical(names(fitted(fit)), as.character(all_rows), label = case$label)
    expect_identical(is.na(residuals(fit)),
                     stats::setNames(!all_rows %in% case$rows, all_rows), label = case$label)
    expect_equal(residuals(fit)[as.character(case$rows)],
                 stats::setNames(frame$size[case$rows] - unname(direct$fitted),
                                 case$rows), label = case$label)
    expect_identical(predict(fit), fitted(fit), label = case$label)
  }
  classes <- suppressWarnings(funclass(group ~ shape, data = frame, kmax = 5, nknot = 6,
                                       na.action = na.exclude, method = "knn_local"))
  expect_identical(levels(classes$classes), c("a", "b", "c"))
  # only the curve with a missing value is dropped: the missing response is not in this formula
  expect_identical(names(which(is.na(fitted(classes)))), "8")
  expect_identical(rownames(predict(classes, type = "prob"))[7:9], c("7", "8", "9"))
  expect_true(all(is.na(predict(classes, type = "prob")["8", ])))
  expect_error(funreg(size ~ shape, data = frame, na.action = na.fail, method = "knn_local"),
               "missing values, which `na.action` = na.fail refuses")
  expect_error(funreg(size ~ shape, data = frame, subset = size > 1e6, method = "knn_local"),
               "no learning curve is left")
})

test_that("curves come as a matrix column, a data frame column or a tibble, with equal fits", {
  frame <- formula_frame(n = 30, missing = FALSE)
  by_matrix <- suppressWarnings(funreg(unclass(frame$shape), frame$size, method = "knn_global",
                                       kmax = 5, nknot = 6))
  as_columns <- data.frame(size = frame$size)
  as_columns$shape <- as.data.frame(unclass(frame$shape))
  cases <- list(list(label = "matrix column", data = frame),
                list(label = "data frame column", data = as_columns))
  if (requireNamespace("tibble", quietly = TRUE)) {
    cases <- c(cases, list(list(label = "tibble",
                                data = tibble::tibble(size = frame$size,
                                                      shape = unclass(frame$shape)))))
  }
  for (case in cases) {
    before <- case$data
    fit <- suppressWarnings(funreg(size ~ shape, data = case$data, method = "knn_global",
                                   kmax = 5, nknot = 6))
    expect_identical(case$data, before, label = case$label)
    expect_equal(unname(fit$fitted), by_matrix$fitted, label = case$label)
    expect_equal(unname(predict(fit, case$data[26:30, ])),
                 predict(by_matrix, unclass(frame$shape)[26:30, ]), label = case$label)
  }
  bad_columns <- as_columns
  bad_columns$shape[[2]] <- as.character(bad_columns$shape[[2]])
  expect_error(funreg(size ~ shape, data = bad_columns, method = "knn_local"), "`data\\$shape` must hold only numeric")
})

test_that("curves are read from data and newdata only, never from the caller's variables", {
  frame <- formula_frame(n = 30, missing = FALSE)
  shape <- unclass(frame$shape)[c(1:30, 1:30), ]
  fit <- suppressWarnings(funreg(size ~ shape, data = frame[1:20, ], method = "knn_global",
                                 kmax = 5, nknot = 6))
  expect_error(predict(fit, data.frame(other = 1:3)), "`newdata` has no column `shape`")
  expect_error(funreg(size ~ shape, data = frame["size"], method = "knn_local"), "`shape` of the formula cannot be found in `data`")
  # a matrix as newdata is still read as curves
  expect_identical(length(predict(fit, shape[1:4, ])), 4L)
})

test_that("terms beyond one curve column and case weights are refused with the reason", {
  frame <- formula_frame(n = 30, missing = FALSE)
  frame$water <- seq_len(30)
  refused <- list(
    list(quote(funclass(group ~ shape + water, data = frame)), "funclass\\(\\) takes no terms beyond the curves"),
    list(quote(funreg(size ~ shape * water, data = frame, method = "knn_local")), "interactions with the curves .* are refused"),
    list(quote(funreg(size ~ shape:water, data = frame, method = "knn_local")), "must name one curve column"),
    list(quote(funreg(size ~ shape + offset(water), data = frame, method = "knn_local")), "must name one curve column"),
    list(quote(funreg(size ~ water, data = frame, method = "knn_local")), "scalar covariates may stand beside the curve column, not in its place"),
    list(quote(funreg(size ~ shape, data = frame, weights = water, method = "knn_local")), "`weights` is not supported"),
    list(quote(funclass(group ~ shape, data = frame, weights = water)), "`weights` is not supported")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
})
