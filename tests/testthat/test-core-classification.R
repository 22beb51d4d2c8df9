# Kernel classification: KernelClassificationkNN (new curves) and KernelClassificationkNNlCV
# (the learning sample, neighbour count chosen per curve), against worked examples and the dense
# references of helper-dense-classification.R.

test_that("KernelClassificationkNN reproduces a worked example", {
  # Columns sorted: (0.2, 0.6, 1.5) and (0.4, 0.9, 1.2). Column 1: nearest row 1, k[1] = 1, so
  # h = (0.6 + 1.5) / 2 = 1.05 and the weights are 1 - (0.2/1.05)^2 = 425/441,
  # 1 - (0.6/1.05)^2 = 297/441 and 0: P = (425, 297) / 722, class 1. Column 2: nearest row 2,
  # k[2] = 0, so h = (0.4 + 0.9) / 2 = 0.65 and only row 2 weighs (105/169): P = (0, 1), class 2.
  result <- call_vesk("KernelClassificationkNN", small_semimetric(), c(1L, 2L, 2L), c(1L, 0L, 0L))
  expect_identical(names(result), c("classes.predicted", "Prob.predicted"))
  expect_identical(result$classes.predicted, matrix(c(1L, 2L)))
  expect_equal(result$Prob.predicted, rbind(c(425, 297) / 722, c(0, 1)), tolerance = 1e-15)
})

test_that("KernelClassificationkNN agrees with the dense definition on adversarial cases", {
  set.seed(11)
  xmax <- .Machine$double.xmax
  integer_case <- function(n, m, G) {
    list(D = matrix(sample(0:3, n * m, TRUE), n), classes = sample(G, n, TRUE),
         k = sample(0:(n - 2), n, TRUE))
  }
  learning <- matrix(sample(0:2, 20, TRUE), 10)  # two-dimensional points, many duplicated
  far <- 60
  wide <- matrix(runif(far * 30), far)
  wide[far, ] <- 10  # row 60 is never the nearest, so its out-of-range position is never read
  cases <- list(
    ties_at_every_position = integer_case(8, 40, 3),
    ties_two_classes = integer_case(5, 30, 2),
    duplicated_curves = list(D = euclidean_semimetric(learning, learning[c(1:10, 1, 4), ]),
                             classes = rep(1:2, 5), k = sample(0:2, 10, TRUE)),
    tiny_bandwidth_far_curves = list(
      D = cbind(c(1e-300, 2e-300, 5, 1e-200), c(1e-300, 2e-300, 1e-200, 3e-300)),
      classes = c(1L, 2L, 2L, 1L), k = c(0L, 0L, 0L, 0L)),
    near_largest_double = list(
      D = cbind(c(0.9, 0.95, 0.99, 0.5), c(0.1, 0.2, 0.3, 0.4), c(0.99, 0.2, 0.98, 0.97)) * xmax,
      classes = c(1L, 2L, 2L, 1L), k = c(0L, 1L, 0L, 0L)),
    largest_position = list(D = matrix(runif(6 * 9), 6), classes = c(1L, 2L, 1L, 3L, 3L, 2L),
                            k = rep(4L, 6)),
    single_new_curve = list(D = matrix(runif(7), 7), classes = c(2L, 1L, 2L, 1L, 1L, 2L, 2L),
                            k = 0:6 %% 5L),
    labels_outside_classes = list(D = matrix(sample(0:4, 8 * 30, TRUE), 8),
                                  classes = c(0L, -2L, NA, 1L, 3L, 3L, 1L, 2L),
                                  k = c(0L, 1L, 2L, 3L, 2L, 1L, 0L, 6L)),
    negative_values = list(D = matrix(rnorm(9 * 40), 9), classes = rep(1:3, 3),
                           k = sample(0:7, 9, TRUE)),
    positions_beyond_first_pass = list(D = wide, classes = rep(1:4, 15),
                                       k = c(sample(c(0:3, 50:58), far - 1, TRUE), 1000L, -7L)),
    random = list(D = matrix(runif(30 * 25), 30), classes = sample(4, 30, TRUE),
                  k = sample(0:10, 30, TRUE))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_same_classification(
      call_vesk("KernelClassificationkNN", case$D, case$classes, case$k),
      dense_classification_knn(case$D, case$classes, case$k), name)
  }
  expect_true(all(is.nan(call_vesk("KernelClassificationkNN", cases$tiny_bandwidth_far_curves$D,
                                    1:4, integer(4))$Prob.predicted[1, ])))
})

