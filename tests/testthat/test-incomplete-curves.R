test_that("numeric column names are the grid unless `grid` or `argvals` is given", {
  fixture <- irregular_curves(n = 12)
  curves <- fixture$curves
  grid <- fixture$grid
  named <- curves
  colnames(named) <- format(grid, digits = 15)
  # the grid as the names give it (to the last digit they keep)
  named_grid <- as.numeric(colnames(named))
  labelled <- curves
  colnames(labelled) <- paste0("nm", seq_along(grid))
  decreasing <- curves
  colnames(decreasing) <- rev(seq_along(grid))
  even <- seq(0, 1, length.out = length(grid))
  cases <- list(
    names = list(x = named, source = "column names", grid = named_grid,
                 shown = "from 1 to 4, from the column names"),
    frame = list(x = as.data.frame(named), source = "column names", grid = named_grid,
                 shown = "from 1 to 4, from the column names"),
    labels = list(x = labelled, source = "equally spaced on [0, 1]", grid = even,
                  shown = "equally spaced on \\[0, 1\\]"),
    decreasing = list(x = decreasing, source = "equally spaced on [0, 1]", grid = even,
                      shown = "equally spaced on \\[0, 1\\]"),
    unnamed = list(x = curves, source = "equally spaced on [0, 1]", grid = even,
                   shown = "equally spaced on \\[0, 1\\]"),
    given = list(x = named, extra = list(grid = even), source = "grid", grid = even,
                 shown = "from 0 to 1, from `grid`"),
    argvals = list(x = list(data = named, argvals = even), source = "argvals", grid = even,
                   shown = "from 0 to 1, from the `argvals`")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    for (semimetric in list(semimetric_deriv, semimetric_lp, semimetric_fourier)) {
      expect_identical(do.call(semimetric, c(list(case$x), case$extra)),
                       semimetric(curves, grid = case$grid), label = name)
    }
    fit <- suppressWarnings(do.call(funreg, c(list(case$x, fixture$y, method = "knn_global",
                                                   kmax = 4), case$extra)))
    expect_identical(fit$grid_source, case$source, label = name)
    expect_identical(fit$grid_points, case$grid, label = name)
    classifier <- suppressWarnings(do.call(funclass, c(list(case$x, fixture$classes, kmax = 4),
                                                       case$extra)))
    expect_identical(classifier$grid_source, case$source, label = name)
    for (shown in list(fit, classifier)) {
      expect_output(print(shown), sprintf("grid: 41 points,? %s", case$shown), label = name)
    }
  }
  # a precomputed semimetric has no grid
  precomputed <- suppressWarnings(funreg(semimetric_deriv(named), fixture$y,
                                         semimetric = "precomputed", method = "knn_global",
                                         kmax = 4))
  expect_null(precomputed$grid_source)
  expect_false(any(grepl("grid:", capture.output(print(precomputed)))))
})

test_that("a second set of curves named by other grid points is refused by name", {
  fixture <- irregular_curves(n = 12)
  named <- fixture$curves
  colnames(named) <- format(fixture$grid, digits = 15)
  indexed <- fixture$curves
  colnames(indexed) <- seq_along(fixture$grid)
  expect_error(semimetric_deriv(named, indexed), paste0(
    "column names of `x2` are grid points \\(41 points: 1, 2, \\.\\.\\., 41\\) other than the ",
    "grid of `x1`"))
  # unnamed curves are taken by position; names that a `grid` replaced alike are no other points
  expect_identical(semimetric_deriv(named, fixture$curves), semimetric_deriv(named, named))
  expect_identical(semimetric_deriv(indexed, indexed, grid = fixture$grid),
                   semimetric_deriv(fixture$curves, grid = fixture$grid))
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, method = "knn_global", kmax = 4,
                                 grid = fixture$grid))
  expect_error(predict(fit, indexed), "column names of `newdata` are grid points.*grid of `x`")
  expect_identical(predict(fit, named), predict(fit, fixture$curves))
  pca <- suppressWarnings(funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 4, method = "knn_local"))
  expect_error(predict(pca, named), "column names of `newdata` are grid points")
})

test_that("an incomplete curve is replaced by its least-squares B-spline fit on the common grid", {
  fixture <- incomplete_fixture()
  fit <- suppressWarnings(funreg(fixture$x, fixture$y, method = "knn_global", kmax = 4))
  expect_identical(fit$completed, fixture$rows)
  expect_equal(unname(fit$curves), fixture$completed, tolerance = 1e-10)
  # the complete curves are kept exactly
  expect_identical(unname(fit$curves[-fixture$rows, ]), fixture$x[-fixture$rows, ])
  expect_output(print(fit), "completed curves: 2 of 10")
  reference <- suppressWarnings(funreg(fixture$completed, fixture$y, method = "knn_global",
                                       kmax = 4))
  expect_identical(fit$k, reference$k)
  expect_equal(predict(fit, fixture$x[c(2, 3, 7), ]),
               predict(reference, fixture$completed[c(2, 3, 7), ]), tolerance = 1e-10)
  classifier <- suppressWarnings(funclass(fixture$x, rep(c("a", "b"), 5), kmax = 4))
  expect_identical(classifier$completed, fixture$rows)
  expect_output(print(classifier), "completed curves: 2 of 10")
  for (semimetric in list(semimetric_deriv, semimetric_pca, semimetric_lp)) {
    expect_equal(semimetric(fixture$x), semimetric(fixture$completed), tolerance = 1e-9)
    expect_equal(semimetric(fixture$x[-2, ], fixture$x[2, , drop = FALSE]),
                 semimetric(fixture$completed[-2, ], fixture$completed[2, , drop = FALSE]),
                 tolerance = 1e-9)
  }
  complete <- suppressWarnings(funreg(fixture$completed, fixture$y, kmax = 4, method = "knn_local"))
  expect_identical(complete$completed, integer(0))
  expect_false(any(grepl("completed curves", capture.output(print(complete)))))
})

