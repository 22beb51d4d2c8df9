test_that("kernel ridge regression matches a plain-R solve() and predicts its learning curves", {
  data <- kernel_ridge_fixture()
  for (kernel in c("gaussian", "linear")) {
    fit <- vesk:::kernel_ridge_fit(semimetric = data$semimetric, y = data$y, kernel = kernel,
                                   widths = c(0.5, 1, 2), ridges = c(1e-3, 1e-1, 1))
    expect_identical(fit$form, "exact")
    lambda <- fit$ridge * reference_ridge_unit(data$semimetric, fit$width)
    reference <- reference_kernel_ridge(data$semimetric, data$y, fit$width, lambda)
    expect_equal(fit$coefficients, reference$alpha, tolerance = 1e-8, info = kernel)
    expect_equal(fit$intercept, reference$intercept, tolerance = 1e-8, info = kernel)
    expect_equal(fit$fitted, unname(reference$fitted), tolerance = 1e-8, info = kernel)
    expect_equal(abs(sum(fit$coefficients)), 0, tolerance = 1e-8, info = kernel)
    expect_equal(fit$loo_mse, mean((fit$loo_predictions - data$y)^2), info = kernel)
    expect_equal(fit$loo_mse, min(fit$scores), info = kernel)
    # a new curve is predicted by its semimetric to the learning curves, or its coordinates
    block <- data$semimetric[, 1:6]
    expect_equal(vesk:::kernel_ridge_predict_block(fit, semimetric = block), fit$fitted[1:6],
                 tolerance = 1e-10, info = kernel)
    from_coordinates <- vesk:::kernel_ridge_fit(data$coordinates, data$y, kernel = kernel,
                                                widths = c(0.5, 1, 2), exact_max = 100)
    expect_equal(vesk:::kernel_ridge_predict_block(from_coordinates,
                                                   coordinates = data$coordinates[1:6, ]),
                 from_coordinates$fitted[1:6], tolerance = 1e-10, info = kernel)
  }
})

test_that("the closed-form leave-one-out equals explicit refits at every pair of the grid", {
  data <- kernel_ridge_fixture(n = 25)
  widths <- c(0.5, 2, Inf)
  ridges <- c(1e-3, 1e-2, 1)
  scale <- stats::median(data$semimetric[upper.tri(data$semimetric)])
  grid <- vesk:::core_kernel_ridge_exact(data$semimetric, data$y, widths * scale, ridges)
  for (t in seq_along(widths)) {
    for (l in seq_along(ridges)) {
      width <- widths[t] * scale
      pair <- vesk:::core_kernel_ridge_exact(data$semimetric, data$y, width, ridges[l])
      lambda <- ridges[l] * reference_ridge_unit(data$semimetric, width)
      expect_equal(pair$unit * ridges[l], lambda, tolerance = 1e-10)
      refits <- reference_kernel_ridge_loo(data$semimetric, data$y, width, lambda)
      expect_equal(pair$loo, refits, tolerance = 1e-8, info = paste(widths[t], ridges[l]))
      expect_equal(grid$scores[t, l], mean((refits - data$y)^2), tolerance = 1e-8,
                   info = paste(widths[t], ridges[l]))
    }
  }
  best <- which(grid$scores == min(grid$scores), arr.ind = TRUE)[1, ]
  expect_identical(c(grid$width, grid$ridge), unname(as.integer(best)))
})

