# funreg and its methods: what a fit keeps and predicts, widened bandwidths at ties, the bootstrap,
# the errors users read, and the Tecator analysis.

test_that("fits and predictions follow the leave-one-out definitions, duplicates widened", {
  fixture <- duplicated_curves()
  x <- fixture$curves
  y <- fixture$y
  D <- semimetric_deriv(x, nknot = 6)
  new <- fixture$new
  D_new <- semimetric_deriv(x, new, nknot = 6)
  cases <- expand.grid(method = c("kernel_cv", "knn_global", "knn_local"), kmax = c(1L, 3L),
                       stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    method <- cases$method[case]
    kmax <- cases$kmax[case]
    label <- paste(method, kmax)
    fit <- suppressWarnings(funreg(x, y, method = method, kmax = kmax_for(method, kmax),
                                   nknot = 6, semimetric = "deriv"))
    rule <- switch(method,
      kernel_cv = function(j) list(h = fit$h),
      knn_global = function(j) list(k = fit$k),
      knn_local = function(j) list(k = nearest_other_count(D, fit$k, j))
    )
    as_new <- reference_loo(D, y, rule)
    expect_equal(fit$loo_residuals, y - as_new, tolerance = 1e-12, label = label)
    # every method's leave-one-out estimates are those of each curve predicted as a new curve
    expect_equal(fitted(fit), as_new, tolerance = 1e-12, label = label)
    expect_identical(fit$widened, reference_loo_widened(D, rule), label = label)
    if (method == "knn_local") {
      # the counts by the closest estimate of each curve's own response, own curve left out; with
      # one neighbour the triplicated curves vanish and are widened
      expect_identical(fit$k, reference_local_counts(D, y, kmax), label = label)
      if (kmax == 1) expect_true(all(c(1L, 21L, 22L) %in% fit$widened), label = label)
    } else {
      expect_equal(fit$loo_mse, fit$cv$criterion[fit$cv$best])
      expect_identical(fit$cv$best, which.min(fit$cv$criterion))
      expect_true(all(is.finite(fit$cv$criterion)), label = label)
    }
    expect_equal(fit$loo_mse, mean((fitted(fit) - y)^2), label = label)
    expect_equal(residuals(fit), y - fitted(fit), label = label)
    expect_identical(predict(fit), fitted(fit))
    expected <- vapply(seq_len(nrow(new)), function(j) {
      choice <- switch(method, kernel_cv = list(h = fit$h), knn_global = list(k = fit$k),
                       knn_local = list(k = fit$k[which.min(D_new[, j])]))
      reference_predict(D_new[, j], y, h = choice$h, k = choice$k)
    }, numeric(1))
    expect_equal(as.vector(predict(fit, new)), expected, tolerance = 1e-12, label = label)
  }
  # with one neighbour the global criterion is NaN in the core, and widened here
  core <- call_vesk("KernelPredictionkNNgCV", D, y, 3L)
  expect_identical(is.nan(core$mse[, 1]), c(TRUE, FALSE, FALSE))
  fit <- funreg(x, y, method = "knn_global", kmax = 3, nknot = 6, semimetric = "deriv")
  expect_equal(fit$cv$criterion[1] * length(y),
               sum((reference_loo(D, y, function(j) list(k = 1L)) - y)^2), tolerance = 1e-12)
  expect_equal(fit$cv$criterion[-1] * length(y), core$mse[-1, 1])
})

test_that("each new curve is predicted as if it were alone: batch, one by one and shuffled agree", {
  fixture <- smooth_curves(n = 40, p = 50)
  learn <- 1:30
  # the last new curve lies far from every learning curve, so a bandwidth raised for it would
  # change the predictions of the others
  new <- rbind(fixture$curves[-learn, ], fixture$curves[1, ] * 6)
  order <- c(5, 11, 2, 9, 1, 7, 3, 10, 4, 8, 6)
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    fit <- suppressWarnings(funreg(fixture$curves[learn, ], fixture$y[learn], method = method,
                                   kmax = kmax_for(method, 8), nknot = 8))
    batch <- predict(fit, new)
    alone <- vapply(seq_len(nrow(new)), function(j) as.vector(predict(fit, new[j, , drop = FALSE])),
                    numeric(1))
    shuffled <- predict(fit, new[order, ])
    expect_equal(as.vector(batch), alone, tolerance = 1e-13, label = method)
    expect_equal(as.vector(shuffled), as.vector(batch)[order], tolerance = 1e-13, label = method)
    if (method == "kernel_cv") expect_identical(attr(batch, "widened"), 11L)
  }
})