test_that("curves on grids of their own are completed on the union of their points", {
  fixture <- incomplete_fixture()
  grid <- fixture$grid
  curves <- fixture$completed
  # curve 1 is observed at every point, so the union is the grid; the others at subsets of it
  kept <- list(seq_along(grid), setdiff(seq_along(grid), c(3, 17, 40)), seq(1, 50, by = 2),
               c(1:20, 31:50))
  own <- list(data = lapply(1:4, function(i) curves[i, kept[[i]]]),
              argvals = lapply(1:4, function(i) grid[kept[[i]]]))
  expected <- curves[1:4, ]
  for (i in 2:4) {
    expected[i, ] <- reference_completion(grid[kept[[i]]], curves[i, kept[[i]]], grid, nknot = 20)
  }
  expect_equal(semimetric_deriv(own), semimetric_deriv(expected, grid = grid), tolerance = 1e-9)
  fit <- suppressWarnings(funreg(list(data = c(own$data, lapply(5:10, function(i) curves[i, ])),
                                      argvals = c(own$argvals, rep(list(grid), 6))),
                                 fixture$y, method = "knn_global", kmax = 4))
  expect_identical(fit$grid_source, "argvals")
  expect_identical(fit$completed, 2:4)
  expect_equal(unname(fit$curves[1:4, ]), expected, tolerance = 1e-10)
  # new curves at points of their own, inside the fit's grid, are completed on it
  points <- sort(c(0, 1, seq(0.013, 0.987, length.out = 40)))
  shape <- function(t) sin(2 * pi * t) + t^2
  new <- list(data = list(a = shape(points), b = 2 * shape(points)),
              argvals = list(points, points))
  on_grid <- rbind(a = reference_completion(points, shape(points), grid, nknot = 20),
                   b = reference_completion(points, 2 * shape(points), grid, nknot = 20))
  expect_equal(predict(fit, new), predict(fit, on_grid), tolerance = 1e-10)
})

test_that("curves that cannot be completed are refused by their number", {
  fixture <- incomplete_fixture()
  x <- fixture$x
  sparse <- replace(x, cbind(3, 11:50), NA)
  empty <- replace(x, cbind(4, 1:50), NA)
  one_sided <- replace(x, cbind(5, 26:50), NA)
  infinite <- replace(x, cbind(6, 8), Inf)
  grid <- fixture$grid
  own <- list(data = list(fixture$completed[1, ], fixture$completed[2, 1:5]),
              argvals = list(grid, grid[1:5]))
  fit <- suppressWarnings(funreg(fixture$completed, fixture$y, method = "knn_global", kmax = 4))
  refused <- list(
    list(quote(funreg(sparse, fixture$y, method = "knn_local")),
         "curve 3 of `x` has 10 observed points; at least 24 are needed.*20 interior knots"),
    list(quote(semimetric_deriv(empty)), "curve 4 of `x1` has 0 observed points"),
    list(quote(funclass(one_sided, rep(1:2, 5))),
         "curve 5 of `x`: its 25 observed points do not determine.*knot interval \\[0.5"),
    list(quote(funreg(infinite, fixture$y, method = "knn_local")), "`x` has 1 infinite values.*curve 6 at grid point 8"),
    list(quote(semimetric_deriv(own)), "curve 2 of `x1` has 5 observed points"),
    list(quote(predict(fit, sparse[3:4, ])), "curve 1 of `newdata` has 10 observed points"),
    list(quote(predict(fit, list(data = list(1:30), argvals = list(seq(0.5, 2, length.out = 30))))),
         "curve 1 of `newdata` is observed at 1.0.*outside the common grid \\[0, 1\\]"),
    list(quote(semimetric_deriv(list(data = list(1:3), argvals = 1:3))),
         "`x1\\$argvals` must be a list with the points of each \\(1\\)"),
    list(quote(semimetric_deriv(list(data = list(1:3, 1:4), argvals = list(1:3, 1:3)))),
         "`x1\\$argvals\\[\\[2\\]\\]` must have one point per value of curve 2 \\(4\\); got 3"),
    list(quote(semimetric_deriv(list(data = list(1:3), argvals = list(c(1, 3, 2))))),
         "`x1\\$argvals\\[\\[1\\]\\]` must be strictly increasing"),
    list(quote(semimetric_deriv(list(data = list("a"), argvals = list(1)))),
         "curve 1 of `x1\\$data` must be a numeric vector"),
    list(quote(semimetric_deriv(own, grid = grid[1:10])), "`grid` must have one point per column"),
    list(quote(semimetric_deriv(list(data = list(1:3, c(1, 3)),
                                     argvals = list(grid[1:3], grid[c(1, 3)])))),
         "common grid of 3 points supports no such basis")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  }
})

test_that("the curves panel draws the curves at the fit's grid, whatever its family", {
  fixture <- irregular_curves(n = 12)
  named <- fixture$curves
  colnames(named) <- format(fixture$grid, digits = 15)
  # the principal-component semimetric has no grid of its own: before, the curves were drawn at
  # the positions 1..41 of their points
  for (semimetric in c("pca", "deriv")) {
    fit <- suppressWarnings(funreg(named, fixture$y, semimetric = semimetric, kmax = 4, method = "knn_local"))
    lines <- operations_named(drawn_operations(plot(fit, which = "curves")), "C_plotXY")
    expect_identical(lines[[1]]$args[[1]]$x, as.numeric(colnames(named)), label = semimetric)
  }
})
