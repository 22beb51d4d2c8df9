# Fits and predictions computed a block of columns at a time: the same choices and values as the
# dense entry points on the whole matrix for any block size, the same results under any future plan,
# the memory guard before dense steps, and progress reported per block.

test_that("fits in blocks of 1, 7 or all columns agree and follow the leave-one-out rules", {
  fixture <- duplicated_curves()
  x <- fixture$curves
  n <- nrow(x)
  y <- fixture$y
  classes <- factor(rep(c("a", "b", "c"), length.out = n))
  precomputed <- semimetric_deriv(x, nknot = 6)
  cases <- list(
    global_deriv = list(method = "knn_global", x = x, settings = list(nknot = 6)),
    local_deriv = list(method = "knn_local", x = x, settings = list(nknot = 6)),
    cv_deriv = list(method = "kernel_cv", x = x, settings = list(nknot = 6)),
    global_pca = list(method = "knn_global", x = x, settings = list(semimetric = "pca", q = 4)),
    local_lp1 = list(method = "knn_local", x = x, settings = list(semimetric = "lp", p = 1)),
    cv_fourier = list(method = "kernel_cv", x = x, settings = list(semimetric = "fourier")),
    cv_function = list(method = "kernel_cv", x = x,
                       settings = list(semimetric = pairwise_euclidean)),
    global_precomputed = list(method = "knn_global", x = precomputed,
                              settings = list(semimetric = "precomputed")),
    class_global = list(method = "knn_global", x = x, classes = classes,
                        settings = list(nknot = 6)),
    class_local_pls = list(method = "knn_local", x = x, classes = classes,
                           settings = list(semimetric = "pls", ncomp = 3))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    fit_with <- function(block_size) {
      args <- c(list(case$x, method = case$method, kmax = kmax_for(case$method, 3),
                     block_size = block_size), case$settings)
      suppressWarnings(if (is.null(case$classes)) do.call(funreg, c(list(y = y), args))
                       else do.call(funclass, c(list(classes = case$classes), args)))
    }
    whole <- fit_with(n)
    # the triplicated and duplicated curves
    expect_identical(whole$duplicated, 5L, label = name)
    for (block_size in c(1, 7)) {
      expect_same_fit(fit_with(block_size), whole, sprintf("%s, blocks of %d", name, block_size))
    }
    if (is.null(case$classes) && !is.null(whole$cv)) {
      expect_equal(whole$cv$criterion, reference_criterion(whole), tolerance = 1e-12,
                   label = name)
    }
  }
})

test_that("predictions in blocks equal those of one block, widened curves placed in the whole", {
  fixture <- smooth_curves(n = 20, p = 40)
  # curve 21 duplicates curve 1; new curve 5 lies equally far from both, so with one neighbour it
  # has no weight and is widened, in the second of the blocks of 4
  x <- rbind(fixture$curves, fixture$curves[1, ])
  y <- c(fixture$y, fixture$y[1] + 1)
  new <- rbind(fixture$curves[2:5, ], fixture$curves[1, ], fixture$curves[6:9, ]) + 1e-3
  # one neighbour for all is the largest count tried, and said so
  expect_warning(global <- funreg(x, y, semimetric = pairwise_euclidean, method = "knn_global",
                                  kmax = 1), "k = 1 is the largest tried")
  local <- funreg(x, y, semimetric = pairwise_euclidean, kmax = 19)
  classifier <- funclass(x, rep(c("a", "b", "c"), 7), semimetric = pairwise_euclidean, kmax = 19)
  whole <- predict(global, new)
  expect_identical(attr(whole, "widened"), 5L)
  for (block_size in c(1, 4)) {
    expect_identical(predict(global, new, block_size = block_size), whole)
    expect_identical(predict(local, new, block_size = block_size), predict(local, new))
    expect_identical(predict(classifier, new, type = "prob", block_size = block_size),
                     predict(classifier, new, type = "prob"))
    set.seed(5)
    boot <- predict(global, new, bootstrap = 30, block_size = block_size)
    set.seed(5)
    expect_identical(boot, predict(global, new, bootstrap = 30))
  }
})

test_that("the bootstrap responses drawn in blocks are those of one draw", {
  fixture <- smooth_curves(n = 25, p = 30)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pca", method = "knn_global", kmax = 23)
  set.seed(11)
  single <- fit$fitted + (fit$y - fit$fitted) * matrix(vesk:::golden_multipliers(25 * 40), 25, 40)
  # a small memory budget makes the blocks of replicates narrow
  withr::local_options(vesk.memory_limit = 4 * 8 * 25 * 40)
  set.seed(11)
  expect_identical(vesk:::bootstrap_responses(fit, 40), single)
})

