test_that("local-linear leave-one-out fits match a plain-R weighted least squares", {
  data <- smooth_curves(n = 25, p = 40, seed = 4)
  cases <- list(
    list(semimetric = "deriv", settings = list(nderiv = 1, nknot = 6)),
    list(semimetric = "pca", settings = list(q = 3)),
    list(semimetric = "lp", settings = list(p = 1))
  )
  for (case in cases) {
    fit <- do.call(funreg, c(list(data$curves, data$y, semimetric = case$semimetric,
                                  method = "local_linear", kmax = 12, components = 0:3,
                                  ridge = 1e-3), case$settings))
    square <- do.call(paste0("semimetric_", case$semimetric),
                      c(list(data$curves, data$curves), case$settings))
    local <- fit$local
    z <- local$regressors$scores
    penalties <- 1e-3 * local$regressors$variances
    expect_equal(unname(fit$fitted),
                 reference_loo_local_linear(square, z, data$y, fit$k, penalties),
                 tolerance = 1e-8, info = case$semimetric)
    expect_equal(fit$loo_mse, mean((fit$fitted - data$y)^2), info = case$semimetric)
    expect_equal(unname(fit$loo_residuals), data$y - unname(fit$fitted), info = case$semimetric)
    # every count's score with the chosen number of components
    for (k in c(1, 5, 12, 25)) {
      loo <- reference_loo_local_linear(square, z, data$y, k, penalties)
      expect_equal(fit$cv$criterion[[as.character(k)]], mean((loo - data$y)^2),
                   tolerance = 1e-8, info = paste(case$semimetric, k))
    }
  }
})

test_that("with no component the local-linear fit is the nearest-neighbour kernel mean", {
  data <- smooth_curves(n = 20, p = 30, seed = 2)
  fit <- suppressWarnings(funreg(data$curves, data$y, method = "local_linear", kmax = 8,
                                 components = 0))
  knn <- suppressWarnings(funreg(data$curves, data$y, method = "knn_global", kmax = 8))
  expect_equal(unname(fit$local$criterion[1:8, 1]), unname(knn$cv$criterion), tolerance = 1e-10)
  expect_equal(fit$components, 0L)
})

test_that("the count n is the global ridge regression on the components, in and out of sample", {
  data <- smooth_curves(n = 30, p = 40, seed = 7)
  new <- smooth_curves(n = 5, p = 40, seed = 8)
  fit <- funreg(data$curves, data$y, semimetric = "pca", q = 4, method = "local_linear",
                kmax = 5, components = 3, ridge = 1e-10)
  regressors <- fit$local$regressors
  z <- regressors$scores
  # the components are the centred principal-component scores of the coordinates
  coordinates <- data$curves %*% fit$semimetric$state
  pcs <- stats::prcomp(coordinates)$x[, 1:3]
  expect_equal(abs(unname(z)), abs(unname(pcs)), tolerance = 1e-8)
  lists <- vesk:::core_neighbour_lists(semimetric_pca(data$curves, data$curves, q = 4),
                                       seq_len(30), 5L)
  global <- vesk:::core_local_linear_fits(lists, z, z, data$y, 30L, 1e-10 * regressors$variances)
  refits <- vapply(seq_len(30), function(i) {
    ols <- stats::lm.fit(cbind(1, z[-i, ]), data$y[-i])
    sum(c(1, z[i, ]) * ols$coefficients)
  }, numeric(1))
  expect_equal(global$fits, refits, tolerance = 1e-7)
  expect_false(any(global$widened))
  # new curves: Gower's placement equals the projection of their coordinates
  new_coordinates <- sweep(new$curves %*% fit$semimetric$state, 2, colMeans(coordinates))
  targets <- reference_new_regressors(regressors, semimetric_pca(data$curves, new$curves, q = 4))
  projected <- new_coordinates %*% stats::prcomp(coordinates)$rotation[, 1:3]
  expect_equal(abs(unname(targets)), abs(unname(projected)), tolerance = 1e-8)
  fit$k <- 30L
  ols <- stats::lm.fit(cbind(1, z), data$y)
  expect_equal(unname(predict(fit, new$curves)), as.vector(cbind(1, targets) %*% ols$coefficients),
               tolerance = 1e-7)
})