test_that("the linear kernel is ridge regression on the coordinates in every form", {
  data <- kernel_ridge_fixture(n = 30, q = 5)
  ridges <- c(1e-3, 1e-1, 1, 10)
  forms <- list(
    primal = vesk:::kernel_ridge_fit(data$coordinates, data$y, kernel = "linear", ridges = ridges),
    exact = vesk:::kernel_ridge_fit(semimetric = data$semimetric, y = data$y, kernel = "linear",
                                    ridges = ridges),
    landmarks = vesk:::kernel_ridge_fit(semimetric = data$semimetric, y = data$y,
                                        kernel = "linear", ridges = ridges, exact_max = 10,
                                        landmarks = 12)
  )
  centred <- sweep(data$coordinates, 2, colMeans(data$coordinates))
  for (name in names(forms)) {
    fit <- forms[[name]]
    expect_identical(fit$form, name)
    lambda <- fit$ridge * sum(centred^2) / nrow(centred)
    reference <- reference_feature_ridge(data$coordinates, data$y, lambda)
    expect_equal(fit$fitted, drop(data$coordinates %*% reference$beta) + reference$intercept,
                 tolerance = 1e-8, info = name)
    expect_equal(fit$loo_predictions,
                 reference_feature_ridge_loo(data$coordinates, data$y, lambda),
                 tolerance = 1e-8, info = name)
  }
  expect_equal(forms$primal$coefficients, reference_feature_ridge(
    data$coordinates, data$y, forms$primal$ridge * sum(centred^2) / 30)$beta, tolerance = 1e-8)
  # the Gaussian kernel tends to the linear one as its width grows, the ridge relative
  wide <- vesk:::core_kernel_ridge_exact(data$semimetric, data$y, 1e4, 0.1)
  linear <- vesk:::core_kernel_ridge_exact(data$semimetric, data$y, Inf, 0.1)
  expect_equal(wide$loo, linear$loo, tolerance = 1e-5)
})

test_that("the landmark form is exact with every curve a landmark, and exact for its features", {
  data <- kernel_ridge_fixture(n = 30)
  settings <- list(widths = c(0.5, 1, 2), ridges = c(1e-3, 1e-1, 1))
  exact <- do.call(vesk:::kernel_ridge_fit, c(list(data$coordinates, data$y), settings))
  all <- do.call(vesk:::kernel_ridge_fit, c(list(data$coordinates, data$y, exact_max = 10,
                                                 landmarks = 30), settings))
  expect_identical(all$form, "landmarks")
  expect_setequal(all$references, seq_len(30))
  expect_equal(all$scores, exact$scores, tolerance = 1e-8)
  expect_equal(all$loo_predictions, exact$loo_predictions, tolerance = 1e-8)
  new <- data$coordinates[1:5, ] + 0.1
  expect_equal(vesk:::kernel_ridge_predict_block(all, coordinates = new),
               vesk:::kernel_ridge_predict_block(exact, coordinates = new), tolerance = 1e-8)
  # fewer landmarks: ridge regression on the features K_nm K_mm^{-1/2}, refitted without each curve
  few <- do.call(vesk:::kernel_ridge_fit, c(list(data$coordinates, data$y, exact_max = 10,
                                                 landmarks = 8), settings))
  expect_length(unique(few$references), 8)
  among <- data$semimetric[few$references, few$references]
  decomposition <- eigen(reference_kernel(among, few$width), symmetric = TRUE)
  root <- decomposition$vectors %*% diag(1 / sqrt(decomposition$values))
  features <- crossprod(reference_kernel(data$semimetric[few$references, ], few$width), root)
  lambda <- few$ridge * sum(sweep(features, 2, colMeans(features))^2) / 30
  expect_equal(few$loo_predictions, reference_feature_ridge_loo(features, data$y, lambda),
               tolerance = 1e-7)
  expect_equal(vesk:::kernel_ridge_predict_block(few, semimetric = data$semimetric[, 1:4]),
               few$fitted[1:4], tolerance = 1e-8)
  # the landmarks are the same at every call
  again <- do.call(vesk:::kernel_ridge_fit, c(list(data$coordinates, data$y, exact_max = 10,
                                                   landmarks = 8), settings))
  expect_identical(again$references, few$references)
})

