# What a fit keeps of its semimetric: the family's defaults are those of the user function, the
# settings reach it, and the semimetric against new curves is the user function's.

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
                 expected = semimetric_pca(learn, new, q = 5))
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