test_that("a fit has the same elements whatever its method, none a prefix of another", {
  fixture <- smooth_curves(n = 20, p = 40)
  fits <- lapply(c("kernel_cv", "knn_global", "knn_local"), function(method) {
    suppressWarnings(funreg(fixture$curves, fixture$y, method = method,
                            kmax = kmax_for(method, 5), nknot = 6, semimetric = "deriv"))
  })
  elements <- names(fits[[1]])
  expect_true(all(c("loo_residuals", "widened") %in% elements))
  for (fit in fits[-1]) expect_identical(names(fit), elements)
  classifiers <- lapply(c("knn_local", "knn_global"), function(method) {
    suppressWarnings(funclass(fixture$curves, rep(c("a", "b"), 10), method = method, kmax = 5,
                              nknot = 6, semimetric = "deriv"))
  })
  expect_identical(names(classifiers[[1]]), names(classifiers[[2]]))
  classifier <- classifiers[[1]]
  for (shown in list(elements, names(classifier))) {
    prefixes <- outer(shown, shown, function(a, b) a != b & startsWith(b, a))
    expect_false(any(prefixes), label = paste(shown, collapse = ", "))
  }
  # what does not apply is NULL, and neighbour choices are counts in 1..max_k
  expect_null(fits[[1]]$k)
  expect_null(fits[[3]]$cv)
  expect_null(fits[[2]]$h)
  expect_identical(fits[[2]]$k, fits[[2]]$cv$k[fits[[2]]$cv$best])
  expect_true(all(fits[[3]]$k >= 1 & fits[[3]]$k <= 5))
  expect_true(all(classifier$k >= 1 & classifier$k <= 5))
})

test_that("the default bandwidths are powers of 1.1 from the nearest distance to past the largest", {
  fixture <- duplicated_curves()
  semimetric <- semimetric_deriv(fixture$curves, nknot = 8)
  off <- semimetric[row(semimetric) != col(semimetric)]
  positive <- min(off[off > 0])
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, method = "kernel_cv", nknot = 8,
                                 semimetric = "deriv"))
  h <- fit$cv$h
  steps <- log(h) / log(1.1)
  expect_equal(steps, seq(round(steps[1]), length.out = length(h)), tolerance = 1e-9)
  # duplicated curves are at 0 from their copies; below the smallest positive value nothing changes
  expect_lte(h[1], positive)
  expect_gt(h[2], positive)
  expect_gt(h[length(h)], max(semimetric))
  expect_lte(h[length(h) - 1], max(semimetric))
  expect_identical(fit$loo_mse, min(fit$cv$criterion))
  # the fitted values are those that gave the chosen score
  expect_equal(fit$loo_mse, mean((fit$y - fit$fitted)^2), tolerance = 1e-14)
  # the grid does not depend on the order of the learning curves, nor do the choice and the fits
  order <- rev(seq_along(fixture$y))
  reordered <- suppressWarnings(funreg(fixture$curves[order, ], fixture$y[order],
                                       method = "kernel_cv", nknot = 8, semimetric = "deriv"))
  expect_identical(reordered$cv$h, h)
  expect_identical(reordered$h, fit$h)
  expect_equal(reordered$fitted, fit$fitted[order], tolerance = 1e-12)
  expect_identical(sort(reordered$widened), sort(match(fit$widened, order)))
})

test_that("a new curve left without weight by duplicated learning curves gets a widened bandwidth", {
  fixture <- smooth_curves(n = 20, p = 40)
  # curve 21 duplicates curve 1; the first new curve lies equally far from both, and nearer to them
  # than to any other learning curve, so with one neighbour both sit exactly at the bandwidth.
  x <- rbind(fixture$curves, fixture$curves[1, ])
  y <- c(fixture$y, fixture$y[1] + 1)
  new <- rbind(fixture$curves[1, ] + 1e-3, fixture$curves[5, ] + 1e-3)
  fit <- suppressWarnings(funreg(x, y, semimetric = pairwise_euclidean, method = "knn_global",
                                 kmax = 1))
  expect_identical(fit$k, 1L)
  semimetric <- pairwise_euclidean(x, new)
  expect_true(is.nan(call_vesk("KernelPredictionkNN", semimetric, y, 0L, FALSE)[1, 1]))
  predicted <- predict(fit, new)
  # one more neighbour: curves 1 and 21 share the weight, the third nearest lies outside
  expect_equal(as.vector(predicted), c(mean(y[c(1, 21)]),
                                       call_vesk("KernelPredictionkNN", semimetric, y, 0L, FALSE)[2, 1]))
  expect_identical(attr(predicted, "widened"), 1L)
  expect_output(print(fit), "duplicated learning curves: 2")
  local_fit <- suppressWarnings(funreg(x, y, semimetric = pairwise_euclidean, kmax = 3, method = "knn_local"))
  expect_false(anyNA(predict(local_fit, new)))
})

test_that("bootstrap prediction is reproducible under set.seed and needs a nearest-neighbour fit", {
  fixture <- smooth_curves(n = 30, p = 50)
  learn <- 1:24
  fit <- suppressWarnings(funreg(fixture$curves[learn, ], fixture$y[learn], kmax = 6, nknot = 8, method = "knn_local"))
  new <- fixture$curves[-learn, ]
  set.seed(11)
  first <- predict(fit, new, bootstrap = 40)
  set.seed(11)
  again <- predict(fit, new, bootstrap = 40)
  set.seed(12)
  other <- predict(fit, new, bootstrap = 40)
  expect_identical(first, again)
  expect_false(identical(first$mu, other$mu))
  expect_named(first, c("pred", "mu", "sigma"))
  expect_identical(nrow(first), 6L)
  expect_true(all(is.finite(as.matrix(first))) && all(first$sigma >= 0))
  cv_fit <- funreg(fixture$curves[learn, ], fixture$y[learn], method = "kernel_cv", nknot = 8)
  expect_error(predict(cv_fit, new, bootstrap = 10), "nearest-neighbour fit", ignore.case = TRUE)
  expect_error(predict(fit, new, bootstrap = 0), "`bootstrap` must be a single whole number")
  expect_error(predict(fit, new, bootstrap = 1e10), "`bootstrap` must be .*between 2 and [0-9]+")
})

