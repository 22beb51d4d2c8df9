# Argument kinds and result kinds at the boundary with R, exercised through KernelPrediction.

test_that("every accepted matrix type is read as R's double conversion", {
  # Integer-valued distances so that every type can hold them; raw holds bytes.
  base <- matrix(c(0, 2, 3, 1, 0, 2, 3, 1, 0, 2, 2, 1), nrow = 3)
  y <- small_responses()
  expected <- call_vesk("KernelPrediction", base, y, 2.5)
  cases <- list(
    integer = matrix(as.integer(base), 3),
    logical = matrix(base > 1, 3),
    complex = matrix(complex(real = base, imaginary = 7), 3),
    raw = matrix(as.raw(base), 3)
  )
  for (type in names(cases)) {
    x <- cases[[type]]
    converted <- matrix(suppressWarnings(as.double(x)), 3)
    if (type == "raw") converted <- matrix(as.double(as.integer(x)), 3)
    expect_equal(call_vesk("KernelPrediction", x, y, 2.5),
                 call_vesk("KernelPrediction", converted, y, 2.5), label = type)
  }
  expect_equal(call_vesk("KernelPrediction", cases$integer, y, 2.5), expected)
})

test_that("objects that are not numeric matrices are refused with a message naming the argument", {
  y <- small_responses()
  refused <- list(
    plain_vector = c(0.2, 0.6, 1.5),
    data_frame = data.frame(a = c(0.2, 0.6, 1.5), b = c(1.2, 0.4, 0.9)),
    character_matrix = matrix(c("0.2", "0.6", "1.5", "1.2", "0.4", "0.9"), 3),
    list_matrix = matrix(as.list(1:6), 3),
    null = NULL,
    closure = function(x) x,
    environment = new.env()
  )
  for (case in names(refused)) {
    expect_error(call_vesk("KernelPrediction", refused[[case]], y, 1),
                 "`semimetric` must be a numeric matrix", label = case)
  }
})

test_that("a numeric vector argument accepts every type and a matrix in column order", {
  D <- small_semimetric()
  expected <- call_vesk("KernelPrediction", D, c(1, 2, 4), 1)
  accepted <- list(
    integer = c(1L, 2L, 4L),
    matrix = matrix(c(1, 2, 4), 1),
    complex = complex(real = c(1, 2, 4), imaginary = 1),
    raw = as.raw(c(1, 2, 4))
  )
  for (case in names(accepted)) {
    expect_equal(call_vesk("KernelPrediction", D, accepted[[case]], 1), expected, label = case)
  }
  # TRUE, FALSE, TRUE read as 1, 0, 1.
  expect_equal(call_vesk("KernelPrediction", D, c(TRUE, FALSE, TRUE), 1),
               call_vesk("KernelPrediction", D, c(1, 0, 1), 1))
  # A missing integer becomes NaN and propagates to every column that weighs it.
  with_na <- call_vesk("KernelPrediction", D, c(NA, 2L, 4L), 1)
  expect_true(is.na(with_na[1, 1]))
  for (bad in list("1", list(1, 2, 4), NULL)) {
    expect_error(call_vesk("KernelPrediction", D, bad, 1), "`y` must be a numeric vector")
  }
})

test_that("a double scalar must have length one and accepts every type", {
  D <- small_semimetric()
  y <- small_responses()
  expect_equal(call_vesk("KernelPrediction", D, y, 1L), call_vesk("KernelPrediction", D, y, 1))
  expect_equal(call_vesk("KernelPrediction", D, y, TRUE), call_vesk("KernelPrediction", D, y, 1))
  expect_equal(call_vesk("KernelPrediction", D, y, matrix(1)),
               call_vesk("KernelPrediction", D, y, 1))
  # A missing value is NaN: the bandwidth stays undefined and so does every prediction.
  expect_true(all(is.na(call_vesk("KernelPrediction", D, y, NA))))
  for (bad in list(c(1, 2), numeric(0), "1", list(1), NULL)) {
    expect_error(call_vesk("KernelPrediction", D, y, bad), "`h` must be a single number")
  }
})

test_that("a numeric column result answers n to length and (n, 1) to dim", {
  D <- cbind(small_semimetric(), c(0.3, 0.1, 2))
  result <- call_vesk("KernelPrediction", D, small_responses(), 1)
  expect_type(result, "double")
  expect_length(result, 3)
  expect_identical(dim(result), c(3L, 1L))
  expect_null(dimnames(result))
})

