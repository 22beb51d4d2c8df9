# The exact neighbour index over the coordinates gives the lists and predictions of the blocks
# (identical values, rows, widening and largest values) on fixtures with exact ties at and beyond
# the last place of a list, duplicated points, points equal up to the zero level and a point
# repeated past the counts; the fits and predictions of funreg() and funclass() are the same by
# either search; "auto" takes the index only where it pays; bad searches are refused.

test_that("index lists are the block lists, for every learning curve and any subset", {
  for (name in names(index_cases())) {
    case <- index_cases()[[name]]
    n <- nrow(case$x)
    for (kmax in unique(c(1L, case$kmax, n - 2L))) {
      for (rows in list(seq_len(n), rev(seq(1L, n, by = 3L)))) {
        expect_identical(vesk:::core_index_lists(case$x, rows, case$zero, kmax),
                         block_lists(case$x, rows, case$zero, kmax),
                         label = sprintf("%s, kmax = %d, %d rows", name, kmax, length(rows)))
      }
    }
  }
})

test_that("the lists selected straight from the coordinates are the index lists", {
  # the estimate of the neighbourhoods' dimension reads either
  for (name in names(index_cases())) {
    case <- index_cases()[[name]]
    rows <- unique(as.integer(round(seq(1, nrow(case$x), length.out = 7))))
    direct <- vesk:::core_coordinate_lists(case$x, rows, 3L, case$zero)
    direct$own_values <- NULL
    expect_identical(direct, vesk:::core_index_lists(case$x, rows, case$zero, 3L), label = name)
  }
})

test_that("index predictions are the block predictions, for one count and counts per curve", {
  for (name in names(index_cases())) {
    case <- index_cases()[[name]]
    n <- nrow(case$x)
    set.seed(3)
    y <- cbind(rnorm(n), rbinom(n, 1, 0.5))
    for (k in unique(c(1L, case$kmax, n - 1L))) {
      expect_identical(vesk:::core_index_predict(case$x, case$new, case$zero, y, k, FALSE),
                       block_predictions(case$x, case$new, case$zero, y, k, FALSE),
                       label = sprintf("%s, k = %d", name, k))
    }
    local <- sample(seq_len(min(n - 1L, 3L * case$kmax)), n, TRUE)
    expect_identical(vesk:::core_index_predict(case$x, case$new, case$zero, y, local, TRUE),
                     block_predictions(case$x, case$new, case$zero, y, local, TRUE),
                     label = sprintf("%s, counts per curve", name))
  }
})

test_that("the fixtures reach the widening and the ties they are meant for", {
  crowded <- index_cases()$crowded
  lists <- vesk:::core_index_lists(crowded$x, seq_len(nrow(crowded$x)), 0, crowded$kmax)
  # a repeated point's list reaches past its 29 copies, to the first count that weighs a curve
  expect_true(all(lists$count[1:30] == 30))
  expect_true(all(lists$values[cumsum(lists$count)[1:30]] > 0))
  y <- matrix(seq_len(nrow(crowded$x)))
  widened <- vesk:::core_index_predict(crowded$x, crowded$new, 0, y, 2L, FALSE)$widened
  expect_identical(widened, 1L)
})

