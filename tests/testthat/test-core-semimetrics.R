# The derivative and principal-component semimetrics, their preparatory steps, and the distances
# between coordinate rows that both end with.

test_that("distances add the squared coordinate differences in order, without expanding them", {
  # Row 1 of P against row 1 of Q differs by (1, 1e8) in its two leading coordinates and then by 1
  # in each of 100 more: added in order, 1 + 1e16 = 1e16 (a tie rounded to even) and every later 1
  # is lost in the same way, so the sum is exactly 1e16 and the distance 1e8. Summing the small
  # terms first would give sqrt(1e16 + 101). Row 2 of P is row 1 of Q plus 1 in coordinate 1: its
  # distance is exactly 1, which |p|^2 + |q|^2 - 2 p.q would lose to cancellation at this scale.
  q1 <- c(3e7, -2e7, rep(0, 100))
  P <- rbind(q1 + c(1, 1e8, rep(1, 100)), q1 + c(1, rep(0, 101)))
  Q <- rbind(q1, c(1, 2, rep(0, 100)))
  expected <- reference_distances(P, Q)
  expect_identical(expected[, 1], c(1e8, 1))
  for (entry in c("SemimetricPCA", "SemimetricDeriv")) {
    ids <- if (entry == "SemimetricPCA") list(diag(102)) else list(diag(102), diag(102))
    expect_identical(do.call(call_vesk, c(entry, ids, list(P, Q, TRUE))), expected, label = entry)
  }
})

test_that("identity projections give Euclidean distances with rows following the first set", {
  # Small integers: every square and sum is exact, so the distances are the correctly rounded roots.
  curves1 <- rbind(c(0, 0, 0, 0), c(1, 2, 3, 4), c(-2, 0, 5, 1))
  curves2 <- rbind(c(0, 0, 0, 0), c(1, 0, 0, 0), c(3, 4, 0, 0), c(1, 2, 3, 4), c(0, 0, 0, -7))
  # Row 2 against the rows of curves2: 1+4+9+16, 0+4+9+16, 4+4+9+16, 0, 1+4+9+121; row 3:
  # 4+25+1, 9+25+1, 25+16+25+1, 9+4+4+9, 4+25+64.
  expected <- rbind(c(0, 1, 5, sqrt(30), 7),
                    c(sqrt(30), sqrt(29), sqrt(33), 0, sqrt(135)),
                    c(sqrt(30), sqrt(35), sqrt(67), sqrt(26), sqrt(93)))
  pca <- call_vesk("SemimetricPCA", diag(4), curves1, curves2, TRUE)
  deriv <- call_vesk("SemimetricDeriv", diag(4), diag(4), curves1, curves2, TRUE)
  expect_identical(pca, expected)
  expect_identical(dim(deriv), c(3L, 5L))
  expect_null(dimnames(deriv))
  expect_equal(deriv, expected, tolerance = 1e-14)
  # Integer and logical curves are read as their double conversions.
  expect_identical(call_vesk("SemimetricPCA", diag(4L), matrix(as.integer(curves1), 3),
                             matrix(as.integer(curves2), 5), TRUE), expected)
  expect_identical(call_vesk("SemimetricPCA", diag(4), curves1 > 0, curves2 > 0, TRUE),
                   reference_distances(curves1 > 0, curves2 > 0))
})

