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
    fit <- funclass(x[1:24, ], cases[[case]]$classes[1:24], semimetric = "pca", q = 4,
                    method = "knn_local")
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

test_that("ordered class labels classify as a factor does and come back ordered", {
  fixture <- smooth_curves(n = 30, p = 40)
  x <- fixture$curves
  grades <- cut(fixture$y, stats::quantile(fixture$y, c(0, 1 / 3, 2 / 3, 1)),
                labels = c("low", "mid", "high"), include.lowest = TRUE, ordered_result = TRUE)
  for (method in c("knn_local", "knn_global")) {
    # the edge of the count search is beside the point here
    ordered_fit <- suppressWarnings(funclass(x[1:24, ], grades[1:24], method = method,
                                             semimetric = "pca", q = 4))
    plain_fit <- suppressWarnings(funclass(x[1:24, ], factor(grades[1:24], ordered = FALSE),
                                           method = method, semimetric = "pca", q = 4))
    expect_identical(ordered_fit$prob, plain_fit$prob, label = method)
    expect_identical(ordered_fit$error, plain_fit$error, label = method)
    predicted <- predict(ordered_fit, x[25:30, ])
    expect_identical(predicted, factor(predict(plain_fit, x[25:30, ]), levels = levels(grades),
                                       ordered = TRUE), label = method)
    expect_true(is.ordered(fitted(ordered_fit)), label = method)
    # the predictions compare with the labels they came from
    expect_type(predicted == grades[25:30], "logical")
    expect_output(print(summary(ordered_fit)), "Observed against leave-one-out classes")
  }
})

test_that("predict on the learning curves agrees with the entry point at the fit's choice", {
  fixture <- smooth_curves(n = 30, p = 40)
  x <- fixture$curves
  classes <- factor(cut(fixture$y, 3, labels = c("a", "b", "c")))
  fit <- suppressWarnings(funclass(x, classes, semimetric = "deriv", kmax = 8, nknot = 6,
                                   method = "knn_local", shrink = FALSE))
  semimetric <- semimetric_deriv(x, nknot = 6)
  cv <- call_vesk("KernelClassificationkNNlCV", semimetric, as.integer(classes), 8L)
  expect_identical(fit$k, cv$kopt[, 1] + 1L)
  # each learning curve classified from the others as a new curve, with the count of its nearest
  # other learning curve
  honest <- lapply(seq_len(nrow(x)), function(j) {
    call_vesk("KernelClassificationkNN", semimetric[-j, j, drop = FALSE], as.integer(classes)[-j],
              fit$k[-j] - 1L)
  })
  expect_identical(as.integer(fitted(fit)),
                   vapply(honest, function(one) one[["classes.predicted"]][1, 1], integer(1)))
  expect_equal(unname(fit$prob),
               do.call(rbind, lapply(honest, `[[`, "Prob.predicted")), tolerance = 1e-12)
  direct <- call_vesk("KernelClassificationkNN", semimetric, as.integer(classes), fit$k - 1L)
  expect_identical(as.integer(predict(fit, x)), direct[["classes.predicted"]][, 1])
  expect_equal(unname(predict(fit, x, type = "prob")), direct[["Prob.predicted"]])
  expect_output(print(fit), "misclassification rate")
})

