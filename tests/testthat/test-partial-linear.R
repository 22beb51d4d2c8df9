# A learning frame with curves, a numeric covariate and a factor whose effects are planted.
partial_frame <- function(n = 40, seed = 3) {
  data <- smooth_curves(n = n, p = 30, seed = seed)
  with_seed(seed + 1, {
    frame <- data.frame(temperature = stats::rnorm(n),
                        batch = factor(rep(c("a", "b", "c"), length.out = n)))
  })
  frame$shape <- I(data$curves)
  frame$size <- data$y + 2 * frame$temperature - 1.5 * (frame$batch == "c")
  frame
}

test_that("scalar covariates are fitted by Speckman's estimator at the chosen count", {
  frame <- partial_frame()
  fit <- funreg(size ~ shape + temperature + batch, data = frame[1:32, ], semimetric = "pca",
                q = 3, method = "knn_global", kmax = 8)
  learn <- frame[1:32, ]
  square <- semimetric_pca(unclass(learn$shape), unclass(learn$shape), q = 3)
  design <- stats::model.matrix(~ temperature + batch, learn)[, -1]
  smoother <- reference_knn_smoother(square, fit$k)
  expected <- reference_speckman(smoother, learn$size, design)
  expect_equal(unname(fit$partial$coefficients), expected$beta, tolerance = 1e-8)
  expect_equal(unname(fit$partial$se), unname(expected$se), tolerance = 1e-8)
  expect_identical(names(fit$partial$coefficients), c("temperature", "batchb", "batchc"))
  expect_equal(unname(fitted(fit)), expected$fitted, tolerance = 1e-8)
  expect_equal(fit$loo_mse, mean((learn$size - expected$fitted)^2), tolerance = 1e-8)
  # the planted effects lie within three standard errors
  planted <- c(temperature = 2, batchb = 0, batchc = -1.5)
  expect_true(all(abs(fit$partial$coefficients - planted) < 3 * fit$partial$se))
  # new rows: their covariates times beta plus the curve part at the chosen count
  new <- frame[33:40, ]
  between <- semimetric_pca(unclass(learn$shape), unclass(new$shape), q = 3)
  curve_part <- vapply(seq_len(8), function(j) {
    d <- between[, j]
    sorted <- sort(d)
    h <- (sorted[fit$k] + sorted[fit$k + 1]) / 2
    w <- ifelse(d < h, 1 - (d / h)^2, 0)
    sum(w * (learn$size - design %*% expected$beta)) / sum(w)
  }, numeric(1))
  new_design <- stats::model.matrix(~ temperature + batch, new)[, -1]
  expect_equal(unname(predict(fit, new)), as.vector(new_design %*% expected$beta) + curve_part,
               tolerance = 1e-8)
  intervals <- predict(fit, new, interval = "prediction", level = 0.8)
  expect_equal(unname(intervals[, "fit"]), unname(predict(fit, new)))
})

test_that("a local-linear partial fit reads its beta from the same smoother", {
  frame <- partial_frame(n = 36, seed = 8)
  # the planted curve part is close to linear in the curves' scores, so the chosen count is n (the
  # global fit); a curve part that folds them back needs a count of its own
  folded <- frame
  scores <- stats::cmdscale(semimetric_pca(unclass(frame$shape), unclass(frame$shape), q = 3),
                            k = 1)
  folded$size <- 4 * cos(3 * scores[, 1] / stats::sd(scores[, 1])) + 2 * frame$temperature
  for (case in list(list(name = "global", frame = frame), list(name = "local", frame = folded))) {
    data <- case$frame
    fit <- funreg(size ~ shape + temperature, data = data, semimetric = "pca", q = 3,
                  method = "local_linear", kmax = 8, components = 1:3)
    square <- semimetric_pca(unclass(data$shape), unclass(data$shape), q = 3)
    z <- fit$local$regressors$scores
    penalties <- fit$local$ridge * fit$local$regressors$variances
    smooth <- function(response) {
      reference_loo_local_linear(square, z, response, fit$k, penalties)
    }
    residual_y <- data$size - smooth(data$size)
    residual_x <- data$temperature - smooth(data$temperature)
    expect_equal(unname(fit$partial$coefficients),
                 sum(residual_x * residual_y) / sum(residual_x^2), tolerance = 1e-8,
                 info = case$name)
    expect_identical(fit$k == nrow(data), case$name == "global")
    expect_output(print(summary(fit)), "Scalar covariates \\(partial linear model\\)")
    expect_output(print(fit), "scalar covariates: temperature = ")
    expect_identical(rownames(summary(fit)$coefficients), "temperature")
  }
})