test_that("one set gives an exactly symmetric matrix with a zero diagonal and never reads curves2", {
  set.seed(11)
  # 37 curves: neither a multiple of the tile size nor a single tile.
  curves <- matrix(rnorm(37 * 9), 37)
  eigenvectors <- qr.Q(qr(matrix(rnorm(81), 9)))[, 1:5]
  basis <- cbind(1, poly(seq(0, 1, length.out = 9), 4))
  gram_root <- matrix(rnorm(20), 4, 5)
  one_set <- list(
    pca = function(second, two) call_vesk("SemimetricPCA", eigenvectors, curves, second, two),
    deriv = function(second, two) call_vesk("SemimetricDeriv", gram_root, basis, curves, second, two)
  )
  for (entry in names(one_set)) {
    S <- one_set[[entry]](NULL, FALSE)
    expect_identical(dim(S), c(37L, 37L), label = entry)
    expect_identical(S, t(S), label = entry)
    expect_identical(diag(S), rep(0, 37), label = entry)
    expect_equal(S, one_set[[entry]](curves, TRUE), tolerance = 1e-13, label = entry)
    # Whatever stands in the place of curves2 is not looked at.
    for (ignored in list("not curves", function(x) x, matrix(1:4, 2))) {
      expect_identical(one_set[[entry]](ignored, FALSE), S, label = entry)
    }
  }
  P <- curves %*% eigenvectors
  expect_equal(one_set$pca(NULL, FALSE), reference_distances(P, P), tolerance = 1e-14)
})

test_that("distances follow the definition across tiles and cache blocks", {
  # 600 coordinates spread 130 rows over several row blocks; neither count of curves is a multiple
  # of the tile size, so partial tiles meet the block edges and the diagonal.
  set.seed(21)
  curves1 <- matrix(rnorm(130 * 600), 130)
  curves2 <- matrix(rnorm(67 * 600), 67)
  identity <- diag(600)
  S <- call_vesk("SemimetricPCA", identity, curves1, NULL, FALSE)
  expect_identical(S, t(S))
  expect_identical(diag(S), rep(0, 130))
  expect_equal(S, reference_distances(curves1, curves1), tolerance = 1e-14)
  expect_equal(call_vesk("SemimetricPCA", identity, curves1, curves2, TRUE),
               reference_distances(curves1, curves2), tolerance = 1e-14)
})

test_that("the derivative semimetric measures the derivatives of the least-squares fits", {
  t <- monomial_grid()
  basis <- monomial_basis(t)
  d <- monomial_derivatives()
  gram_root <- call_vesk("SemimetricDerivDesign", d$values, d$weights, 1)
  # Gram matrix of the derivatives 0, 1, 2t on [0, 1]: its root squares back to it.
  expect_equal(gram_root %*% gram_root, rbind(0, c(0, 1, 1), c(0, 1, 4 / 3)), tolerance = 1e-13)
  # A = 1 + 2t + t^2, B = A + 5, C = t^2. B - A is a constant: distance 0. A - C = 1 + 2t has
  # derivative 2: sqrt(int_0^1 4) = 2. C against the zero curve: sqrt(int_0^1 (2t)^2) = sqrt(4 / 3).
  A <- 1 + 2 * t + t^2
  curves1 <- rbind(A, A + 5, t^2)
  curves2 <- rbind(t^2, 0 * t)
  expected <- rbind(c(2, sqrt(7 + 1 / 3)), c(2, sqrt(7 + 1 / 3)), c(0, sqrt(4 / 3)))
  # d(A, 0)^2 = int_0^1 (2 + 2t)^2 = 4 + 4 + 4/3.
  expected[1:2, 2] <- sqrt(8 + 4 / 3)
  expect_equal(call_vesk("SemimetricDeriv", gram_root, basis, curves1, curves2, TRUE), expected,
               tolerance = 1e-12, ignore_attr = TRUE)
  within <- call_vesk("SemimetricDeriv", gram_root, basis, curves1, NULL, FALSE)
  expect_equal(within[1, 2], 0, tolerance = 1e-12)
  # A Gram root of zeros maps every curve to the origin.
  expect_identical(call_vesk("SemimetricDeriv", matrix(0, 3, 3), basis, curves1, curves2, TRUE),
                   matrix(0, 3, 2))
  # Fewer coordinates than basis functions: only the slope coefficient counts.
  slope_only <- call_vesk("SemimetricDeriv", rbind(c(0, 1, 0)), basis, rbind(3 * t), rbind(t), TRUE)
  expect_equal(slope_only, matrix(2), tolerance = 1e-12)
})

