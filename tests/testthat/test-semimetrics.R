# semimetric_deriv and semimetric_pca: quadrature, basis limits, irregular grids, orientation, input
# forms and the errors users read.

test_that("the Gauss-Legendre rule with r nodes is exact up to degree 2r - 1 and no further", {
  for (r in 1:5) {
    rule <- vesk:::gauss_legendre(r)
    # integral of x^d over [-1, 1]: 2 / (d + 1) for even d, 0 for odd d
    exact <- function(d) if (d %% 2 == 0) 2 / (d + 1) else 0
    for (d in 0:(2 * r - 1)) {
      expect_equal(sum(rule$weights * rule$nodes^d), exact(d), tolerance = 1e-13,
                   label = sprintf("r = %d, degree %d", r, d))
    }
    expect_gt(abs(sum(rule$weights * rule$nodes^(2 * r)) - exact(2 * r)), 1e-6)
  }
})

test_that("the composite rule integrates piecewise polynomials of degree 2 (3 - nderiv) exactly", {
  breaks <- seq(850, 1048, length.out = 22)
  lower <- breaks[-length(breaks)]
  for (nderiv in 0:3) {
    quadrature <- vesk:::deriv_quadrature(breaks, nderiv)
    degree <- 2 * (3 - nderiv)
    # weights on a reference interval of length 2, brought back by range_length / 2
    expect_equal(sum(quadrature$weights), 2)
    scaled <- quadrature$weights * quadrature$range_length / 2
    # a different polynomial on each knot interval: (x - left end)^degree + 1, whose integral over
    # an interval of length L is L^(degree + 1) / (degree + 1) + L
    piece <- findInterval(quadrature$nodes, breaks)
    values <- (quadrature$nodes - lower[piece])^degree + 1
    lengths <- diff(breaks)
    expect_equal(sum(scaled * values), sum(lengths^(degree + 1) / (degree + 1) + lengths),
                 tolerance = 1e-12, label = sprintf("nderiv = %d", nderiv))
  }
})

test_that("the Gram root integrates the basis exactly: constants are sqrt(range) apart per unit", {
  grid <- seq(2, 7, length.out = 40)
  design <- vesk:::deriv_design(grid, nderiv = 0, nknot = 6)
  # the B-splines add up to 1, so 1' H 1 is the integral of 1 over [2, 7]
  expect_equal(sum((design$gram_root %*% rep(1, 10))^2), 5, tolerance = 1e-12)
  constants <- matrix(c(1, 4), 2, 40)
  expect_equal(semimetric_deriv(constants, nderiv = 0, nknot = 6, grid = grid)[1, 2],
               3 * sqrt(5), tolerance = 1e-10)
})

test_that("curves that differ by a polynomial of degree below nderiv are at semimetric zero", {
  fixture <- smooth_curves(n = 4, p = 80)
  grid <- fixture$grid * 3 + 1
  for (nderiv in 1:3) {
    shift <- function(degree) outer(1:4, grid^degree)
    within <- semimetric_deriv(fixture$curves, fixture$curves + shift(nderiv - 1),
                               nderiv = nderiv, nknot = 10, grid = grid)
    beyond <- semimetric_deriv(fixture$curves, fixture$curves + shift(nderiv),
                               nderiv = nderiv, nknot = 10, grid = grid)
    scale <- max(semimetric_deriv(fixture$curves, nderiv = nderiv, nknot = 10, grid = grid))
    # The Gram matrix's null eigenvalues are zero only up to rounding (about 1e-15 of the
    # largest): cleared in the root, and what rounding is left counts as zero.
    expect_identical(diag(within), rep(0, 4), label = sprintf("nderiv = %d", nderiv))
    expect_gt(min(diag(beyond)), 1e-3 * scale, label = sprintf("nderiv = %d", nderiv))
  }
})

test_that("rows follow the first set, columns the second, whatever the input form", {
  fixture <- smooth_curves(n = 8, p = 50)
  x <- fixture$curves
  for (semimetric in list(function(a, b = NULL) semimetric_deriv(a, b, nknot = 8),
                          function(a, b = NULL) semimetric_pca(a, b, q = 2))) {
    square <- semimetric(x)
    expect_identical(square, t(square))
    expect_identical(diag(square), rep(0, 8))
    block <- semimetric(x, x[4:8, ])
    expect_identical(dim(block), c(8L, 5L))
    expect_equal(block, square[, 4:8], tolerance = 1e-12)
    frame <- as.data.frame(x)
    expect_equal(semimetric(frame, frame[4:8, ]), block, tolerance = 1e-12)
  }
  # the grid carried in a list is the grid used
  grid <- seq(10, 20, length.out = 50)
  expect_equal(semimetric_deriv(list(data = x, argvals = grid), nknot = 8),
               semimetric_deriv(x, nknot = 8, grid = grid))
  # with every direction kept, the principal-component semimetric is the Euclidean distance
  expect_equal(semimetric_pca(x[1:3, ], x[4:8, ], q = 50),
               as.matrix(dist(x))[1:3, 4:8], tolerance = 1e-10, ignore_attr = TRUE)
})