test_that("predictions of new curves match the plain-R fit and do not depend on their batch", {
  data <- smooth_curves(n = 30, p = 40, seed = 11)
  new <- smooth_curves(n = 6, p = 40, seed = 12)
  fit <- funreg(data$curves, data$y, semimetric = "deriv", nderiv = 1, nknot = 8,
                method = "local_linear", kmax = 10, components = 1:4)
  between <- semimetric_deriv(data$curves, new$curves, nderiv = 1, nknot = 8)
  targets <- reference_new_regressors(fit$local$regressors, between)
  penalties <- fit$local$ridge * fit$local$regressors$variances
  expected <- vapply(seq_len(6), function(j) {
    reference_local_linear(between[, j], fit$local$regressors$scores, data$y, targets[j, ],
                           fit$k, penalties)$fit
  }, numeric(1))
  predicted <- predict(fit, new$curves)
  expect_equal(unname(predicted), expected, tolerance = 1e-8)
  one_by_one <- vapply(seq_len(6), function(j) predict(fit, new$curves[j, , drop = FALSE]),
                       numeric(1))
  expect_equal(unname(one_by_one), unname(predicted), tolerance = 1e-12)
  expect_equal(predict(fit, new$curves, block_size = 2), predicted)
  intervals <- predict(fit, new$curves, interval = "prediction", level = 0.9)
  expect_equal(unname(intervals[, "fit"]), unname(predicted))
})

test_that("a count whose curves all lie at its bandwidth widens as far as they reach", {
  data <- smooth_curves(n = 18, p = 30, seed = 6)
  new <- smooth_curves(n = 3, p = 30, seed = 9)$curves
  # the copies of curve 1 hide the count 1 and every count up to their number
  for (copies in c(2, 5)) {
    curves <- data$curves
    curves[2:(copies + 1), ] <- curves[rep(1, copies), ]
    new[1, ] <- curves[1, ]
    fit <- suppressWarnings(funreg(curves, data$y, semimetric = "pca", q = 3,
                                   method = "local_linear", kmax = 1, components = 1:2))
    fit$k <- 1L
    square <- semimetric_pca(curves, curves, q = 3)
    between <- semimetric_pca(curves, new, q = 3)
    penalties <- fit$local$ridge * fit$local$regressors$variances
    z <- fit$local$regressors$scores
    lists <- vesk:::core_neighbour_lists(square, seq_len(18), 1L)
    at_one <- vesk:::core_local_linear_fits(lists, z, z, data$y, 1L, penalties)
    reference <- lapply(seq_len(18), function(i) {
      reference_local_linear(square[, i], z, data$y, z[i, ], 1, penalties, i)
    })
    expect_equal(at_one$fits, vapply(reference, `[[`, numeric(1), "fit"), tolerance = 1e-8,
                 info = copies)
    expect_identical(at_one$widened, vapply(reference, `[[`, logical(1), "widened"))
    expect_true(all(at_one$widened[seq_len(copies + 1)]))
    expect_equal(fit$duplicated, copies + 1)
    targets <- reference_new_regressors(fit$local$regressors, between)
    expected <- lapply(1:3, function(j) {
      reference_local_linear(between[, j], z, data$y, targets[j, ], 1, penalties)
    })
    predicted <- predict(fit, new)
    expect_equal(as.vector(predicted), vapply(expected, `[[`, numeric(1), "fit"),
                 tolerance = 1e-8, info = copies)
    expect_identical(attr(predicted, "widened"), 1L)
    # the new curve's list runs to the first count that weighs a curve
    placed <- vesk:::core_new_curve_lists(between, 1L, fit$local$regressors$vectors,
                                          vesk:::gower_offset(fit$local$regressors))
    expect_equal(placed$targets, unname(targets), tolerance = 1e-8)
    expect_identical(placed$lists$count[1], as.integer(copies + 2))
    expect_true(all(is.na(placed$lists$own)))
  }
})

