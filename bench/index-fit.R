# The nearest-neighbour fits and predictions of vesk with `search = "index"` against
# `search = "blocks"`, sequentially, on smooth simulated curves (4 random components, noise sd
# 0.02, p = 100) and on spectra resampled from tecator (each a random learning spectrum plus a
# random mix of two others' differences, and noise):
#
#   Rscript bench/index-fit.R --part=same [--n=20000] [--lib=DIR]
#       identical results, index against blocks, for every nearest-neighbour method: counts,
#       criteria, leave-one-out fits, predictions, probabilities (and the partial linear fit)
#   Rscript bench/index-fit.R --part=speed [--sizes=1000,...] [--coords=pc4,pc8,deriv]
#       [--data=simulated,tecator] [--cap=120]
#       the time of a knn_global fit by each search (blocks skipped where extrapolation passes
#       --cap seconds), what "auto" chose, the crossover and the growth exponent of the index
#   Rscript bench/index-fit.R --part=auto [--sizes=1000,4000,50000] [--coords=pca,deriv]
#       [--method=knn_local] [--runs=3]
#       the time of a fit with the default counts by "auto", "index" and "blocks", what "auto"
#       chose, and its time over the better of the two
#   Rscript bench/index-fit.R --part=calibrate [--sizes=2000,8000,20000] [--coords=pc3,pc8,deriv]
#       the lists of every curve by the index and by the blocks' selection from the coordinates,
#       per curve, against the costs that "auto" estimates (R/index.R)
#   Rscript bench/index-fit.R --part=big [--n=1000000] [--m=100000] [--q=4,8] [--workers=1]
#       [--fits=knn_global,default]
#       a knn_global fit of n curves by the index and the default fit (method and search "auto"),
#       each with the prediction of m new ones: time and the peak resident memory of the process
#       (VmHWM), with the curves themselves in memory
#
# Times are elapsed seconds (proc.time) of one call.

options(width = 160)
arguments <- commandArgs(trailingOnly = TRUE)
given <- regmatches(arguments, regexec("^--([a-z]+)=(.*)$", arguments))
given <- given[lengths(given) == 3]
settings <- list(part = "same", n = "", m = "100000", q = "4,8", lib = "", cap = "120",
                 runs = "3", method = "knn_local", fits = "knn_global,default",
                 sizes = "1000,2000,5000,10000,20000,50000,200000,1000000",
                 coords = "pc4,pc8,deriv", data = "simulated,tecator", workers = "1")
settings[vapply(given, `[`, "", 2)] <- lapply(given, `[`, 3)
split_list <- function(text) strsplit(text, ",", fixed = TRUE)[[1]]
if (nzchar(settings$lib)) .libPaths(c(settings$lib, .libPaths()))
suppressPackageStartupMessages(library(vesk))

elapsed <- function() proc.time()[["elapsed"]]
timed <- function(expr) {
  start <- elapsed()
  value <- force(expr)
  list(value = value, seconds = elapsed() - start)
}
# The peak is reset to the current resident size (as bench/measure.R does) before a case.
reset_peak <- function() {
  invisible(gc())
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}
peak_rss <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) * 1024
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 0) "bench" else dirname(script), "simulated-curves.R"))

# Resampled tecator: a random spectrum, plus half a random difference of two others, plus noise
# at 1e-3 of the spectra's spread; the response the same mix of fat contents.
tecator_like <- function(n) {
  a <- tecator$absorbance
  fat <- tecator$contents$fat
  i <- sample(nrow(a), n, TRUE)
  j <- sample(nrow(a), n, TRUE)
  k <- sample(nrow(a), n, TRUE)
  w <- runif(n, -0.5, 0.5)
  x <- a[i, ] + w * (a[j, ] - a[k, ])
  x <- x + rnorm(length(x), sd = 1e-3 * sd(a))
  list(x = unname(x), y = fat[i] + w * (fat[j] - fat[k]) + rnorm(n, sd = 0.5))
}

make_data <- function(kind, n) if (kind == "tecator") tecator_like(n) else simulated(n)

semimetric_of <- function(coords) {
  switch(coords, pc4 = list(semimetric = "pca", q = 4), pc8 = list(semimetric = "pca", q = 8),
         pc12 = list(semimetric = "pca", q = 12), pca = list(semimetric = "pca"),
         pc3 = list(semimetric = "pca", q = 3),
         deriv = list(semimetric = "deriv"))
}

fit_with <- function(data, coords, search, method = "knn_global", ...) {
  do.call(funreg, c(list(data$x, data$y, method = method, search = search, ...),
                    semimetric_of(coords)))
}

same_fit <- function(a, b) {
  identical(a$k, b$k) && identical(a$cv, b$cv) && identical(a$fitted, b$fitted) &&
    identical(a$loo_mse, b$loo_mse) && identical(a$duplicated, b$duplicated) &&
    identical(a$widened, b$widened) && identical(a$max_k, b$max_k)
}

