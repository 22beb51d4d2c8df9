# semimetric_lp, semimetric_fourier and semimetric_pls against plain-R definitions on an irregular
# grid, the convergence of the Lp distance to its integral, input forms and the errors users read.

test_that("the Lp distance is the trapezoidal integral on an irregular grid, for any p", {
  fixture <- irregular_curves(n = 6)
  x <- fixture$curves
  grid <- fixture$grid
  for (p in c(1, 1.5, 2, 3)) {
    expect_equal(semimetric_lp(x[1:2, ], x[3:6, ], p = p, grid = grid),
                 reference_lp(x[1:2, ], x[3:6, ], grid, p), tolerance = 1e-12,
                 label = sprintf("p = %g", p))
    square <- semimetric_lp(x, p = p, grid = grid)
    expect_identical(square, t(square), label = sprintf("p = %g", p))
    expect_identical(diag(square), rep(0, 6), label = sprintf("p = %g", p))
  }
})

test_that("the Lp distance converges to the integral at second order on an irregular grid", {
  f <- function(t) sin(3 * t)
  g <- function(t) t^2 - 1
  for (p in c(1, 2, 3)) {
    exact <- stats::integrate(function(t) abs(f(t) - g(t))^p, 0, 2, rel.tol = 1e-12,
                              subdivisions = 1000)$value^(1 / p)
    # points crowded towards 0; equal weights per point would converge to a different number
    errors <- sapply(c(21, 81, 321), function(points) {
      grid <- 2 * seq(0, 1, length.out = points)^2
      abs(semimetric_lp(rbind(f(grid), g(grid)), p = p, grid = grid)[1, 2] - exact)
    })
    # four times as many points: the error of the trapezoidal rule falls about 16-fold
    expect_true(all(errors[-3] / errors[-1] > 10), label = sprintf("p = %g", p))
    expect_lt(errors[3], 1e-5 * exact, label = sprintf("p = %g", p))
  }
})

test_that("the Fourier semimetric is the L2 distance between derivatives of the expansions", {
  fixture <- irregular_curves(n = 5)
  x <- fixture$curves
  grid <- fixture$grid
  cases <- list(list(nbasis = 7, nderiv = 0), list(nbasis = 6, nderiv = 1),
                list(nbasis = 9, nderiv = 2), list(nbasis = 1, nderiv = 0))
  for (case in cases) {
    label <- sprintf("nbasis = %d, nderiv = %d", case$nbasis, case$nderiv)
    computed <- semimetric_fourier(x[1:2, ], x[3:5, ], nbasis = case$nbasis,
                                   nderiv = case$nderiv, grid = grid)
    expected <- reference_fourier(x[1:2, ], x[3:5, ], grid, case$nbasis, case$nderiv)
    expect_equal(computed, expected, tolerance = 1e-8, label = label)
    square <- semimetric_fourier(x, nbasis = case$nbasis, nderiv = case$nderiv, grid = grid)
    expect_identical(square, t(square), label = label)
    expect_identical(diag(square), rep(0, 5), label = label)
  }
})

test_that("on an equally spaced grid the Fourier functions are reproduced exactly", {
  # Golden values: on [2, 6] (T = 4), sin(2 pi (t - 2) / 4) is sqrt(T / 2) phi_1, so it lies at
  # sqrt(2) from zero, and its derivative of order m at (pi / 2)^m sqrt(2); a constant vanishes
  # under any derivative. The trapezoidal rule is exact here for frequencies below (p - 1) / 2.
  grid <- seq(2, 6, length.out = 33)
  wave <- sin(2 * pi * (grid - 2) / 4)
  curves <- rbind(0, wave, wave + 5, 3 * cos(4 * pi * (grid - 2) / 4))
  for (m in 0:3) {
    d <- semimetric_fourier(curves, nbasis = 5, nderiv = m, grid = grid)
    expect_equal(d[1, 2], (pi / 2)^m * sqrt(2), tolerance = 1e-12, label = sprintf("nderiv %d", m))
    expect_equal(d[1, 4], 3 * pi^m * sqrt(2), tolerance = 1e-12, label = sprintf("nderiv %d", m))
    expect_equal(d[2, 3], if (m == 0) 5 * sqrt(4) else 0, tolerance = 1e-12,
                 label = sprintf("nderiv %d", m))
  }
  # the frequency 2 cosine needs nbasis 5: with 4 functions it is not seen at all
  expect_equal(semimetric_fourier(curves, nbasis = 4, grid = grid)[1, 4], 0, tolerance = 1e-12)
})