test_that("duplicated learning curves leave no NaN in the fit, its bootstrap or its plot", {
  # a triplicated curve with one neighbour: every leave-one-out estimate of it vanishes in the core
  fixture <- duplicated_curves()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (method in c("knn_global", "knn_local")) {
    fit <- suppressWarnings(funreg(fixture$curves, fixture$y, method = method, kmax = 1, nknot = 6))
    expect_true(all(is.finite(c(fit$fitted, fit$loo_mse, fit$loo_residuals, fit$cv$criterion))),
                label = method)
    expect_true(all(c(1L, 21L, 22L) %in% fit$widened), label = method)
    set.seed(5)
    boot <- predict(fit, fixture$new, bootstrap = 20)
    expect_true(all(is.finite(as.matrix(boot))), label = method)
    expect_identical(plot(fit), fit)
  }
})

test_that("a sample that cannot be fitted is refused with one message, whatever the method", {
  fixture <- smooth_curves(n = 12, p = 30)
  x <- fixture$curves
  y <- fixture$y
  samples <- list(
    identical = list(x = matrix(x[1, ], 12, 30, byrow = TRUE), semimetric = "deriv",
                     message = "cannot be fitted: every curve is identical"),
    underflow = list(x = x * 1e-200, semimetric = "deriv",
                     message = "cannot be fitted: every curve is identical.*e-200.*underflows"),
    tiny = list(x = x, semimetric = function(a, b, ...) 1e-160 * pairwise_euclidean(a, b),
                message = "cannot be fitted: the semimetric between them underflows"),
    huge = list(x = x, semimetric = function(a, b, ...) 1e303 * pairwise_euclidean(a, b),
                message = "cannot be fitted: the semimetric between them overflows"),
    overflow = list(x = x * 1e160, semimetric = "deriv", message = "values of `x` are too large.*rescale")
  )
  for (name in names(samples)) {
    sample <- samples[[name]]
    for (method in c("kernel_cv", "knn_global", "knn_local")) {
      expect_error(funreg(sample$x, y, semimetric = sample$semimetric, method = method,
                          kmax = kmax_for(method, 3), nknot = 6), sample$message, label = paste(name, method))
    }
    expect_error(funclass(sample$x, rep(1:2, 6), semimetric = sample$semimetric, kmax = 3,
                          nknot = 6), sample$message, label = paste(name, "funclass"))
  }
  expect_error(funreg(x, y, method = "kernel_cv", hstart = 1e-200, nknot = 6),
               "`hstart` = 1e-200 is too small .*overflow")
})

test_that("a choice at the edge of what was tried is reported with the argument that widens it", {
  fixture <- smooth_curves(n = 40, p = 50)
  x <- fixture$curves
  y <- fixture$y
  largest <- max(semimetric_deriv(x, nknot = 8))
  # candidates from the largest value up: the informative response prefers the smallest, a
  # response independent of the curves the largest (the closest to the mean of all)
  noise <- smooth_curves(n = 40, p = 50, seed = 3)$y
  cases <- list(
    list(args = list(y = y, method = "kernel_cv", hstart = rep(largest, 3)),
         warning = "bandwidth h = .* is the smallest tried; a smaller `hstart`"),
    list(args = list(y = noise, method = "kernel_cv", hstart = rep(largest, 3)),
         warning = "is the largest tried; a longer `hstart`"),
    list(args = list(y = y, method = "knn_global", kmax = 1),
         warning = "count k = 1 is the largest tried; a larger `kmax` \\(up to 38\\)"),
    list(args = list(y = y, method = "knn_local", kmax = 1),
         warning = "for 40 of 40 learning curves.*largest tried; a larger `kmax`")
  )
  for (case in cases) {
    expect_warning(do.call(funreg, c(list(x, nknot = 8), case$args)), case$warning,
                   label = case$warning)
  }
  # nothing to widen when kmax is the largest count the sample allows
  expect_no_warning(funreg(x[1:6, ], y[1:6], method = "knn_global", kmax = 4, nknot = 8))
})