test_that("the index core refuses inconsistent arguments with a message", {
  x <- index_cases()$lattice$x
  y <- matrix(1, nrow(x))
  cases <- list(
    list(quote(vesk:::core_index_lists(x, 0L, 0, 2L)), "rows"),
    list(quote(vesk:::core_index_lists(x, 1:3, 0, nrow(x))), "kmax"),
    list(quote(vesk:::core_index_lists(x, 1:3, -1, 2L)), "`zero_below` must be a non-negative"),
    list(quote(vesk:::core_index_lists(x, 1:3, Inf, 2L)), "`zero_below` must be finite"),
    list(quote(vesk:::core_index_lists(x[0, , drop = FALSE], integer(), 0, 2L)), "no learning"),
    list(quote(vesk:::core_index_lists(x + NA, 1:3, 0, 2L)), "not finite"),
    list(quote(vesk:::core_index_predict(x, matrix(0, 2, 3), 0, y, 2L, FALSE)), "2 columns"),
    list(quote(vesk:::core_index_predict(x, x[1:2, ], 0, y[-1, , drop = FALSE], 2L, FALSE)),
         "one row per learning curve"),
    list(quote(vesk:::core_index_predict(x, x[1:2, ], 0, y, nrow(x), FALSE)), "`k` must lie"),
    list(quote(vesk:::core_index_predict(x, x[1:2, ], 0, y, integer(), FALSE)), "empty")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("funreg() and funclass() fit and predict the same by either search", {
  d <- index_curves()
  for (method in c("knn_global", "knn_local")) {
    blocks <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", q = 3, method = method,
                                      search = "blocks"))
    index <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", q = 3, method = method,
                                     search = "index"))
    expect_identical(index$search, "index")
    expect_identical(blocks$search, "blocks")
    for (part in c("k", "max_k", "cv", "fitted", "loo_mse", "duplicated", "widened")) {
      expect_identical(index[[part]], blocks[[part]], label = paste(method, part))
    }
    expect_gt(index$duplicated, 0)
    expect_identical(predict(index, d$new), predict(blocks, d$new), label = method)
    expect_identical(predict(index, d$new, interval = "prediction"),
                     predict(blocks, d$new, interval = "prediction"), label = method)
    expect_identical(predict(index, d$new, search = "blocks"), predict(blocks, d$new))
    cblocks <- suppressWarnings(funclass(d$x, d$classes, semimetric = "pca", q = 3,
                                         method = method, search = "blocks"))
    cindex <- suppressWarnings(funclass(d$x, d$classes, semimetric = "pca", q = 3,
                                        method = method, search = "index"))
    for (part in c("k", "max_k", "cv", "fitted", "prob", "error", "brier", "duplicated")) {
      expect_identical(cindex[[part]], cblocks[[part]], label = paste("funclass", method, part))
    }
    expect_identical(predict(cindex, d$new, type = "prob"), predict(cblocks, d$new, type = "prob"))
    expect_identical(predict(cindex, d$new), predict(cblocks, d$new))
  }
})

test_that("every Euclidean semimetric family and the partial linear fit search the index alike", {
  d <- index_curves(n = 200, p = 25)
  families <- list(list(semimetric = "deriv", nknot = 6), list(semimetric = "fourier", nbasis = 5),
                   list(semimetric = "lp", p = 2), list(semimetric = "pls", ncomp = 2))
  for (family in families) {
    fit <- function(search) {
      suppressWarnings(do.call(funreg, c(list(d$x, d$y, method = "knn_local", search = search),
                                         family)))
    }
    index <- fit("index")
    blocks <- fit("blocks")
    expect_identical(index$search, "index")
    expect_identical(index[c("k", "fitted", "loo_mse")], blocks[c("k", "fitted", "loo_mse")],
                     label = family$semimetric)
    expect_identical(predict(index, d$new), predict(blocks, d$new), label = family$semimetric)
  }
  data <- data.frame(y = d$y, z = rnorm(200))
  data$curve <- d$x
  index <- suppressWarnings(funreg(y ~ curve + z, data = data, semimetric = "pca", q = 3,
                                   method = "knn_global", search = "index"))
  blocks <- suppressWarnings(funreg(y ~ curve + z, data = data, semimetric = "pca", q = 3,
                                    method = "knn_global", search = "blocks"))
  expect_identical(index$partial$coefficients, blocks$partial$coefficients)
  expect_identical(predict(index, data[1:5, ]), predict(blocks, data[1:5, ]))
})

