# funreg and its methods: what a fit keeps and predicts, widened bandwidths at ties, the bootstrap,
# the errors users read, and the Tecator analysis.

test_that("predict on the learning curves agrees with the entry point at the fit's choice", {
  fixture <- smooth_curves(n = 30, p = 60)
  x <- fixture$curves
  y <- fixture$y
  semimetric <- semimetric_deriv(x, nknot = 8)
  cases <- list(
    kernel_cv = function(fit) call_vesk("KernelPrediction", semimetric, y, fit$h),
    knn_global = function(fit) call_vesk("KernelPredictionkNN", semimetric, y, fit$k - 1L, FALSE),
    knn_local = function(fit) call_vesk("KernelPredictionkNN", semimetric, y, fit$k - 1L, TRUE)
  )
  cv <- list(
    kernel_cv = function(fit) call_vesk("KernelPredictionCV", semimetric, y, fit$cv$h[1] / 1.1),
    knn_global = function(fit) call_vesk("KernelPredictionkNNgCV", semimetric, y, 10L),
    knn_local = function(fit) call_vesk("KernelPredictionkNNlCV", semimetric, y, 10L)
  )
  for (method in names(cases)) {
    fit <- funreg(x, y, method = method, kmax = 10, nknot = 8)
    expect_equal(predict(fit, x), cases[[method]](fit)[, 1], label = method)
    expect_equal(fitted(fit), cv[[method]](fit)$yhat[, 1], label = method)
    expect_equal(residuals(fit), y - fitted(fit), label = method)
    expect_identical(predict(fit), fitted(fit))
  }
})

test_that("a fit has the same elements whatever its method, none a prefix of another", {
  fixture <- smooth_curves(n = 20, p = 40)
  fits <- lapply(c("kernel_cv", "knn_global", "knn_local"), function(method) {
    funreg(fixture$curves, fixture$y, method = method, kmax = 5, nknot = 6)
  })
  elements <- names(fits[[1]])
  for (fit in fits[-1]) expect_identical(names(fit), elements)
  classifier <- funclass(fixture$curves, rep(c("a", "b"), 10), kmax = 5)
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

test_that("the default bandwidths start below every useful one and pass the largest value", {
  fixture <- smooth_curves(n = 25, p = 50)
  semimetric <- semimetric_deriv(fixture$curves, nknot = 8)
  bandwidths <- vesk:::default_bandwidths(semimetric)
  others <- semimetric + diag(Inf, 25)
  # below this value some curve has no other curve strictly inside the bandwidth
  smallest_useful <- max(apply(others, 2, min))
  expect_lt(bandwidths$start * 1.1, smallest_useful * (1 + 1e-12))
  expect_gt(bandwidths$start * 1.1^bandwidths$count, max(semimetric))
  fit <- funreg(fixture$curves, fixture$y, method = "kernel_cv", nknot = 8)
  expect_gt(max(fit$cv$h), max(semimetric))
  expect_identical(fit$loo_mse, min(fit$cv$criterion))
})

test_that("a new curve left without weight by duplicated learning curves gets a widened bandwidth", {
  fixture <- smooth_curves(n = 20, p = 40)
  # curve 21 duplicates curve 1; the first new curve lies equally far from both, and nearer to them
  # than to any other learning curve, so with one neighbour both sit exactly at the bandwidth.
  x <- rbind(fixture$curves, fixture$curves[1, ])
  y <- c(fixture$y, fixture$y[1] + 1)
  new <- rbind(fixture$curves[1, ] + 1e-3, fixture$curves[5, ] + 1e-3)
  fit <- funreg(x, y, semimetric = pairwise_euclidean, method = "knn_global", kmax = 1)
  expect_identical(fit$k, 1L)
  semimetric <- pairwise_euclidean(x, new)
  expect_true(is.nan(call_vesk("KernelPredictionkNN", semimetric, y, 0L, FALSE)[1, 1]))
  predicted <- predict(fit, new)
  # one more neighbour: curves 1 and 21 share the weight, the third nearest lies outside
  expect_equal(as.vector(predicted), c(mean(y[c(1, 21)]),
                                       call_vesk("KernelPredictionkNN", semimetric, y, 0L, FALSE)[2, 1]))
  expect_identical(attr(predicted, "widened"), 1L)
  expect_output(print(fit), "duplicated learning curves: 2")
  local_fit <- funreg(x, y, semimetric = pairwise_euclidean, kmax = 3)
  expect_false(anyNA(predict(local_fit, new)))
})

test_that("bootstrap prediction is reproducible under set.seed and needs a nearest-neighbour fit", {
  fixture <- smooth_curves(n = 30, p = 50)
  learn <- 1:24
  fit <- funreg(fixture$curves[learn, ], fixture$y[learn], kmax = 6, nknot = 8)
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
  fit <- funreg(x, y, kmax = 5, nknot = 6)
  refused <- list(
    list(quote(funreg(x, y[-1])), "`y` must be a numeric vector with one response per curve.*12"),
    list(quote(funreg(x, as.character(y))), "`y` must be a numeric vector"),
    list(quote(funreg(x, replace(y, 3, NA))), "`y` has missing.*curve 3"),
    list(quote(funreg(list(x), y)), "`x` must be a numeric matrix with one curve per row; got a list"),
    list(quote(funreg(x, y, method = "knn")), "`method` must be one of \"knn_local\""),
    list(quote(funreg(x, y, kmax = 11)), "`kmax` must be a single whole number between 1 and 10"),
    list(quote(funreg(x[1:2, ], y[1:2])), "at least 3 learning curves"),
    list(quote(funreg(x, y, semimetric = "l2")), "`semimetric` must be \"deriv\", \"pca\", \"lp\", \"fourier\", \"pls\" or a function"),
    list(quote(funreg(x, y, q = 2)), "\"deriv\" semimetric takes only `nderiv`, `nknot`, `grid`; got `q`"),
    list(quote(funreg(x, y, semimetric = "pca", nknot = 4)), "takes only `q`"),
    list(quote(funreg(x, y, semimetric = function(a, b) a %*% t(b))),
         "returned missing, infinite or negative"),
    list(quote(funreg(x, y, semimetric = function(a, b) a)), "must return a 12 x 12 numeric matrix"),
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
    fit <- funreg(fixture$curves, fixture$y, method = method, kmax = 5, nknot = 6)
    expect_output(print(fit), "derivative semimetric \\(order 2, 6 interior knots\\)")
    expect_identical(plot(fit), fit)
  }
})

test_that("on Tecator, fat is predicted for every test spectrum with a small test error", {
  learn <- 1:160
  test <- 161:215
  fat <- tecator$contents$fat
  # Predicting the learning mean gives a test error of 177; the local nearest-neighbour fit on the
  # second derivatives is expected below 3.5, the other two methods within loose bounds.
  bounds <- c(knn_local = 3.5, knn_global = 6, kernel_cv = 20)
  for (method in names(bounds)) {
    fit <- funreg(tecator$absorbance[learn, ], fat[learn], method = method,
                  grid = tecator$wavelengths)
    predicted <- predict(fit, tecator$absorbance[test, ])
    expect_true(all(is.finite(predicted)), label = method)
    expect_lt(mean((predicted - fat[test])^2), bounds[[method]], label = method)
  }
})