test_that("prediction intervals add the jackknife quantile of the leave-one-out residuals", {
  fixture <- smooth_curves(n = 30, p = 50)
  learn <- 1:19
  new <- fixture$curves[-learn, ]
  rownames(new) <- sprintf("new%d", seq_len(nrow(new)))
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    fit <- suppressWarnings(funreg(fixture$curves[learn, ], fixture$y[learn], method = method,
                                   kmax = kmax_for(method, 8), nknot = 8))
    residuals <- sort(abs(fit$loo_residuals))
    # n = 19: level 0.9 takes the 18th of 19 absolute residuals (ceiling(0.9 * 20) = 18), level
    # 0.95 the 19th, and level 0.96 (ceiling(19.2) = 20) is unbounded
    cases <- list(list(level = 0.9, half = residuals[18]),
                  list(level = 0.95, half = residuals[19]), list(level = 0.96, half = Inf))
    for (case in cases) {
      intervals <- predict(fit, new, interval = "prediction", level = case$level)
      expect_identical(colnames(intervals), c("fit", "lwr", "upr"))
      expect_identical(rownames(intervals), rownames(new))
      expect_equal(unname(intervals[, "fit"]), as.vector(predict(fit, new)))
      expect_equal(unname(intervals[, "upr"] - intervals[, "fit"]), rep(case$half, 11),
                   label = paste(method, case$level))
      expect_equal(unname(intervals[, "fit"] - intervals[, "lwr"]), rep(case$half, 11))
    }
  }
  expect_error(predict(fit, new, interval = "confidence"), "`interval` must be one of \"none\"")
  expect_error(predict(fit, new, interval = "prediction", level = 95),
               "`level` must be .*between 0 and 1")
  expect_error(predict(fit, interval = "prediction"), "needs the curves `newdata`")
  expect_error(predict(fit, new, interval = "prediction", bootstrap = 10), "either `bootstrap`")
})

test_that("several levels give one pair of bounds each, those of each level alone", {
  fixture <- smooth_curves(n = 30, p = 50)
  new <- fixture$curves[21:30, ]
  rownames(new) <- sprintf("new%d", 1:10)
  fit <- suppressWarnings(funreg(fixture$curves[1:20, ], fixture$y[1:20], method = "knn_global",
                                 kmax = 8, nknot = 8))
  levels <- c(0.8, 0.975, 0.5)
  several <- predict(fit, new, interval = "prediction", level = levels)
  expect_identical(colnames(several), c("fit", "lwr_80", "upr_80", "lwr_97.5", "upr_97.5",
                                        "lwr_50", "upr_50"))
  expect_identical(rownames(several), rownames(new))
  for (level in levels) {
    alone <- predict(fit, new, interval = "prediction", level = level)
    label <- formatC(100 * level, format = "g")
    expect_identical(unname(several[, paste0(c("lwr_", "upr_"), label)]),
                     unname(alone[, c("lwr", "upr")]), label = label)
    expect_identical(several[, "fit"], alone[, "fit"])
  }
  refused <- list(list(c(0.8, 0.8), "distinct values; 0.8 is given twice"),
                  list(c(0.8, 1), "one or more numbers strictly between 0 and 1"),
                  list(c(0.9, NA), "one or more numbers strictly between 0 and 1"))
  for (case in refused) {
    expect_error(predict(fit, new, interval = "prediction", level = case[[1]]), case[[2]])
  }
})

test_that("the bootstrap multipliers take two values with mean 0 and variance 1", {
  low <- (1 - sqrt(5)) / 2
  set.seed(3)
  multipliers <- vesk:::golden_multipliers(2e5)
  expect_setequal(unique(multipliers), c(low, 1 - low))
  # exact moments of the distribution, then the sample's within a few standard errors
  share <- (5 + sqrt(5)) / 10
  expect_equal(share * low + (1 - share) * (1 - low), 0)
  expect_equal(share * low^2 + (1 - share) * (1 - low)^2, 1)
  expect_lt(abs(mean(multipliers)), 0.01)
  expect_lt(abs(mean(multipliers^2) - 1), 0.02)
})

test_that("bad responses, methods and settings are refused with a message naming the argument", {
  fixture <- smooth_curves(n = 12, p = 30)
  x <- fixture$curves
  y <- fixture$y
  x_before <- deep_copy(x)
  y_before <- deep_copy(y)
  fit <- funreg(x, y, kmax = 10, nknot = 6, method = "knn_local")
  refused <- list(
    list(quote(funreg(x, y[-1], method = "knn_local")), "`y` must be a numeric vector with one response per curve.*12"),
    list(quote(funreg(x, as.character(y), method = "knn_local")), "`y` must be a numeric vector"),
    list(quote(funreg(x, replace(y, 3, NA), method = "knn_local")), "`y` has missing.*curve 3"),
    list(quote(funreg(list(x), y, method = "knn_local")), "`x` must be a numeric matrix with one curve per row; got a list"),
    list(quote(funreg(x, y, method = "knn")), "`method` must be one of \"mean\", \"knn_local\""),
    list(quote(funreg(x, y, kmax = 11, method = "knn_local")), "`kmax` must be a single whole number between 1 and 10"),
    list(quote(funreg(x[1:2, ], y[1:2], method = "knn_local")), "at least 3 learning curves"),
    list(quote(funreg(x, y, semimetric = "l2", method = "knn_local")),
         "`semimetric` must be \"deriv\", \"pca\", \"lp\", \"fourier\", \"pls\", \"precomputed\" or a function"),
    list(quote(funreg(x, y, q = 2, method = "knn_local")), "unknown argument `q` to funreg\\(\\) with the \"deriv\" semimetric; it takes .*`nderiv`, `nknot`, `grid`"),
    list(quote(funreg(x, y, semimetric = "pca", nknot = 4, method = "knn_local")), "unknown argument `nknot`.*it takes .*`q`, `preprocess`$"),
    list(quote(funreg(x, y, semimetric = function(a, b) a %*% t(b), method = "knn_local")),
         "returned missing, infinite or negative"),
    list(quote(funreg(x, y, semimetric = function(a, b) a, method = "knn_local")), "must return a 12 x 12 numeric matrix"),
    list(quote(funreg(x, y, method = "kernel_cv", hstart = -1)), "`hstart` must be a numeric vector"),
    list(quote(predict(fit, x[, -1])), "`newdata` must have as many grid points.*30"),
    list(quote(predict(fit, as.data.frame(x)[, c(1:29, 1)] > 0)), "`newdata` must be a numeric matrix")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, label = deparse(case[[1]])[1])
  }
  expect_identical(x, x_before)
  expect_identical(y, y_before)
})

