# What a fit keeps of its semimetric: the family's defaults are those of the user function, the
# settings reach it, the semimetric against new curves is the user function's, and a supervised
# family keeps the directions of the learning curves and responses.

test_that("a fit's semimetric against new curves is the user function's, defaults included", {
  fixture <- smooth_curves(n = 20, p = 60)
  learn <- fixture$curves[1:15, ]
  new <- fixture$curves[16:20, ]
  y <- fixture$y[1:15]
  cases <- list(
    deriv_defaults = list(semimetric = "deriv", settings = list(),
                          expected = semimetric_deriv(learn, new)),
    deriv_null_kept = list(semimetric = "deriv", settings = list(nknot = NULL, nderiv = 1),
                           expected = semimetric_deriv(learn, new, nderiv = 1)),
    deriv_grid = list(semimetric = "deriv", settings = list(nknot = 8, grid = fixture$grid * 5),
                      expected = semimetric_deriv(learn, new, nknot = 8, grid = fixture$grid * 5)),
    pca_defaults = list(semimetric = "pca", settings = list(), expected = semimetric_pca(learn, new)),
    pca_q = list(semimetric = "pca", settings = list(q = 5),
                 expected = semimetric_pca(learn, new, q = 5)),
    lp_defaults = list(semimetric = "lp", settings = list(), expected = semimetric_lp(learn, new)),
    lp_p = list(semimetric = "lp", settings = list(p = 1.5, grid = fixture$grid^2),
                expected = semimetric_lp(learn, new, p = 1.5, grid = fixture$grid^2)),
    fourier_defaults = list(semimetric = "fourier", settings = list(),
                            expected = semimetric_fourier(learn, new)),
    fourier_deriv = list(semimetric = "fourier", settings = list(nbasis = 6, nderiv = 2),
                         expected = semimetric_fourier(learn, new, nbasis = 6, nderiv = 2))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- suppressWarnings(do.call(funreg, c(list(learn, y, semimetric = case$semimetric,
                                                   kmax = 5), case$settings)))
    expect_identical(vesk:::semimetric_against(fit$semimetric, learn, new), case$expected,
                     label = name)
    classifier <- suppressWarnings(do.call(funclass, c(list(learn, rep(1:3, 5),
                                                            semimetric = case$semimetric,
                                                            kmax = 5), case$settings)))
    expect_identical(vesk:::semimetric_against(classifier$semimetric, learn, new), case$expected,
                     label = name)
  }
})

test_that("a user's semimetric function gets the fit's further arguments", {
  fixture <- smooth_curves(n = 12, p = 30)
  scaled <- function(a, b, scale) scale * pairwise_euclidean(a, b)
  fit <- suppressWarnings(funreg(fixture$curves[1:9, ], fixture$y[1:9], semimetric = scaled,
                                 kmax = 4, scale = 3, method = "knn_local"))
  new <- fixture$curves[10:12, ]
  expect_identical(fit$semimetric$family, "function")
  expect_equal(vesk:::semimetric_against(fit$semimetric, fixture$curves[1:9, ], new),
               3 * pairwise_euclidean(fixture$curves[1:9, ], new))
  expect_error(funreg(fixture$curves, fixture$y, semimetric = scaled, method = "knn_local"), "scale")
})

test_that("a precomputed semimetric fits and predicts as the semimetric it holds", {
  fixture <- smooth_curves(n = 30, p = 40)
  learn <- fixture$curves[1:24, ]
  new <- fixture$curves[25:30, ]
  y <- fixture$y[1:24]
  self <- semimetric_deriv(learn, nknot = 6)
  against <- semimetric_deriv(learn, new, nknot = 6)
  colnames(against) <- paste0("new", 1:6)
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    by_curves <- suppressWarnings(funreg(learn, y, method = method, kmax = kmax_for(method, 5),
                                         semimetric = "deriv", nknot = 6))
    for (given in list(self, stats::as.dist(self))) {
      precomputed <- suppressWarnings(funreg(given, y, semimetric = "precomputed", method = method,
                                             kmax = kmax_for(method, 5)))
      expect_identical(fitted(precomputed), fitted(by_curves), label = method)
      predicted <- predict(precomputed, against)
      expect_identical(unname(predicted), predict(by_curves, new), label = method)
      expect_identical(names(predicted), colnames(against))
      expect_identical(names(precomputed), names(by_curves))
    }
  }
  # a "dist" object implies the precomputed semimetric, and its labels name the curves
  labelled <- stats::as.dist(self)
  attr(labelled, "Labels") <- paste0("c", 1:24)
  fit <- suppressWarnings(funreg(labelled, y, kmax = 5, method = "knn_local"))
  expect_identical(fit$semimetric$family, "precomputed")
  expect_identical(names(fitted(fit)), paste0("c", 1:24))
  expect_output(print(fit), "24 learning curves \\(semimetric given as a matrix\\)")
  classes <- rep(c("a", "b", "c"), 8)
  by_curves <- suppressWarnings(funclass(learn, classes, semimetric = "deriv", kmax = 5, nknot = 6,
                                         method = "knn_local"))
  precomputed <- suppressWarnings(funclass(self, classes, semimetric = "precomputed", kmax = 5,
                                           method = "knn_local"))
  expected <- predict(by_curves, new, type = "prob")
  rownames(expected) <- colnames(against)
  expect_identical(predict(precomputed, against, type = "prob"), expected)
  expect_identical(fitted(precomputed), fitted(by_curves))
})