test_that("KernelClassificationkNNlCV agrees with the dense definition on adversarial cases", {
  set.seed(12)
  xmax <- .Machine$double.xmax
  on_a_line <- function(x) abs(outer(x, x, "-"))
  points <- matrix(sample(0:2, 24, TRUE), 12)  # many duplicated points, so zero bandwidths
  random <- euclidean_semimetric(matrix(rnorm(80), 40))
  big <- euclidean_semimetric(matrix(runif(120), 60))
  cases <- list(
    ties_and_duplicates = list(D = euclidean_semimetric(points), classes = rep(1:3, 4), kmax = 4),
    not_symmetric = list(D = matrix(sample(0:3, 64, TRUE), 8), classes = rep(1:2, 4), kmax = 3),
    tiny_bandwidth_far_curves = list(D = on_a_line(c(0, 1e-300, 3e-300, 6e-300, 1, 2, 4)),
                                     classes = c(1L, 2L, 1L, 2L, 1L, 2L, 2L), kmax = 3),
    near_largest_double = list(D = on_a_line(c(0, 0.1, 0.3, 0.35, 0.6, 0.62) * xmax),
                               classes = c(1L, 1L, 2L, 2L, 1L, 2L), kmax = 3),
    largest_kmax = list(D = random[1:9, 1:9], classes = rep(1:3, 3), kmax = 7),
    labels_outside_classes = list(D = random[1:10, 1:10],
                                  classes = c(0L, -2L, NA, 1L, 3L, 3L, 1L, 2L, 1L, 3L), kmax = 4),
    # Curve 1's two nearest others carry no class: with one neighbour they weigh 0, a NaN loss
    # (not 1), so two neighbours (weight 3/4 each, loss 1) are chosen.
    no_class_among_neighbours = list(
      D = rbind(c(0, 1, 1, 3), c(1, 0, 3, 1), c(1, 3, 0, 3), c(3, 1, 3, 0)),
      classes = c(1L, 0L, -1L, 2L), kmax = 2),
    wider_matrix = list(D = cbind(random[1:8, 1:8], NaN), classes = rep(1:2, 4), kmax = 3),
    kmax_beyond_insertion = list(D = big, classes = rep(1:3, 20), kmax = 55),
    random = list(D = random, classes = sample(4, 40, TRUE), kmax = 10)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_same_classification(
      call_vesk("KernelClassificationkNNlCV", case$D, case$classes, case$kmax),
      dense_classification_knn_lcv(case$D, case$classes, case$kmax), name)
  }
})

test_that("ties go to the lower row for the nearest curve and to the lower class", {
  # Rows 1 and 2 tie as nearest; row 1 supplies k = 1, so h = (0.5 + 1) / 2 = 0.75 and both weigh
  # 1 - (2/3)^2 = 5/9: P = (1/2, 1/2) and class 1. Row 2's k = 0 would give h = 0.5 and a NaN row.
  result <- call_vesk("KernelClassificationkNN", matrix(c(0.5, 0.5, 1, 2)), c(2L, 1L, 1L, 2L),
                      c(1L, 0L, 0L, 0L))
  expect_identical(result$classes.predicted, matrix(1L))
  expect_identical(result$Prob.predicted, matrix(c(0.5, 0.5), 1))
  # Curve 1's two nearest other curves (value 1) are of classes 2 and 1. One neighbour gives
  # h = 1 and weights 0 (a NaN loss); two give h = (1 + 3) / 2 = 2, both weigh 3/4, P = (1/2, 1/2),
  # so kopt is 1 and the class is 1.
  D <- rbind(c(0, 1, 1, 3), c(1, 0, 3, 1), c(1, 3, 0, 3), c(3, 1, 3, 0))
  lcv <- call_vesk("KernelClassificationkNNlCV", D, c(1L, 2L, 1L, 2L), 2L)
  expect_identical(lcv$kopt[1], 1L)
  expect_identical(lcv$Prob.estimated[1, ], c(0.5, 0.5))
  expect_identical(lcv$classes.estimated[1], 1L)
})