test_that("print and plot show the fit", {
  fixture <- smooth_curves(n = 20, p = 40)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    fit <- funreg(fixture$curves, fixture$y, method = method, kmax = kmax_for(method, 18),
                  nknot = 6, semimetric = "deriv")
    expect_output(print(fit), "derivative semimetric \\(order 2, 6 interior knots\\)")
    # the score printed is the fit's leave-one-out score, with no qualification by count
    expect_output(print(fit), sprintf("leave-one-out mean squared error: %s\n",
                                      format(signif(fit$loo_mse, 4))), fixed = TRUE)
    expect_identical(plot(fit), fit)
  }
})

test_that("on Tecator, fat is predicted for every test spectrum with a small test error", {
  learn <- 1:160
  test <- 161:215
  fat <- tecator$contents$fat
  # Predicting the learning mean gives a test error of 177; on the second derivatives each method
  # is expected below its bound (their errors are about 2.7, 3.3 and 3.5).
  bounds <- c(knn_local = 3.5, knn_global = 4.5, kernel_cv = 4.5)
  for (method in names(bounds)) {
    # every choice is interior: the local counts, which pile up at 20 (14 of 160 curves), are
    # searched up to 40 by default
    warned <- character()
    fit <- withCallingHandlers(
      funreg(tecator$absorbance[learn, ], fat[learn], method = method, grid = tecator$wavelengths),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    )
    expect_identical(warned, character(), label = method)
    # a choice inside 1..20 is not widened
    if (method != "kernel_cv") {
      expect_identical(fit$max_k, if (method == "knn_local") 40L else 20L, label = method)
    }
    predicted <- predict(fit, tecator$absorbance[test, ])
    expect_true(all(is.finite(predicted)), label = method)
    expect_lt(mean((predicted - fat[test])^2), bounds[[method]], label = method)
  }
})

test_that("the formula interface fits and predicts as curves and responses do, with row names", {
  fixture <- smooth_curves(n = 30, p = 40)
  frame <- data.frame(size = fixture$y, row.names = sprintf("sample%02d", 1:30))
  frame$shape <- I(fixture$curves)
  learn <- frame[1:24, ]
  new <- frame[25:30, ]
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    by_formula <- suppressWarnings(funreg(size ~ shape, data = learn, method = method,
                                          kmax = kmax_for(method, 5), nknot = 6))
    by_matrix <- suppressWarnings(funreg(fixture$curves[1:24, ], fixture$y[1:24], method = method,
                                         kmax = kmax_for(method, 5), nknot = 6))
    predicted <- predict(by_formula, newdata = new)
    expect_equal(unname(predicted), predict(by_matrix, fixture$curves[25:30, ]), label = method)
    expect_equal(unname(fitted(by_formula)), fitted(by_matrix), label = method)
    expect_identical(names(predicted), row.names(new))
    expect_identical(names(fitted(by_formula)), row.names(learn))
    expect_identical(names(residuals(by_formula)), row.names(learn))
    expect_identical(names(by_formula), names(by_matrix))
  }
  expect_identical(by_formula$formula, size ~ shape)
  expect_null(by_matrix$formula)
  expect_identical(by_formula$call[[1]], as.name("funreg"))
  # a transformed response, `.` for the only other column, and a plain matrix as new curves
  logged <- suppressWarnings(funreg(log(size - min(frame$size) + 1) ~ ., data = learn, kmax = 5,
                                    nknot = 6, method = "knn_local"))
  expect_identical(logged$formula[[3]], as.name("shape"))
  expect_equal(logged$y, log(learn$size - min(frame$size) + 1), ignore_attr = TRUE)
  expect_equal(predict(by_formula, fixture$curves[25:30, ]), unname(predicted))
  # a subset keeps its row names; data frames built from scratch have none worth passing on
  expect_identical(names(predict(by_formula, newdata = frame[c(30, 25), ])),
                   c("sample30", "sample25"))
  plain <- data.frame(size = fixture$y)
  plain$shape <- I(fixture$curves)
  expect_null(names(fitted(suppressWarnings(funreg(size ~ shape, data = plain, kmax = 5,
                                                   nknot = 6, method = "knn_local")))))
})

