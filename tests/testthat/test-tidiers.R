# tidy(), glance() and augment(): their columns and rows, their figures against the fit's own
# fields and predict(), and the learning data padded where na.action dropped rows.

test_that("tidy gives the candidates scored, or the one semimetric fitted, as the same table", {
  frame <- formula_frame(n = 30, missing = FALSE)
  chosen <- suppressWarnings(funreg(size ~ shape, data = frame, method = "knn_global", kmax = 5,
                                    semimetric = list(deriv = list(nderiv = 1:2, nknot = 6),
                                                      pca = list(q = 3))))
  expect_identical(as.data.frame(tidy(chosen)), chosen$selection)
  expect_identical(nrow(tidy(chosen)), 3L)
  columns <- c("family", "settings", "nderiv", "nknot", "score", "chosen")
  cases <- list(
    list(fit = suppressWarnings(funreg(size ~ shape, data = frame, method = "kernel_cv",
                                       nknot = 6, semimetric = "deriv")),
         score = "loo_mse", family = "deriv", settings = "nderiv = 2, nknot = 6"),
    list(fit = suppressWarnings(funclass(group ~ shape, data = frame, kmax = 5, nknot = 6,
                                         method = "knn_local", semimetric = "deriv")),
         score = "brier", family = "deriv", settings = "nderiv = 2, nknot = 6")
  )
  for (case in cases) {
    tidied <- tidy(case$fit)
    expect_identical(names(tidied), columns)
    expect_identical(tidied$family, case$family)
    expect_identical(tidied$settings, case$settings)
    expect_identical(tidied$score, case$fit[[case$score]])
    expect_true(tidied$chosen)
  }
  pca <- suppressWarnings(funreg(unclass(frame$shape), frame$size, semimetric = "pca", q = 3,
                                 kmax = 5, method = "knn_local"))
  expect_identical(as.data.frame(tidy(pca)[c("family", "settings", "q")]),
                   data.frame(family = "pca", settings = "q = 3", q = 3))
  expect_error(tidy(pca, what = "cv"), "`what` must be one of \"coefficients\", \"candidates\"")
  expect_error(tidy(pca, which = "cv"), "unknown argument `which` to tidy\\(\\)")
})

test_that("glance gives one row of the fit's choice and leave-one-out figures", {
  frame <- formula_frame(n = 30, missing = FALSE)
  curves <- unclass(frame$shape)
  fits <- list(
    kernel_cv = funreg(curves, frame$size, method = "kernel_cv", nknot = 6),
    knn_global = suppressWarnings(funreg(curves, frame$size, method = "knn_global", kmax = 5,
                                         nknot = 6)),
    knn_local = suppressWarnings(funreg(curves, frame$size, kmax = 5, nknot = 6, method = "knn_local"))
  )
  for (method in names(fits)) {
    fit <- fits[[method]]
    glanced <- glance(fit)
    expect_identical(names(glanced), c("method", "semimetric", "k", "h", "r.squared", "rmsecv",
                                       "loo_mse", "duplicated", "nobs"))
    expect_identical(nrow(glanced), 1L)
    expect_identical(glanced$method, method)
    expect_identical(glanced$loo_mse, fit$loo_mse)
    expect_identical(glanced$nobs, 30L)
    expect_identical(glanced$h, if (method == "kernel_cv") fit$h else NA_real_)
    expect_identical(glanced$k, if (method == "kernel_cv") NA_real_
                                else as.double(stats::median(fit$k)))
  }
  classes <- suppressWarnings(funclass(curves, frame$group, method = "knn_global", kmax = 5,
                                       nknot = 6))
  glanced <- glance(classes)
  expect_identical(names(glanced), c("method", "semimetric", "k", "h", "brier", "error",
                                     "duplicated", "nobs"))
  expect_identical(c(glanced$k, glanced$brier, glanced$error),
                   c(as.double(classes$k), classes$brier, classes$error))
})

