# The class-probability estimators beside the kernel local mean: the ridge logistic discriminant
# against its plain-R reference and its approximate leave-one-out against explicit refits, the
# shrinkage of leave-one-out probabilities towards the class frequencies, and the scores.

test_that("the logistic discriminant minimises the penalised log-likelihood", {
  cases <- list(
    three = list(fixture = logistic_fixture(n = 50, p = 3, G = 3), lambda = 0.05),
    two = list(fixture = logistic_fixture(n = 40, p = 4, G = 2, seed = 5), lambda = 0.2),
    strong = list(fixture = logistic_fixture(n = 40, p = 2, G = 3, seed = 7), lambda = 5)
  )
  for (case in names(cases)) {
    fixture <- cases[[case]]$fixture
    fit <- logistic_estimate(fixture$coordinates, fixture$classes, lambda = cases[[case]]$lambda)
    expect_true(fit$converged, label = case)
    expected <- reference_logistic(fixture$coordinates, fixture$classes, cases[[case]]$lambda)
    # optim() stops within about 1e-6 of the minimum's probabilities; Newton's method is far closer
    expect_equal(unname(logistic_predict_block(fit, fixture$coordinates)), expected,
                 tolerance = 1e-5, label = case)
  }
})

test_that("with a negligible penalty two classes give the maximum-likelihood logistic regression", {
  fixture <- logistic_fixture(n = 60, p = 3, G = 2, seed = 2)
  z <- fixture$coordinates
  fit <- logistic_estimate(z, fixture$classes, lambda = 1e-9)
  model <- stats::glm(fixture$classes ~ z, family = stats::binomial)
  expect_equal(unname(logistic_predict_block(fit, z)[, 2]), unname(stats::fitted(model)),
               tolerance = 1e-6)
})

test_that("the approximate leave-one-out probabilities are close to explicit refits", {
  # One Newton step from the full fit falls a little short of the refit, the more so the weaker
  # the penalty and the fewer curves per parameter, mostly on the optimistic side; with 60
  # curves for 11 parameters and these penalties it stays below 0.02 in any probability and 3 %
  # of the log-loss (at lambda = 0.001 the log-loss falls 8 % short).
  fixture <- logistic_fixture(n = 60, p = 3, G = 3, seed = 3)
  for (lambda in c(0.01, 0.1)) {
    fit <- logistic_estimate(fixture$coordinates, fixture$classes, lambda = lambda)
    exact <- reference_logistic_loo(fixture$coordinates, fixture$classes, lambda)
    expect_lt(max(abs(unname(fit$prob) - exact)), 0.02)
    exact_loss <- class_scores(exact, fixture$classes)$log_loss
    expect_lt(abs(fit$log_loss - exact_loss) / exact_loss, 0.03)
  }
})

test_that("the K-fold criterion predicts each fold from an explicit fit on the others", {
  fixture <- logistic_fixture(n = 45, p = 3, G = 3, seed = 12)
  z <- fixture$coordinates
  folds <- rep(1:5, length.out = 45)
  lambda <- c(1, 0.1, 0.01)
  fit <- logistic_estimate(z, fixture$classes, lambda = lambda, folds = folds)
  expect_identical(fit$criterion, "kfold")
  expect_identical(fit$lambda, lambda[which.min(fit$path$log_loss)])
  explicit <- matrix(0, 45, 3, dimnames = list(NULL, levels(fixture$classes)))
  for (f in 1:5) {
    part <- logistic_estimate(z[folds != f, ], fixture$classes[folds != f], lambda = fit$lambda)
    explicit[folds == f, ] <- logistic_predict_block(part, z[folds == f, ])
  }
  # warm starts along the path and a cold start stop within Newton's tolerance of one minimum
  expect_equal(fit$prob, explicit, tolerance = 1e-7)
  expect_equal(fit$log_loss, class_scores(explicit, fixture$classes)$log_loss, tolerance = 1e-7)
  # a fold that holds every curve of a class is predicted from the other classes alone
  classes <- factor(c(rep("a", 20), rep("b", 20), rep("c", 5)))
  lonely <- logistic_estimate(z, classes, lambda = 0.1, folds = c(rep(1:4, 10), rep(5, 5)))
  expect_identical(unname(lonely$prob[41:45, "c"]), rep(0, 5))
  expect_equal(rowSums(lonely$prob), rep(1, 45))
})