test_that("local-linear fits refuse neighbour lists they cannot read", {
  data <- smooth_curves(n = 10, p = 20, seed = 3)
  square <- semimetric_pca(data$curves, data$curves, q = 3)
  z <- matrix(stats::rnorm(20), 10, 2)
  lists <- vesk:::core_neighbour_lists(square, seq_len(10), 3L)
  fits <- function(changed, targets = z) {
    vesk:::core_local_linear_fits(changed, z, targets, data$y, 2L, c(1e-6, 1e-6))
  }
  expect_length(fits(lists)$fits, 10)
  swap <- function(field, value) {
    changed <- lists
    changed[[field]] <- value
    changed
  }
  first <- lists$count[1]
  cases <- list(
    list(lists = lists[names(lists) != "rows"], pattern = "no element `rows`"),
    list(lists = unname(lists), pattern = "no names"),
    list(lists = "lists", pattern = "a list"),
    list(lists = swap("n", 12L), pattern = "list the 10 learning curves"),
    list(lists = swap("own", replace(lists$own, 1, 11L)), pattern = "`own` must hold rows"),
    list(lists = swap("rows", replace(lists$rows, 1, lists$own[1])), pattern = "other than"),
    list(lists = swap("rows", replace(lists$rows, 2, NA)), pattern = "`rows` must hold rows"),
    list(lists = swap("values", replace(lists$values, 1, lists$values[first] + 1)),
         pattern = "ascending"),
    list(lists = swap("values", replace(lists$values, 1, NaN)), pattern = "finite"),
    list(lists = swap("count", replace(lists$count, 1, 99L)), pattern = "at most the learning"),
    list(lists = swap("count", lists$count[-1]), pattern = "one value per column"),
    list(lists = swap("largest", lists$largest[-1]), pattern = "one value per column"),
    list(lists = swap("largest", replace(lists$largest, 1, -1)), pattern = "at most `largest`"),
    list(lists = swap("count", replace(lists$count, 10, lists$count[10] - 1L)),
         pattern = "does not sum")
  )
  for (case in cases) expect_error(fits(case$lists), case$pattern, info = case$pattern)
  expect_error(fits(lists, z[-1, ]), "`targets` must have one row per listed column")
  # a list too short for a count is refused, never read past its end
  expect_error(vesk:::core_local_linear_fits(lists, z, z, data$y, 3:4, c(1e-6, 1e-6)),
               "needs 5 listed neighbours")
  expect_error(vesk:::core_new_curve_lists(square, 0L, z, c(0, 0)), "`k` must be a positive")
  expect_error(vesk:::core_new_curve_lists(square[0, ], 1L, z[0, ], c(0, 0)), "no learning curve")
  expect_error(vesk:::core_new_curve_lists(square, 1L, z[-1, ], c(0, 0)), "`vectors` must have")
  expect_error(vesk:::core_new_curve_lists(square, 1L, z, 0), "`offset` one value per column")
})

test_that("local-linear settings are checked and refused by the other methods", {
  data <- smooth_curves(n = 12, p = 20)
  cases <- list(
    list(args = list(method = "local_linear", components = -1), pattern = "`components`"),
    list(args = list(method = "local_linear", components = c(2, 2)), pattern = "`components`"),
    list(args = list(method = "local_linear", components = "a"), pattern = "`components`"),
    list(args = list(method = "local_linear", ridge = 0), pattern = "`ridge`.*positive"),
    list(args = list(method = "local_linear", ridge = c(1, 2)), pattern = "`ridge`"),
    list(args = list(method = "local_linear", kmax = 11), pattern = "`kmax`"),
    list(args = list(method = "local_linear", hstart = 1), pattern = "`hstart`"),
    list(args = list(method = "knn_global", components = 2), pattern = "`components`.*not used"),
    list(args = list(method = "kernel_cv", ridge = 1), pattern = "`ridge`.*not used")
  )
  for (case in cases) {
    expect_error(do.call(funreg, c(list(data$curves, data$y), case$args)), case$pattern,
                 info = case$pattern)
  }
  fit <- funreg(data$curves, data$y, method = "local_linear", kmax = 5)
  expect_error(predict(fit, data$curves, bootstrap = 10), "nearest-neighbour fit")
})