test_that("the PLS semimetric is the distance between PLS scores, for a response or classes", {
  fixture <- irregular_curves(n = 12)
  x <- fixture$curves
  grid <- fixture$grid
  learning <- 1:9
  responses <- list(regression = fixture$y[learning], classification = fixture$classes[learning])
  for (kind in names(responses)) {
    for (ncomp in c(1, 3)) {
      label <- sprintf("%s, ncomp = %d", kind, ncomp)
      computed <- semimetric_pls(x[learning, ], x[10:12, ], y = responses[[kind]],
                                 ncomp = ncomp, grid = grid)
      expected <- reference_pls(x[learning, ], x[10:12, ], responses[[kind]], grid, ncomp)
      expect_equal(computed, expected, tolerance = 1e-8, label = label)
      square <- semimetric_pls(x[learning, ], y = responses[[kind]], ncomp = ncomp, grid = grid)
      expect_equal(square, reference_pls(x[learning, ], x[learning, ], responses[[kind]], grid,
                                         ncomp), tolerance = 1e-8, label = label)
      expect_identical(diag(square), rep(0, 9), label = label)
    }
  }
  # class labels given as characters are the same classes
  expect_identical(semimetric_pls(x, y = as.character(fixture$classes), ncomp = 2, grid = grid),
                   semimetric_pls(x, y = fixture$classes, ncomp = 2, grid = grid))
})

test_that("every input form gives the same matrix, rows following the first set", {
  fixture <- irregular_curves(n = 8)
  x <- fixture$curves
  grid <- fixture$grid
  x_before <- deep_copy(x)
  semimetrics <- list(
    lp = function(a, b = NULL, grid = NULL) semimetric_lp(a, b, p = 1.5, grid = grid),
    fourier = function(a, b = NULL, grid = NULL) semimetric_fourier(a, b, nderiv = 1, grid = grid),
    pls = function(a, b = NULL, grid = NULL) semimetric_pls(a, b, y = fixture$y, ncomp = 2,
                                                            grid = grid)
  )
  for (name in names(semimetrics)) {
    semimetric <- semimetrics[[name]]
    block <- semimetric(x, x[4:8, ], grid = grid)
    expect_identical(dim(block), c(8L, 5L), label = name)
    expect_equal(block, semimetric(x, grid = grid)[, 4:8], tolerance = 1e-12, label = name)
    expect_equal(semimetric(list(data = x, argvals = grid), as.data.frame(x[4:8, ])), block,
                 tolerance = 1e-12, label = name)
    # the grid matters: on an equally spaced grid the values differ
    expect_false(isTRUE(all.equal(semimetric(x, x[4:8, ]), block)), label = name)
  }
  expect_identical(x, x_before)
})

test_that("bad settings and responses are refused with a message naming the argument", {
  fixture <- irregular_curves(n = 6, p = 30)
  x <- fixture$curves
  odd <- cbind(x, x[, 30])
  flat <- matrix(rep(1:30, 6), 6, byrow = TRUE) * (1:6)
  refused <- list(
    list(quote(semimetric_lp(x, p = 0.5)), "`p` must be a single finite number of at least 1; got 0.5"),
    list(quote(semimetric_lp(x, p = Inf)), "`p` must be a single finite number"),
    list(quote(semimetric_lp(x, p = c(1, 2))), "`p` must be .*double vector of length 2"),
    list(quote(semimetric_lp(x[, 1, drop = FALSE])), "Lp semimetric .* at least 2 grid points; got 1"),
    list(quote(semimetric_lp(x, x[, -1])), "`x2` must have as many grid points.*30"),
    list(quote(semimetric_lp(list(x))), "`x1` must be a numeric matrix.*got a list"),
    list(quote(semimetric_fourier(x, nbasis = 0)), "`nbasis` must be a single whole number between 1 and 29"),
    list(quote(semimetric_fourier(x, nbasis = 30)), "`nbasis` must be .* between 1 and 29; got 30"),
    list(quote(semimetric_fourier(odd, nbasis = 30)), "`nbasis` must be .* between 1 and 29; got 30"),
    list(quote(semimetric_fourier(x, nderiv = 4)), "`nderiv` must be a single whole number between 0 and 3"),
    list(quote(semimetric_fourier(x, grid = rev(fixture$grid))), "`grid` must be strictly increasing"),
    list(quote(semimetric_pls(x)), "`y` is missing"),
    list(quote(semimetric_pls(x, y = 1:5)), "`y` must be a numeric vector .* or a factor .*\\(6\\)"),
    list(quote(semimetric_pls(x, y = c(1:5, NA))), "`y` has missing .* curve 6"),
    list(quote(semimetric_pls(x, y = rep(2, 6))), "`y` is constant"),
    list(quote(semimetric_pls(x, y = factor(rep("a", 6)))), "at least 2 classes.*got 1"),
    list(quote(semimetric_pls(x, y = factor(c(1:5, NA)))), "`y` has missing classes .* curve 6"),
    list(quote(semimetric_pls(x, y = factor(1:5))), "one class per curve of `x1` \\(6\\); got 5"),
    list(quote(semimetric_pls(x, y = fixture$y, ncomp = 6)), "`ncomp` must be .* between 1 and 5"),
    list(quote(semimetric_pls(x[1, , drop = FALSE], y = 1)), "at least 2 curves"),
    list(quote(semimetric_pls(flat, y = fixture$y, ncomp = 2)),
         "`ncomp` = 2 is more PLS components than the curves of `x1` support \\(1\\)")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, label = deparse(case[[1]]))
  }
})

