# Fits and predictions computed a block of columns at a time: the same choices and values as the
# dense entry points on the whole matrix for any block size, the same results under any future plan,
# the memory guard (its floor, its one reading per call and its count against measured steps), one
# progress bar per call with a step per block, and block errors that reach the caller unchanged.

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
  local <- funreg(x, y, semimetric = pairwise_euclidean, kmax = 19, method = "knn_local")
  classifier <- funclass(x, rep(c("a", "b", "c"), 7), semimetric = pairwise_euclidean, kmax = 19,
                         method = "knn_local")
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
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 10, method = "knn_local")
  for (bad in list(0, 2.5, "a", c(1, 2), NA)) {
    expect_error(funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 3,
                        block_size = bad, method = "knn_local"),
                 "`block_size` must be a single whole number")
    expect_error(predict(fit, fixture$curves, block_size = bad), "`block_size`")
  }
})

test_that("the memory guard refuses an oversized block or bootstrap and names what to change", {
  # Steps below 256 MB are never refused, so the refused ones here are large: the guard stops them
  # before anything of their size is allocated.
  set.seed(8)
  wide <- matrix(rnorm(4000 * 6), 4000)
  y_wide <- rnorm(4000)
  fit_wide <- suppressWarnings(funreg(wide, y_wide, semimetric = "pca", q = 2,
                                      method = "knn_global", kmax = 3, search = "blocks"))
  fixture <- smooth_curves(n = 40, p = 30)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pca", method = "knn_global", kmax = 38)
  withr::local_options(vesk.memory_limit = 2e8)
  # a fit's step holds its block and the mask of duplicated curves: 6000 curves give 412 MB
  wider <- matrix(rnorm(6000 * 6), 6000)
  expect_error(funreg(wider, rnorm(6000), semimetric = "pca", q = 2, block_size = 6000,
                      search = "blocks", method = "knn_local"),
               "6000 x 6000 semimetric values.*more than .* available.*smaller `block_size`")
  expect_error(predict(fit_wide, wide[rep(1:4000, 3), ], block_size = 12000),
               "4000 x 12000.*smaller `block_size`")
  # the bootstrap responses of 2e6 replicates would take 610 MB: refused before they are drawn
  expect_error(predict(fit, fixture$curves, bootstrap = 2e6), "`bootstrap` = 2000000.*fewer")
  # choosing the semimetric scores one candidate at a time by its own blocks, so it fits where
  # one fit does; a square matrix that a candidate cannot do without (the classical scaling of a
  # semimetric without coordinates) is refused before it is computed, naming the candidate
  chosen <- suppressWarnings(funreg(wide, y_wide, semimetric = list(pca = list(q = 1:3)),
                                    method = "knn_global", kmax = 3))
  expect_identical(nrow(chosen$selection), 3L)
  expect_error(funreg(wide, y_wide, semimetric = list(lp = list(p = c(1, 2))),
                      method = "local_linear"),
               "candidate semimetric \"lp\" \\(p = 1\\).*classical scaling of the 4000 x 4000")
  # by default the blocks shrink to the memory there is, with the same choice (the error sums of
  # more blocks are added in another order)
  limited <- suppressWarnings(funreg(wide, y_wide, semimetric = "pca", q = 2,
                                     method = "knn_global", kmax = 3, search = "blocks"))
  expect_lt(vesk:::block_width(NULL, 4000, 4000), 4000L)
  expect_identical(limited$k, fit_wide$k)
  expect_equal(fit_elements(limited), fit_elements(fit_wide), tolerance = 1e-12)
  # local workers hold a step each, at once: blocks of 183 MB fit one at a time in 300 MB, not two
  # (refused before any worker starts)
  skip_on_os("windows")
  withr::local_options(vesk.memory_limit = 3e8)
  old_plan <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_error(predict(fit_wide, wide[rep(1:4000, 3), ], block_size = 6000),
               "4000 x 6000 .* in each of 2 worker processes at once.*fewer workers")
})