test_that("the global count minimises the leave-one-out Brier score, duplicates widened", {
  fixture <- duplicated_curves()
  x <- fixture$curves
  classes <- factor(ifelse(fixture$y > stats::median(fixture$y), "high", "low"))
  codes <- as.integer(classes)
  D <- semimetric_deriv(x, nknot = 6)
  fit <- suppressWarnings(funclass(x, classes, semimetric = "deriv", method = "knn_global",
                                   kmax = 4, nknot = 6, shrink = FALSE))
  # each count's Brier score: the squared leave-one-out errors of the class indicators, summed
  # over classes, each curve predicted from the others and widened where its weights vanish
  brier <- vapply(1:4, function(k) {
    errors <- vapply(1:2, function(g) {
      indicator <- as.numeric(codes == g)
      sum((reference_loo(D, indicator, function(j) list(k = k)) - indicator)^2)
    }, numeric(1))
    sum(errors) / length(codes)
  }, numeric(1))
  # with one neighbour the triplicated curves' estimates vanish in the core
  core <- call_vesk("KernelPredictionkNNgCV", D, as.numeric(codes == 1), 4L)
  expect_true(is.nan(core$mse[1]))
  expect_equal(fit$cv$criterion, brier, tolerance = 1e-12)
  expect_identical(fit$k, which.min(brier))
  expect_identical(fit$cv$best, fit$k)
  high <- reference_loo(D, as.numeric(codes == 1), function(j) list(k = fit$k))
  expect_equal(unname(fit$prob[, "high"]), high, tolerance = 1e-12)
  expect_equal(fit$brier, brier[fit$k], tolerance = 1e-12)
  expect_equal(fit$error, mean(fitted(fit) != classes))
  expect_output(print(fit), "one count for all chosen in 1..4 by the Brier score")
  # new curves with the one count, widened where their weights vanish
  D_new <- semimetric_deriv(x, fixture$new, nknot = 6)
  expected <- vapply(seq_len(nrow(fixture$new)), function(j) {
    reference_predict(D_new[, j], as.numeric(codes == 1), k = fit$k)
  }, numeric(1))
  expect_equal(unname(predict(fit, fixture$new, type = "prob")[, "high"]), expected,
               tolerance = 1e-12)
  # the local counts: the triplicated curves' probabilities vanish at one neighbour and are widened
  local <- suppressWarnings(funclass(x, classes, kmax = 1, nknot = 6, method = "knn_local",
                                     shrink = FALSE))
  expect_true(all(c(1L, 21L, 22L) %in% local$widened))
  expect_false(anyNA(local$prob))
  expect_equal(unname(local$prob[local$widened, "high"]),
               reference_loo(D, as.numeric(codes == 1), function(j) list(k = 1L))[local$widened])
})

test_that("each new curve is classified as if alone: batch, one by one and shuffled agree", {
  fixture <- duplicated_curves()
  classes <- rep(c("a", "b", "c"), length.out = nrow(fixture$curves))
  new <- rbind(fixture$new, fixture$curves[1, ] + 1e-3)
  order <- c(9, 3, 7, 1, 5, 2, 8, 4, 6)
  for (method in c("knn_local", "knn_global")) {
    fit <- suppressWarnings(funclass(fixture$curves, classes, method = method, kmax = 3,
                                     nknot = 6))
    batch <- predict(fit, new, type = "prob")
    alone <- t(vapply(seq_len(nrow(new)), function(j) {
      predict(fit, new[j, , drop = FALSE], type = "prob")[1, ]
    }, numeric(3)))
    expect_equal(unname(batch[, ]), unname(alone), tolerance = 1e-13, label = method)
    expect_equal(unname(predict(fit, new[order, ], type = "prob")[, ]), unname(batch[order, ]),
                 tolerance = 1e-13, label = method)
    expect_identical(predict(fit, new[order, ]), predict(fit, new)[order],
                     ignore_attr = "widened")
  }
})

test_that("a new curve left without weight by duplicated learning curves gets a widened bandwidth", {
  fixture <- smooth_curves(n = 20, p = 40)
  x <- rbind(fixture$curves, fixture$curves[1, ])
  classes <- c(rep(c("a", "b"), 10), "b")
  # equally far from curve 1 and its duplicate 21: with one neighbour both sit at the bandwidth
  new <- rbind(fixture$curves[1, ] + 1e-3)
  fit <- suppressWarnings(funclass(x, classes, semimetric = pairwise_euclidean, kmax = 3,
                                   method = "knn_local", shrink = FALSE))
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
  fit <- funclass(x, classes, semimetric = "pca", kmax = 10, method = "knn_local")
  refused <- list(
    list(quote(funclass(x, classes[-1])), "`classes` must hold one class label per curve.*12"),
    list(quote(funclass(x, replace(classes, 4, NA))), "`classes` has missing labels.*curve 4"),
    list(quote(funclass(x, list(classes))), "`classes` must hold one class label"),
    list(quote(funclass(x, classes, kmax = 0)), "`kmax` must be a single whole number between 1 and 10"),
    list(quote(funclass(x, classes, semimetric = "pca", q = 31)),
         "`q` must be a single whole number between 1 and 30"),
    list(quote(funclass(x, classes, method = "kernel_cv")),
         "`method` must be one of \"auto\", \"knn_local\", \"knn_global\", \"logistic\""),
    list(quote(predict(fit, x, type = "probability")), "`type` must be one of \"class\", \"prob\"")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, label = deparse(case[[1]])[1])
  }
})