test_that("the Gram root is the symmetric root of the positive part of the Gram matrix", {
  cases <- list(
    # Identity basis, unit weights on an interval of length 2: H = I.
    list(basis = diag(3), weights = c(1, 1, 1), range = 2, root = diag(3)),
    # Length 8 scales the weights by 4: H = 4 I, root 2 I (any eigenvectors of the repeated value).
    list(basis = diag(3), weights = c(1, 1, 1), range = 8, root = 2 * diag(3)),
    list(basis = matrix(1, 2, 1), weights = c(1, 1), range = 2, root = matrix(sqrt(2))),
    # Length 0: every weight vanishes.
    list(basis = diag(3), weights = c(1, 2, 3), range = 0, root = matrix(0, 3, 3)),
    # H = [[1, 1], [1, 1]] (eigenvalues 0 and 2): root H / sqrt(2), the zero eigenvalue dropped.
    list(basis = cbind(c(1, 0), c(1, 0)), weights = c(1, 1), range = 2,
         root = matrix(1, 2, 2) / sqrt(2))
  )
  for (case in cases) {
    expect_equal(call_vesk("SemimetricDerivDesign", case$basis, case$weights, case$range),
                 case$root, tolerance = 1e-14)
  }
  # Built from R's own decomposition with its vectors' signs flipped, the root is the same.
  set.seed(5)
  basis <- matrix(rnorm(40), 10)
  weights <- runif(10)
  H <- crossprod(basis, basis * weights * 1.5)
  e <- eigen(H, symmetric = TRUE)
  flipped <- -e$vectors
  expect_equal(call_vesk("SemimetricDerivDesign", basis, weights, 3),
               flipped %*% diag(sqrt(e$values)) %*% t(flipped), tolerance = 1e-13)
  # Equal columns make H singular: the root stays symmetric, positive semi-definite, and squares
  # back to H. The zero eigenvalue that rounding leaves at about 1e-16 of the largest counts as
  # zero, so the root maps the null direction to 0 up to rounding, not to its root's 1e-8.
  basis[, 4] <- basis[, 2]
  H <- crossprod(basis, basis * weights * 1.5)
  root <- call_vesk("SemimetricDerivDesign", basis, weights, 3)
  expect_equal(root, t(root), tolerance = 1e-14)
  expect_gte(min(eigen(root, symmetric = TRUE)$values), -1e-12)
  expect_equal(root %*% root, H, tolerance = 1e-12)
  null <- c(0, 1, 0, -1) / sqrt(2)
  expect_lt(sqrt(sum((root %*% null)^2)), 1e-14 * norm(root, "2"))
  # Eigenvalues above 1e-10 of the largest are kept: H = diag(1, 1e-9, 1e-11) keeps its first two.
  root <- call_vesk("SemimetricDerivDesign", diag(3), c(1, 1e-9, 1e-11), 2)
  expect_equal(root, diag(c(1, sqrt(1e-9), 0)), tolerance = 1e-14)
})

test_that("the largest norm of the curves is R's, in one pass with no copy", {
  set.seed(9)
  reference <- function(x) if (length(x) == 0) 0 else sqrt(max(rowSums(x * x)))
  with_nan <- matrix(rnorm(12), 4)
  with_nan[3, 2] <- NaN
  cases <- list(random = matrix(rnorm(40 * 7), 40), long_rows = matrix(runif(3 * 2000), 3),
                large = matrix(rnorm(20) * 1e150, 5), small = matrix(rnorm(20) * 1e-160, 5),
                integers = matrix(-3:8, 3), one_point = matrix(rnorm(6), 6),
                none = matrix(0, 0, 4), nan = with_nan)
  for (name in names(cases)) {
    x <- cases[[name]]
    expect_identical(call_vesk("SemimetricLargestNorm", x), reference(x), label = name)
  }
})