part_same <- function(n) {
  set.seed(20)
  for (kind in split_list(settings$data)) {
    data <- make_data(kind, n + 2000)
    learn <- list(x = data$x[seq_len(n), ], y = data$y[seq_len(n)])
    # duplicated curves, so that ties at zero and widened columns occur
    learn$x[1:50, ] <- learn$x[51:100, ]
    new <- data$x[n + seq_len(2000), ]
    new[1:20, ] <- learn$x[1:20, ]
    classes <- factor(cut(learn$y, quantile(learn$y, 0:3 / 3), include.lowest = TRUE))
    for (coords in c("pc4", "pc8")) {
      for (method in c("knn_global", "knn_local")) {
        a <- timed(suppressWarnings(fit_with(learn, coords, "blocks", method)))
        b <- timed(suppressWarnings(fit_with(learn, coords, "index", method)))
        pa <- predict(a$value, new, search = "blocks")
        pb <- predict(b$value, new, search = "index")
        ca <- timed(suppressWarnings(do.call(funclass, c(list(learn$x, classes, method = method,
                                                               search = "blocks"),
                                                          semimetric_of(coords)))))
        cb <- timed(suppressWarnings(do.call(funclass, c(list(learn$x, classes, method = method,
                                                               search = "index"),
                                                          semimetric_of(coords)))))
        probs <- identical(predict(ca$value, new, type = "prob", search = "blocks"),
                           predict(cb$value, new, type = "prob", search = "index"))
        cat(sprintf(paste("%-9s %-5s %-10s n = %d: fit identical %s (widened %d, duplicated %d),",
                          "predictions identical %s; funclass fit %s, probabilities %s;",
                          "blocks %.1f s, index %.1f s (funreg)\n"),
                    kind, coords, method, n, same_fit(a$value, b$value),
                    length(a$value$widened), a$value$duplicated, identical(pa, pb),
                    identical(ca$value$prob, cb$value$prob) && identical(ca$value$k, cb$value$k),
                    probs, a$seconds, b$seconds))
      }
    }
  }
}

part_speed <- function() {
  sizes <- as.numeric(split_list(settings$sizes))
  cap <- as.numeric(settings$cap)
  rows <- list()
  for (kind in split_list(settings$data)) {
    for (coords in split_list(settings$coords)) {
      previous <- list(blocks = NULL, index = NULL)
      for (n in sizes) {
        set.seed(n)
        data <- make_data(kind, n)
        row <- list(data = kind, coords = coords, n = n)
        for (search in c("blocks", "index", "auto")) {
          last <- previous[[if (search == "auto") "index" else search]]
          # a quadratic (blocks) or n log n (index) extrapolation from the last size measured
          if (search != "auto" && !is.null(last)) {
            growth <- if (search == "blocks") (n / last$n)^2 else (n / last$n) * 1.2
            if (last$seconds * growth > cap) {
              row[[search]] <- NA
              next
            }
          }
          if (search == "auto" && n > 200000) {
            row$auto <- NA
            row$chosen <- NA
            next
          }
          result <- timed(suppressWarnings(fit_with(data, coords, search)))
          row[[search]] <- result$seconds
          if (search == "auto") row$chosen <- result$value$search
          else previous[[search]] <- list(n = n, seconds = result$seconds)
        }
        rows[[length(rows) + 1]] <- row
        cat(sprintf("%-9s %-6s n = %7d: blocks %8s s, index %8s s, auto %8s s (chose %s)\n",
                    kind, coords, n, format(round(row$blocks, 2)), format(round(row$index, 2)),
                    format(round(row$auto, 2)), row$chosen))
      }
      mine <- Filter(function(r) r$data == kind && r$coords == coords, rows)
      n <- vapply(mine, `[[`, 0, "n")
      index <- vapply(mine, function(r) r$index %||% NA_real_, 0)
      use <- n >= 1e4 & !is.na(index)
      if (sum(use) >= 2) {
        slope <- unname(coef(lm(log(index[use]) ~ log(n[use])))[2])
        cat(sprintf("%-9s %-6s growth exponent of the index fit, n = %d..%d: %.2f\n", kind,
                    coords, min(n[use]), max(n[use]), slope))
      }
    }
  }
}

`%||%` <- function(a, b) if (is.null(a)) b else a