test_that("on Tecator, fat at or above 20 % is told from below, with usable probabilities", {
  fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
  learn <- 1:160
  test <- 161:215
  # loose bounds: the derivative semimetric (the default) separates the classes far better than
  # the directions of the raw spectra; the global count gives far fewer probabilities of exactly
  # 0 or 1 than the counts per curve, which are mostly 1 (about 22 % of the test spectra strictly
  # between 0 and 1, against 4 %)
  deriv <- list(semimetric = "deriv", grid = tecator$wavelengths)
  cases <- list(list(settings = deriv, method = "knn_local", bound = 0.1, inside = 0),
                list(settings = deriv, method = "knn_global", bound = 0.1, inside = 0.15),
                list(settings = list(semimetric = "pca"), method = "knn_local", bound = 0.35,
                     inside = 0))
  for (case in cases) {
    # the counts per curve pile up at kmax with the principal-component semimetric
    fit <- suppressWarnings(do.call(funclass, c(list(tecator$absorbance[learn, ], fatty[learn],
                                                     method = case$method), case$settings)))
    predicted <- predict(fit, tecator$absorbance[test, ])
    prob <- predict(fit, tecator$absorbance[test, ], type = "prob")
    label <- paste(case$settings$semimetric, case$method)
    expect_false(anyNA(predicted))
    expect_lt(mean(predicted != fatty[test]), case$bound, label = label)
    expect_gte(mean(prob[, "fat"] > 0 & prob[, "fat"] < 1), case$inside, label = label)
  }
})

test_that("the formula interface classifies as curves and classes do, with row names", {
  fixture <- smooth_curves(n = 30, p = 40)
  frame <- data.frame(group = cut(fixture$y, 3, labels = c("a", "b", "c")),
                      row.names = sprintf("s%02d", 1:30))
  frame$shape <- I(fixture$curves)
  by_formula <- suppressWarnings(funclass(group ~ shape, data = frame[1:24, ], kmax = 5,
                                          semimetric = "pca", q = 4, method = "knn_local"))
  by_matrix <- suppressWarnings(funclass(fixture$curves[1:24, ], frame$group[1:24], kmax = 5,
                                         semimetric = "pca", q = 4, method = "knn_local"))
  new <- frame[25:30, ]
  classes <- predict(by_formula, newdata = new)
  prob <- predict(by_formula, newdata = new, type = "prob")
  expect_identical(unname(classes), predict(by_matrix, fixture$curves[25:30, ]))
  expect_equal(unname(prob), unname(predict(by_matrix, fixture$curves[25:30, ], type = "prob")))
  expect_identical(names(classes), row.names(new))
  expect_identical(rownames(prob), row.names(new))
  expect_identical(colnames(prob), c("a", "b", "c"))
  expect_identical(names(fitted(by_formula)), row.names(frame)[1:24])
  expect_identical(rownames(predict(by_formula, type = "prob")), row.names(frame)[1:24])
  expect_identical(names(by_formula), names(by_matrix))
  expect_identical(by_formula$call[[1]], as.name("funclass"))
})

test_that("summary gives the leave-one-out error, Brier score, table and share of soft probabilities", {
  fixture <- smooth_curves(n = 30, p = 40)
  classes <- cut(fixture$y, 3, labels = c("a", "b", "c"))
  fit <- suppressWarnings(funclass(fixture$curves, classes, kmax = 6, semimetric = "pca", q = 4,
                                   method = "knn_local"))
  # a fit with soft probabilities, written out: curve 1 is estimated (0.5, 0.5, 0) in class "a"
  # (squared distance 0.25 + 0.25 = 0.5), curve 2 (0, 1, 0) in class "b" (0), curve 3 undefined
  small <- fit
  small$classes <- factor(c("a", "b", "c"))
  small$prob <- rbind(c(0.5, 0.5, 0), c(0, 1, 0), c(NaN, NaN, NaN))
  small$fitted <- factor(c("a", "b", "a"), levels = c("a", "b", "c"))
  summarised <- summary(small)
  expect_equal(summarised$brier, 0.25)
  expect_equal(summarised$between, 2 / 6)
  expect_identical(summarised$undefined, 1L)
  expect_output(print(summarised), "undefined \\(NaN\\) leave-one-out probabilities: 1")
  expect_output(print(summarised), "Brier score: 0.25 \\(over the curves where it is defined\\)")
  whole <- summary(fit)
  expect_identical(whole$error, fit$error)
  expect_identical(sum(whole$confusion), 30L)
  expect_identical(sum(diag(whole$confusion)), sum(fitted(fit) == classes))
  expect_match(whole$choice, "a neighbour count per learning curve in 1..6")
  expect_output(print(whole), "Observed against leave-one-out classes")
})