test_that("a local-linear fit prints and summarises its choice, and has every fit's elements", {
  data <- smooth_curves(n = 20, p = 30)
  fit <- funreg(data$curves, data$y, method = "local_linear", kmax = 6, components = 1:3)
  knn <- funreg(data$curves, data$y, method = "knn_global", kmax = 6)
  expect_identical(names(fit), names(knn))
  expect_output(print(fit), "local-linear on [0-9]+ component")
  expect_output(print(summary(fit)), "local-linear")
  expect_true(fit$k %in% c(1:6, 20L))
  expect_true(fit$components %in% 1:3)
})

test_that("local-linear works with a precomputed semimetric and a semimetric function", {
  data <- smooth_curves(n = 20, p = 30, seed = 9)
  square <- semimetric_pca(data$curves, data$curves, q = 3)
  precomputed <- funreg(square, data$y, semimetric = "precomputed", method = "local_linear",
                        kmax = 6, components = 1:2)
  direct <- funreg(data$curves, data$y, semimetric = "pca", q = 3, method = "local_linear",
                   kmax = 6, components = 1:2)
  # classical scaling of a Euclidean semimetric gives its principal components
  expect_equal(precomputed$loo_mse, direct$loo_mse, tolerance = 1e-6)
  expect_equal(unname(precomputed$fitted), unname(direct$fitted), tolerance = 1e-6)
  new <- smooth_curves(n = 3, p = 30, seed = 10)$curves
  expect_equal(unname(predict(precomputed, semimetric_pca(data$curves, new, q = 3))),
               unname(predict(direct, new)), tolerance = 1e-6)
  by_function <- funreg(data$curves, data$y, method = "local_linear", kmax = 6,
                        semimetric = function(a, b) semimetric_pca(a, b, q = 3))
  expect_equal(by_function$loo_mse, funreg(data$curves, data$y, semimetric = "pca", q = 3,
                                           method = "local_linear", kmax = 6)$loo_mse,
               tolerance = 1e-6)
})

test_that("method = \"auto\" picks the simplest method within a standard error of the best", {
  # a response linear in the curves: the local-linear fit, which nests the linear model, wins
  data <- smooth_curves(n = 60, p = 40, seed = 21)
  fit <- funreg(data$curves, data$y, semimetric = "pca", q = 4, method = "auto", kmax = 10)
  expect_identical(fit$method, "local_linear")
  expect_identical(fit$comparison$method, c("mean", "knn_local", "knn_global", "kernel_cv",
                                            "local_linear", "kernel_ridge"))
  expect_identical(fit$comparison$chosen, fit$comparison$method == "local_linear")
  for (method in c("knn_local", "knn_global", "local_linear")) {
    alone <- suppressWarnings(funreg(data$curves, data$y, semimetric = "pca", q = 4,
                                     method = method, kmax = 10))
    expect_equal(fit$comparison$score[fit$comparison$method == method],
                 mean(alone$loo_residuals^2), info = method)
  }
  chosen <- funreg(data$curves, data$y, semimetric = "pca", q = 4, method = "local_linear",
                   kmax = 10)
  expect_equal(fit$fitted, chosen$fitted)
  expect_equal(predict(fit, data$curves[1:3, ]), predict(chosen, data$curves[1:3, ]))
  expect_output(print(fit), "within one standard error \\(se\\) of the best")
  expect_output(print(summary(fit)), "local_linear .* \\*")
  # with candidate semimetrics, every method scores every candidate
  # (the choice may lie at the edge of the candidates' q, which a warning says)
  crossed <- suppressWarnings(funreg(data$curves, data$y, method = "auto", kmax = 10,
                                     semimetric = list(pca = list(q = c(2, 4)),
                                                       deriv = list(nderiv = 1))))
  expect_identical(crossed$method, "local_linear")
  selection <- crossed$selection
  expect_equal(selection$score, apply(selection[, fit$comparison$method], 1, min))
  pca2 <- suppressWarnings(funreg(data$curves, data$y, semimetric = "pca", q = 2,
                                  method = "knn_local", kmax = 10))
  expect_equal(selection$knn_local[selection$family == "pca" & selection$q == 2],
               mean(pca2$loo_residuals^2))
  device <- tempfile(fileext = ".pdf")
  grDevices::pdf(device)
  expect_silent(plot(crossed, which = "selection"))
  grDevices::dev.off()
  unlink(device)
  expect_equal(crossed$comparison$score,
               unlist(selection[selection$chosen, crossed$comparison$method], use.names = FALSE))
  # a response that jumps with the sign of one coordinate: no linear fit follows it, the kernel does
  jump <- ifelse(data$curves[, 10] > 0, 5, -5)
  kernel <- suppressWarnings(funreg(data$curves, jump, semimetric = "pca", q = 1,
                                    method = "auto", kmax = 10, components = 1))
  expect_false(identical(kernel$method, "local_linear"))
})