test_that("\"auto\" takes the index only for large samples whose searches reach few curves", {
  set.seed(9)
  kept <- list(family = "pca", label = "principal-component semimetric", zero_below = 1e-12)
  few <- matrix(rnorm(3000 * 4), 3000, 4)
  many <- matrix(rnorm(3000 * 12), 3000, 12)
  spread <- matrix(rnorm(3000 * 40), 3000, 40)
  # 8 dimensions of neighbourhood, with the variance in one direction or in all eight
  narrow <- matrix(rnorm(3000 * 8), 3000, 8) %*% diag(c(100, rep(1, 7)))
  cases <- list(
    list(kept = kept, coordinates = few, method = "knn_global", chosen = "index"),
    list(kept = kept, coordinates = few, method = "auto", chosen = "index"),
    list(kept = kept, coordinates = few[1:500, ], method = "knn_local", chosen = "blocks"),
    list(kept = kept, coordinates = many, method = "knn_global", chosen = "blocks"),
    list(kept = kept, coordinates = spread, method = "knn_global", chosen = "blocks"),
    list(kept = kept, coordinates = narrow, method = "knn_global", chosen = "index"),
    list(kept = kept, coordinates = few, method = "kernel_cv", chosen = "blocks"),
    list(kept = list(family = "lp", state = list(p = 1)), coordinates = few,
         method = "knn_global", chosen = "blocks"),
    list(kept = list(family = "precomputed"), coordinates = few, method = "knn_global",
         chosen = "blocks")
  )
  for (case in cases) {
    expect_identical(vesk:::resolve_search("auto", case$kept, case$coordinates, case$method),
                     case$chosen, label = paste(case$kept$family, nrow(case$coordinates),
                                                ncol(case$coordinates), case$method))
  }
  # the work counted: far below n where the tree prunes, about n or more where it cannot; a
  # sample of identical points reaches every point for its ties at zero
  expect_lt(vesk:::index_work(few, 0, 80L), nrow(few) / 2)
  expect_gt(vesk:::index_work(many, 0, 80L), nrow(many) / 2)
  expect_lt(vesk:::index_work(few, 0, 20L), vesk:::index_work(few, 0, 80L))
  expect_gte(vesk:::index_work(matrix(1, 50, 2), 0, 5L), 50)
  # the count stops once the work exceeds its budget per curve
  expect_identical(vesk:::index_work(many, 0, 80L, budget = 100), Inf)
  expect_identical(vesk:::index_work(few, 0, 80L, budget = 1e6), vesk:::index_work(few, 0, 80L))
  d <- index_curves(n = 100)
  fit <- funreg(d$x, d$y, semimetric = "pca", q = 3, method = "knn_global")
  expect_identical(fit$search, "blocks")
  expect_output(print(summary(fit)), "Neighbour search: blocks")
  index <- funreg(d$x, d$y, semimetric = "pca", q = 3, method = "knn_global", search = "index")
  expect_output(print(summary(index)), "Neighbour search: exact index")
  cindex <- suppressWarnings(funclass(d$x, d$classes, semimetric = "pca", q = 3,
                                      search = "index", method = "knn_local"))
  expect_output(print(summary(cindex)), "Neighbour search: exact index")
})

