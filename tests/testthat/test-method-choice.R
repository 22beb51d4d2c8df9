test_that("the honest residuals of the choice are those of the choice made without each curve", {
  # three methods, with one, four and six settings: residuals of different spreads, so that the
  # settings and the method chosen change with the curve left out
  cases <- list(
    list(seed = 1, n = 12, spread = c(1, 0.9, 0.8)),
    list(seed = 2, n = 20, spread = c(1, 1, 1)),
    list(seed = 3, n = 8, spread = c(2, 0.5, 1))
  )
  for (case in cases) {
    candidates <- withr::with_seed(case$seed, list(
      mean = matrix(stats::rnorm(case$n, sd = case$spread[1])),
      knn = matrix(stats::rnorm(case$n * 4, sd = case$spread[2]), case$n),
      ridge = matrix(stats::rnorm(case$n * 6, sd = case$spread[3]), case$n)
    ))
    simplicity <- c(1L, 3L, 2L)
    honest <- selection_aware_residuals(candidates, simplicity)
    expect_equal(honest$residuals, reference_selection_aware(candidates, simplicity),
                 tolerance = 1e-12, label = sprintf("seed %d", case$seed))
    # the method and setting reported are the ones whose residual it is
    chosen <- vapply(seq_len(case$n), function(i) {
      candidates[[honest$method[i]]][i, honest$setting[i]]
    }, numeric(1))
    expect_identical(honest$residuals, chosen)
  }
})

test_that("a single method with one setting keeps its own leave-one-out residuals", {
  residuals <- withr::with_seed(4, stats::rnorm(15))
  honest <- selection_aware_residuals(list(mean = matrix(residuals)), 1L)
  expect_identical(honest$residuals, residuals)
  # a setting that no curve's absence can make best is dropped without changing the result
  worse <- cbind(residuals, 10 + residuals)
  expect_identical(selection_aware_residuals(list(mean = worse), 1L)$residuals, residuals)
  # a setting with an undefined score is never chosen
  undefined <- cbind(replace(residuals / 2, 3, NaN), residuals)
  expect_identical(selection_aware_residuals(list(mean = undefined), 1L)$residuals, residuals)
})

test_that("each method's searched residuals hold its own score and its chosen residuals", {
  # a response smooth but not linear in the curves, which the kernel methods predict
  data <- smooth_curves(n = 30, p = 20, seed = 5)
  y <- sin(2 * data$curves[, 5]) + 0.02 * withr::with_seed(7, stats::rnorm(30))
  d <- as.matrix(stats::dist(data$curves))
  read <- learning_sample(list(family = "precomputed", state = list()), d, data$curves, NULL)
  methods <- regression_methods()
  settings <- method_settings(methods, 30, list())
  for (method in names(methods)) {
    estimate <- suppressWarnings(methods[[method]]$estimate(
      read, y, c(settings[[method]], list(candidates = TRUE))))
    scores <- colMeans(estimate$candidates^2)
    expect_identical(nrow(estimate$candidates), 30L, label = method)
    expect_equal(min(scores, na.rm = TRUE), estimate$loo_mse, tolerance = 1e-10, label = method)
    expect_equal(estimate$candidates[, which.min(scores)], unname(estimate$loo_residuals),
                 tolerance = 1e-10, label = method)
    # a method that searches has a residual column per setting compared
    searched <- c(mean = 1, knn_local = 1, knn_global = length(estimate$cv$k),
                  kernel_cv = length(estimate$cv$h), local_linear = length(estimate$local$criterion),
                  kernel_ridge = length(estimate$ridge_fit$scores))
    expect_identical(ncol(estimate$candidates), as.integer(searched[[method]]), label = method)
    # without being asked, the estimate holds none
    plain <- suppressWarnings(methods[[method]]$estimate(read, y, settings[[method]]))
    expect_null(plain$candidates, label = method)
  }
})

test_that("method = \"auto\" reports the honest score of its whole choice", {
  # a response smooth but not linear in the curves, which the kernel methods predict
  data <- smooth_curves(n = 30, p = 20, seed = 5)
  y <- sin(2 * data$curves[, 5]) + 0.02 * withr::with_seed(7, stats::rnorm(30))
  fit <- suppressWarnings(funreg(data$curves, y))
  chosen <- fit$comparison[fit$comparison$chosen, ]
  # the choice flatters the chosen method's own score, which the table keeps
  expect_gt(fit$loo_mse, chosen$score)
  expect_equal(unname(fit$loo_residuals), unname(y - fit$fitted))
  for (shown in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    line <- grep("leave-one-out mean squared error", shown, ignore.case = TRUE, value = TRUE)[1]
    expect_match(line, "whole choice")
    expect_no_match(line, "optimistic")
  }
  expect_equal(glance(fit)$rmsecv, sqrt(fit$loo_mse))
  # with scalar covariates the score is the final residuals' own, and says it is optimistic
  noise <- withr::with_seed(24, stats::rnorm(30))
  frame <- data.frame(y = noise, z = withr::with_seed(25, stats::rnorm(30)))
  frame$curves <- I(data$curves)
  partial <- suppressWarnings(funreg(y ~ curves + z, data = frame, method = "auto"))
  expect_equal(partial$loo_mse, mean(partial$loo_residuals^2))
  for (shown in list(capture.output(print(partial)), capture.output(print(summary(partial))))) {
    line <- grep("leave-one-out mean squared error", shown, ignore.case = TRUE, value = TRUE)[1]
    expect_match(line, "optimistic")
  }
  # on noise the honest score is at least the learning mean's own, within the noise of the scores
  for (seed in c(21, 22, 23)) {
    noise <- withr::with_seed(seed, stats::rnorm(30))
    fit <- suppressWarnings(funreg(data$curves, noise))
    mean_row <- fit$comparison[fit$comparison$method == "mean", ]
    spread <- stats::sd(((noise - mean(noise)) * 30 / 29)^2) / sqrt(30)
    expect_gte(fit$loo_mse, mean_row$score - spread, label = sprintf("seed %d", seed))
  }
})