test_that("the penalty is the one of smallest approximate leave-one-out log-loss", {
  fixture <- logistic_fixture(n = 60, p = 3, G = 3, seed = 4)
  lambda <- 10^seq(0, -4, length.out = 9)
  fit <- logistic_estimate(fixture$coordinates, fixture$classes, lambda = lambda)
  expect_identical(fit$lambda, fit$path$lambda[which.min(fit$path$log_loss)])
  expect_equal(fit$log_loss, min(fit$path$log_loss))
  alone <- logistic_estimate(fixture$coordinates, fixture$classes, lambda = fit$lambda)
  expect_equal(fit$prob, alone$prob, tolerance = 1e-8)
})

test_that("squares and products of the coordinates let the discriminant draw a ring", {
  z <- matrix(c(1, 2, 3, 4, 5, 6), 2)
  # z1, z2, z3, then z1^2, z1 z2, z2^2, z1 z3, z2 z3, z3^2
  expect_identical(quadratic_coordinates(z)[1, ], c(1, 3, 5, 1, 3, 9, 5, 15, 25))
  fixture <- with_seed(13, {
    z <- matrix(stats::rnorm(160), 80)
    list(z = z, classes = factor(ifelse(rowSums(z^2) < 1.4, "inner", "outer")))
  })
  linear <- logistic_estimate(fixture$z, fixture$classes)
  ring <- logistic_estimate(quadratic_coordinates(fixture$z), fixture$classes)
  expect_lt(ring$error, 0.1)
  expect_lt(ring$log_loss, linear$log_loss / 2)
})

test_that("probabilities are non-negative, sum to one and cover every level", {
  fixture <- logistic_fixture(n = 40, p = 3, G = 3, seed = 6)
  classes <- factor(as.character(fixture$classes), levels = c("a", "b", "c", "unused"))
  # a far curve drives the linear predictors far apart without overflow
  new <- rbind(fixture$coordinates[1:5, ], c(1e6, -1e6, 1e6))
  fit <- logistic_estimate(fixture$coordinates, classes)
  prob <- logistic_predict_block(fit, new)
  for (p in list(fit$prob, prob)) {
    expect_identical(colnames(p), levels(classes))
    expect_true(all(p >= 0 & p <= 1))
    expect_equal(rowSums(p), rep(1, nrow(p)))
    expect_identical(unname(p[, "unused"]), rep(0, nrow(p)))
  }
})

test_that("shrinkage leaves sharp calibrated probabilities alone and shrinks noise to frequencies", {
  with_seed(8, {
    n <- 80
    classes <- factor(sample(c("a", "b"), n, replace = TRUE))
    truth <- class_indicators(as.integer(classes), 2)
    # probabilities that favour the observed class as much as it deserves, or more modestly
    sharp <- 0.9 * truth + 0.05
  })
  # labels that the probabilities know nothing of: every curve called "a" for sure, half of them
  # "b"; the best mixture is then (nearly) the leave-one-out class frequencies alone
  classes_noise <- factor(with_seed(8, sample(rep(c("a", "b"), n / 2))))
  noise <- class_indicators(rep(1L, n), 2)
  kept <- shrink_probabilities(sharp, classes)
  expect_identical(kept$w, 0)
  expect_equal(kept$prob, sharp)
  shrunk <- shrink_probabilities(noise, classes_noise)
  expect_gt(shrunk$w, 0.95)
  expect_lt(shrunk$log_loss, shrunk$log_loss_unshrunk)
  # the criterion is at its minimum: nearby weights do worse
  loss_at <- function(w) {
    codes <- as.integer(classes_noise)
    own <- (tabulate(codes, 2)[codes] - 1) / (n - 1)
    mean(-log((1 - w) * noise[cbind(seq_len(n), codes)] + w * own))
  }
  expect_equal(shrunk$log_loss, loss_at(shrunk$w))
  expect_lte(loss_at(shrunk$w), min(loss_at(shrunk$w - 1e-3), loss_at(min(shrunk$w + 1e-3, 1))))
  new <- shrink_predict_block(shrunk, noise[1:3, ])
  expect_equal(rowSums(new), rep(1, 3))
  expect_equal(new, (1 - shrunk$w) * noise[1:3, ] +
                 shrunk$w * matrix(shrunk$prior, 3, 2, byrow = TRUE))
})