test_that("scalar covariates are refused where they cannot be read or used", {
  frame <- partial_frame()
  fit <- funreg(size ~ shape + temperature + batch, data = frame[1:32, ], semimetric = "pca",
                q = 3, method = "knn_global", kmax = 8)
  cases <- list(
    list(quote(predict(fit, unclass(frame$shape[33:35, ]))), "data frame holding the curves"),
    list(quote(predict(fit, frame[33:35, c("shape", "batch")])), "scalar covariates cannot be read"),
    list(quote(predict(fit, transform(frame[33:35, ], temperature = NA))), "missing or infinite"),
    list(quote(predict(fit, frame[33:35, ], bootstrap = 10)), "scalar covariates"),
    list(quote(funclass(batch ~ shape + temperature, data = frame)), "takes no terms beyond the curves"),
    list(quote(funreg(size ~ shape + temperature + I(2 * temperature), data = frame,
                      method = "knn_global", kmax = 5)), "collinear"),
    # "auto" may choose kernel ridge, which smooths no column but the response
    list(quote(funreg(size ~ shape + temperature, data = frame, nknot = 6, method = "auto")),
         "chose \"kernel_ridge\", which cannot serve scalar covariates.*\"knn_local\"")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
  # the curve part's default is the neighbour rule, a count per curve
  expect_identical(suppressWarnings(funreg(size ~ shape + temperature, data = frame,
                                           nknot = 6))$method, "knn_local")
  # a new factor level
  new <- frame[33:35, ]
  new$batch <- factor(c("a", "z", "b"))
  expect_error(predict(fit, new), "scalar covariates cannot be read")
})

test_that("tidy() gives the covariates' coefficients of a partial linear fit", {
  frame <- partial_frame()
  fit <- funreg(size ~ shape + temperature + batch, data = frame[1:32, ], semimetric = "pca",
                q = 3, method = "knn_global", kmax = 8)
  tidied <- tidy(fit, coefficients = TRUE)
  beta <- fit$partial$coefficients
  se <- fit$partial$se
  expect_identical(names(tidied), c("term", "estimate", "std.error", "statistic", "p.value"))
  expect_identical(tidied$term, c("temperature", "batchb", "batchc"))
  expect_equal(tidied$estimate, unname(beta))
  expect_equal(tidied$std.error, unname(se))
  expect_equal(tidied$statistic, unname(beta / se))
  expect_equal(tidied$p.value, unname(2 * stats::pnorm(-abs(beta / se))))
  # the same figures as summary()'s table, and by default (the fit has coefficients); the
  # semimetric table on request
  expect_equal(unname(as.matrix(tidied[-1])), unname(summary(fit)$coefficients))
  expect_identical(tidy(fit), tidied)
  expect_identical(tidy(fit, what = "candidates"), tidy(fit, coefficients = FALSE))
  expect_true("score" %in% names(tidy(fit, what = "candidates")))
  plain <- funreg(size ~ shape, data = frame, semimetric = "pca", q = 3, method = "knn_global",
                  kmax = 30)
  cases <- list(
    list(quote(tidy(plain, coefficients = TRUE)), "needs a fit with scalar covariates"),
    list(quote(tidy(fit, coefficients = NA)), "`coefficients` must be TRUE or FALSE"),
    list(quote(tidy(fit, coefficients = c(TRUE, FALSE))), "`coefficients` must be TRUE or FALSE"),
    list(quote(tidy(fit, coefficients = "yes")), "`coefficients` must be TRUE or FALSE")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("the smooths of a partial linear fit read the lists of the fit's own search", {
  frame <- partial_frame()
  fits <- lapply(c(index = "index", blocks = "blocks"), function(search) {
    funreg(size ~ shape + temperature, data = frame, semimetric = "pca", q = 3,
           method = "knn_global", kmax = 30, search = search)
  })
  expect_identical(fits$index$search, "index")
  # both searches give the same lists, so the same coefficients and leave-one-out fits
  expect_identical(fits$index$partial$coefficients, fits$blocks$partial$coefficients)
  expect_identical(fits$index$fitted, fits$blocks$fitted)
  reads <- count_calls("index_neighbour_lists")
  responses <- cbind(frame$size, frame$temperature)
  smooths <- vesk:::loo_smooths(fits$index, responses, NULL)
  expect_identical(reads(), 1)
  expect_identical(smooths, vesk:::loo_smooths(fits$blocks, responses, NULL))
  expect_identical(reads(), 1)
})

test_that("a covariate's coefficient and standard error scale with it, however large or small", {
  data <- data.frame(fat = tecator$contents$fat[1:160])
  data$NIR <- tecator$absorbance[1:160, ]
  moisture <- tecator$contents$moisture[1:160]
  data$m <- moisture
  reference <- funreg(fat ~ NIR + m, data = data, method = "knn_local")$partial
  # powers of two scale the least squares exactly; the others up to rounding
  cases <- list(list(scale = 2^600, exact = TRUE), list(scale = 2^-600, exact = TRUE),
                list(scale = 1e200, exact = FALSE), list(scale = 1e160, exact = FALSE),
                list(scale = 1e-160, exact = FALSE), list(scale = 1e-200, exact = FALSE))
  for (case in cases) {
    data$m <- moisture * case$scale
    partial <- funreg(fat ~ NIR + m, data = data, method = "knn_local")$partial
    label <- format(case$scale)
    tolerance <- if (case$exact) 0 else 1e-8
    expect_equal(partial$coefficients * case$scale, reference$coefficients,
                 tolerance = tolerance, label = label)
    expect_equal(partial$se * case$scale, reference$se, tolerance = tolerance, label = label)
  }
})

test_that("a covariate that copies the response is refused, as curves that contain it are", {
  data <- data.frame(fat = tecator$contents$fat[1:60])
  data$NIR <- tecator$absorbance[1:60, ]
  data$copy <- data$fat
  data$moisture <- tecator$contents$moisture[1:60]
  expect_error(funreg(fat ~ NIR + moisture + copy, data = data, method = "knn_local"),
               "scalar covariate `copy` equals the response `fat`.*must not contain the response")
  expect_error(funreg(fat ~ NIR, data = transform(data, NIR = I(cbind(NIR, fat))), method = "knn_local"),
               "equals the response")
})
