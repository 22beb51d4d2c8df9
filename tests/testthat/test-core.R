# The R functions at the boundary with the compiled core: neighbour counts reach the core as
# positions and come back as counts, candidate bandwidths are given by their start and number, and
# every result is a plain vector or matrix under a plain name.

test_that("neighbour counts are the core's positions plus one, both ways", {
  fixture <- smooth_curves(n = 15, p = 30)
  self <- semimetric_pca(fixture$curves, q = 3)
  new <- semimetric_pca(fixture$curves, fixture$curves[1:4, ] + 0.01, q = 3)
  y <- fixture$y
  classes <- rep(1:3, 5)
  global <- core_knn_global_cv(self, y, 6L)
  expect_identical(global$k, call_vesk("KernelPredictionkNNgCV", self, y, 6L)$kopt + 1L)
  local <- core_knn_local_cv(self, y, 6L)
  expect_identical(local$k, call_vesk("KernelPredictionkNNlCV", self, y, 6L)$kopt[, 1] + 1L)
  expect_identical(core_knn_predict(new, y, 3),
                   call_vesk("KernelPredictionkNN", new, y, 2L, FALSE)[, 1])
  expect_identical(core_knn_predict(new, y, local$k, local = TRUE),
                   call_vesk("KernelPredictionkNN", new, y, local$k - 1L, TRUE)[, 1])
  lcv <- core_classify_local_cv(self, classes, 6L)
  expect_identical(lcv$k, call_vesk("KernelClassificationkNNlCV", self, classes, 6L)$kopt[, 1] + 1L)
  expect_identical(core_classify(new, classes, lcv$k)$prob,
                   call_vesk("KernelClassificationkNN", new, classes, lcv$k - 1L)[["Prob.predicted"]])
  # one neighbour is the smallest count: it reaches the core as position 0
  expect_identical(core_knn_predict(new, y, 1L),
                   call_vesk("KernelPredictionkNN", new, y, 0L, FALSE)[, 1])
})

test_that("results come back as plain vectors and matrices under plain names", {
  fixture <- smooth_curves(n = 12, p = 30)
  self <- semimetric_pca(fixture$curves, q = 3)
  y <- fixture$y
  classes <- rep(1:2, 6)
  cv <- core_kernel_cv(self, y, 0.5, 7L)
  boot <- core_boot(self[, 1:3], y, y[1:3], cbind(y, rev(y)), 4L)
  results <- list(
    kernel_cv = list(cv, c("h", "mse", "best_h", "fitted")),
    knn_global_cv = list(core_knn_global_cv(self, y, 5L), c("k", "sse", "fitted")),
    knn_local_cv = list(core_knn_local_cv(self, y, 5L), c("k", "sse", "fitted")),
    boot = list(boot, c("pred", "mu", "sigma", "mse")),
    classify = list(core_classify(self, classes, rep(2L, 12)), c("classes", "prob")),
    classify_local_cv = list(core_classify_local_cv(self, classes, 5L),
                             c("k", "classes", "prob"))
  )
  for (name in names(results)) {
    result <- results[[name]][[1]]
    expect_named(result, results[[name]][[2]])
    vectors <- setdiff(names(result), c("prob", "mse"))
    for (element in vectors) expect_null(dim(result[[element]]), label = paste(name, element))
  }
  expect_identical(dim(boot$mse), c(3L, 4L))
  expect_length(cv$h, 7)
  expect_null(dim(core_kernel_predict(self, y, 1)))
})

test_that("candidate bandwidths given by start and number are the core's encoded vector", {
  fixture <- smooth_curves(n = 12, p = 30)
  self <- semimetric_pca(fixture$curves, q = 3)
  y <- fixture$y
  cv <- core_kernel_cv(self, y, 0.3, 9L)
  encoded <- call_vesk("KernelPredictionCV", self, y, rep(0.3, 9))
  expect_identical(cv$h, encoded$hseq[, 1])
  expect_identical(cv$mse, encoded$mse[, 1])
  expect_identical(cv$best_h, encoded$hopt)
  expect_identical(cv$fitted, encoded$yhat[, 1])
})