test_that("a search that cannot serve is refused by name", {
  d <- index_curves(n = 60)
  D <- as.matrix(dist(d$x))
  knn <- funreg(d$x, d$y, semimetric = "pca", q = 3, method = "knn_global", search = "index")
  kernel <- funreg(d$x, d$y, semimetric = "pca", q = 3, method = "kernel_cv")
  cases <- list(
    list(quote(funreg(d$x, d$y, search = "tree", method = "knn_local")), "`search` must be one of"),
    list(quote(funreg(d$x, d$y, search = c("index", "blocks"), method = "knn_local")), "`search` must be one of"),
    list(quote(funreg(d$x, d$y, search = NA, method = "knn_local")), "`search` must be one of"),
    list(quote(funclass(d$x, d$classes, search = 1)), "`search` must be one of"),
    list(quote(funreg(d$x, d$y, method = "kernel_cv", search = "index")), "kernel_cv"),
    list(quote(funreg(d$x, d$y, method = "local_linear", search = "index")), "local_linear"),
    list(quote(funreg(D, d$y, semimetric = "precomputed", method = "knn_global",
                      search = "index")), "Euclidean distance"),
    list(quote(funreg(d$x, d$y, semimetric = "lp", p = 1, method = "knn_global",
                      search = "index")), "Euclidean distance"),
    list(quote(funclass(d$x, d$classes, semimetric = function(a, b) as.matrix(dist(rbind(a, b)))[
      seq_len(nrow(a)), nrow(a) + seq_len(if (is.null(b)) 0 else nrow(b))], search = "index")),
      "Euclidean distance"),
    list(quote(predict(kernel, d$new, search = "index")), "kernel_cv"),
    list(quote(predict(knn, d$new, search = "tree")), "`search` must be one of"),
    list(quote(predict(knn, d$new, bootstrap = 5, search = "index")), "bootstrap")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
  # the bootstrap of a fit searched by the index runs on blocks
  set.seed(1)
  boot <- predict(knn, d$new[1:3, ], bootstrap = 5)
  expect_identical(nrow(boot), 3L)
})

test_that("the index's lists are guarded by the memory available", {
  # lists of 5001 neighbours for 6000 curves take 720 MB, above the floor that always runs
  d <- index_curves(n = 6000, p = 10)
  withr::local_options(vesk.memory_limit = 1e6)
  expect_error(funreg(d$x, d$y, semimetric = "pca", q = 3, method = "knn_global", kmax = 5000,
                      search = "index"),
               "neighbour lists of 6000 learning curves \\(5001 neighbours each\\).*smaller `kmax`")
})

test_that("the index's lists and predictions are the same under local workers", {
  skip_on_os("windows")
  d <- index_curves(n = 1500)
  sequential <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", q = 3, method = "knn_local",
                                        search = "index"))
  expected <- predict(sequential, d$new)
  old_plan <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  parallel <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", q = 3, method = "knn_local",
                                      search = "index"))
  expect_identical(parallel[c("k", "fitted", "loo_mse", "widened")],
                   sequential[c("k", "fitted", "loo_mse", "widened")])
  expect_identical(predict(parallel, d$new), expected)
})

test_that("a fit keeps its index, rebuilds it once where it is null or stale, and predicts alike", {
  d <- index_curves(n = 300)
  empty <- vesk:::core_index_pointer()
  predicted <- function(fit, new, ...) {
    if (inherits(fit, "funclass")) predict(fit, new, type = "prob", ...) else predict(fit, new, ...)
  }
  cases <- list(
    list(method = "knn_local", semimetric = "pca", classify = FALSE),
    list(method = "knn_global", semimetric = "deriv", classify = FALSE),
    list(method = "knn_local", semimetric = "pca", classify = TRUE)
  )
  for (case in cases) {
    label <- paste(case$method, case$semimetric, if (case$classify) "funclass" else "funreg")
    fit <- suppressWarnings(if (case$classify) {
      funclass(d$x, d$classes, semimetric = case$semimetric, method = case$method,
               search = "index")
    } else {
      funreg(d$x, d$y, semimetric = case$semimetric, method = case$method, search = "index")
    })
    kept <- fit$index
    expect_identical(kept$coordinates,
                     vesk:::semimetric_coordinates(fit$semimetric, fit$curves), label = label)
    # the fit's own passes filled the pointer
    expect_false(identical(kept$pointer, empty), label = label)
    expected <- predicted(fit, d$new)
    # a fresh index over the same coordinates, for this call alone
    fresh <- fit
    fresh$index <- NULL
    expect_identical(predicted(fresh, d$new), expected, label = label)
    expect_identical(predicted(fit, d$new, search = "blocks"), expected, label = label)
    # serialised in this process: a null pointer, filled again by the first prediction
    copy <- unserialize(serialize(fit, NULL))
    expect_true(identical(copy$index$pointer, empty), label = label)
    expect_identical(predicted(copy, d$new), expected, label = label)
    expect_false(identical(copy$index$pointer, empty), label = label)
    # another fit's index (other coordinates) is replaced by this fit's
    stale <- fit
    stale$index$pointer <- copy$index$pointer
    stale$index$coordinates <- stale$index$coordinates * 2
    stale$curves <- stale$curves * 2
    expect_identical(predicted(stale, d$new * 2),
                     predicted(stale, d$new * 2, search = "blocks"), label = label)
  }
  blocks <- funreg(d$x, d$y, semimetric = "pca", method = "knn_global", search = "blocks")
  expect_null(blocks$index)
  expect_identical(names(blocks), names(funreg(d$x, d$y, semimetric = "pca", method = "knn_global",
                                               search = "index")))
  x <- matrix(rnorm(20), 10, 2)
  for (bad in list(1, new.env(), quote(x))) {
    expect_error(vesk:::core_index_lists(x, 1:3, 0, 2L, bad), "`index` must be a fit's kept index")
  }
})