test_that("failures are ordinary R errors and R goes on running", {
  D <- small_semimetric()
  condition <- tryCatch(call_vesk("KernelPrediction", D, 1:2, 1), error = identity)
  expect_s3_class(condition, "error")
  expect_match(conditionMessage(condition), "one value per learning curve", ignore.case = TRUE)
  # The exception's own message arrives whole, as an error and not as an interrupt.
  condition <- tryCatch(call_vesk("KernelPrediction", "x", 1, 1), error = identity,
                        interrupt = identity)
  expect_s3_class(condition, "error")
  expect_identical(conditionMessage(condition),
                   "`semimetric` must be a numeric matrix; got a character vector of length 1")
  # Many failing calls in a row leave the session and the protection stack intact.
  for (i in 1:200) try(call_vesk("KernelPrediction", "x", 1, 1), silent = TRUE)
  expect_equal(call_vesk("KernelPrediction", D, small_responses(), 1)[1, 1], 1.4)
})

test_that("arguments hold the same values after successful and failed calls", {
  D <- small_semimetric()
  y <- small_responses()
  h <- 0.5
  D_integer <- matrix(c(0L, 2L, 3L, 1L, 0L, 2L), 3)
  copies <- lapply(list(D, y, h, D_integer), deep_copy)
  call_vesk("KernelPrediction", D, y, h)
  call_vesk("KernelPrediction", D_integer, y, h)
  try(call_vesk("KernelPrediction", D, y[-1], h), silent = TRUE)
  D_bad <- D
  D_bad[2, 2] <- Inf
  D_bad_copy <- deep_copy(D_bad)
  try(call_vesk("KernelPrediction", D_bad, y, h), silent = TRUE)
  expect_identical(list(D, y, h, D_integer), copies)
  expect_identical(D_bad, D_bad_copy)
})

test_that("every entry point refuses a call with too few or too many arguments", {
  arguments <- c(
    SemimetricDeriv = 5, SemimetricDerivDesign = 3, SemimetricPCA = 4, SemimetricPCAEV = 2,
    KernelPrediction = 3, KernelPredictionCV = 3, KernelPredictionkNN = 4,
    KernelPredictionkNNgCV = 3, KernelPredictionkNNlCV = 3, KernelPredictionBoot = 5,
    KernelClassificationkNN = 3, KernelClassificationkNNlCV = 3,
    KernelPredictionkNNgCVBlock = 4, KernelPredictionkNNlCVBlock = 4,
    KernelClassificationkNNlCVBlock = 4, KernelPredictionCVBlock = 4,
    KernelPredictionCVChoice = 6, NeighbourListsBlock = 3, NeighbourCountScores = 4,
    NeighbourLocalCounts = 4, NeighbourListFits = 4, KernelPredictionBlock = 5,
    KernelPredictionBootBlock = 6, SemimetricDerivCoordinates = 3,
    SemimetricCoordinateDistances = 4, SemimetricLargestNorm = 1
  )
  for (name in names(arguments)) {
    for (given in arguments[[name]] + c(-1, 1)) {
      expect_error(
        do.call(call_vesk, c(list(name), rep(list(NULL), given))),
        sprintf("Incorrect number of arguments \\(%d\\), expecting %d for '%s'", given,
                arguments[[name]], name),
        label = sprintf("%s with %d arguments", name, given)
      )
    }
  }
  # The switch left out: the routine would have read a fourth argument that is not there.
  x <- matrix(c(0.1, 0.4, 0.3, 0.8, 0.2, 0.6), 3)
  expect_error(.Call("SemimetricPCA", diag(2), x, x), "expecting 4 for 'SemimetricPCA'")
})

test_that("entry points are found by their bare names, with and without the package named", {
  D <- small_semimetric()
  y <- small_responses()
  expect_identical(.Call("KernelPrediction", D, y, 1), call_vesk("KernelPrediction", D, y, 1))
  x <- matrix(c(0.1, 0.4, 0.3, 0.8, 0.2, 0.6), 3)
  expect_identical(.Call("SemimetricPCA", diag(2), x, NULL, FALSE),
                   call_vesk("SemimetricPCA", diag(2), x, NULL, FALSE))
  expect_true(getLoadedDLLs()[["vesk"]][["dynamicLookup"]])
})