test_that("labels outside 1..G belong to no class and absent classes have probability 0", {
  # Nearest row 1, k = 1: h = (0.2 + 0.9) / 2 = 0.55, weights 1 - (2/11)^2 = 117/121 (label -1,
  # no class) and 1 - (4/11)^2 = 105/121 (class 1), so P = (105/222, 0), summing to less than 1.
  result <- call_vesk("KernelClassificationkNN", matrix(c(0.1, 0.2, 0.9)), c(-1L, 1L, 2L),
                      c(1L, 1L, 1L))
  expect_equal(result$Prob.predicted, matrix(c(105 / 222, 0), 1), tolerance = 1e-15)
  expect_identical(result$classes.predicted, matrix(1L))

  set.seed(13)
  a <- matrix(rnorm(40), 20)
  classes <- rep(c(1L, 3L), 10)
  lcv <- call_vesk("KernelClassificationkNNlCV", euclidean_semimetric(a), classes, 5L)
  knn <- call_vesk("KernelClassificationkNN", euclidean_semimetric(a, matrix(rnorm(16), 8)),
                   classes, lcv$kopt)
  for (P in list(lcv$Prob.estimated, knn$Prob.predicted)) {
    expect_identical(ncol(P), 3L)
    expect_true(all(P[, 2] == 0))
  }
  expect_false(any(c(lcv$classes.estimated, knn$classes.predicted) == 2L))
})

test_that("weights that all vanish or are undefined give NaN rows and class 1", {
  cases <- list(
    # s[p] = s[p + 1] = 0.3 with nothing closer: every weight 0, so 0/0.
    equal_values_at_bandwidth = matrix(c(0.3, 0.3, 0.8)),
    # Duplicated curves: s[0] = s[1] = 0, so h = 0 and the weights are 0/0.
    zero_bandwidth = matrix(c(0, 0, 0.5))
  )
  for (name in names(cases)) {
    result <- call_vesk("KernelClassificationkNN", cases[[name]], c(2L, 2L, 1L), c(0L, 0L, 0L))
    expect_true(all(is.nan(result$Prob.predicted)), label = name)
    expect_identical(result$classes.predicted, matrix(1L), label = name)
  }
  # Every other curve at value 1: every h[t] is 1, every weight 0 and every loss NaN.
  D <- 1 - diag(4)
  lcv <- call_vesk("KernelClassificationkNNlCV", D, c(2L, 2L, 1L, 2L), 2L)
  expect_identical(lcv$kopt, matrix(0L, 4, 1))
  expect_identical(lcv$classes.estimated, matrix(1L, 4, 1))
  expect_true(all(is.nan(lcv$Prob.estimated)))
})

test_that("no curve to classify and a single class give results of the right shape", {
  empty <- call_vesk("KernelClassificationkNN", matrix(0, 3, 0), c(1L, 3L, 2L), integer(0))
  expect_identical(empty$classes.predicted, matrix(integer(0), 0, 1))
  expect_identical(empty$Prob.predicted, matrix(numeric(0), 0, 3))

  # One class and distinct distances: the loss is 0 at one neighbour, so kopt is 0 everywhere.
  set.seed(14)
  a <- matrix(rnorm(30), 15)
  lcv <- call_vesk("KernelClassificationkNNlCV", euclidean_semimetric(a), rep(1L, 15), 4L)
  expect_identical(lcv$kopt, matrix(0L, 15, 1))
  expect_identical(lcv$classes.estimated, matrix(1L, 15, 1))
  expect_identical(lcv$Prob.estimated, matrix(1, 15, 1))
  knn <- call_vesk("KernelClassificationkNN", euclidean_semimetric(a, matrix(rnorm(6), 3)),
                   rep(1L, 15), lcv$kopt)
  expect_identical(knn$Prob.predicted, matrix(1, 3, 1))
})

