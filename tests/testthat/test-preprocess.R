# Plain-R Savitzky-Golay: lm() of the window's polynomial in the grid positions, differentiated
# at the point's own position (the first or last full window's polynomial at the ends).
reference_savitzky_golay <- function(values, window, order, derivative,
                                     positions = seq_along(values)) {
  half <- (window - 1) / 2
  p <- length(values)
  vapply(seq_len(p), function(j) {
    start <- min(max(j - half, 1), p - window + 1)
    offsets <- positions[start:(start + window - 1)] - mean(positions[start:(start + window - 1)])
    coefficients <- stats::coef(stats::lm(values[start:(start + window - 1)] ~
                                            stats::poly(offsets, order, raw = TRUE)))
    t <- positions[j] - mean(positions[start:(start + window - 1)])
    powers <- 0:order
    kept <- powers >= derivative
    sum(coefficients[kept] * factorial(powers[kept]) / factorial(powers[kept] - derivative) *
          t^(powers[kept] - derivative))
  }, numeric(1))
}

# Plain-R preprocessing of learning and new curves on `grid` by a chain of steps, autoscaling with
# the learning curves' means and deviations; the derivatives quadratic over 15 points (or the
# largest odd number of points of the grid).
reference_preprocess <- function(chain, learn, new, grid) {
  for (step in strsplit(chain, "+", fixed = TRUE)[[1]]) {
    if (step == "snv") {
      snv <- function(x) t(apply(x, 1, function(v) (v - mean(v)) / stats::sd(v)))
      learn <- snv(learn)
      new <- snv(new)
    } else if (step == "autoscale") {
      centre <- colMeans(learn)
      spread <- apply(learn, 2, stats::sd)
      learn <- sweep(sweep(learn, 2, centre), 2, spread, "/")
      new <- sweep(sweep(new, 2, centre), 2, spread, "/")
    } else {
      derivative <- as.integer(sub("sg", "", step))
      window <- min(15, length(grid) - (length(grid) + 1) %% 2)
      sg <- function(x) {
        t(apply(x, 1, reference_savitzky_golay, window, 2, derivative, positions = grid))
      }
      learn <- sg(learn)
      new <- sg(new)
    }
  }
  list(learn = unname(learn), new = unname(new))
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
  # on an irregular grid each window's polynomial is in the grid's own positions
  irregular <- cumsum(c(850, rep(c(1, 3, 2), length.out = ncol(curves) - 1)))
  for (derivative in 0:2) {
    result <- vesk:::savitzky_golay(curves, 7, 3, derivative, grid = irregular)
    expect_equal(unname(result[2, ]), reference_savitzky_golay(curves[2, ], 7, 3, derivative,
                                                               irregular),
                 tolerance = 1e-8, info = paste("irregular, derivative", derivative))
  }
  expect_equal(drop(vesk:::savitzky_golay(matrix(irregular^2, 1), 5, 2, 1, grid = irregular)),
               2 * irregular)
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

test_that("each preprocessing of a fit's semimetric matches plain R, before any family", {
  columns <- seq(1, 100, by = 4)
  grid <- tecator$wavelengths[columns]
  # the grid as the curves' column names, which every family reads (the PCA family takes no `grid`)
  curves <- tecator$absorbance[, columns]
  colnames(curves) <- grid
  learn <- curves[1:14, ]
  new <- curves[15:19, ]
  y <- tecator$contents$fat[1:14]
  l2 <- function(a, b) semimetric_lp(a, b, grid = grid)
  cases <- list(
    list(chain = "snv", semimetric = "lp", reference = l2),
    list(chain = "autoscale", semimetric = "lp", reference = l2),
    list(chain = "sg1", semimetric = "lp", reference = l2),
    list(chain = "sg2", semimetric = "pca", q = 3,
         reference = function(a, b) semimetric_pca(a, b, q = 3)),
    list(chain = "snv+sg1+autoscale", semimetric = "deriv", nderiv = 1, nknot = 4,
         reference = function(a, b) semimetric_deriv(a, b, nderiv = 1, nknot = 4, grid = grid))
  )
  for (case in cases) {
    settings <- case[setdiff(names(case), c("chain", "semimetric", "reference"))]
    fit <- do.call(funreg, c(list(learn, y, semimetric = case$semimetric, preprocess = case$chain,
                                  method = "knn_global"), settings))
    plain <- reference_preprocess(case$chain, learn, new, grid)
    expect_equal(unname(vesk:::semimetric_against(fit$semimetric, fit$curves, new)),
                 unname(case$reference(plain$learn, plain$new)), tolerance = 1e-8,
                 info = case$chain)
    expect_identical(fit$semimetric$settings$preprocess, case$chain)
    # the fit keeps the curves as given; the preprocessing is the semimetric's
    expect_identical(unname(fit$curves), unname(learn))
  }
  expect_null(funreg(learn, y, semimetric = "lp", method = "knn_global")$semimetric$preprocess)
})

test_that("predict() scales new curves with the learning curves' means and deviations", {
  learn <- seq(1, 215, by = 3)
  new <- setdiff(seq_len(40), learn)
  x <- tecator$absorbance
  y <- tecator$contents$moisture
  for (chain in c("autoscale", "snv+sg2+autoscale")) {
    fit <- funreg(x[learn, ], y[learn], semimetric = "lp", preprocess = chain,
                  method = "kernel_ridge", grid = tecator$wavelengths)
    plain <- reference_preprocess(chain, x[learn, ], x[new, ], tecator$wavelengths)
    direct <- funreg(plain$learn, y[learn], semimetric = "lp", method = "kernel_ridge",
                     grid = tecator$wavelengths)
    # the derivative's weights come from another solver than lm()'s: rounding apart
    expect_equal(unname(predict(fit, x[new, ])), unname(predict(direct, plain$new)),
                 tolerance = 1e-6, info = chain)
    expect_equal(fit$loo_mse, direct$loo_mse, tolerance = 1e-6, info = chain)
  }
  # one new curve alone is scaled as among the others: its own spread plays no part
  expect_equal(unname(predict(fit, x[new[1], , drop = FALSE])), unname(predict(fit, x[new, ])[1]))
  # a classifier and the index read the same preprocessed coordinates
  fatty <- factor(tecator$contents$fat >= 20)
  classifier <- funclass(x[learn, ], fatty[learn], semimetric = "lp", preprocess = "autoscale",
                         method = "knn_global")
  plain <- reference_preprocess("autoscale", x[learn, ], x[new, ], tecator$wavelengths)
  direct <- funclass(plain$learn, fatty[learn], semimetric = "lp", method = "knn_global")
  expect_equal(unname(predict(classifier, x[new, ], type = "prob")),
               unname(predict(direct, plain$new, type = "prob")))
  by_index <- funreg(x[learn, ], y[learn], semimetric = "lp", preprocess = "sg1",
                     method = "knn_global", search = "index")
  by_blocks <- funreg(x[learn, ], y[learn], semimetric = "lp", preprocess = "sg1",
                      method = "knn_global", search = "blocks")
  expect_identical(by_index$search, "index")
  expect_equal(predict(by_index, x[new, ]), predict(by_blocks, x[new, ]))
})

test_that("bad preprocessings are refused by name, in fits, candidates and new curves", {
  fixture <- tecator$absorbance[1:12, seq(1, 100, by = 5)]
  y <- tecator$contents$fat[1:12]
  fit_with <- function(preprocess, x = fixture, semimetric = "lp") {
    funreg(x, y, semimetric = semimetric, preprocess = preprocess, method = "knn_global")
  }
  cases <- list(
    list(3, "`preprocess` must be a single string.*got a double"),
    list(c("snv", "sg1"), "`preprocess` must be a single string"),
    list(NA_character_, "`preprocess` must be a single string"),
    list("snv+foo", "`preprocess` must be.*unknown step \"foo\""),
    list("snv+snv", "`preprocess` must be.*a step twice"),
    list("sg1+sg2", "`preprocess` must be.*both derivatives"),
    list("", "`preprocess` must be.*no step"),
    list("sg1", "`preprocess` = \"sg1\" needs curves observed at 3 grid points.*`x` has 2",
         fixture[, 1:2]),
    list("snv", "`x` holds a constant curve \\(curve 3\\)", replace(fixture, cbind(3, 1:20), 1))
  )
  for (case in cases) {
    x <- if (length(case) > 2) case[[3]] else fixture
    expect_error(fit_with(case[[1]], x), case[[2]], info = case[[2]])
  }
  expect_error(funreg(as.matrix(dist(fixture)), y, semimetric = "precomputed", preprocess = "snv",
                      method = "knn_global"), "preprocess")
  expect_error(funreg(fixture, y, semimetric = list(lp = list(preprocess = c("snv", "sg3"))),
                      method = "knn_global"),
               "candidate semimetric \"lp\".*unknown step \"sg3\"")
  fit <- fit_with("snv")
  expect_error(predict(fit, rbind(fixture[1, ], 2)),
               "`newdata` holds a constant curve \\(curve 2\\)")
})

test_that("\"auto\" tries the Lp family on the preprocessed curves, and a list of candidates any", {
  candidates <- vesk:::auto_candidates(tecator$wavelengths, 160)
  lp <- vapply(candidates$settings[candidates$family == "lp"], `[[`, character(1), "preprocess")
  expect_identical(lp, c("none", "snv+sg2+autoscale"))
  # a grid of 2 points takes no derivative
  short <- vesk:::auto_candidates(c(0, 1), 10)
  expect_identical(vapply(short$settings[short$family == "lp"], `[[`, character(1), "preprocess"),
                   "none")
  x <- tecator$absorbance[1:30, seq(1, 100, by = 3)]
  y <- tecator$contents$fat[1:30]
  fit <- funreg(x, y, semimetric = list(lp = list(preprocess = c("none", "sg2")),
                                        pca = list(q = 3)), method = "knn_global")
  expect_identical(fit$selection$preprocess, c("none", "sg2", "none"))
  chosen <- fit$selection[fit$selection$chosen, ]
  expect_identical(fit$semimetric$preprocess$steps,
                   if (chosen$preprocess == "sg2") "sg2")
  expect_identical(fit$selection$settings, c("p = 2", "p = 2, preprocess = sg2", "q = 3"))
})