test_that("steps below the floor run whatever memory the machine reports", {
  # a loaded machine can report almost no memory available: small steps still run, in the
  # narrowest blocks, with the results of a fit in one block
  fixture <- smooth_curves(n = 40, p = 30)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pca", method = "knn_global", kmax = 38)
  set.seed(2)
  boot <- predict(fit, fixture$curves[1:5, ], bootstrap = 20)
  withr::local_options(vesk.memory_limit = 1)
  limited <- funreg(fixture$curves, fixture$y, semimetric = "pca", method = "knn_global",
                    kmax = 38, block_size = 40)
  expect_equal(fit_elements(limited), fit_elements(fit), tolerance = 1e-12)
  expect_identical(predict(fit, fixture$curves, block_size = 40), predict(fit, fixture$curves))
  set.seed(2)
  expect_identical(predict(fit, fixture$curves[1:5, ], bootstrap = 20), boot)
  expect_identical(vesk:::block_width(NULL, 40, 40), 1L)
})

test_that("the memory available is the system's figure unless the option sets it", {
  reported <- withr::with_options(list(vesk.memory_limit = NULL), vesk:::read_available_memory())
  expect_true(is.numeric(reported) && length(reported) == 1 && reported > 0)
  if (file.exists("/proc/meminfo")) {
    # the kernel's MemAvailable, read a moment apart: other processes move it a little
    line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
    kernel <- as.numeric(sub("^MemAvailable:[[:space:]]*([0-9]+).*$", "\\1", line)) * 1024
    expect_equal(reported, kernel, tolerance = 0.1)
  }
  # the guard refuses, by the system's figure, a step of twice the memory there is
  withr::with_options(list(vesk.memory_limit = NULL), if (is.finite(reported)) {
    expect_error(vesk:::guard_dense(2 * reported, "the step", "use less"),
                 "the step needs .* more than the .* of memory available; use less")
  })
  # the system's figure, whatever the platform; none (a platform ps cannot read) is no limit
  withr::with_options(list(vesk.memory_limit = NULL), {
    expect_identical(vesk:::read_available_memory(function() list(avail = 2e8)), 2e8)
    expect_identical(vesk:::read_available_memory(function() stop("not on this platform")), Inf)
    expect_identical(vesk:::read_available_memory(function() list(avail = NA)), Inf)
  })
  withr::local_options(vesk.memory_limit = 12345)
  expect_identical(vesk:::read_available_memory(), 12345)
})

test_that("the memory available is read once per call", {
  fixture <- smooth_curves(n = 30, p = 20)
  reads <- count_calls("read_available_memory")
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, semimetric = list(pca = list(q = 2:4)),
                                 kmax = 5, block_size = 7, method = "knn_local"))
  expect_identical(reads(), 1)
  set.seed(1)
  predict(fit, fixture$curves, bootstrap = 10, block_size = 7)
  expect_identical(reads(), 2)
})

test_that("a fit reports its progress once per block of each of its passes", {
  fixture <- smooth_curves(n = 20, p = 30)
  # progressr reports only where it is enabled, by default in interactive sessions
  withr::local_options(progressr.enable = TRUE)
  steps <- 0
  withCallingHandlers(
    # one pass: the neighbour lists, from which the counts and the fits are computed
    funreg(fixture$curves, fixture$y, semimetric = "pca", kmax = 18, block_size = 6, method = "knn_local"),
    progression = function(condition) {
      if (identical(condition$type, "update")) steps <<- steps + condition$amount
    }
  )
  expect_identical(steps, 4)
})