test_that("the classical scaling of a semimetric without coordinates gives the leading eigenpairs", {
  set.seed(11)
  for (n in c(3, 40, 90)) {
    d <- unname(as.matrix(stats::dist(matrix(rnorm(n * 5), n), method = "manhattan")))
    count <- min(n, 6)
    scaling <- call_vesk("ClassicalScaling", d, as.integer(count))
    squared <- d^2
    means <- rowMeans(squared)
    reference <- eigen(-0.5 * (squared - outer(means, means, "+") + mean(squared)),
                       symmetric = TRUE)
    expect_equal(as.vector(scaling$values), reference$values[seq_len(count)], tolerance = 1e-10)
    # eigenvectors up to their signs
    expect_equal(abs(scaling$vectors), abs(reference$vectors[, seq_len(count)]), tolerance = 1e-8)
    expect_equal(as.vector(scaling$row_means), means, tolerance = 1e-12)
  }
})

test_that("the printed leave-one-out score of a local-linear fit says it was read where it chose", {
  x <- tecator$absorbance[1:60, ]
  y <- tecator$contents$fat[1:60]
  for (method in c("local_linear", "knn_global")) {
    fit <- suppressWarnings(funreg(x, y, method = method, kmax = 5))
    for (shown in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
      line <- grep("leave-one-out mean squared error", shown, ignore.case = TRUE, value = TRUE)[1]
      expect_identical(grepl("optimistic", line), method == "local_linear", label = method)
    }
  }
})

test_that("the classical scaling refuses a semimetric whose squares are not finite", {
  for (value in c(NaN, 1e200)) {
    d <- matrix(0, 3, 3)
    d[2, 1] <- d[1, 2] <- value
    expect_error(call_vesk("ClassicalScaling", d, 2L), "squared semimetric values are not finite")
  }
})

test_that("method = \"auto\" gives the learning mean to noise and reports its whole choice's score", {
  # curves that say nothing of the response: the mean, which searches nothing, is chosen
  data <- smooth_curves(n = 30, p = 20, seed = 5)
  noise <- withr::with_seed(6, stats::rnorm(30))
  fit <- suppressWarnings(funreg(data$curves, noise))
  expect_identical(fit$method, "mean")
  n <- length(noise)
  expect_equal(unname(fit$loo_residuals), (noise - mean(noise)) * n / (n - 1))
  expect_equal(unname(predict(fit, data$curves[1:4, ])), rep(mean(noise), 4))
  # the score reported is the whole choice's: at least the chosen mean's own row score here, where
  # the choice without a curve may fall on a method that predicts it worse
  expect_gte(fit$loo_mse, fit$comparison$score[fit$comparison$chosen])
  # a response smooth but not linear in the curves: a kernel method wins, not the mean
  bent <- sin(2 * data$curves[, 5]) + 0.02 * withr::with_seed(7, stats::rnorm(30))
  kernel <- suppressWarnings(funreg(data$curves, bent))
  expect_true(kernel$method %in% c("kernel_ridge", "knn_global", "knn_local", "kernel_cv"))
  chosen <- kernel$comparison[kernel$comparison$chosen, ]
  best <- min(kernel$comparison$score)
  expect_lte(chosen$score, best + chosen$se)
  # the choice flatters the chosen method's own score, which its row keeps
  expect_gt(kernel$loo_mse, chosen$score)
})