test_that("row names of curves name fitted values and predictions, bootstrap rows included", {
  fixture <- smooth_curves(n = 26, p = 40)
  x <- fixture$curves
  rownames(x) <- paste0("c", 1:26)
  fit <- suppressWarnings(funreg(x[1:20, ], fixture$y[1:20], kmax = 5, nknot = 6, method = "knn_local"))
  expect_identical(names(fitted(fit)), paste0("c", 1:20))
  expect_identical(names(predict(fit, x[21:26, ])), paste0("c", 21:26))
  set.seed(4)
  expect_identical(row.names(predict(fit, x[21:26, ], bootstrap = 5)), paste0("c", 21:26))
  # without row names, the names of the responses name the fitted values
  named <- stats::setNames(fixture$y[1:20], letters[1:20])
  expect_identical(names(fitted(suppressWarnings(funreg(fixture$curves[1:20, ], named, kmax = 5,
                                                        nknot = 6, method = "knn_local")))),
                   letters[1:20])
})

test_that("new curves are aligned with the learning curves by the names of their columns", {
  fixture <- smooth_curves(n = 30, p = 40)
  x <- fixture$curves
  colnames(x) <- paste0("nm", 850 + 5 * 0:39)
  learn <- 1:24
  new <- x[-learn, ]
  reversed <- 40:1
  frame <- data.frame(size = fixture$y)
  frame$shape <- I(x)
  fits <- suppressWarnings(list(
    regression = funreg(x[learn, ], fixture$y[learn], method = "knn_global", kmax = 5, nknot = 6),
    classification = funclass(x[learn, ], rep(c("a", "b"), 12), kmax = 5, nknot = 6,
                              method = "knn_local"),
    formula = funreg(size ~ shape, data = frame[learn, ], method = "knn_global", kmax = 5,
                     nknot = 6)
  ))
  given <- list(
    matrix = new[, reversed], frame = as.data.frame(new[, reversed]),
    listed = list(data = new[, reversed], argvals = fixture$grid[reversed]),
    unnamed = unname(new)
  )
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_identical(colnames(fit$curves), colnames(x), label = name)
    expected <- predict(fit, new)
    # a data frame given to a fit from a formula holds the curve column
    forms <- if (name == "formula") setdiff(names(given), "frame") else names(given)
    for (form in forms) {
      expect_identical(predict(fit, given[[form]]), expected, label = paste(name, form))
    }
  }
  shuffled <- frame[-learn, ]
  shuffled$shape <- I(new[, reversed])
  expect_identical(predict(fits$formula, shuffled), predict(fits$formula, frame[-learn, ]))
  # names that are not the learning curves' grid points are other points: refused
  renamed <- new
  colnames(renamed)[3] <- "nm861"
  refused <- list(
    missing = list(new[, -1], "1 of them are missing \\(the first \"nm850\"\\) and 0 of its"),
    extra = list(cbind(new, nm1050 = 0), "0 of them are missing and 1 of its names are not among"),
    renamed = list(renamed, "1 of them are missing \\(the first \"nm860\"\\) and 1 .*\"nm861\""),
    repeated = list(new[, c(1, 1:39)], "1 of them are missing.*some names repeat")
  )
  for (name in names(refused)) {
    expect_error(predict(fits$regression, refused[[name]][[1]]),
                 paste0("columns of `newdata` must carry the column names of the learning curves.*",
                        refused[[name]][[2]]), label = name)
  }
  expect_error(predict(fits$classification, renamed), "columns of `newdata` must carry")
  # a precomputed semimetric against new curves: its rows follow the learning curves by name
  rownames(x) <- paste0("c", 1:30)
  self <- semimetric_deriv(x[learn, ], nknot = 6)
  against <- semimetric_deriv(x[learn, ], x[-learn, ], nknot = 6)
  dimnames(self) <- list(rownames(x)[learn], rownames(x)[learn])
  rownames(against) <- rownames(x)[learn]
  precomputed <- suppressWarnings(funreg(self, fixture$y[learn], semimetric = "precomputed",
                                         method = "knn_global", kmax = 5))
  expect_identical(predict(precomputed, against[24:1, ]), predict(precomputed, against))
  expect_error(predict(precomputed, against[c(1, 1:23), ]),
               "rows of `newdata` must carry the names of the learning curves.*some names repeat")
})