test_that("the largest neighbour count or position is accepted and one more is refused", {
  set.seed(15)
  D <- euclidean_semimetric(matrix(rnorm(12), 6))
  classes <- c(1L, 2L, 1L, 2L, 1L, 2L)
  expect_identical(call_vesk("KernelClassificationkNNlCV", D, classes, 4L)$kopt,
                   dense_classification_knn_lcv(D, classes, 4)$kopt)
  expect_error(call_vesk("KernelClassificationkNNlCV", D, classes, 5L), "`kmax` must lie in 1..4")
  expect_same_classification(call_vesk("KernelClassificationkNN", D, classes, rep(4L, 6)),
                             dense_classification_knn(D, classes, rep(4L, 6)), "position n - 2")
  expect_error(call_vesk("KernelClassificationkNN", D, classes, rep(5L, 6)),
               "neighbour position 5, which must lie in 0..4")
})

test_that("failures name what is wrong and leave the arguments unchanged", {
  D <- small_semimetric()
  square <- rbind(c(0, 1, 2, 3), c(1, 0, 1, 2), c(2, 1, 0, 1), c(3, 2, 1, 0))
  with_nan <- D
  with_nan[3, 1] <- NaN
  cases <- list(
    list("KernelClassificationkNN", D, integer(0), 0:2, "`classes` must not be empty"),
    list("KernelClassificationkNN", D, 1:2, 0:2, "one label per learning curve \\(3\\); got 2"),
    list("KernelClassificationkNN", with_nan, 1:3, 0:2, "`semimetric` holds a value that is not"),
    list("KernelClassificationkNN", D + c(0, 0, Inf), 1:3, 0:2, "not finite"),
    list("KernelClassificationkNN", D, 1:3, 0L, "`k` has no entry for learning curve 2"),
    list("KernelClassificationkNN", D, 1:3, c(0L, -1L, 0L), "neighbour position -1"),
    list("KernelClassificationkNN", D, 1:3, c(0L, NA, 0L), "neighbour position -2147483648"),
    list("KernelClassificationkNN", D, integer(3), 0:2, "largest label .* is 0"),
    list("KernelClassificationkNN", D, c(-1L, -2L, NA), 0:2, "largest label .* is -1"),
    list("KernelClassificationkNN", c(D), 1:3, 0:2, "`semimetric` must be a numeric matrix"),
    list("KernelClassificationkNN", D, "1", 0:2, "`classes` must be an integer vector"),
    list("KernelClassificationkNNlCV", square, integer(0), 1L, "`classes` must not be empty"),
    list("KernelClassificationkNNlCV", square, 1:5, 1L, "one label per learning curve \\(4\\)"),
    list("KernelClassificationkNNlCV", square + c(NaN, 0, 0, 0), 1:4, 1L, "not finite"),
    list("KernelClassificationkNNlCV", square, 1:4, 0L, "`kmax` must lie in 1..2"),
    list("KernelClassificationkNNlCV", square, 1:4, NA_integer_, "`kmax` must lie in 1..2"),
    list("KernelClassificationkNNlCV", square, 1:4, 1:2, "`kmax` must be a single integer"),
    list("KernelClassificationkNNlCV", square, integer(4), 1L, "largest label .* is 0"),
    list("KernelClassificationkNNlCV", square, rep(-3L, 4), 1L, "largest label .* is -3"),
    list("KernelClassificationkNNlCV", square[, 1:3], 1:4, 1L, "at least as many columns"),
    # a label far beyond what the learning curves can hold asks for no gigabytes
    list("KernelClassificationkNN", D, c(1L, 2L, 1e9L), 0:2,
         "largest label .* is 1000000000, but the 3 learning curves hold at most 3 classes"),
    list("KernelClassificationkNNlCV", square, c(1L, 2L, 3L, .Machine$integer.max), 1L,
         "largest label .* is 2147483647.*number the classes 1\\.\\.G")
  )
  for (case in cases) {
    arguments <- case[2:4]
    before <- deep_copy(arguments)
    expect_error(do.call(call_vesk, c(case[1], arguments)), case[[5]], ignore.case = TRUE,
                 label = case[[5]])
    expect_identical(arguments, before)
  }
  successes <- list(list("KernelClassificationkNN", D, c(1L, 2L, 2L), c(1L, 0L, 0L)),
                    list("KernelClassificationkNNlCV", square, c(1, 2, 2, 1), 2))
  for (case in successes) {
    arguments <- case[-1]
    before <- deep_copy(arguments)
    do.call(call_vesk, c(case[1], arguments))
    expect_identical(arguments, before)
  }
  # a largest label beyond the number of learning curves is accepted while its columns are small
  sparse <- call_vesk("KernelClassificationkNN", D, c(1L, 2L, 50L), 0:2)
  expect_identical(dim(sparse[["Prob.predicted"]]), c(2L, 50L))
})