test_that("a block_size that is not a positive whole number is refused", {
  fixture <- smooth_curves(n = 12, p = 30)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 10)
  for (bad in list(0, 2.5, "a", c(1, 2), NA)) {
    expect_error(funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 3,
                        block_size = bad),
                 "`block_size` must be a single whole number")
    expect_error(predict(fit, fixture$curves, block_size = bad), "`block_size`")
  }
})

test_that("the memory guard refuses an oversized block or bootstrap and names what to change", {
  fixture <- smooth_curves(n = 40, p = 30)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pca", method = "knn_global", kmax = 38)
  withr::local_options(vesk.memory_limit = 8 * 40 * 10)
  expect_error(funreg(fixture$curves, fixture$y, semimetric = "pca", block_size = 20),
               "40 x 20 semimetric values.*more than .* available.*smaller `block_size`")
  expect_error(predict(fit, fixture$curves, block_size = 40), "smaller `block_size`")
  expect_error(predict(fit, fixture$curves, bootstrap = 100), "`bootstrap` = 100.*fewer")
  # choosing the semimetric holds a group's candidate matrices together, "auto" included
  for (candidates in list(list(pca = list(q = 1:3)), "auto")) {
    expect_error(funreg(fixture$curves, fixture$y, semimetric = candidates),
                 "candidates \\(their 40 x 40 semimetric matrices\\).*fewer candidates")
  }
  # by default the blocks shrink to the memory there is, with the same choice (the error sums of
  # more blocks are added in another order)
  limited <- funreg(fixture$curves, fixture$y, semimetric = "pca", method = "knn_global", kmax = 38)
  expect_identical(vesk:::block_width(NULL, 40, 40), 2L)
  expect_identical(limited$k, fit$k)
  expect_equal(fit_elements(limited), fit_elements(fit), tolerance = 1e-12)
})

test_that("a fit reports its progress once per block of each of its passes", {
  fixture <- smooth_curves(n = 20, p = 30)
  # progressr reports only where it is enabled, by default in interactive sessions
  withr::local_options(progressr.enable = TRUE)
  steps <- 0
  withCallingHandlers(
    # one pass: the neighbour lists, from which the counts and the fits are computed
    funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 18, block_size = 6),
    progression = function(condition) {
      if (identical(condition$type, "update")) steps <<- steps + condition$amount
    }
  )
  expect_identical(steps, 4)
})

test_that("fits and predictions under two multisession workers equal the sequential ones", {
  skip_on_cran()
  skip_if_not(future::availableCores() >= 2, "fewer than 2 cores")
  # valgrind runs this process with long doubles at double precision, so R's own sums here would
  # differ in their last bits from those of the workers, which run outside it
  skip_if(identical(Sys.getenv("VESK_MEMCHECK"), "valgrind"),
          "worker processes run outside valgrind")
  fixture <- smooth_curves(n = 60, p = 40)
  learn <- 1:45
  new <- fixture$curves[46:60, ]
  classes <- rep(c("a", "b"), length.out = 45)
  run <- function() suppressWarnings({
    list(global = funreg(fixture$curves[learn, ], fixture$y[learn], method = "knn_global", kmax = 5,
                         nknot = 8, block_size = 7),
         cv = funreg(fixture$curves[learn, ], fixture$y[learn], method = "kernel_cv",
                     semimetric = "pca", block_size = 7),
         local = funreg(fixture$curves[learn, ], fixture$y[learn], kmax = 5, nknot = 8,
                        block_size = 7),
         classifier = funclass(fixture$curves[learn, ], classes, kmax = 5, nknot = 8,
                               block_size = 7),
         smooth = funclass(fixture$curves[learn, ], classes, method = "knn_global", kmax = 5,
                           nknot = 8, block_size = 7))
  })
  predictions <- function(fits) {
    set.seed(3)
    list(predict(fits$global, new, block_size = 4),
         predict(fits$global, new, bootstrap = 20, block_size = 4),
         predict(fits$cv, new, interval = "prediction", block_size = 4),
         predict(fits$local, new, block_size = 4),
         predict(fits$classifier, new, type = "prob", block_size = 4),
         predict(fits$smooth, new, type = "prob", block_size = 4))
  }
  sequential <- run()
  expected <- predictions(sequential)
  # the workers load vesk from this session's libraries
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  parallel <- run()
  for (name in names(sequential)) {
    expect_identical(fit_elements(parallel[[name]]), fit_elements(sequential[[name]]),
                     label = name)
  }
  expect_identical(predictions(parallel), expected)
})
