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
    fit <- do.call(funreg, c(list(learn, y, semimetric = case$semimetric, kmax = 5), case$settings))
    expect_identical(vesk:::semimetric_against(fit$semimetric, learn, new), case$expected,
                     label = name)
    classifier <- do.call(funclass, c(list(learn, rep(1:3, 5), semimetric = case$semimetric,
                                           kmax = 5), case$settings))
    expect_identical(vesk:::semimetric_against(classifier$semimetric, learn, new), case$expected,
                     label = name)
  }
})

test_that("a user's semimetric function gets the fit's further arguments", {
  fixture <- smooth_curves(n = 12, p = 30)
  scaled <- function(a, b, scale) scale * pairwise_euclidean(a, b)
  fit <- funreg(fixture$curves[1:9, ], fixture$y[1:9], semimetric = scaled, kmax = 4, scale = 3)
  new <- fixture$curves[10:12, ]
  expect_identical(fit$semimetric$family, "function")
  expect_equal(vesk:::semimetric_against(fit$semimetric, fixture$curves[1:9, ], new),
               3 * pairwise_euclidean(fixture$curves[1:9, ], new))
  expect_error(funreg(fixture$curves, fixture$y, semimetric = scaled), "scale")
})

test_that("the PLS semimetric of a fit keeps the directions of the learning curves and responses", {
  fixture <- irregular_curves(n = 24)
  learn <- fixture$curves[1:18, ]
  new <- fixture$curves[19:24, ]
  y <- fixture$y[1:18]
  classes <- fixture$classes[1:18]
  fit <- funreg(learn, y, semimetric = "pls", ncomp = 3, grid = fixture$grid, kmax = 6)
  classifier <- funclass(learn, classes, semimetric = "pls", ncomp = 3, grid = fixture$grid,
                         kmax = 6)
  expect_identical(vesk:::semimetric_against(fit$semimetric, learn, new),
                   semimetric_pls(learn, new, y = y, ncomp = 3, grid = fixture$grid))
  expect_identical(vesk:::semimetric_against(classifier$semimetric, learn, new),
                   semimetric_pls(learn, new, y = classes, ncomp = 3, grid = fixture$grid))
  # the same fits with the semimetric given as a function of the learning sample's own responses:
  # the fitted values and the predictions for new curves agree
  by_function <- function(response) {
    function(a, b) semimetric_pls(learn, b, y = response, ncomp = 3, grid = fixture$grid)
  }
  same_fit <- funreg(learn, y, semimetric = by_function(y), kmax = 6)
  expect_identical(fitted(fit), fitted(same_fit))
  expect_identical(predict(fit, new), predict(same_fit, new))
  same_classifier <- funclass(learn, classes, semimetric = by_function(classes), kmax = 6)
  expect_identical(predict(classifier, new, type = "prob"),
                   predict(same_classifier, new, type = "prob"))
  # the response is the fit's own, not a setting
  expect_error(funclass(learn, classes, semimetric = "pls", y = y),
               "\"pls\" semimetric takes only `ncomp`, `grid`; got `y`")
  expect_error(funreg(learn, y, semimetric = "pls", ncomp = 18),
               "`ncomp` must be a single whole number between 1 and 17")
  expect_error(predict(fit, list(data = new, argvals = fixture$grid + 1)),
               "`newdata\\$argvals` differs from the grid of `x`")
})