test_that("coordinates by the core give the semimetric's distances, roots stacked side by side", {
  set.seed(8)
  grid <- seq(0, 1, length.out = 12)
  basis <- cbind(1, grid, grid^2, grid^3)
  curves1 <- matrix(rnorm(7 * 12), 7)
  curves2 <- matrix(rnorm(3 * 12), 3)
  root_a <- crossprod(matrix(rnorm(16), 4))
  root_b <- matrix(rnorm(8), 2, 4)
  coordinates <- call_vesk("SemimetricDerivCoordinates", rbind(root_a, root_b), basis, curves1)
  expect_identical(dim(coordinates), c(7L, 6L))
  # the least-squares coefficients of each curve, mapped by each root
  coefficients <- t(qr.solve(basis, t(curves1)))
  expect_equal(coordinates, cbind(coefficients %*% t(root_a), coefficients %*% t(root_b)),
               tolerance = 1e-12)
  alone <- call_vesk("SemimetricDerivCoordinates", root_a, basis, curves1)
  expect_equal(alone, coordinates[, 1:4], tolerance = 1e-14)
  second <- call_vesk("SemimetricDerivCoordinates", root_a, basis, curves2)
  expect_identical(call_vesk("SemimetricCoordinateDistances", alone, second, TRUE, 0),
                   reference_distances(alone, second))
  expect_equal(call_vesk("SemimetricCoordinateDistances", alone, NULL, FALSE, 0),
               call_vesk("SemimetricDeriv", root_a, basis, curves1, NULL, FALSE),
               tolerance = 1e-13)
  # values at or below the level are exact zeros, in both triangles alike; a NaN stays NaN
  square <- call_vesk("SemimetricCoordinateDistances", alone, NULL, FALSE, 0)
  level <- stats::median(square[upper.tri(square)])
  zeroed <- call_vesk("SemimetricCoordinateDistances", alone, NULL, FALSE, level)
  expect_identical(zeroed, ifelse(square <= level, 0, square))
  expect_identical(zeroed, t(zeroed))
  with_nan <- alone
  with_nan[2, 1] <- NaN
  distances <- call_vesk("SemimetricCoordinateDistances", with_nan, alone, TRUE, Inf)
  expect_true(all(is.nan(distances[2, ])))
  expect_identical(distances[-2, ], matrix(0, 6, 7))
})

test_that("the coordinate steps refuse mismatched shapes and a bad level", {
  basis <- cbind(1, seq(0, 1, length.out = 5))
  curves <- matrix(1:10, 2)
  cases <- list(
    list(call = function() call_vesk("SemimetricDerivCoordinates", diag(3), basis, curves),
         error = "`gramRoot` has 3 columns but `basis` has 2"),
    list(call = function() call_vesk("SemimetricDerivCoordinates", diag(2), basis, t(curves)),
         error = "`curves` has 2 columns.*`basis` has 5 rows"),
    list(call = function() call_vesk("SemimetricDerivCoordinates", matrix(0, 0, 2), basis, curves),
         error = "no rows"),
    list(call = function() call_vesk("SemimetricCoordinateDistances", diag(2), diag(3), TRUE, 0),
         error = "`coordinates1` has 2 columns but `coordinates2` has 3"),
    list(call = function() call_vesk("SemimetricCoordinateDistances", diag(2), NULL, FALSE, -1),
         error = "`zeroBelow` must be a non-negative"),
    list(call = function() call_vesk("SemimetricCoordinateDistances", diag(2), NULL, FALSE, NaN),
         error = "`zeroBelow` must be a non-negative"),
    list(call = function() call_vesk("SemimetricCoordinateDistances", 1:3, NULL, FALSE, 0),
         error = "coordinates1"),
    list(call = function() call_vesk("SemimetricCoordinateDistances", diag(2), "a", TRUE, 0),
         error = "coordinates2")
  )
  for (case in cases) expect_error(case$call(), case$error, label = case$error)
})