test_that("a classification run chooses counts on the learning sample and classifies new curves", {
  # Two well separated clouds of points in the plane, class 1 around (0, 0) and class 2 around
  # (6, 6): the new curves must land in the class of their cloud.
  set.seed(16)
  cloud <- function(count, centre) matrix(rnorm(2 * count, centre), count)
  learning <- rbind(cloud(20, 0), cloud(20, 6))
  new <- rbind(cloud(5, 0), cloud(5, 6))
  classes <- rep(1:2, each = 20)
  learning_semimetric <- euclidean_semimetric(learning)
  lcv <- call_vesk("KernelClassificationkNNlCV", learning_semimetric, classes, 6L)
  expect_same_classification(lcv, dense_classification_knn_lcv(learning_semimetric, classes, 6),
                             "learning")
  expect_identical(c(lcv$classes.estimated), classes)

  new_semimetric <- euclidean_semimetric(learning, new)
  knn <- call_vesk("KernelClassificationkNN", new_semimetric, classes, lcv$kopt)
  expect_same_classification(knn, dense_classification_knn(new_semimetric, classes, lcv$kopt),
                             "new")
  expect_identical(c(knn$classes.predicted), rep(1:2, each = 5))
})

test_that("KernelClassificationkNNlCV sums the class losses over classes 1..G in order", {
  # Curves on a line at 2, 1, 0, 1, 4, 5. Curve 1 (class 2) has its nearest other curves at
  # distances 1, 1, 2, 2: rows 2 and 4 (classes 1 and 3), then rows 3 and 5 (classes 3 and 1).
  # With 2, 3 or 4 neighbours its probabilities are (1/2, 0, 1/2), and its loss
  # (1/2)^2 + (0 - 1)^2 + (1/2)^2 = 1.5 ties in exact arithmetic. With 4 neighbours (weights
  # 0.84, 0.84, 0.36, 0.36) each probability rounds to just below 1/2: summed over the classes in
  # order the loss still rounds to 1.5, but with class 2 (absent among the neighbours) added last it
  # rounds to 1.4999999999999998, which would choose 4 neighbours instead of 2.
  x <- c(2, 1, 0, 1, 4, 5)
  D <- abs(outer(x, x, "-"))
  classes <- c(2L, 1L, 3L, 3L, 1L, 3L)
  result <- call_vesk("KernelClassificationkNNlCV", D, classes, 4L)
  expect_identical(result$kopt[1], 1L)
  expect_same_classification(result, dense_classification_knn_lcv(D, classes, 4),
                             "losses in class order")
})