test_that("bad curves, grids and settings are refused with a message naming the argument", {
  fixture <- smooth_curves(n = 5, p = 30)
  x <- fixture$curves
  # a missing value is completed (test-incomplete-curves.R); an infinite one is refused by its place
  with_infinite <- x
  with_infinite[2, 7] <- Inf
  refused <- list(
    list(quote(semimetric_deriv(list(x))), "`x1` must be a numeric matrix.*got a list"),
    list(quote(semimetric_deriv(letters)), "`x1` must be a numeric matrix.*character vector"),
    list(quote(semimetric_deriv(x[1, ])), "got a double vector.*matrix\\(x, nrow = 1\\)"),
    list(quote(semimetric_pca(x, matrix(TRUE, 2, 30))), "`x2` must be a numeric matrix"),
    list(quote(semimetric_deriv(with_infinite)), "`x1` has 1 infinite.*curve 2 at grid point 7"),
    list(quote(semimetric_pca(data.frame(a = 1:3, b = letters[1:3]))),
         "only numeric columns.*`b` is not"),
    list(quote(semimetric_pca(x[0, ])), "at least one curve.*0 x 30"),
    list(quote(semimetric_deriv(list(data = x))), "no `argvals`"),
    list(quote(semimetric_deriv(list(data = x, argvals = 1:29))), "one point per column.*30"),
    list(quote(semimetric_deriv(x, grid = rev(fixture$grid))), "`grid` must be strictly increasing"),
    list(quote(semimetric_deriv(x, x[, 1:29])), "`x2` must have as many grid points.*30"),
    list(quote(semimetric_deriv(list(data = x, argvals = 1:30), grid = 2:31)), "`grid` differs"),
    list(quote(semimetric_deriv(x, nderiv = 4)), "`nderiv` must be a single whole number between 0 and 3"),
    list(quote(semimetric_deriv(x, nknot = 2.5)), "`nknot` must be a single whole number"),
    list(quote(semimetric_deriv(x, nknot = 27)), "31 cubic B-splines, more than the 30 grid points.*up to 14"),
    list(quote(semimetric_deriv(x, nknot = 20)), "knot interval 2 .* 1 grid point.*at least 2.*up to 14"),
    list(quote(semimetric_deriv(x[, 1:3])), "supports no cubic B-spline basis.*at least 4"),
    list(quote(semimetric_pca(x, q = 0)), "`q` must be a single whole number between 1 and 30"),
    list(quote(semimetric_pca(x, q = 31)), "`q` must be a single whole number between 1 and 30"),
    list(quote(semimetric_deriv(x * 1e160, nknot = 8)), "values of `x1` are too large.*rescale"),
    list(quote(semimetric_pca(x, x * 1e160)), "values of `x2` are too large.*rescale"),
    list(quote(semimetric_pca(x * 1e160)), "values of `x1` are too large.*rescale")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, label = deparse(case[[1]]))
  }
  # a grid that leaves an interval empty, although it has many points overall
  clustered <- c(seq(0, 0.3, length.out = 25), seq(0.7, 1, length.out = 5))
  expect_error(semimetric_deriv(x, nknot = 4, grid = clustered), "knot interval 3 .* 0 grid point",
               ignore.case = TRUE)
})

test_that("the curves passed in are left unchanged", {
  fixture <- smooth_curves(n = 6, p = 40)
  x <- fixture$curves
  x_before <- deep_copy(x)
  frame <- as.data.frame(x)
  frame_before <- deep_copy(frame)
  semimetric_deriv(x, frame, nknot = 5)
  semimetric_pca(frame, x, q = 2)
  try(semimetric_deriv(x, nknot = 100), silent = TRUE)
  expect_identical(x, x_before)
  expect_identical(frame, frame_before)
})