test_that("plot shows the counts by leave-one-out outcome, the criterion when there is one, and probabilities", {
  fixture <- smooth_curves(n = 30, p = 40)
  classes <- cut(fixture$y, 2, labels = c("low", "high"))
  fit <- suppressWarnings(funclass(fixture$curves, classes, kmax = 6, semimetric = "pca", q = 4,
                                   method = "knn_local"))
  operations <- drawn_operations(plot(fit, main = c("Counts", "Probabilities")))
  expect_identical(drawn_titles(operations)$main, c("Counts", "Probabilities"))
  expect_identical(drawn_titles(operations)$ylab[2], "probability of own class")
  # a count chosen for all curves: its criterion by count, an undefined value marked
  fit$cv <- list(h = NULL, k = 1:6, criterion = c(NaN, 0.3, 0.2, 0.25, 0.3, 0.4), best = 3L)
  operations <- drawn_operations(plot(fit, which = "cv", xlab = "k"))
  expect_identical(drawn_titles(operations)$ylab, "leave-one-out Brier score")
  expect_identical(drawn_titles(operations)$xlab, "k")
  expect_identical(drawn_lowest_x(operations, 4), 1)
  expect_error(plot(fit, which = "lift"), "`which` must be one or more of \"cv\", \"selection\"")
})

test_that("the logistic method predicts each fold from an explicit fit on the others", {
  fixture <- planted_classes(40, "linear", seed = 4)
  x <- fixture$curves
  classes <- fixture$classes
  fit <- funclass(x, classes, semimetric = "pca", q = 3, method = "logistic")
  expect_identical(fit$logistic$criterion, "kfold")
  z <- semimetric_coordinates(fit$semimetric, x)
  folds <- class_folds(classes)
  # every fold holds its share of both classes
  expect_true(all(table(folds, classes) >= 1))
  explicit <- matrix(0, 40, 2)
  for (f in unique(folds)) {
    part <- logistic_estimate(z[folds != f, ], classes[folds != f], lambda = fit$logistic$lambda)
    explicit[folds == f, ] <- logistic_predict_block(part, z[folds == f, , drop = FALSE])
  }
  # warm starts along the path and a cold start stop within Newton's tolerance of one minimum
  expect_equal(unname(fit$prob), explicit, tolerance = 1e-7)
  new <- planted_classes(6, "linear", seed = 9)$curves
  expect_equal(unname(predict(fit, new, type = "prob")),
               unname(logistic_predict_block(fit$logistic,
                                             semimetric_coordinates(fit$semimetric, new))),
               tolerance = 1e-12)
  expect_output(print(fit), "logistic discriminant on the 3 coordinates")
  expect_output(print(summary(fit)), "10-fold cross-validation")
})

test_that("every method gives probabilities that are non-negative and sum to one", {
  fixture <- planted_classes(36, "ring", seed = 2)
  classes <- factor(rep(c("a", "b", "c"), 12))
  classes[fixture$classes == "high"] <- "a"
  new <- planted_classes(7, "ring", seed = 5)$curves
  for (method in c("auto", "knn_local", "knn_global", "logistic", "kernel_ridge", "frequencies")) {
    fit <- suppressWarnings(funclass(fixture$curves, classes, semimetric = "pca", q = 3,
                                     method = method,
                                     kmax = if (method %in% c("knn_local", "knn_global")) 6))
    for (prob in list(fit$prob, predict(fit, new, type = "prob"))) {
      expect_true(all(prob >= 0), label = method)
      expect_equal(unname(rowSums(prob)), rep(1, nrow(prob)), tolerance = 1e-12, label = method)
      expect_identical(colnames(prob), c("a", "b", "c"))
    }
    predicted <- predict(fit, new)
    expect_identical(levels(predicted), c("a", "b", "c"))
    expect_identical(as.integer(predicted),
                     max.col(predict(fit, new, type = "prob"), ties.method = "first"))
    expect_length(fitted(fit), 36)
    expect_output(print(summary(fit)), "Leave-one-out log-loss")
  }
  # the class frequencies give every curve the learning frequencies
  null <- funclass(fixture$curves, classes, method = "frequencies")
  expect_equal(unname(predict(null, new, type = "prob")[1, ]),
               as.vector(table(classes)) / 36)
})