test_that("a precomputed semimetric takes no settings and new curves as columns", {
  fixture <- smooth_curves(n = 12, p = 30)
  self <- semimetric_pca(fixture$curves, q = 3)
  fit <- suppressWarnings(funreg(self, fixture$y, semimetric = "precomputed", kmax = 4, method = "knn_local"))
  refused <- list(
    list(quote(funreg(self, fixture$y, semimetric = "precomputed", q = 3, method = "knn_local")),
         "unknown argument `q` to funreg\\(\\) with the \"precomputed\" semimetric"),
    list(quote(funreg(fixture$curves, fixture$y, semimetric = "precomputed", method = "knn_local")),
         "`x` must be the square semimetric matrix of the learning curves.*12 x 30"),
    list(quote(funreg(stats::dist(fixture$curves), fixture$y, semimetric = "pca", method = "knn_local")),
         "`x` is a \"dist\" object.*semimetric = \"precomputed\""),
    list(quote(predict(fit, fixture$curves[1:3, ])), "`newdata` must be the semimetric between the 12"),
    list(quote(predict(fit, t(self[, 1:3]))), "transpose it with t\\(\\)")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
})

test_that("the PLS semimetric of a fit keeps the directions of the learning curves and responses", {
  fixture <- irregular_curves(n = 24)
  learn <- fixture$curves[1:18, ]
  new <- fixture$curves[19:24, ]
  y <- fixture$y[1:18]
  classes <- fixture$classes[1:18]
  fit <- suppressWarnings(funreg(learn, y, semimetric = "pls", ncomp = 3, grid = fixture$grid,
                                 kmax = 6, method = "knn_local"))
  classifier <- suppressWarnings(funclass(learn, classes, semimetric = "pls", ncomp = 3,
                                          grid = fixture$grid, kmax = 6, method = "knn_local",
                                          shrink = FALSE))
  expect_identical(vesk:::semimetric_against(fit$semimetric, learn, new),
                   semimetric_pls(learn, new, y = y, ncomp = 3, grid = fixture$grid))
  expect_identical(vesk:::semimetric_against(classifier$semimetric, learn, new),
                   semimetric_pls(learn, new, y = classes, ncomp = 3, grid = fixture$grid))
  # the same fits with the semimetric given as a function of the learning sample's own responses,
  # at the counts of the PLS fits (whose leave-one-out passes read directions computed without
  # each curve, see test-selection.R): the predictions for new curves agree
  by_function <- function(response) {
    function(a, b) semimetric_pls(learn, b, y = response, ncomp = 3, grid = fixture$grid)
  }
  same_fit <- suppressWarnings(funreg(learn, y, semimetric = by_function(y), kmax = 6,
                                     method = "knn_local"))
  same_fit$k <- fit$k
  expect_identical(predict(fit, new), predict(same_fit, new))
  same_classifier <- suppressWarnings(funclass(learn, classes, semimetric = by_function(classes),
                                               kmax = 6, method = "knn_local",
                                               shrink = FALSE))
  same_classifier$k <- classifier$k
  expect_identical(predict(classifier, new, type = "prob"),
                   predict(same_classifier, new, type = "prob"))
  # the response is the fit's own, not a setting
  expect_error(funclass(learn, classes, semimetric = "pls", y = y),
               "unknown argument `y` to funclass\\(\\) with the \"pls\" semimetric; it takes .*`ncomp`, `grid`, `preprocess`$")
  expect_error(funreg(learn, y, semimetric = "pls", ncomp = 18, method = "knn_local"),
               "`ncomp` must be a single whole number between 1 and 17")
  expect_error(predict(fit, list(data = new, argvals = fixture$grid + 1)),
               "`newdata\\$argvals` differs from the grid of `x`")
})

test_that("a user's semimetric function is held to the rules of a precomputed matrix", {
  fixture <- smooth_curves(n = 12, p = 30)
  x <- fixture$curves
  euclidean <- function(a, b) pairwise_euclidean(a, b)
  cases <- list(
    list(name = "a value with itself", error = "value 0 with itself.*learning curve 1",
         fun = function(a, b) euclidean(a, b) + 1),
    list(name = "one curve off zero", error = "value 0 with itself.*learning curve 5",
         fun = function(a, b) {
           d <- euclidean(a, b)
           d[d == 0 & row(d) == 5] <- 0.5
           d
         }),
    list(name = "asymmetric", error = "symmetric between the learning curves.*curves 3 and 2",
         fun = function(a, b) {
           d <- euclidean(a, b)
           d[2, 3] <- 2 * d[2, 3]
           d
         }),
    list(name = "one-sided", error = "symmetric between the learning curves",
         fun = function(a, b) pmax(euclidean(a, b) + outer(a[, 1], b[, 1], "-"), 0))
  )
  for (case in cases) {
    expect_error(funreg(x, fixture$y, semimetric = case$fun, kmax = 4, method = "knn_local"), case$error,
                 label = case$name)
    expect_error(funclass(x, rep(1:3, 4), semimetric = case$fun, kmax = 4), case$error,
                 label = case$name)
  }
  # rounding of a symmetric computation passes, and the values are used as given
  rounded <- function(a, b) euclidean(a, b) * (1 + 1e-14 * outer(seq_len(nrow(a)), rep(1, nrow(b))))
  fit <- funreg(x, fixture$y, semimetric = rounded, kmax = 10, method = "knn_local")
  expect_equal(fit$loo_mse, funreg(x, fixture$y, semimetric = euclidean, kmax = 10, method = "knn_local")$loo_mse,
               tolerance = 1e-10)
})