test_that("the eigen step returns the leading directions of the uncentred second moment", {
  # Rows (3, 0) and (0, 4): M = diag(9, 16) / 2 = diag(4.5, 8).
  curves <- rbind(c(3, 0), c(0, 4))
  expect_equal(abs(call_vesk("SemimetricPCAEV", curves, 1L)), cbind(c(0, 1)))
  expect_equal(abs(call_vesk("SemimetricPCAEV", curves, 2L)), cbind(c(0, 1), c(1, 0)))
  expect_identical(dim(call_vesk("SemimetricPCAEV", curves, 0L)), c(2L, 0L))
  # Rows (1, 0) and (-1, 0) give (1, 0). Shifted by 1, rows (2, 1) and (0, 1): M = [[2, 1], [1, 1]]
  # whose leading direction is ((1 + sqrt(5)) / 2, 1) normalised, not (1, 0): no mean is removed.
  expect_equal(abs(call_vesk("SemimetricPCAEV", rbind(c(1, 0), c(-1, 0)), 1L)), cbind(c(1, 0)))
  leading <- c((1 + sqrt(5)) / 2, 1)
  expect_equal(abs(call_vesk("SemimetricPCAEV", rbind(c(2, 1), c(0, 1)), 1L)),
               cbind(leading / sqrt(sum(leading^2))), tolerance = 1e-14)
  # q = p: all directions, orthonormal, by decreasing eigenvalue; scaling and duplicating the sample
  # leave them unchanged up to sign.
  set.seed(3)
  X <- matrix(rnorm(60), 12)
  E <- call_vesk("SemimetricPCAEV", X, 5L)
  M <- crossprod(X) / 12
  expect_equal(crossprod(E), diag(5), tolerance = 1e-13)
  expect_equal(t(E) %*% M %*% E, diag(eigen(M, symmetric = TRUE)$values), tolerance = 1e-13)
  expect_equal(abs(call_vesk("SemimetricPCAEV", -3 * X, 5L)), abs(E), tolerance = 1e-12)
  expect_equal(abs(call_vesk("SemimetricPCAEV", rbind(X, X), 5L)), abs(E), tolerance = 1e-12)
  # The integer 2 passed as a double is read as the integer 2.
  expect_identical(call_vesk("SemimetricPCAEV", X, 2), E[, 1:2])
})

test_that("principal-component distances ignore signs of directions and vanish with none", {
  set.seed(8)
  curves1 <- matrix(rnorm(6 * 5), 6)
  curves2 <- matrix(rnorm(4 * 5), 4)
  E <- call_vesk("SemimetricPCAEV", curves1, 3L)
  S <- call_vesk("SemimetricPCA", E, curves1, curves2, TRUE)
  expect_equal(S, reference_distances(curves1 %*% E, curves2 %*% E), tolerance = 1e-14)
  expect_equal(call_vesk("SemimetricPCA", E %*% diag(c(-1, 1, -1)), curves1, curves2, TRUE), S,
               tolerance = 1e-14)
  expect_identical(call_vesk("SemimetricPCA", E[, 0], curves1, curves2, TRUE), matrix(0, 6, 4))
  expect_identical(call_vesk("SemimetricPCA", E[, 0], curves1, NULL, FALSE), matrix(0, 6, 6))
})