test_that("the leave-one-out frequencies leave each curve's own label out", {
  classes <- factor(c("a", "a", "a", "b"))
  # knn probabilities 0 on every observed class force full shrinkage towards pi_(-i)
  wrong <- class_indicators(c(2L, 2L, 2L, 1L), 2)
  shrunk <- shrink_probabilities(wrong, classes)
  w <- shrunk$w
  expected <- rbind(c(2, 1), c(2, 1), c(2, 1), c(3, 0)) / 3
  expect_equal(shrunk$prob, (1 - w) * wrong + w * expected)
  expect_equal(unname(shrunk$prior), c(0.75, 0.25))
})

test_that("scores and the calibration table of class probabilities", {
  classes <- factor(c("a", "b", "b", "a"))
  prob <- rbind(c(1, 0), c(0.2, 0.8), c(0.6, 0.4), c(0.5, 0.5))
  scores <- class_scores(prob, classes, min_bin = 1)
  # log-loss: -(log 1 + log 0.8 + log 0.4 + log 0.5) / 4; Brier: (0 + 0.08 + 0.72 + 0.5) / 4;
  # the third curve is misclassified, the tie of the fourth goes to the first class
  expect_equal(scores$log_loss, -(log(0.8) + log(0.4) + log(0.5)) / 4)
  expect_equal(scores$brier, 1.3 / 4)
  expect_equal(scores$error, 0.25)
  expect_equal(sum(scores$calibration$curves), 4L)
  zero <- class_scores(rbind(c(0, 1), c(1, 0)), factor(c("a", "b")))
  expect_equal(zero$log_loss, -log(1e-15))
  with_seed(9, {
    confident <- c(rep(1, 30), stats::runif(45, 0.5, 1))
    classes <- factor(ifelse(stats::runif(75) < confident, "a", "b"), levels = c("a", "b"))
  })
  table <- class_scores(cbind(confident, 1 - confident), classes, min_bin = 10)$calibration
  expect_true(all(table$curves >= 10))
  expect_identical(sum(table$curves), 75L)
  expect_true(all(diff(table$lower) > 0) && all(table$lower <= table$upper))
  expect_identical(table$upper[nrow(table)], 1)
  undefined <- class_scores(rbind(c(NaN, NaN), c(0.3, 0.7)), factor(c("a", "b")))
  expect_identical(undefined$undefined, 1L)
  expect_equal(undefined$brier, 2 * 0.09)
})

test_that("bad inputs are refused naming the argument", {
  fixture <- logistic_fixture(n = 20, p = 2, G = 2)
  z <- fixture$coordinates
  fit <- logistic_estimate(z, fixture$classes, lambda = 0.1)
  cases <- list(
    list(quote(logistic_estimate(list(1), fixture$classes)), "`coordinates` must be a numeric"),
    list(quote(logistic_estimate(replace(z, 3, NA), fixture$classes)), "`coordinates` has missing"),
    list(quote(logistic_estimate(z, fixture$classes[-1])), "`classes` must hold one class"),
    list(quote(logistic_estimate(z, rep("a", 20))), "`classes` must hold at least two classes"),
    list(quote(logistic_estimate(z, fixture$classes, lambda = -1)), "`lambda` must be"),
    list(quote(logistic_estimate(z, fixture$classes, lambda = 1e-300)), "`lambda` must be"),
    list(quote(logistic_estimate(z, fixture$classes, lambda = "a")), "`lambda` must be"),
    list(quote(logistic_predict_block(fit, z[, 1, drop = FALSE])), "`new_coordinates` must have"),
    list(quote(logistic_estimate(z, fixture$classes, folds = rep(1, 20))), "`folds` must give"),
    list(quote(logistic_estimate(z, fixture$classes, folds = 1:3)), "`folds` must give"),
    list(quote(logistic_estimate(z, rep(c("a", "b"), each = 10), folds = rep(1:2, each = 10))),
         "`folds`: without fold 1"),
    list(quote(shrink_probabilities(matrix(0.5, 20, 3), fixture$classes)), "`loo_prob` must be"),
    list(quote(shrink_probabilities(matrix(0.7, 20, 2), fixture$classes)), "`loo_prob` must hold"),
    list(quote(shrink_probabilities("a", fixture$classes)), "`classes` must hold one"),
    list(quote(class_scores(matrix(0.5, 20, 2), fixture$classes, min_bin = 0)), "`min_bin`"),
    list(quote(shrink_predict_block(list(w = 0.5, prior = c(0.5, 0.5)), matrix(1, 2, 3))),
         "`prob` must be")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE)
})
