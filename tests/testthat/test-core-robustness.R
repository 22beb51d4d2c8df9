# Every entry point against arguments of every wrong kind, size and content: a well-formed result or
# an R error, never a crash, a warning or a changed argument.

test_that("generated arguments give a well-formed result or an R error and change nothing", {
  reset_peak_memory()
  peak_before <- peak_memory_mb()
  for (name in entry_point_names()) {
    cases <- with_seed(20240607 + match(name, entry_point_names()), robust_cases(name, 300))
    problems <- character(0)
    for (args in cases) {
      found <- robust_call(name, args)
      if (length(found) > 0) {
        problems <- c(problems, paste0(paste(found, collapse = "; "), " <- ", describe_args(args)))
      }
    }
    expect(length(problems) == 0,
           sprintf("%s: %d of %d calls went wrong, e.g.\n%s", name, length(problems),
                   length(cases), paste(head(problems, 5), collapse = "\n")))
  }
  # Small arguments never make a call take gigabytes, not even a neighbour count near 2^31 that
  # the call must refuse.
  peak_after <- peak_memory_mb()
  if (!is.na(peak_before)) expect_lt(peak_after - peak_before, 1024)
})

test_that("results and errors are the same when the garbage collector runs at every allocation", {
  on.exit(gctorture(FALSE))
  calls <- list()
  for (name in entry_point_names()) {
    routine <- robust_routines[[name]]
    args <- with_seed(11, routine$build())[names(routine$kinds)]
    # The same values stored as integers, so that the converted copies are made too.
    converted <- lapply(args, function(x) if (is.double(x)) round(x * 10) + 0L else x)
    for (form in c("double", "integer")) {
      a <- if (form == "double") args else converted
      calls[[paste(name, form)]] <- as.call(c(list(quote(.Call), name), unname(a),
                                              PACKAGE = "vesk"))
    }
  }
  # Arguments that only fit together as doubles (a block's parts for the bandwidth choice) are
  # refused as integers; those calls have no result to compare.
  fails <- vapply(calls, function(call) inherits(try(eval(call), silent = TRUE), "try-error"),
                  logical(1))
  expect_false(any(fails[endsWith(names(fails), " double")]))
  calls <- calls[!fails]
  # The error path is the frame's, shared by all entry points; it runs R code and is slow here.
  refused <- quote(.Call("KernelPrediction", "x", 1, 1, PACKAGE = "vesk"))
  # As little R code as possible runs while every allocation collects.
  run <- function() c(lapply(calls, eval), list(tryCatch(eval(refused), error = identity)))
  expected <- run()
  gctorture(TRUE)
  tortured <- run()
  gctorture(FALSE)
  last <- length(expected)
  expect_identical(tortured[-last], expected[-last])
  expect_identical(conditionMessage(tortured[[last]]), conditionMessage(expected[[last]]))
})

test_that("sizes beyond 32 bits do not wrap around, and impossible allocations are R errors", {
  huge <- .Machine$integer.max
  # 2^31 - 1 curves without grid points, and other shapes that hold no values at all.
  tall <- matrix(numeric(0), huge, 0)
  none <- matrix(numeric(0), 0, 0)
  cases <- list(
    # (2^31 - 1)^2 entries, which is 1 modulo 2^32, and whose byte count overflows 64 bits.
    list("SemimetricPCA", list(none, tall, tall, TRUE)),
    list("SemimetricPCA", list(none, tall, NULL, FALSE)),
    # About 2^51 entries or more: beyond any address space, though the byte counts fit in 64 bits.
    list("SemimetricPCA", list(none, tall, matrix(numeric(0), 2^20, 0), TRUE)),
    list("SemimetricDeriv", list(matrix(numeric(0), 2^20, 0), none, tall, tall, TRUE)),
    list("SemimetricPCAEV", list(matrix(numeric(0), 0, 2^24), 0L)),
    list("SemimetricDerivDesign", list(matrix(numeric(0), 0, 2^24), numeric(0), 2))
  )
  for (case in cases) {
    problems <- measured_call(case[[1]], case[[2]])
    expect_identical(as.vector(problems), character(0), label = case[[1]])
    expect_match(attr(problems, "error"), "large|memory|alloc|exceed", ignore.case = TRUE,
                 label = case[[1]])
  }
})