part_big <- function() {
  n <- if (nzchar(settings$n)) as.numeric(settings$n) else 1e6
  m <- as.numeric(settings$m)
  workers <- as.integer(settings$workers)
  if (workers > 1) future::plan(future::multisession, workers = workers)
  fits <- list(
    knn_global = function(x, y, q) {
      funreg(x, y, semimetric = "pca", q = q, method = "knn_global", search = "index")
    },
    default = function(x, y, q) funreg(x, y, semimetric = "pca", q = q)
  )
  for (q in as.numeric(split_list(settings$q))) {
    set.seed(q)
    data <- simulated(n + m)
    learn <- list(x = data$x[seq_len(n), ], y = data$y[seq_len(n)])
    new <- data$x[n + seq_len(m), ]
    rm(data)
    for (name in split_list(settings$fits)) {
      reset_peak()
      before <- peak_rss()
      fit <- timed(suppressWarnings(fits[[name]](learn$x, learn$y, q)))
      prediction <- timed(predict(fit$value, new))
      cat(sprintf(paste("n = %d, pc%d, %d worker(s): %s fit %.1f s (%s, k = %s of 1..%d,",
                        "search %s), prediction of %d curves %.1f s; peak resident memory",
                        "%.2f GB (%.2f GB before the fit, the curves included)\n"),
                  n, q, workers, name, fit$seconds, fit$value$method,
                  if (length(fit$value$k) == 1) fit$value$k else "per curve", fit$value$max_k,
                  fit$value$search, m, prediction$seconds, peak_rss() / 2^30, before / 2^30))
      rm(fit, prediction)
      invisible(gc())
    }
    rm(learn, new)
    invisible(gc())
  }
}

# What "auto" chooses for the default fit (knn_local, default counts and their widening) against
# the better of the two searches: after a fit by each (not timed), `--runs` rounds of one fit by
# each search in turn, so that the machine's load and R's collections fall on all three alike;
# the median of each.
part_auto <- function() {
  runs <- as.integer(settings$runs)
  searches <- c("auto", "index", "blocks")
  rows <- list()
  for (coords in split_list(settings$coords)) {
    for (n in as.numeric(split_list(settings$sizes))) {
      set.seed(n)
      data <- make_data("simulated", n)
      fit_by <- function(search) timed(suppressWarnings(fit_with(data, coords, search,
                                                                 settings$method)))
      chosen <- vapply(searches, function(search) fit_by(search)$value$search, "")[["auto"]]
      seconds <- matrix(NA_real_, runs, 3, dimnames = list(NULL, searches))
      for (r in seq_len(runs)) {
        for (search in searches) seconds[r, search] <- fit_by(search)$seconds
      }
      row <- list(coords = coords, n = n, chosen = chosen)
      for (search in searches) {
        row[[search]] <- stats::median(seconds[, search])
        row[[paste0(search, "_spread")]] <- sprintf("%.3f-%.3f", min(seconds[, search]),
                                                    max(seconds[, search]))
      }
      row$auto_over_best <- row$auto / min(row$index, row$blocks)
      rows[[length(rows) + 1]] <- as.data.frame(row)
      print(rows[[length(rows)]], row.names = FALSE)
    }
  }
  cat(sprintf("\n%s, default kmax, %d rounds; seconds (median, and min-max)\n", settings$method,
              runs))
  print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
}

# The constants of "auto"'s costs (R/index.R): the lists of every curve (every fourth beyond
# n = 8000) made by the index and straight from the coordinates, as the blocks make them, per
# curve (the best of 5 calls), with the index's work (distances computed) per curve; and the two
# costs that "auto" estimates from them.
part_calibrate <- function() {
  best <- function(f) min(replicate(5, system.time(f())[["elapsed"]]))
  rows_out <- list()
  for (coords in split_list(settings$coords)) {
    for (n in as.numeric(split_list(settings$sizes))) {
      set.seed(n)
      data <- simulated(n)
      fit <- do.call(funreg, c(list(data$x[1:50, ], data$y[1:50], method = "knn_global",
                                    search = "blocks"), semimetric_of(coords)))
      coordinates <- vesk:::semimetric_coordinates(fit$semimetric, data$x)
      zero <- fit$semimetric$zero_below
      tree <- vesk:::core_index_pointer()
      rows <- if (n > 8000) seq(1, n, by = 4) else seq_len(n)
      for (listed in c(20L, 80L)) {
        work <- vesk:::core_index_work(coordinates, rows, zero, listed, Inf, tree)$work /
          length(rows)
        index <- best(function() vesk:::core_index_lists(coordinates, rows, zero, listed, tree))
        blocks <- best(function() vesk:::core_coordinate_lists(coordinates, rows, listed, zero))
        d <- ncol(coordinates)
        rows_out[[length(rows_out) + 1]] <- data.frame(
          coords = coords, d = d, n = n, listed = listed, work = work,
          index_us = 1e6 * index / length(rows), model_index_us =
            vesk:::index_cost(work, d, listed) / 1000,
          blocks_us = 1e6 * blocks / length(rows),
          model_blocks_us = vesk:::blocks_cost(n, d, listed) / 1000)
      }
    }
  }
  print(format(do.call(rbind, rows_out), digits = 3), row.names = FALSE)
}

switch(settings$part,
  same = part_same(if (nzchar(settings$n)) as.numeric(settings$n) else 20000),
  calibrate = part_calibrate(),
  auto = part_auto(),
  speed = part_speed(),
  big = part_big(),
  stop("unknown --part")
)