test_that("a matrix response's columns share one spectrum, each fitted as alone, scores summed", {
  data <- kernel_ridge_fixture(n = 25)
  responses <- cbind(data$y, cos(3 * data$coordinates[, 3]), -2 * data$y)
  scale <- stats::median(data$semimetric[upper.tri(data$semimetric)])
  widths <- c(0.5, 2) * scale
  ridges <- c(0.01, 0.3)
  landmarks <- c(1, 5, 9, 14, 20, 25)
  forms <- list(
    exact = list(references = seq_len(25), fit = function(y, w = widths, r = ridges) {
      vesk:::core_kernel_ridge_exact(data$semimetric, y, w, r)
    }),
    landmarks = list(references = landmarks, fit = function(y, w = widths, r = ridges) {
      vesk:::core_kernel_ridge_landmarks(data$semimetric[landmarks, ],
                                         data$semimetric[landmarks, landmarks], y, w, r)
    }))
  for (form in names(forms)) {
    fit <- forms[[form]]$fit(responses)
    alone <- lapply(1:3, function(s) forms[[form]]$fit(responses[, s]))
    expect_equal(fit$scores, Reduce(`+`, lapply(alone, `[[`, "scores")), tolerance = 1e-10,
                 label = form)
    width <- widths[fit$width]
    block <- data$semimetric[forms[[form]]$references, 1:4]
    predicted <- vesk:::core_kernel_ridge_predict(block, fit$coefficients, fit$intercept, width,
                                                  fit$reference_means)
    expect_identical(dim(predicted), c(4L, 3L))
    for (s in 1:3) {
      pair <- forms[[form]]$fit(responses[, s], width, ridges[fit$ridge])
      for (part in c("coefficients", "intercept", "fitted", "loo")) {
        column <- if (is.matrix(fit[[part]])) fit[[part]][, s] else fit[[part]][s]
        expect_equal(column, pair[[part]], tolerance = 1e-10, label = paste(form, part, s))
      }
      expect_equal(predicted[, s],
                   vesk:::core_kernel_ridge_predict(block, pair$coefficients, pair$intercept,
                                                    width, pair$reference_means),
                   tolerance = 1e-10, label = paste(form, "prediction", s))
    }
  }
  expect_error(vesk:::core_kernel_ridge_exact(data$semimetric, responses[-1, ], widths, ridges),
               "`y` must have one row per learning curve")
  expect_error(vesk:::kernel_ridge_fit(data$coordinates, replace(responses, 7, NaN)), "`y` has")
})

test_that("kernel ridge regression refuses bad inputs by argument", {
  data <- kernel_ridge_fixture(n = 12)
  fit <- vesk:::kernel_ridge_fit(data$coordinates, data$y, widths = 1, ridges = 0.1)
  primal <- vesk:::kernel_ridge_fit(data$coordinates, data$y, kernel = "linear")
  asymmetric <- data$semimetric
  asymmetric[1, 2] <- 5
  cases <- list(
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y, semimetric = data$semimetric)),
         "either `coordinates` or `semimetric`"),
    list(quote(vesk:::kernel_ridge_fit(y = data$y)), "either `coordinates` or `semimetric`"),
    list(quote(vesk:::kernel_ridge_fit(list(1, 2), data$y)), "`coordinates` must be a numeric"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y[-1])), "`y` must be"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, replace(data$y, 3, NA))), "`y` has"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y, kernel = "cubic")), "`kernel`"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y, widths = c(1, -1))),
         "`widths` must be"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y, ridges = 0)), "`ridges` must"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y, exact_max = 1.5)),
         "`exact_max`"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates, data$y, landmarks = 1)), "`landmarks`"),
    list(quote(vesk:::kernel_ridge_fit(data$coordinates[1:2, ], data$y[1:2])), "at least 3"),
    list(quote(vesk:::kernel_ridge_fit(semimetric = asymmetric, y = data$y)), "symmetric"),
    list(quote(vesk:::kernel_ridge_predict_block(fit, semimetric = data$semimetric[-1, ])),
         "`semimetric` must be the semimetric between the 12"),
    list(quote(vesk:::kernel_ridge_predict_block(fit, coordinates = data$coordinates[, -1])),
         "`coordinates` must have the 4 columns"),
    list(quote(vesk:::kernel_ridge_predict_block(fit)), "either `coordinates` or `semimetric`"),
    list(quote(vesk:::kernel_ridge_predict_block(primal, semimetric = data$semimetric)),
         "predicts from `coordinates`"),
    list(quote(vesk:::core_kernel_ridge_exact(replace(data$semimetric, 2, NaN), data$y, 1, 1)),
         "`semimetric` must hold finite values"),
    list(quote(vesk:::core_kernel_ridge_exact(data$semimetric, data$y, 1, -1)), "`ridges`"),
    list(quote(vesk:::core_kernel_ridge_landmarks(data$semimetric[1:3, ], data$semimetric[1:4, 1:4],
                                                  data$y, 1, 1)), "`landmarks` must be square"),
    list(quote(vesk:::core_kernel_ridge_predict(data$semimetric, fit$coefficients[-1], 0, 1, 0)),
         "one row per reference curve")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, info = deparse(case[[1]])[1])
  }
  # the memory is checked before the n x n (exact) and n x m (landmark) steps are allocated
  withr::local_options(vesk.memory_limit = 1)
  wide <- matrix(seq_len(2400) / 2400, ncol = 1)
  expect_error(vesk:::kernel_ridge_fit(wide, sin(wide[, 1]), exact_max = 3000),
               "exact kernel ridge regression of 2400 curves.*`exact_max`")
  long <- matrix(seq_len(20000) / 20000, ncol = 1)
  expect_error(vesk:::kernel_ridge_fit(long, sin(long[, 1]), landmarks = 500),
               "landmarks.*fewer `landmarks`")
})