test_that("large exponents neither overflow nor underflow the Lp distance", {
  # On the default grid of [0, 1] the weights add up to 1, so two constant curves a gap g apart
  # are exactly g apart for every p; with gaps (10, 5, 0) at the points (0, 0.5, 1), weighted 1/4,
  # 1/2, 1/4, the distance is 10 (1/4 + 2^-p / 2)^(1/p).
  cases <- data.frame(gap = c(10, 1e-3, 1e100, 1e-100, 7), p = c(400, 400, 4, 4, 1000))
  for (r in seq_len(nrow(cases))) {
    curves <- rbind(0 * 1:3, cases$gap[r] + 0 * 1:3)
    values <- semimetric_lp(curves, p = cases$p[r])
    label <- sprintf("gap %g, p = %g", cases$gap[r], cases$p[r])
    expect_equal(values, cases$gap[r] * (1 - diag(2)), tolerance = 1e-12, label = label)
  }
  shapes <- rbind(c(0, 0, 0), c(10, 5, 0))
  for (p in c(2.5, 400, 5000)) {
    expect_equal(semimetric_lp(shapes, p = p)[1, 2], 10 * (1 / 4 + 2^-p / 2)^(1 / p),
                 tolerance = 1e-12, label = sprintf("p = %g", p))
    expect_equal(semimetric_lp(shapes[1, , drop = FALSE], shapes[2, , drop = FALSE], p = p),
                 semimetric_lp(shapes, p = p)[1, 2, drop = FALSE], tolerance = 1e-14)
  }
})

test_that("the PLS directions and their leave-one-out downdates are those of kernel PLS", {
  skip_if_not_installed("pls")
  fixture <- irregular_curves(n = 12, p = 41)
  root <- sqrt(trapezoid_weights(fixture$grid))
  scaled <- fixture$curves * rep(root, each = 12)
  # the projection maps scores up to each component's sign
  same_directions <- function(directions, expected, label) {
    signs <- sign(colSums(directions * expected))
    expect_equal(directions * rep(signs, each = nrow(directions)), expected, tolerance = 1e-8,
                 label = label)
  }
  for (response in list(fixture$y, fixture$classes)) {
    label <- if (is.factor(response)) "classes" else "numeric"
    y <- pls_response(response, 12, "x")
    reference <- pls::kernelpls.fit(scaled, y, ncomp = 4, center = TRUE)
    design <- pls_design(fixture$curves, fixture$grid, response, 4)
    same_directions(design$projection / root, unname(reference$projection), label)
    # the cross-products without curve i, downdated from those of all curves
    centred <- centred_columns(scaled)
    yc <- centred_columns(y)
    for (i in c(1, 6, 12)) {
      shrink <- 12 / 11
      xtx <- crossprod(centred) - shrink * tcrossprod(centred[i, ])
      xty <- crossprod(centred, yc) - shrink * outer(centred[i, ], yc[i, ])
      downdated <- kernel_pls_directions(xtx, xty, 4, sum(diag(xtx)))
      left_out <- pls::kernelpls.fit(scaled[-i, ], y[-i, , drop = FALSE], ncomp = 4, center = TRUE)
      same_directions(downdated, unname(left_out$projection), sprintf("%s, without %d", label, i))
    }
  }
})

test_that("every family refuses values that overflow instead of returning them", {
  x <- matrix(sin(1:60), 3)
  tiny <- seq(0, 1e-100, length.out = 20)
  cases <- list(
    list(name = "fourier", call = function() semimetric_fourier(x, nbasis = 5, nderiv = 3,
                                                                  grid = tiny),
         error = "semimetric of the curves of `x1` is not finite.*overflow"),
    list(name = "deriv", call = function() semimetric_deriv(x, nderiv = 3, nknot = 2, grid = tiny),
         error = "derivatives of order 3.*too large.*rescale the grid"),
    list(name = "lp", call = function() semimetric_lp(x * 1e150, x * -1e150, p = 3),
         error = NA)
  )
  for (case in cases) expect_error(case$call(), case$error, label = case$name)
  # the largest finite values stay what they are
  expect_equal(semimetric_lp(x[1, , drop = FALSE] * 1e150, -x[1, , drop = FALSE] * 1e150, p = 3),
               2e150 * semimetric_lp(x[1, , drop = FALSE], 0 * x[1, , drop = FALSE], p = 3),
               tolerance = 1e-12)
})