test_that("a fit read back in a new process rebuilds its index and predicts identically", {
  d <- index_curves(n = 300)
  fit <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", method = "knn_local",
                                 search = "index"))
  saved <- tempfile(fileext = ".rds")
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(saved, out, script)), add = TRUE)
  saveRDS(list(fit = fit, new = d$new), saved)
  writeLines(c("library(vesk)", sprintf("input <- readRDS('%s')", saved),
               "first <- predict(input$fit, input$new)",
               sprintf("saveRDS(list(first = first, again = predict(input$fit, input$new)), '%s')",
                       out)), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = FALSE,
                    stderr = FALSE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(status, 0L)
  read <- readRDS(out)
  expected <- predict(fit, d$new)
  expect_identical(read$first, expected)
  expect_identical(read$again, expected)
})

test_that("the index lists the first counts, again the widest only where the count widens", {
  d <- index_curves(n = 300, seed = 8)
  # responses of pure noise: the global count widens to its largest as well
  set.seed(3)
  noise <- rnorm(300)
  listed <- integer()
  record <- function(max_k) listed <<- c(listed, max_k)
  trace("listed_neighbours", as.call(list(record, quote(max_k))), print = FALSE,
        where = asNamespace("vesk"))
  on.exit(untrace("listed_neighbours", where = asNamespace("vesk")), add = TRUE)
  # the blocks' one pass lists the widest counts whether the count widens or not
  cases <- list(list(method = "knn_local", y = d$y, listed = c(20L, 80L), max_k = 80L),
                list(method = "knn_global", y = noise, listed = c(20L, 80L), max_k = 80L),
                list(method = "knn_global", y = d$y, listed = 20L, max_k = 20L))
  for (case in cases) {
    listed <- integer()
    index <- suppressWarnings(funreg(d$x, case$y, semimetric = "pca", method = case$method,
                                     search = "index"))
    expect_identical(listed, case$listed, label = case$method)
    expect_identical(index$max_k, case$max_k, label = case$method)
    listed <- integer()
    blocks <- suppressWarnings(funreg(d$x, case$y, semimetric = "pca", method = case$method,
                                      search = "blocks"))
    expect_identical(listed, 80L, label = case$method)
    expect_identical(index[c("k", "max_k", "fitted", "loo_mse", "widened", "cv")],
                     blocks[c("k", "max_k", "fitted", "loo_mse", "widened", "cv")],
                     label = case$method)
  }
  # under "auto" the methods share one pass, as long as local_linear's counts (100), which also
  # covers the others' widening (80), by either search
  for (search in c("index", "blocks")) {
    listed <- integer()
    suppressWarnings(funreg(d$x, d$y, semimetric = "pca", search = search))
    expect_identical(listed, 100L, label = search)
  }
})

test_that("workers in other processes, whom the kept index reaches null, build their own", {
  skip_on_cran()
  skip_if_not(future::availableCores() >= 2, "fewer than 2 cores")
  skip_if(identical(Sys.getenv("VESK_MEMCHECK"), "valgrind"),
          "worker processes run outside valgrind")
  d <- index_curves(n = 300)
  new <- rbind(d$new, d$new + 0.01)
  sequential <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", method = "knn_local",
                                        search = "index"))
  expected <- predict(sequential, new)
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  # the fit's pointer holds this process's index; the workers receive it null
  expect_identical(predict(sequential, new), expected)
  parallel <- suppressWarnings(funreg(d$x, d$y, semimetric = "pca", method = "knn_local",
                                      search = "index"))
  expect_identical(parallel[c("k", "fitted", "loo_mse", "widened")],
                   sequential[c("k", "fitted", "loo_mse", "widened")])
  expect_identical(predict(parallel, new), expected)
})
