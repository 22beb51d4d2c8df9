# funclass and its methods: class levels, agreement with the entry points, widened bandwidths at
# ties, the errors users read, and the Tecator classification.

test_that("classes come back with the original levels, unused ones included", {
  fixture <- smooth_curves(n = 30, p = 40)
  x <- fixture$curves
  groups <- ifelse(fixture$y > stats::median(fixture$y), "high", "low")
  cases <- list(
    character = list(classes = groups, levels = c("high", "low")),
    reordered = list(classes = factor(groups, levels = c("low", "high")), levels = c("low", "high")),
    unused = list(classes = factor(groups, levels = c("high", "low", "none")),
                  levels = c("high", "low", "none")),
    numbers = list(classes = ifelse(groups == "high", 7, 3), levels = c("3", "7"))
  )
  for (case in names(cases)) {
    fit <- funclass(x[1:24, ], cases[[case]]$classes[1:24], q = 4)
    predicted <- predict(fit, x[25:30, ])
    prob <- predict(fit, x[25:30, ], type = "prob")
    expect_identical(levels(predicted), cases[[case]]$levels, label = case)
    expect_identical(levels(fitted(fit)), cases[[case]]$levels, label = case)
    expect_identical(colnames(prob), cases[[case]]$levels, label = case)
    expect_identical(dim(prob), c(6L, length(cases[[case]]$levels)))
    expect_equal(rowSums(prob), rep(1, 6), label = case)
    expect_identical(as.character(predicted), colnames(prob)[apply(prob, 1, which.max)])
    if (case == "unused") expect_identical(unname(prob[, "none"]), rep(0, 6))
  }
})

test_that("predict on the learning curves agrees with the entry point at the fit's choice", {
  fixture <- smooth_curves(n = 30, p = 40)
  x <- fixture$curves
  classes <- factor(cut(fixture$y, 3, labels = c("a", "b", "c")))
  fit <- funclass(x, classes, semimetric = "deriv", kmax = 8, nknot = 6)
  semimetric <- semimetric_deriv(x, nknot = 6)
  cv <- call_vesk("KernelClassificationkNNlCV", semimetric, as.integer(classes), 8L)
  expect_identical(fit$k, cv$kopt[, 1] + 1L)
  expect_identical(as.integer(fitted(fit)), cv[["classes.estimated"]][, 1])
  direct <- call_vesk("KernelClassificationkNN", semimetric, as.integer(classes), fit$k - 1L)
  expect_identical(as.integer(predict(fit, x)), direct[["classes.predicted"]][, 1])
  expect_equal(unname(predict(fit, x, type = "prob")), direct[["Prob.predicted"]])
  expect_output(print(fit), "misclassification rate")
})

test_that("a new curve left without weight by duplicated learning curves gets a widened bandwidth", {
  fixture <- smooth_curves(n = 20, p = 40)
  x <- rbind(fixture$curves, fixture$curves[1, ])
  classes <- c(rep(c("a", "b"), 10), "b")
  # equally far from curve 1 and its duplicate 21: with one neighbour both sit at the bandwidth
  new <- rbind(fixture$curves[1, ] + 1e-3)
  fit <- funclass(x, classes, semimetric = pairwise_euclidean, kmax = 3)
  fit$k[] <- 1L
  prob <- predict(fit, new, type = "prob")
  # one more neighbour: curves 1 ("a") and 21 ("b") share the weight equally
  expect_equal(as.vector(prob), c(0.5, 0.5))
  expect_identical(attr(prob, "widened"), 1L)
  expect_identical(as.character(predict(fit, new)), "a")
  expect_output(print(fit), "duplicated learning curves: 2")
})

test_that("bad labels and types are refused with a message naming the argument", {
  fixture <- smooth_curves(n = 12, p = 30)
  x <- fixture$curves
  classes <- rep(c("a", "b"), 6)
  fit <- funclass(x, classes, kmax = 4)
  refused <- list(
    list(quote(funclass(x, classes[-1])), "`classes` must hold one class label per curve.*12"),
    list(quote(funclass(x, replace(classes, 4, NA))), "`classes` has missing labels.*curve 4"),
    list(quote(funclass(x, list(classes))), "`classes` must hold one class label"),
    list(quote(funclass(x, classes, kmax = 0)), "`kmax` must be a single whole number between 1 and 10"),
    list(quote(funclass(x, classes, q = 31)), "`q` must be a single whole number between 1 and 30"),
    list(quote(predict(fit, x, type = "probability")), "`type` must be one of \"class\", \"prob\"")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, label = deparse(case[[1]])[1])
  }
})

test_that("on Tecator, fat at or above 20 % is told from below with few errors", {
  fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
  learn <- 1:160
  test <- 161:215
  # loose bounds: the derivative semimetric separates the classes far better than the directions
  # of the raw spectra
  cases <- list(list(semimetric = "deriv", bound = 0.1), list(semimetric = "pca", bound = 0.35))
  for (case in cases) {
    fit <- funclass(tecator$absorbance[learn, ], fatty[learn], semimetric = case$semimetric)
    predicted <- predict(fit, tecator$absorbance[test, ])
    expect_false(anyNA(predicted))
    expect_lt(mean(predicted != fatty[test]), case$bound, label = case$semimetric)
  }
})
