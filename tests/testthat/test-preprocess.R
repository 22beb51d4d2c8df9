# Plain-R Savitzky-Golay: lm() of the window's polynomial, differentiated at offset t.
reference_savitzky_golay <- function(values, window, order, derivative) {
  half <- (window - 1) / 2
  p <- length(values)
  vapply(seq_len(p), function(j) {
    start <- min(max(j - half, 1), p - window + 1)
    offsets <- seq_len(window) - 1 - half
    coefficients <- stats::coef(stats::lm(values[start:(start + window - 1)] ~
                                            stats::poly(offsets, order, raw = TRUE)))
    t <- j - start - half
    powers <- 0:order
    kept <- powers >= derivative
    sum(coefficients[kept] * factorial(powers[kept]) / factorial(powers[kept] - derivative) *
          t^(powers[kept] - derivative))
  }, numeric(1))
}

test_that("Savitzky-Golay derivatives match lm() of each window, ends included", {
  curves <- tecator$absorbance[1:3, seq(1, 100, by = 6)]
  cases <- expand.grid(window = c(5, 7), order = 2:3, derivative = 0:2)
  for (r in seq_len(nrow(cases))) {
    case <- cases[r, ]
    result <- vesk:::savitzky_golay(curves, case$window, case$order, case$derivative)
    expect_identical(dim(result), dim(curves))
    for (i in seq_len(nrow(curves))) {
      expect_equal(unname(result[i, ]), reference_savitzky_golay(curves[i, ], case$window, case$order,
                                                         case$derivative),
                   tolerance = 1e-8, info = paste(case, collapse = " "))
    }
  }
  # a grid spacing scales the derivative; a polynomial of the order is reproduced exactly
  expect_equal(vesk:::savitzky_golay(curves, 5, 2, 1, spacing = 2),
               vesk:::savitzky_golay(curves, 5, 2, 1) / 2)
  quadratic <- matrix((1:12)^2, 1)
  expect_equal(drop(vesk:::savitzky_golay(quadratic, 5, 2, 1)), 2 * (1:12))
  expect_equal(drop(vesk:::savitzky_golay(quadratic, 5, 2, 2)), rep(2, 12))
})

test_that("the standard normal variate and autoscaling match plain R", {
  curves <- tecator$absorbance[1:20, ]
  expect_equal(vesk:::standard_normal_variate(curves),
               t(apply(curves, 1, function(v) (v - mean(v)) / stats::sd(v))))
  expect_equal(vesk:::autoscale(curves), scale(curves), ignore_attr = TRUE)
  new <- tecator$absorbance[21:25, ]
  expect_equal(vesk:::autoscale(new, curves),
               sweep(sweep(new, 2, colMeans(curves)), 2, apply(curves, 2, stats::sd), "/"))
  # a grid point constant over the learning curves is centred, not scaled
  flat <- cbind(curves[, 1:3], 2)
  scaled <- vesk:::autoscale(rbind(flat[1, ] + 1), flat)
  expect_equal(unname(scaled[1, 4]), 1)
})

test_that("the preprocessing refuses bad inputs by argument", {
  curves <- tecator$absorbance[1:5, 1:20]
  cases <- list(
    list(quote(vesk:::standard_normal_variate(rbind(curves, 3))), "constant curve \\(curve 6\\)"),
    list(quote(vesk:::standard_normal_variate(as.data.frame(curves))), "`curves` must be"),
    list(quote(vesk:::standard_normal_variate(replace(curves, 7, NA))), "`curves` has missing"),
    list(quote(vesk:::autoscale(curves, curves[, -1])), "`learning` must have the 20"),
    list(quote(vesk:::autoscale(curves, curves[1, , drop = FALSE])), "`learning` needs"),
    list(quote(vesk:::savitzky_golay(curves, window = 4)), "`window` must be odd"),
    list(quote(vesk:::savitzky_golay(curves, window = 25)), "`window`"),
    list(quote(vesk:::savitzky_golay(curves, window = 5, order = 5)), "`order`"),
    list(quote(vesk:::savitzky_golay(curves, order = 2, derivative = 3)), "`derivative`"),
    list(quote(vesk:::savitzky_golay(curves, spacing = 0)), "`spacing`")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, info = deparse(case[[1]])[1])
  }
})