test_that("funreg(method = \"kernel_ridge\") fits, predicts and refuses what it does not do", {
  x <- tecator$absorbance[1:40, ]
  y <- tecator$contents$fat[1:40]
  fit <- funreg(x, y, method = "kernel_ridge", nknot = 10)
  square <- semimetric_deriv(x, x, nknot = 10)
  reference <- vesk:::kernel_ridge_fit(semimetric = square, y = y)
  expect_identical(fit$method, "kernel_ridge")
  expect_equal(unname(fit$fitted), reference$loo_predictions, tolerance = 1e-8)
  expect_equal(fit$loo_mse, reference$loo_mse, tolerance = 1e-8)
  expect_equal(unname(fit$loo_residuals), y - reference$loo_predictions, tolerance = 1e-8)
  new <- tecator$absorbance[41:45, ]
  expect_equal(unname(predict(fit, new)),
               vesk:::kernel_ridge_predict_block(reference,
                                                 semimetric_deriv(x, new, nknot = 10)),
               tolerance = 1e-8)
  expect_output(print(fit), "kernel ridge regression")
  expect_output(print(summary(fit)), "kernel ridge regression")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(fit), fit)
  # the intervals read the leave-one-out residuals, as for every method
  intervals <- predict(fit, new, interval = "prediction", level = 0.9)
  expect_identical(colnames(intervals), c("fit", "lwr", "upr"))
  expect_equal(intervals[, "fit"], predict(fit, new))
  expect_true(all(intervals[, "lwr"] < intervals[, "fit"] & intervals[, "fit"] < intervals[, "upr"]))
  cases <- list(
    list(quote(predict(fit, new, bootstrap = 10)), "`bootstrap` is not available"),
    list(quote(funreg(x, y, method = "kernel_ridge", kmax = 5)), "`kmax` is not used"),
    list(quote(funreg(x, y, method = "kernel_ridge", ridge = 0.1)), "`ridge` is not used"),
    list(quote(funreg(fat ~ NIR + moisture, method = "kernel_ridge",
                      data = data.frame(fat = y, moisture = tecator$contents$moisture[1:40],
                                        NIR = I(x)))), "scalar covariates")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, info = deparse(case[[1]])[1])
  }
  # a semimetric other than a Euclidean one (which is read from its coordinates, and its square
  # never formed) is held whole, and checked against the memory first
  withr::local_options(vesk.memory_limit = 1)
  many <- x[rep(seq_len(40), length.out = 3400), ] + seq_len(3400) * 1e-3
  expect_error(funreg(many, rep(y, length.out = 3400), method = "kernel_ridge", semimetric = "lp",
                      p = 1), "semimetric of 3400 learning curves")
})
