# A user interrupt during a long compiled call ends the call soon after it arrives, and R goes on:
# the call's frames unwind (nothing leaks; the memory checks run this too) and the next call runs
# normally.

test_that("an interrupt ends long semimetric, estimator and bootstrap calls within a fraction of a second", {
  skip_without_signals()
  set.seed(3)
  # Each call takes several seconds uninterrupted on a current machine; the signal comes 0.3 s in.
  n <- 1500
  D <- matrix(runif(n * n), n)
  y <- rnorm(n)
  yboot <- matrix(rnorm(n * 2000), n)
  coordinates <- matrix(rnorm(2500), 2500, 1)
  directions <- matrix(1, 1, 2000)
  calls <- list(
    semimetric = function() call_vesk("SemimetricPCA", directions, coordinates, NULL, FALSE),
    local_count = function() call_vesk("KernelPredictionkNNlCV", D, y, 1300L),
    bootstrap = function() call_vesk("KernelPredictionBoot", D[, 1:1000], y, y, yboot, 100L)
  )
  # Under a memory checker every step is many times slower: the signal comes later, so that it
  # still finds the compiled call running, and only the outcome is checked. Elsewhere the call must
  # end within half a second of the signal (it polls every few million values).
  checked <- nzchar(Sys.getenv("VESK_MEMCHECK"))
  delay <- if (checked) 5 else 0.3
  interrupted <- logical(0)
  for (name in names(calls)) {
    result <- interrupt_after(calls[[name]], delay = delay)
    interrupted[name] <- result$interrupted && result$during_call
    if (!checked) {
      expect_true(result$interrupted, label = paste(name, "ended by the interrupt"))
      expect_lt(result$after_signal, 0.5, label = paste(name, "time from the signal to the end"))
    }
  }
  # Under a checker the calls' durations are far less predictable (a call may end before its
  # signal); what must hold there is that some call was interrupted inside the compiled code, so
  # that the checker sees its frames unwind.
  if (checked) expect_true(any(interrupted), label = "some call ended by the interrupt")
  # R goes on: the same routine runs to its end and gives its usual result.
  small <- D[1:40, 1:40]
  expect_identical(call_vesk("KernelPredictionkNNlCV", small, y[1:40], 5L),
                   call_vesk("KernelPredictionkNNlCV", small + 0, y[1:40], 5L))
})

test_that("an interrupt ends fits and predictions under the sequential plan as R's own interrupt", {
  skip_without_signals()
  skip_if(identical(Sys.getenv("VESK_MEMCHECK"), "valgrind"), "too slow under valgrind")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(4)
  # Each call takes seconds uninterrupted even on a fast machine (a fit on 6000 curves takes
  # 0.3 s on some, so the sizes are well above that); the signal comes 0.3 s in, mostly inside the
  # core's passes over the blocks, sometimes in the R code between them.
  x <- matrix(rnorm(20000 * 50), 20000)
  y <- rnorm(20000)
  fit <- suppressWarnings(funreg(x[1:3000, ], y[1:3000], method = "knn_global", kmax = 20,
                                 nknot = 10))
  new <- matrix(rnorm(60000 * 50), 60000)
  calls <- list(
    knn_global = function() funreg(x, y, method = "knn_global", nknot = 10),
    kernel_cv = function() funreg(x[1:12000, ], y[1:12000], method = "kernel_cv", nknot = 10),
    classes = function() funclass(x, rep(1:2, 10000), method = "knn_global", nknot = 10),
    auto = function() funreg(x[1:2000, ], y[1:2000], semimetric = "auto", method = "knn_local"),
    predict = function() predict(fit, new),
    bootstrap = function() predict(fit, new, bootstrap = 500)
  )
  checked <- nzchar(Sys.getenv("VESK_MEMCHECK"))
  delay <- if (checked) 5 else 0.3
  for (name in names(calls)) {
    result <- interrupt_after(function() suppressWarnings(calls[[name]]()), delay = delay)
    # under a checker a call may end before its signal; an interrupt must still be R's own
    if (checked && !result$during_call) next
    expect_true(result$interrupted && result$during_call, label = paste(name, "interrupted"))
    if (!checked) {
      expect_lt(result$after_signal, 0.5, label = paste(name, "time from the signal to the end"))
    }
  }
})

test_that("after an interrupt under multisession workers the next call runs normally", {
  skip_on_cran()
  skip_without_signals()
  skip_if(nzchar(Sys.getenv("VESK_MEMCHECK")), "worker processes run outside the memory checker")
  skip_if_not(future::availableCores() >= 2, "fewer than 2 cores")
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(5)
  x <- matrix(rnorm(30000 * 50), 30000)
  y <- rnorm(30000)
  small <- suppressWarnings(funreg(x[1:300, ], y[1:300], method = "knn_global", nknot = 10))
  # the signal comes while the first pass's futures are being sent or run
  for (delay in c(0.2, 0.6)) {
    result <- interrupt_after(function() {
      suppressWarnings(funreg(x, y, method = "knn_global", nknot = 10))
    }, delay = delay)
    expect_true(result$interrupted && result$during_call, label = paste("interrupted at", delay))
    again <- suppressWarnings(funreg(x[1:300, ], y[1:300], method = "knn_global", nknot = 10))
    expect_identical(again$k, small$k)
    expect_identical(again$fitted, small$fitted)
  }
})

test_that("an interrupt late in a semimetric of many curves ends it inside the call", {
  skip_without_signals()
  skip_if(nzchar(Sys.getenv("VESK_MEMCHECK")), "the timing of the late signal needs full speed")
  set.seed(5)
  # the distances' last passes (the mirrored triangle, the extremes of the values) check for
  # interrupts too, and no scan of R's follows them: a signal at three quarters of the call's
  # own duration finds it running
  x <- matrix(rnorm(6000 * 40), 6000)
  duration <- system.time(semimetric_pca(x, q = 40))[["elapsed"]]
  result <- interrupt_after(function() semimetric_pca(x, q = 40), delay = 0.75 * duration)
  expect_true(result$interrupted && result$during_call)
  expect_lt(result$after_signal, 0.5)
})