test_that("on an irregular grid the derivative semimetric integrates the derivatives of the fits", {
  # Plain-R definition: least-squares cubic B-spline fits on an irregular grid (points crowded to
  # the left, so the knot intervals hold very different numbers of points), and the integral of
  # the squared difference of their derivatives taken by integrate() on each knot interval, where
  # the integrand is a polynomial (its nodes lie inside the interval, away from the jumps of the
  # third derivative at the knots).
  fixture <- irregular_curves(n = 4, p = 60)
  grid <- fixture$grid
  nknot <- 5
  breaks <- seq(grid[1], grid[length(grid)], length.out = nknot + 2)
  knots <- c(rep(breaks[1], 3), breaks, rep(breaks[nknot + 2], 3))
  coefficients <- qr.solve(splines::splineDesign(knots, grid, ord = 4), t(fixture$curves))
  for (nderiv in 0:3) {
    squared_gap <- function(t, i, j) {
      design <- splines::splineDesign(knots, t, ord = 4, derivs = rep(nderiv, length(t)))
      as.vector(design %*% (coefficients[, i] - coefficients[, j]))^2
    }
    expected <- outer(1:2, 3:4, Vectorize(function(i, j) {
      sqrt(sum(sapply(seq_len(nknot + 1), function(k) {
        stats::integrate(squared_gap, breaks[k], breaks[k + 1], i = i, j = j,
                         rel.tol = 1e-12)$value
      })))
    }))
    expect_equal(semimetric_deriv(fixture$curves[1:2, ], fixture$curves[3:4, ], nderiv = nderiv,
                                  nknot = nknot, grid = grid),
                 expected, tolerance = 1e-10, label = sprintf("nderiv = %d", nderiv))
  }
})

test_that("curves equal up to rounding are at exactly zero, and a sample of them is refused", {
  # Constant curves 1..20: their second derivatives vanish, but the least-squares coefficients carry
  # rounding of about 1e-15 of the curves, which the Gram root turned into values up to 1.7e-10.
  constants <- matrix(rep(1:20, 100), 20)
  y <- seq(-1, 1, length.out = 20)
  expect_identical(semimetric_deriv(constants), matrix(0, 20, 20))
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    expect_error(funreg(constants, y, method = method), "cannot be fitted.*identical",
                 label = method)
  }
  expect_error(funclass(constants, factor(y > 0)), "cannot be fitted.*identical")
})

test_that("curves equal under the semimetric count as duplicates and get equal predictions", {
  spectra <- tecator$absorbance
  grid <- seq(0, 1, length.out = 100)
  fat <- tecator$contents$fat
  # curves 1..5 again, each plus a straight line: equal to curves 1..5 under the second derivative
  x <- rbind(spectra[1:30, ], spectra[1:5, ] + outer(1:5, grid))
  y <- c(fat[1:30], fat[1:5] + 1)
  expect_identical(diag(semimetric_deriv(x[1:5, ], x[31:35, ])), rep(0, 5))
  # a new curve and the same curve plus two different lines
  new <- rbind(spectra[40, ], spectra[40, ] + 2 * grid, spectra[40, ] - 3 + grid)
  exact_duplicates <- sum(apply(semimetric_deriv(spectra[1:30, ]) == 0, 2, sum) > 1)
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    fit <- funreg(x, y, method = method)
    expect_identical(fit$duplicated, exact_duplicates + 10L, label = method)
    predicted <- predict(fit, new)
    expect_equal(predicted[2:3], rep(predicted[1], 2), tolerance = 1e-12, label = method)
    if (method == "kernel_cv") {
      # the bandwidth is not drawn to the rounding between equal curves (it was 5e-11)
      expect_gt(fit$h, 1e-3 * stats::median(semimetric_deriv(x)), label = method)
    }
  }
})

test_that("only values within the rounding of the sample's scale count as zero, in every family", {
  # The shipped spectra hold 11 pairs of identical curves; every other pair stays apart under each
  # family, the closest distinct pairs lying some 1e-6 of the scale apart or more.
  spectra <- tecator$absorbance
  grid <- tecator$wavelengths
  identical_pairs <- sum(as.matrix(stats::dist(spectra))[upper.tri(diag(215))] == 0)
  cases <- list(
    list(name = "deriv 3, 40 knots", values = function() {
      semimetric_deriv(spectra, nderiv = 3, nknot = 40, grid = grid)
    }),
    list(name = "deriv 1", values = function() semimetric_deriv(spectra, nderiv = 1, grid = grid)),
    list(name = "pca 2", values = function() semimetric_pca(spectra, q = 2)),
    list(name = "lp 2", values = function() semimetric_lp(spectra, grid = grid)),
    list(name = "lp 1", values = function() semimetric_lp(spectra, p = 1, grid = grid)),
    list(name = "fourier 21, 2", values = function() {
      semimetric_fourier(spectra, nbasis = 21, nderiv = 2, grid = grid)
    }),
    list(name = "pls 8", values = function() {
      semimetric_pls(spectra, y = tecator$contents$fat, ncomp = 8, grid = grid)
    })
  )
  for (case in cases) {
    values <- case$values()
    expect_identical(sum(values[upper.tri(values)] == 0), identical_pairs, label = case$name)
  }
})