test_that("every call draws one progress bar, which its blocks fill", {
  fixture <- smooth_curves(n = 20, p = 30)
  classes <- rep(c("a", "b"), 10)
  withr::local_options(progressr.enable = TRUE)
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, semimetric = "pca",
                                 method = "knn_global", kmax = 5))
  classifier <- suppressWarnings(funclass(fixture$curves, classes, semimetric = "pca", kmax = 5,
                                          method = "knn_local"))
  # blocks of 6 columns: 4 per pass over the 20 learning curves, 2 over 12 new curves
  cases <- list(
    kernel_cv = function() funreg(fixture$curves, fixture$y, semimetric = "pca",
                                  method = "kernel_cv", block_size = 6),
    knn_global = function() funreg(fixture$curves, fixture$y, semimetric = "pca",
                                   method = "knn_global", kmax = 5, block_size = 6),
    candidates = function() funreg(fixture$curves, fixture$y, semimetric = list(pca = list(q = 2:3)),
                                   kmax = 5, block_size = 6, method = "knn_local"),
    # a choice's bar advances once per candidate, whatever the passes of its methods
    auto = function() funreg(fixture$curves, fixture$y, semimetric = "auto", method = "auto",
                             block_size = 6),
    classes_global = function() funclass(fixture$curves, classes, semimetric = "pca",
                                         method = "knn_global", kmax = 5, block_size = 6),
    classes_local = function() funclass(fixture$curves, classes, semimetric = "pca", kmax = 5,
                                        block_size = 6, method = "knn_local"),
    bootstrap = function() predict(fit, fixture$curves[1:12, ], bootstrap = 5, block_size = 6),
    classify = function() predict(classifier, fixture$curves[1:12, ], block_size = 6)
  )
  for (name in names(cases)) {
    seen <- list()
    warned <- character()
    withCallingHandlers(cases[[name]](), progression = function(condition) {
      seen[[length(seen) + 1]] <<- condition
    }, warning = function(condition) {
      warned[length(warned) + 1] <<- conditionMessage(condition)
      invokeRestart("muffleWarning")
    })
    expect_false(any(grepl("no longer listening", warned)), label = name)
    types <- vapply(seen, `[[`, "", "type")
    bars <- unique(vapply(seen, `[[`, "", "progressor_uuid"))
    expect_length(bars, 1)
    expect_identical(sum(types == "initiate"), 1L, label = name)
    expect_identical(types[length(types)], "finish", label = name)
    steps <- seen[[which(types == "initiate")]]$steps
    updates <- sum(vapply(seen[types == "update"], `[[`, 0, "amount"))
    # the steps planned are the blocks of all passes, so the bar fills exactly
    expect_identical(updates, steps, label = name)
  }
})

test_that("an error inside a block reaches the caller unchanged, with nothing printed", {
  fixture <- smooth_curves(n = 20, p = 30)
  marked <- fixture$curves
  marked[17, 1] <- 1e3
  # a semimetric function that fails on the block holding curve 17, with a condition of its own
  failing <- function(a, b) {
    if (nrow(b) < nrow(a) && any(b[, 1] == 1e3)) {
      stop(structure(class = c("vesk_test_failure", "error", "condition"),
                     list(message = "curve 17 cannot be compared", call = NULL)))
    }
    pairwise_euclidean(a, b)
  }
  fit <- funreg(fixture$curves, fixture$y, semimetric = failing, method = "knn_global", kmax = 5)
  calls <- list(
    fit = function() funreg(marked, fixture$y, semimetric = failing, kmax = 5, block_size = 5, method = "knn_local"),
    predict = function() predict(fit, marked, block_size = 5)
  )
  check_calls <- function(plan_label) {
    for (name in names(calls)) {
      label <- paste(name, plan_label)
      printed <- capture.output(messages <- capture.output(
        caught <- tryCatch(calls[[name]](), error = identity), type = "message"))
      expect_s3_class(caught, "vesk_test_failure")
      expect_identical(conditionMessage(caught), "curve 17 cannot be compared", label = label)
      expect_identical(c(printed, messages), character(0), label = label)
    }
  }
  check_calls("sequential")
  skip_on_cran()
  skip_if_not(future::availableCores() >= 2, "fewer than 2 cores")
  skip_if(identical(Sys.getenv("VESK_MEMCHECK"), "valgrind"), "worker processes run outside valgrind")
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  check_calls("multisession")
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
                        block_size = 7, method = "knn_local"),
         classifier = funclass(fixture$curves[learn, ], classes, kmax = 5, nknot = 8,
                               block_size = 7, method = "knn_local"),
         smooth = funclass(fixture$curves[learn, ], classes, method = "knn_global", kmax = 5,
                           nknot = 8, block_size = 7),
         # workers receive the columns of their blocks of a precomputed semimetric, and of the
         # candidates' square matrices
         precomputed = funreg(semimetric_pca(fixture$curves[learn, ], q = 4), fixture$y[learn],
                              semimetric = "precomputed", method = "knn_global", kmax = 5,
                              block_size = 7),
         chosen = funreg(fixture$curves[learn, ], fixture$y[learn],
                         semimetric = list(pca = list(q = 2:4)), kmax = 5, block_size = 7, method = "knn_local"))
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