test_that("the nearest-neighbour probabilities are shrunk by the weight the log-loss chose", {
  fixture <- planted_classes(40, "ring", seed = 3)
  new <- planted_classes(6, "ring", seed = 8)$curves
  for (method in c("knn_local", "knn_global")) {
    plain <- suppressWarnings(funclass(fixture$curves, fixture$classes, semimetric = "deriv",
                                       method = method, kmax = 8, shrink = FALSE))
    shrunk <- suppressWarnings(funclass(fixture$curves, fixture$classes, semimetric = "deriv",
                                        method = method, kmax = 8))
    expect_null(plain$shrinkage)
    expected <- shrink_probabilities(plain$prob, fixture$classes, smallest = 1 / 40)
    expect_gte(shrunk$shrinkage$w, 1 / 40)
    expect_equal(shrunk$shrinkage$w, expected$w)
    expect_equal(shrunk$prob, expected$prob)
    w <- shrunk$shrinkage$w
    expect_equal(predict(shrunk, new, type = "prob"),
                 (1 - w) * predict(plain, new, type = "prob") +
                   w * matrix(as.vector(table(fixture$classes)) / 40, 6, 2,
                              byrow = TRUE))
    expect_output(print(shrunk), "shrunk towards the class frequencies with weight")
    expect_output(print(summary(shrunk)), "shrunk towards the class frequencies with weight")
  }
})

test_that("method = \"auto\" picks the planted rule, and the class frequencies on noise", {
  # linear in the principal scores: the logistic discriminant; a ring: the Gaussian kernel on the
  # class indicators; labels drawn without regard to the curves: the null rule, which the others
  # beat only by flattery
  cases <- list(list(rule = "linear", seed = 1, chosen = "logistic"),
                list(rule = "ring", seed = 1, chosen = "kernel_ridge"),
                list(rule = "ring", seed = 2, chosen = "kernel_ridge"),
                list(rule = "noise", seed = 1, chosen = "frequencies"),
                list(rule = "noise", seed = 2, chosen = "frequencies"))
  for (case in cases) {
    fixture <- planted_classes(80, case$rule, seed = case$seed)
    fit <- suppressWarnings(funclass(fixture$curves, fixture$classes, semimetric = "pca", q = 3))
    label <- paste(case$rule, case$seed)
    expect_identical(fit$method, case$chosen, label = label)
    expect_identical(fit$comparison$method[fit$comparison$chosen], case$chosen, label = label)
    # knn_local is scored on folds where its flattering leave-one-out score would win
    local <- fit$comparison$method == "knn_local"
    if (fit$comparison$scored[local] == "leave-one-out") {
      expect_gte(fit$comparison$log_loss[local], min(fit$comparison$log_loss[!local]))
    } else {
      expect_identical(fit$comparison$scored[local], "10-fold", label = label)
    }
    if (case$rule == "noise") expect_identical(fit$comparison$scored[local], "10-fold")
  }
  expect_output(print(fit), "method chosen by the out-of-sample log-loss")
  # kernel ridge's landmarks cost more than the other methods together: "auto" leaves it out of
  # large samples, and says so
  methods <- vesk:::classification_methods()
  expect_identical(vesk:::auto_methods(1000, methods), names(methods))
  expect_identical(vesk:::auto_methods(1001, methods), setdiff(names(methods), "kernel_ridge"))
  expect_warning(vesk:::warn_methods_left_out(1001, methods),
                 "leaves out \"kernel_ridge\" above 1,000 learning curves")
})