test_that("augment adds predictions and intervals to new data, as predict gives them", {
  frame <- formula_frame(n = 30, missing = FALSE)
  learn <- frame[1:22, ]
  new <- frame[23:30, ]
  fit <- suppressWarnings(funreg(size ~ shape, data = learn, method = "knn_global", kmax = 5,
                                 nknot = 6))
  augmented <- augment(fit, newdata = new, level = 0.8)
  intervals <- predict(fit, new, interval = "prediction", level = 0.8)
  # the new frame's row names come as a first column, as broom keeps them in a tibble
  rows <- tidied_rownames()
  expect_identical(names(augmented), c(rows, names(new), ".fitted", ".resid", ".lower",
                                       ".upper"))
  expect_identical(if (length(rows)) augmented$.rownames else row.names(augmented),
                   row.names(new))
  expect_identical(augmented$.fitted, unname(intervals[, "fit"]))
  expect_identical(augmented$.lower, unname(intervals[, "lwr"]))
  expect_identical(augmented$.upper, unname(intervals[, "upr"]))
  expect_identical(augmented$.resid, new$size - augmented$.fitted)
  # without the response in newdata, no residuals; a matrix of curves becomes a matrix column
  expect_false(".resid" %in% names(augment(fit, newdata = new["shape"])))
  from_matrix <- augment(fit, newdata = unclass(new$shape))
  expect_identical(names(from_matrix), c("shape", ".fitted", ".lower", ".upper"))
  expect_identical(from_matrix$.fitted, augmented$.fitted)
  classes <- suppressWarnings(funclass(group ~ shape, data = learn, method = "knn_global",
                                       kmax = 5, nknot = 6))
  augmented <- augment(classes, newdata = new)
  expect_identical(names(augmented), c(rows, names(new), ".fitted", ".pred_class",
                                       ".pred_a", ".pred_b", ".pred_c"))
  expect_identical(augmented$.pred_class, unname(predict(classes, new)))
  expect_identical(as.matrix(augmented[c(".pred_a", ".pred_b", ".pred_c")]),
                   predict(classes, new, type = "prob"), ignore_attr = TRUE)
  expect_error(augment(fit, newdata = new, level = c(0.8, 0.9)), "single number")
  # a precomputed semimetric: one row per new curve, its column of the semimetric
  curves <- unclass(frame$shape)
  given <- suppressWarnings(funreg(semimetric_deriv(curves[1:22, ], nknot = 6), frame$size[1:22],
                                   semimetric = "precomputed", method = "knn_global", kmax = 5))
  against <- semimetric_deriv(curves[1:22, ], curves[23:30, ], nknot = 6)
  precomputed <- augment(given, newdata = against)
  expect_identical(names(precomputed), c(".fitted", ".lower", ".upper"))
  expect_identical(precomputed$.fitted, unname(predict(given, against)))
})

test_that("augment adds the leave-one-out estimates to the learning data, padded where dropped", {
  frame <- formula_frame(n = 30)
  # rows 3 (missing response) and 8 (missing curve value) are dropped by na.omit
  fit <- suppressWarnings(funreg(size ~ shape, data = frame, kmax = 5, nknot = 6, method = "knn_local"))
  default <- augment(fit)
  rows <- tidied_rownames()
  expect_identical(names(default), c(rows, "size", "shape", ".fitted", ".resid", ".lower",
                                     ".upper"))
  expect_identical(if (length(rows)) default$.rownames else row.names(default),
                   as.character(setdiff(1:30, c(3, 8))))
  expect_identical(nrow(default), 28L)
  expect_identical(default$.fitted, unname(fit$fitted))
  expect_identical(default$.resid, unname(fit$y - fit$fitted))
  half <- vesk:::interval_half_widths(fit$loo_residuals, 0.95)
  expect_equal(default$.upper - default$.fitted, rep(half, 28))
  whole <- augment(fit, data = frame)
  expect_identical(nrow(whole), 30L)
  expect_identical(which(is.na(whole$.fitted)), c(3L, 8L))
  expect_identical(whole$.fitted[-c(3, 8)], unname(fit$fitted))
  expect_error(augment(fit, data = frame[1:10, ]),
               "one row per learning curve \\(28\\) or per row the fit was made from \\(30\\)")
  classes <- suppressWarnings(funclass(group ~ shape, data = frame, kmax = 5, nknot = 6,
                                       method = "knn_local"))
  whole <- augment(classes, data = frame)
  expect_identical(which(is.na(whole$.pred_class)), 8L)
  expect_identical(whole$.pred_b[-8], unname(classes$prob[, "b"]))
})

