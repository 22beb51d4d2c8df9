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
    list(quote(funreg(x, y, semimetric = "l2")),
         "`semimetric` must be \"deriv\", \"pca\", \"lp\", \"fourier\", \"pls\", \"precomputed\" or a function"),
    list(quote(funreg(x, y, q = 2)), "unknown argument `q` to funreg\\(\\) with the \"deriv\" semimetric; it takes .*`nderiv`, `nknot`, `grid`"),
    list(quote(funreg(x, y, semimetric = "pca", nknot = 4)), "unknown argument `nknot`.*it takes .*`q`$"),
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

test_that("the formula interface fits and predicts as curves and responses do, with row names", {
  fixture <- smooth_curves(n = 30, p = 40)
  frame <- data.frame(size = fixture$y, row.names = sprintf("sample%02d", 1:30))
  frame$shape <- I(fixture$curves)
  learn <- frame[1:24, ]
  new <- frame[25:30, ]
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    by_formula <- funreg(size ~ shape, data = learn, method = method, kmax = 5, nknot = 6)
    by_matrix <- funreg(fixture$curves[1:24, ], fixture$y[1:24], method = method, kmax = 5,
                        nknot = 6)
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
  logged <- funreg(log(size - min(frame$size) + 1) ~ ., data = learn, kmax = 5, nknot = 6)
  expect_identical(logged$formula[[3]], as.name("shape"))
  expect_equal(logged$y, log(learn$size - min(frame$size) + 1), ignore_attr = TRUE)
  expect_equal(predict(by_formula, fixture$curves[25:30, ]), unname(predicted))
  # a subset keeps its row names; data frames built from scratch have none worth passing on
  expect_identical(names(predict(by_formula, newdata = frame[c(30, 25), ])),
                   c("sample30", "sample25"))
  plain <- data.frame(size = fixture$y)
  plain$shape <- I(fixture$curves)
  expect_null(names(fitted(funreg(size ~ shape, data = plain, kmax = 5, nknot = 6))))
})

test_that("row names of curves name fitted values and predictions, bootstrap rows included", {
  fixture <- smooth_curves(n = 26, p = 40)
  x <- fixture$curves
  rownames(x) <- paste0("c", 1:26)
  fit <- funreg(x[1:20, ], fixture$y[1:20], kmax = 5, nknot = 6)
  expect_identical(names(fitted(fit)), paste0("c", 1:20))
  expect_identical(names(predict(fit, x[21:26, ])), paste0("c", 21:26))
  set.seed(4)
  expect_identical(row.names(predict(fit, x[21:26, ], bootstrap = 5)), paste0("c", 21:26))
  # without row names, the names of the responses name the fitted values
  named <- stats::setNames(fixture$y[1:20], letters[1:20])
  expect_identical(names(fitted(funreg(fixture$curves[1:20, ], named, kmax = 5, nknot = 6))),
                   letters[1:20])
})

test_that("summary reports the choice, its place among the candidates and undefined criteria", {
  fixture <- smooth_curves(n = 20, p = 40)
  fits <- lapply(c(kernel_cv = "kernel_cv", knn_global = "knn_global", knn_local = "knn_local"),
                 function(method) funreg(fixture$curves, fixture$y, method = method, kmax = 5,
                                         nknot = 6))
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
  fit <- funreg(fixture$curves, fixture$y, method = "knn_global", kmax = 5, nknot = 6)
  default <- drawn_titles(drawn_operations(plot(fit)))
  expect_identical(default$main, c("Cross-validation", "Leave-one-out fitted values"))
  expect_identical(default$ylab[2], "leave-one-out fitted value")
  # user parameters override the defaults on every panel, or one value per panel
  same <- drawn_titles(drawn_operations(plot(fit, main = "Fat", xlab = "x axis")))
  expect_identical(same$main, c("Fat", "Fat"))
  expect_identical(same$xlab, c("x axis", "x axis"))
  own <- drawn_titles(drawn_operations(plot(fit, which = c("residuals", "cv"), main = c("A", "B"))))
  expect_identical(own$main, c("A", "B"))
  expect_identical(own$ylab, c("leave-one-out residual", "leave-one-out mean squared error"))
  local <- funreg(fixture$curves, fixture$y, kmax = 5, nknot = 6)
  expect_identical(drawn_titles(drawn_operations(plot(local, which = "fitted")))$main,
                   "Leave-one-out fitted values (each curve at its own count)")
  expect_identical(drawn_titles(drawn_operations(plot(local, which = "cv")))$main,
                   "Counts chosen per curve (leave-one-out)")
  expect_error(plot(fit, which = "fit"), "`which` must be one or more of \"cv\", \"fitted\"")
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