test_that("mismatched sizes, a singular basis and bad directions are refused", {
  t <- monomial_grid()
  basis <- monomial_basis(t)
  curves <- rbind(t, t^2)
  refused <- list(
    list("SemimetricDeriv", diag(3), basis, curves[, -1], curves, TRUE, "`curves1` has 6 columns"),
    list("SemimetricDeriv", diag(3), basis, curves, curves[, -1], TRUE, "`curves2` has 6 columns"),
    list("SemimetricDeriv", diag(3), basis, curves, "curves", TRUE, "`curves2` must be a numeric"),
    list("SemimetricDeriv", diag(2), basis, curves, NULL, FALSE, "`gramRoot` has 2 columns"),
    list("SemimetricDeriv", diag(3)[0, ], basis, curves, NULL, FALSE, "`gramRoot` has no rows"),
    # A zero basis column makes a row and a column of t(basis) %*% basis zero: an exact zero pivot.
    list("SemimetricDeriv", diag(3), cbind(basis[, 1:2], 0), curves, NULL, FALSE, "singular"),
    list("SemimetricPCA", diag(6), curves, NULL, FALSE, "`curves1` has 7 columns"),
    list("SemimetricPCA", diag(7), curves, curves[, -1], TRUE, "`curves2` has 6 columns"),
    list("SemimetricDerivDesign", diag(3), c(1, 1), 2, "`weights` must have one value per row"),
    list("SemimetricPCAEV", curves, 8L, "out of range"),
    list("SemimetricPCAEV", curves, -1L, "`q` must be a non-negative"),
    list("SemimetricPCAEV", curves, NA_integer_, "`q` must be a non-negative")
  )
  for (case in refused) {
    pattern <- case[[length(case)]]
    args <- case[-c(1, length(case))]
    expect_error(do.call(call_vesk, c(case[[1]], args)), pattern, ignore.case = TRUE,
                 label = pattern)
  }
  # Without basis columns there is nothing to weigh, and any weights are accepted.
  expect_identical(call_vesk("SemimetricDerivDesign", matrix(0, 3, 0), 1, 2), matrix(0, 0, 0))
})

test_that("arguments hold the same values after successful and failed calls", {
  t <- monomial_grid()
  basis <- monomial_basis(t)
  basis_integer <- matrix(as.integer(round(10 * basis)), 7)
  curves <- rbind(t, t^2, 1 + t)
  curves_integer <- matrix(1:21, 3)
  d <- monomial_derivatives()
  calls <- list(
    list("SemimetricDeriv", diag(3), basis, curves, curves, TRUE),
    list("SemimetricDeriv", diag(3L), basis_integer, curves_integer, NULL, FALSE),
    list("SemimetricDeriv", diag(3), cbind(basis[, 1:2], 0), curves, NULL, FALSE),
    list("SemimetricDeriv", diag(2), basis, curves, curves, TRUE),
    list("SemimetricDerivDesign", d$values, d$weights, 1),
    list("SemimetricDerivDesign", matrix(1:6, 3), 1:3, 2L),
    list("SemimetricDerivDesign", d$values, d$weights[-1], 1),
    list("SemimetricPCA", diag(7), curves, curves_integer, TRUE),
    list("SemimetricPCA", diag(7L), curves_integer, NULL, FALSE),
    list("SemimetricPCA", diag(6), curves, curves, TRUE),
    list("SemimetricPCAEV", curves, 2L),
    list("SemimetricPCAEV", curves_integer, 2),
    list("SemimetricPCAEV", curves, 9L)
  )
  for (call in calls) {
    copies <- lapply(call, deep_copy)
    try(do.call(call_vesk, call), silent = TRUE)
    expect_identical(call, copies, label = call[[1]])
  }
})

test_that("the distances come with their extremes, missing when a value is", {
  coordinates <- matrix(c(0, 3, 1, 0, 4, 1), 3)
  result <- call_vesk("SemimetricCoordinateDistancesExtremes", coordinates, NULL, FALSE, 0)
  expect_identical(result$values, call_vesk("SemimetricCoordinateDistances", coordinates, NULL,
                                            FALSE, 0))
  expect_identical(as.vector(result$extremes), c(0, 5))
  coordinates[2, 1] <- Inf
  result <- call_vesk("SemimetricCoordinateDistancesExtremes", coordinates,
                      coordinates[1, , drop = FALSE], TRUE, 0)
  expect_identical(as.vector(result$extremes), c(0, Inf))
  # an infinite coordinate against itself gives NaN, which the extremes carry
  result <- call_vesk("SemimetricCoordinateDistancesExtremes", coordinates, NULL, FALSE, 0)
  expect_identical(as.vector(result$extremes), c(NaN, NaN))
  empty <- call_vesk("SemimetricCoordinateDistancesExtremes", coordinates[0, , drop = FALSE], NULL,
                     FALSE, 0)
  expect_identical(as.vector(empty$extremes), c(0, 0))
})