test_that("a huge count with small arguments is refused, or ignored, without allocating for it", {
  huge <- .Machine$integer.max
  D <- random_square(4) + 0.5
  y <- c(1, 2, 4, 3)
  classes <- c(1L, 2L, 1L, 2L)
  cases <- list(
    list("SemimetricPCAEV", list(matrix(1, 1, 1), huge)),
    list("KernelPredictionkNN", list(D, y, huge, FALSE)),
    list("KernelPredictionkNN", list(D, y, rep(huge, 4), TRUE)),
    list("KernelPredictionkNNgCV", list(D, y, huge)),
    list("KernelPredictionkNNlCV", list(D, y, huge)),
    list("KernelPredictionBoot", list(D, y, y, cbind(y, y), huge)),
    list("KernelClassificationkNN", list(D, classes, rep(huge, 4))),
    list("KernelClassificationkNNlCV", list(D, classes, huge)),
    list("KernelPredictionkNNgCVBlock", list(D[, 2:3], 2:3, matrix(y), huge)),
    list("KernelPredictionkNNlCVBlock", list(D[, 2:3], 2:3, y, huge)),
    list("KernelClassificationkNNlCVBlock", list(D[, 2:3], 2:3, classes, huge))
  )
  for (case in cases) {
    problems <- measured_call(case[[1]], case[[2]])
    expect_identical(as.vector(problems), character(0), label = case[[1]])
    expect_false(is.null(attr(problems, "error")), label = case[[1]])
    if (!is.na(attr(problems, "grown"))) expect_lt(attr(problems, "grown"), 1024, label = case[[1]])
  }
})

test_that("with nothing to compute, a huge count or label gives an empty result at no cost", {
  huge <- .Machine$integer.max
  cases <- list(
    # No curve to predict, even for 2^31 - 1 learning curves.
    list("KernelPredictionBoot", list(matrix(numeric(0), huge, 0), 1, 1, matrix(1), huge)),
    # No learning curve: any kmax >= 0 is accepted.
    list("KernelPredictionkNNlCV", list(matrix(numeric(0), 0, 0), numeric(0), huge)),
    # No curve to classify: 2^31 - 1 classes, of which none needs a probability.
    list("KernelClassificationkNN", list(matrix(numeric(0), 4, 0), c(1L, 2L, 1L, huge), 0:3))
  )
  for (case in cases) {
    problems <- measured_call(case[[1]], case[[2]])
    expect_identical(as.vector(problems), character(0), label = case[[1]])
    expect_null(attr(problems, "error"), label = case[[1]])
    if (!is.na(attr(problems, "grown"))) expect_lt(attr(problems, "grown"), 1024, label = case[[1]])
  }
})

test_that("compact sequences are read as their values, and a failed expansion leaks nothing", {
  D <- small_semimetric()
  expect_identical(call_vesk("KernelPrediction", D, as.numeric(1:3), 1),
                   call_vesk("KernelPrediction", D, c(1, 2, 3), 1))
  expect_identical(call_vesk("KernelClassificationkNN", D, 1:3, 0:2),
                   call_vesk("KernelClassificationkNN", D, c(1L, 2L, 3L), c(0L, 1L, 2L)))
  # A compact sequence stores no values: reading these 2^45 would take 256 TB, which R refuses
  # with an error of its own. The 80 MB double copy of the integer matrix, made before, must be
  # released on the way out each time.
  D_integer <- matrix(rep_len(1:5, 1e7), 1000)
  y <- as.numeric(seq_len(2^45))
  expect_error(call_vesk("KernelPrediction", D_integer, y, 1), "cannot allocate")
  before <- resident_memory_mb()
  for (i in 1:10) try(call_vesk("KernelPrediction", D_integer, y, 1), silent = TRUE)
  if (!is.na(before)) expect_lt(resident_memory_mb() - before, 400)
})