test_that("kernel ridge classifies by the plain-R fit of each indicator, left out by refits", {
  # three classes by bands of the response, and a level that no learning curve holds
  data <- kernel_ridge_fixture(n = 24)
  classes <- cut(data$y, stats::quantile(data$y, c(0, 1 / 3, 2 / 3, 1)), include.lowest = TRUE,
                 labels = c("a", "b", "c"))
  classes <- factor(classes, levels = c("a", "b", "c", "none"))
  learn <- 1:18
  d <- data$semimetric[learn, learn]
  fit <- funclass(d, classes[learn], semimetric = "precomputed", method = "kernel_ridge")
  model <- fit$ridge_classifier
  width <- model$ridge_fit$width
  lambda <- model$ridge_fit$ridge * reference_ridge_unit(d, width)
  indicators <- outer(as.integer(classes[learn]), 1:3, "==") * 1
  softmax <- function(values) {
    e <- exp((values - apply(values, 1, max)) / model$temperature)
    e / rowSums(e)
  }
  loo <- sapply(1:3, function(g) reference_kernel_ridge_loo(d, indicators[, g], width, lambda))
  expect_equal(unname(fit$prob[, 1:3]), softmax(loo), tolerance = 1e-8)
  new <- data$semimetric[learn, -learn]
  predicted <- sapply(1:3, function(g) {
    reference <- reference_kernel_ridge(d, indicators[, g], width, lambda)
    reference$intercept + drop(crossprod(reference_kernel(new, width), reference$alpha))
  })
  prob <- predict(fit, new, type = "prob")
  expect_equal(unname(prob[, 1:3]), unname(softmax(predicted)), tolerance = 1e-8)
  expect_identical(unname(c(fit$prob[, 4], prob[, 4])), rep(0, 18 + 6))
  # the temperature minimises the leave-one-out log-loss of the softmax
  own <- cbind(learn, as.integer(classes[learn]))
  loss <- function(temperature) {
    e <- exp((loo - apply(loo, 1, max)) / temperature)
    mean(-log((e / rowSums(e))[own]))
  }
  expect_lte(loss(model$temperature), min(loss(model$temperature * c(0.95, 1.05))))
  expect_equal(fit$log_loss, loss(model$temperature), tolerance = 1e-8)
  expect_output(print(fit), "on the class indicators; softmax temperature")
  # a Euclidean semimetric is read from its coordinates: the same fit as from its matrix
  fixture <- planted_classes(30, "ring", seed = 4)
  by_name <- funclass(fixture$curves, fixture$classes, semimetric = "pca", q = 3,
                      method = "kernel_ridge")
  by_matrix <- funclass(semimetric_pca(fixture$curves, q = 3), fixture$classes,
                        semimetric = "precomputed", method = "kernel_ridge")
  expect_equal(unname(by_name$prob), unname(by_matrix$prob), tolerance = 1e-8)
  operations <- drawn_operations(plot(fit, which = "cv"))
  expect_identical(drawn_titles(operations)$ylab, "leave-one-out Brier score of the indicators")
  expect_output(print(summary(fit)), "exact leave-one-out \\(closed form\\)")
})

test_that("the new methods' bad inputs are refused naming the argument", {
  fixture <- planted_classes(20, "linear")
  x <- fixture$curves
  classes <- fixture$classes
  self <- as.matrix(stats::dist(x))
  refused <- list(
    list(quote(funclass(x, classes, method = "logistic", kmax = 5)),
         "`kmax` is not used by method \"logistic\""),
    list(quote(funclass(x, classes, method = "frequencies", shrink = TRUE)),
         "`shrink` is not used by method \"frequencies\""),
    list(quote(funclass(x, classes, method = "kernel_ridge", kmax = 5)),
         "`kmax` is not used by method \"kernel_ridge\""),
    list(quote(funclass(x, classes, method = "knn_global", shrink = "yes")),
         "`shrink` must be TRUE or FALSE"),
    list(quote(funclass(x, classes, method = "knn_global", shrink = NA)),
         "`shrink` must be TRUE or FALSE"),
    list(quote(funclass(self, classes, semimetric = "precomputed", method = "logistic")),
         "method \"logistic\" fits the coordinates of a Euclidean semimetric"),
    list(quote(funclass(x, classes, semimetric = "lp", p = 1, method = "logistic")),
         "method \"logistic\" fits the coordinates"),
    list(quote(funclass(x, classes, method = "automatic")), "`method` must be one of \"auto\"")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, label = deparse(case[[1]])[1])
  }
  # "auto" leaves the logistic discriminant out where the semimetric has no coordinates
  fit <- suppressWarnings(funclass(self, classes, semimetric = "precomputed", kmax = 5))
  expect_false("logistic" %in% fit$comparison$method)
})