test_that("multisession workers read large shared arguments from files that every call removes", {
  skip_on_cran()
  skip_if_not(future::availableCores() >= 2, "fewer than 2 cores")
  skip_if(identical(Sys.getenv("VESK_MEMCHECK"), "valgrind"),
          "worker processes run outside valgrind")
  # 6000 learning curves' 24 coordinates are more than a megabyte: they go to the workers as a file
  set.seed(5)
  x <- matrix(rnorm(6000 * 30), 6000)
  y <- rowSums(x[, 1:3])
  spilled <- function() list.files(tempdir(), pattern = "^vesk-blocks-")
  # what a worker reads back is what was written
  path <- vesk:::spill(x)
  expect_identical(vesk:::restore_spilled(structure(list(), spilled = path)), x)
  unlink(path)
  fit_of <- function() suppressWarnings({
    funreg(x, y, semimetric = "pca", q = 24, method = "knn_global", kmax = 5, block_size = 1500)
  })
  sequential <- fit_of()
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  before <- spilled()
  expect_identical(fit_elements(fit_of()), fit_elements(sequential))
  expect_identical(spilled(), before)
  expect_error(predict(sequential, x[1:10, 1:29]), "columns")
  failing <- function(x1, x2) stop("no distance")
  expect_error(funreg(x[1:50, ], y[1:50], semimetric = failing, kmax = 5, block_size = 10, method = "knn_local"),
               "no distance")
  expect_identical(spilled(), before)
})

test_that("the memory guard counts what a block step holds, within 1.5 times its measured peak", {
  skip_on_cran()
  skip_if_not(peak_memory_measurable(), "no peak memory from /proc")
  skip_if(nzchar(Sys.getenv("VESK_MEMCHECK")), "a memory checker adds its own memory")
  # One block of each step, 40 to 150 MB: small steps are dominated by the memory R itself takes.
  results <- measure_steps(list(
    # learning curves in pairs of duplicates: sums that vanish are widened through a copy
    knn_global = quote({
      set.seed(1)
      x <- matrix(rnorm(1600 * 20), 1600)[rep(1:1600, each = 2), ]
      y <- rnorm(3200)
      step <- function() funreg(x, y, semimetric = "pca", q = 4, method = "knn_global", kmax = 5,
                                block_size = 3200, search = "blocks")
    }),
    kernel_cv = quote({
      set.seed(2)
      x <- matrix(rnorm(2000 * 20), 2000)
      y <- rnorm(2000)
      step <- function() funreg(x, y, semimetric = "pca", q = 4, method = "kernel_cv",
                                block_size = 2000)
    }),
    predict = quote({
      set.seed(3)
      x <- matrix(rnorm(1000 * 20), 1000)
      fit <- funreg(x, rnorm(1000), semimetric = "pca", q = 4, method = "knn_global", kmax = 5,
                    search = "blocks")
      new <- matrix(rnorm(12000 * 20), 12000)
      step <- function() predict(fit, new, block_size = 12000)
    }),
    # the bootstrap responses, the core's copy of them and the predictions at every candidate
    bootstrap = quote({
      set.seed(4)
      x <- matrix(rnorm(40 * 20), 40)
      fit <- funreg(x, rnorm(40), semimetric = "pca", q = 4, method = "knn_global", kmax = 3)
      step <- function() predict(fit, x[1:3, ], bootstrap = 2e5)
    }),
    # local-linear regressors by the classical scaling of a semimetric without coordinates
    local_linear_lp = quote({
      set.seed(5)
      x <- matrix(rnorm(1600 * 20), 1600)
      step <- function() funreg(x, rnorm(1600), method = "local_linear", semimetric = "lp",
                                p = 1, kmax = 5, components = 1:2)
    }),
    local_linear_function = quote({
      set.seed(6)
      x <- matrix(rnorm(1600 * 20), 1600)
      manhattan <- function(a, b) abs(outer(a[, 1], b[, 1], "-")) + abs(outer(a[, 2], b[, 2], "-"))
      step <- function() funreg(x, rnorm(1600), method = "local_linear", semimetric = manhattan,
                                kmax = 5, components = 1:2)
    })
  ))
  # The lists and predictions of a semimetric computed from coordinates are made without forming
  # the block, which the guard still counts (it is formed where the core refuses the block): there
  # the count only bounds the peak from above.
  from_coordinates <- c("knn_global", "predict")
  for (r in seq_len(nrow(results))) {
    ratio <- results$counted[r] / results$measured[r]
    expect_gte(ratio, 1 / 1.5, label = paste(results$case[r], "counted / measured"))
    if (!results$case[r] %in% from_coordinates) {
      expect_lte(ratio, 1.5, label = paste(results$case[r], "counted / measured"))
    }
  }
})
