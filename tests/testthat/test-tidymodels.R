# vesk as parsnip's engine "vesk" of nearest_neighbor() and as a caret model: fits and predictions
# through those packages equal funreg() and funclass() called directly on the same curves.

test_that("nearest_neighbor() with the engine \"vesk\" fits and predicts as funreg and funclass", {
  skip_modelling_package("parsnip")
  frame <- lm_frame(n = 36)
  curves <- grid_named(frame$shape)
  wide <- data.frame(size = frame$size, curves)
  learn <- 1:30
  model <- parsnip::set_engine(parsnip::nearest_neighbor(mode = "regression", neighbors = 8),
                              "vesk", method = "knn_global", nknot = 6)
  fitted <- parsnip::fit(model, size ~ ., data = wide[learn, ])
  direct <- funreg(curves[learn, ], frame$size[learn], method = "knn_global", kmax = 8,
                   nknot = 6)
  expect_s3_class(fitted$fit, "funreg")
  expect_identical(fitted$fit$max_k, 8L)
  expect_identical(unname(fitted$fit$fitted), unname(direct$fitted))
  predicted <- predict(fitted, wide[31:36, ])
  expect_identical(names(predicted), ".pred")
  expect_equal(predicted$.pred, unname(predict(direct, curves[31:36, ])))
  # the x/y interface gives the same fit
  by_xy <- parsnip::fit_xy(model, x = wide[learn, -1], y = wide$size[learn])
  expect_identical(unname(by_xy$fit$fitted), unname(direct$fitted))
  classes <- data.frame(group = frame$group, curves)
  model <- parsnip::set_engine(parsnip::nearest_neighbor(mode = "classification", neighbors = 28),
                              "vesk", method = "knn_global", nknot = 6)
  fitted <- parsnip::fit(model, group ~ ., data = classes[learn, ])
  direct <- funclass(curves[learn, ], frame$group[learn], method = "knn_global", kmax = 28,
                     nknot = 6)
  expect_identical(predict(fitted, classes[31:36, ])$.pred_class,
                   unname(predict(direct, curves[31:36, ])))
  prob <- predict(fitted, classes[31:36, ], type = "prob")
  expect_identical(names(prob), c(".pred_a", ".pred_b"))
  expect_equal(as.matrix(prob), predict(direct, curves[31:36, ], type = "prob"),
               ignore_attr = TRUE)
})

test_that("vesk_caret() gives caret's train() a model that fits and predicts as funreg", {
  skip_modelling_package("caret")
  frame <- lm_frame(n = 36)
  curves <- grid_named(frame$shape)
  learn <- 1:30
  control <- caret::trainControl(method = "cv", number = 3, classProbs = TRUE)
  # this smooth fixture wants counts beyond those of small folds, which funreg() notes
  tuned <- suppressWarnings(with_seed(11, caret::train(curves[learn, ], frame$size[learn],
                                      method = vesk_caret(method = "knn_global"),
                                      tuneGrid = data.frame(kmax = c(12, 16)),
                                      trControl = control, nknot = 6)))
  expect_identical(sort(tuned$results$kmax), c(12, 16))
  direct <- suppressWarnings(funreg(curves[learn, ], frame$size[learn], method = "knn_global",
                                    kmax = tuned$bestTune$kmax, nknot = 6))
  expect_identical(unname(tuned$finalModel$fitted), unname(direct$fitted))
  expect_equal(unname(predict(tuned, curves[31:36, ])),
               unname(predict(direct, curves[31:36, ])))
  classified <- suppressWarnings(with_seed(11, caret::train(
    as.data.frame(curves[learn, ]), frame$group[learn], method = vesk_caret("classification"),
    tuneGrid = data.frame(kmax = c(12, 15)), trControl = control, nknot = 6)))
  prob <- predict(classified, as.data.frame(curves[31:36, ]), type = "prob")
  expect_identical(names(prob), c("a", "b"))
  expect_equal(rowSums(prob), rep(1, 6), ignore_attr = TRUE)
  # the default grid: `len` counts from 5 to a third of the learning curves
  expect_identical(vesk_caret()$grid(curves, frame$size, len = 3), data.frame(kmax = c(5, 8, 12)))
  expect_error(vesk_caret(kmax = 5), "`kmax` is the tuning parameter")
  expect_error(vesk_caret("survival"), "`type` must be one of \"regression\", \"classification\"")
})