test_that("tidy gives a partial fit's coefficients by default, the candidates on request", {
  frame <- lm_frame()
  fit <- funreg(size ~ shape + temperature + group, data = frame, method = "knn_global",
                nknot = 6, semimetric = "deriv")
  tidied <- tidy(fit)
  expect_identical(names(tidied), c("term", "estimate", "std.error", "statistic", "p.value"))
  expect_identical(tidied$term, names(coef(fit)))
  expect_identical(tidied$estimate, unname(coef(fit)))
  expect_equal(tidied$statistic, unname(coef(fit) / sqrt(diag(vcov(fit)))))
  expect_equal(tidied$p.value, 2 * stats::pnorm(-abs(tidied$statistic)))
  candidates <- tidy(fit, what = "candidates")
  expect_identical(names(candidates), c("family", "settings", "nderiv", "nknot", "score",
                                        "chosen"))
  expect_identical(candidates$score, fit$loo_mse)
  # the older spelling reaches both tables
  expect_identical(tidy(fit, coefficients = TRUE), tidied)
  expect_identical(tidy(fit, coefficients = FALSE), candidates)
  plain <- funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6,
                  semimetric = "deriv")
  expect_identical(tidy(plain), tidy(plain, what = "candidates"))
  expect_error(tidy(plain, what = "coefficients"), "needs a fit with scalar covariates")
  expect_error(tidy(fit, what = "candidates", coefficients = TRUE), "not both")
  classes <- funclass(group ~ shape, data = frame, method = "knn_global", nknot = 6,
                      semimetric = "deriv")
  expect_identical(tidy(classes, what = "candidates"), tidy(classes))
  expect_error(tidy(classes, what = "coefficients"), "`what` must be one of \"candidates\"")
})

test_that("glance gives the leave-one-out R squared and root mean squared error", {
  frame <- lm_frame()
  fits <- list(plain = funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6),
               partial = funreg(size ~ shape + temperature, data = frame, method = "knn_global",
                                nknot = 6))
  for (name in names(fits)) {
    fit <- fits[[name]]
    glanced <- glance(fit)
    # the leave-one-out residuals' mean square over the responses' mean squared deviation
    expected <- 1 - mean((frame$size - fitted(fit))^2) / mean((frame$size - mean(frame$size))^2)
    expect_equal(glanced$r.squared, expected, label = name)
    expect_equal(glanced$rmsecv, sqrt(mean(residuals(fit)^2)), label = name)
    expect_identical(glanced$nobs, 30L, label = name)
  }
  # the covariate's planted effect is explained as well
  expect_gt(glance(fits$partial)$r.squared, glance(fits$plain)$r.squared)
})

test_that("the tidiers return tibbles when tibble is installed", {
  skip_if_not_installed("tibble")
  frame <- lm_frame()
  fit <- funreg(size ~ shape + temperature, data = frame[1:24, ], method = "knn_global",
                nknot = 6)
  classes <- funclass(group ~ shape, data = frame, method = "knn_global", nknot = 6)
  results <- list(tidy(fit), tidy(fit, what = "candidates"), glance(fit),
                  augment(fit), augment(fit, newdata = frame[25:30, ]), tidy(classes),
                  glance(classes), augment(classes))
  for (result in results) expect_s3_class(result, "tbl_df")
  # the curves stay one matrix column
  expect_identical(dim(augment(fit)$shape), c(24L, 30L))
})