test_that("responses named after the curves are taken in the curves' order, other names refused", {
  fixture <- smooth_curves(n = 20, p = 40)
  x <- fixture$curves
  rownames(x) <- paste0("c", 1:20)
  order <- c(20:11, 1:10)
  y <- stats::setNames(fixture$y, rownames(x))
  classes <- stats::setNames(rep(c("a", "b", "b"), length.out = 20), rownames(x))
  fit <- funreg(x, y, method = "knn_global", kmax = 5, nknot = 6)
  aligned <- funreg(x, y[order], method = "knn_global", kmax = 5, nknot = 6)
  expect_identical(aligned$y, fit$y)
  expect_identical(aligned$fitted, fit$fitted)
  classifier <- suppressWarnings(funclass(x, classes, kmax = 5, nknot = 6, method = "knn_local"))
  reordered <- suppressWarnings(funclass(x, classes[order], kmax = 5, nknot = 6,
                                         method = "knn_local"))
  expect_identical(reordered$classes, classifier$classes)
  expect_identical(reordered$prob, classifier$prob)
  other <- stats::setNames(fixture$y, paste0("d", 1:20))
  twice <- stats::setNames(fixture$y, c("c1", rownames(x)[-2]))
  refused <- list(
    list(quote(funreg(x, other, kmax = 5, nknot = 6, method = "knn_local")),
         "names of `y` do not match the row names of `x`: 20 of them \\(the first \"d1\"\\)"),
    list(quote(funreg(x, twice, kmax = 5, nknot = 6, method = "knn_local")), "\"c1\" names more than one response"),
    list(quote(funclass(x, stats::setNames(classes, paste0("d", 1:20)), kmax = 5, nknot = 6)),
         "names of `classes` do not match the row names of `x`")
  )
  for (case in refused) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("summary reports the choice, its place among the candidates and undefined criteria", {
  fixture <- smooth_curves(n = 20, p = 40)
  fits <- lapply(c(kernel_cv = "kernel_cv", knn_global = "knn_global", knn_local = "knn_local"),
                 function(method) {
                   suppressWarnings(funreg(fixture$curves, fixture$y, method = method,
                                           kmax = kmax_for(method, 5), nknot = 6,
                                           semimetric = "deriv"))
                 })
  expected <- list(
    kernel_cv = sprintf("bandwidth h = .*candidate %d of %d", fits$kernel_cv$cv$best,
                        length(fits$kernel_cv$cv$h)),
    knn_global = sprintf("one neighbour count for all curves: k = %d of 1..5", fits$knn_global$k),
    knn_local = sprintf("median %s.*%d of 20 curves \\(%s %%\\) at the largest count",
                        format(stats::median(fits$knn_local$k)), sum(fits$knn_local$k == 5),
                        format(round(100 * mean(fits$knn_local$k == 5), 1)))
  )
  for (method in names(fits)) {
    fit <- fits[[method]]
    summarised <- summary(fit)
    expect_s3_class(summarised, "summary.funreg")
    expect_identical(summarised$loo_mse, fit$loo_mse)
    expect_equal(summarised$residuals, unname(stats::quantile(residuals(fit))))
    expect_match(summarised$choice, expected[[method]], label = method)
    expect_output(print(summarised), "settings: nderiv = 2, nknot = 6")
    expect_output(print(summarised), sprintf("Method:     \"%s\"", method))
  }
  # an undefined criterion is reported by its candidate, never left out
  fit <- fits$knn_global
  fit$cv$criterion[c(1, 3)] <- NaN
  expect_identical(summary(fit)$undefined, c(1L, 3L))
  expect_output(print(summary(fit)), "undefined \\(NaN, never chosen\\) at 2 candidate\\(s\\): 1, 3")
  expect_null(summary(fits$knn_local)$undefined)
})

test_that("plot draws the chosen panels, labelled as leave-one-out, with the user's parameters", {
  fixture <- smooth_curves(n = 20, p = 40)
  fit <- funreg(fixture$curves, fixture$y, method = "knn_global", kmax = 5, nknot = 6,
                semimetric = "deriv")
  default <- drawn_titles(drawn_operations(plot(fit)))
  expect_identical(default$main, c("Cross-validation", "Leave-one-out fit"))
  # the response is named as the call names it, `fixture$y`
  expect_identical(default$ylab[2], "leave-one-out y")
  # user parameters override the defaults on every panel, or one value per panel
  same <- drawn_titles(drawn_operations(plot(fit, main = "Fat", xlab = "x axis")))
  expect_identical(same$main, c("Fat", "Fat"))
  expect_identical(same$xlab, c("x axis", "x axis"))
  own <- drawn_titles(drawn_operations(plot(fit, which = c("residuals", "cv"), main = c("A", "B"))))
  expect_identical(own$main, c("A", "B"))
  expect_identical(own$ylab, c("leave-one-out residual", "leave-one-out MSE"))
  local <- suppressWarnings(funreg(fixture$curves, fixture$y, kmax = 5, nknot = 6,
                                   method = "knn_local", semimetric = "deriv"))
  expect_identical(drawn_titles(drawn_operations(plot(local, which = "cv")))$main,
                   "Counts chosen per curve")
  expect_error(plot(fit, which = "fit"), "`which` must be one or more of \"cv\", \"selection\"")
  expect_error(plot(fit, which = 7), "`which` as positions must be whole numbers from 1 to 6")
})

test_that("plot shows undefined criteria as marks on the lower edge, limits from the others", {
  fixture <- smooth_curves(n = 20, p = 40)
  fit <- funreg(fixture$curves, fixture$y, method = "knn_global", kmax = 5, nknot = 6)
  fit$cv$criterion[c(1, 2)] <- NaN
  operations <- drawn_operations(plot(fit, which = "cv"))
  expect_identical(drawn_lowest_x(operations, 4), c(1, 2))
  expect_equal(drawn_ylims(operations)[[1]], range(fit$cv$criterion[3:5]))
  # nothing defined at all still draws, with every candidate marked
  fit$cv$criterion[] <- NaN
  expect_identical(drawn_lowest_x(drawn_operations(plot(fit, which = "cv")), 4), as.numeric(1:5))
})

test_that("the default counts are widened to 40, then 80, while the choice sits at their edge", {
  fixture <- smooth_curves(n = 90, p = 30)
  # responses and classes of pure noise: the best counts lie far beyond 20
  set.seed(4)
  y <- stats::rnorm(90)
  classes <- factor(sample(c("a", "b"), 90, replace = TRUE))
  fits <- list(
    funreg_global = function(...) funreg(fixture$curves, y, method = "knn_global", ...),
    funreg_local = function(...) funreg(fixture$curves, y, method = "knn_local", ...),
    funclass_global = function(...) funclass(fixture$curves, classes, method = "knn_global", ...),
    funclass_local = function(...) funclass(fixture$curves, classes, method = "knn_local", ...)
  )
  for (name in names(fits)) {
    # still at the edge of 1..80, which is said
    expect_warning(widened <- fits[[name]](semimetric = "pca", q = 3),
                   "largest tried; a larger `kmax` \\(up to 88\\)", label = name)
    expect_identical(widened$max_k, 80L, label = name)
    # the same fit as the search over 1..80 asked for
    direct <- suppressWarnings(fits[[name]](semimetric = "pca", q = 3, kmax = 80))
    expect_identical(fit_elements(widened), fit_elements(direct), label = name)
    # a kmax given is kept, and its edge is said
    expect_warning(capped <- fits[[name]](semimetric = "pca", q = 3, kmax = 20),
                   "is the largest tried; a larger `kmax` \\(up to 88\\)", label = name)
    expect_identical(capped$max_k, 20L, label = name)
  }
})

test_that("tiny responses give the choice and the exactly scaled estimates of their unscaled copy", {
  x <- tecator$absorbance[1:160, ]
  y <- tecator$contents$fat[1:160]
  new <- tecator$absorbance[161:180, ]
  # powers of two scale every estimate exactly; at these scales squared differences underflow
  for (method in c("knn_global", "knn_local", "kernel_cv", "local_linear")) {
    reference <- suppressWarnings(funreg(x, y, method = method, semimetric = "deriv"))
    for (scale in c(2^-700, 2^-1000)) {
      label <- sprintf("%s at 2^%d", method, log2(scale))
      tiny <- suppressWarnings(funreg(x, y * scale, method = method, semimetric = "deriv"))
      expect_identical(tiny$k, reference$k, label = label)
      expect_identical(tiny$h, reference$h, label = label)
      expect_identical(tiny$components, reference$components, label = label)
      expect_identical(fitted(tiny), fitted(reference) * scale, label = label)
      expect_identical(residuals(tiny), residuals(reference) * scale, label = label)
      expect_identical(predict(tiny, new), predict(reference, new) * scale, label = label)
      expect_identical(tiny$loo_mse, reference$loo_mse * scale * scale, label = label)
    }
  }
})

test_that("bootstrap predictions accept new curves with repeated, empty or missing row names", {
  x <- tecator$absorbance
  fit <- funreg(x[1:80, ], tecator$contents$fat[1:80], method = "knn_global", kmax = 5)
  new <- x[81:83, ]
  set.seed(1)
  reference <- predict(fit, new, bootstrap = 20)
  cases <- list(repeated = c("a", "a", "b"), empty = c("a", "", "b"), missing = c("a", NA, "b"),
                distinct = c("a", "c", "b"))
  for (name in names(cases)) {
    rownames(new) <- cases[[name]]
    set.seed(1)
    booted <- predict(fit, new, bootstrap = 20)
    expect_identical(as.list(booted[c("pred", "mu", "sigma")]), as.list(reference), label = name)
    if (name == "distinct") {
      expect_identical(row.names(booted), cases[[name]])
    } else {
      expect_identical(booted$curve, cases[[name]], label = name)
    }
  }
})

test_that("method = \"auto\" leaves out the methods whose cost outgrows the others' on large samples", {
  everything <- vesk:::auto_methods()
  cases <- list(list(n = 200, out = character()), list(n = 20001, out = "kernel_cv"),
                list(n = 50001, out = c("kernel_cv", "kernel_ridge")))
  for (case in cases) {
    expect_identical(vesk:::auto_methods(case$n), setdiff(everything, case$out),
                     label = paste("n =", case$n))
    if (length(case$out) == 0) {
      expect_silent(vesk:::warn_methods_left_out(case$n))
    } else {
      expect_warning(vesk:::warn_methods_left_out(case$n),
                     paste0("leaves out \"", case$out[1], "\".*learning curves \\(", case$n,
                            " here\\)"))
    }
  }
})
