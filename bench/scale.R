# The scale section of the benchmark: funreg (knn_global, knn_local), predict and funclass on a large
# learning sample, sequentially and with several multisession workers, with the elapsed time and
# the peak resident memory (VmHWM) of the main process and of every worker; and the block path
# against the dense path (whole semimetric, then the dense entry point) at n = 4000.
#
#   Rscript bench/run.R --scale [--scale-n=50000] [--scale-m=100000] [--workers=1,2,4,8]
#                               [--dense-n=4000] [--lib=DIR]

scale_settings <- function() {
  numbers <- function(text) as.integer(strsplit(text, ",", fixed = TRUE)[[1]])
  list(n = as.integer(option("scale-n", "VESK_BENCH_SCALE_N", "50000")),
       m = as.integer(option("scale-m", "VESK_BENCH_SCALE_M", "100000")),
       workers = numbers(option("workers", "VESK_BENCH_WORKERS", "1,2,4,8")),
       dense_n = as.integer(option("dense-n", "VESK_BENCH_DENSE_N", "4000")),
       lib = option("lib", "VESK_BENCH_LIB", ""),
       search = option("search", "VESK_BENCH_SEARCH", "auto"), p = 100L, kmax = 20L)
}

# Smooth curves: random combinations of a few shapes plus a little noise, and a response.
scale_curves <- function(count, p, seed) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = p)
  shapes <- rbind(sin(2 * pi * grid), cos(2 * pi * grid), sin(4 * pi * grid), grid^2, grid)
  coefficients <- matrix(stats::rnorm(count * 5), count, 5)
  curves <- coefficients %*% shapes + 0.01 * matrix(stats::rnorm(count * p), count, p)
  y <- as.vector(coefficients %*% c(2, -1, 0.5, 3, 1)) + 0.1 * stats::rnorm(count)
  list(curves = curves, y = y, classes = factor(y > stats::median(y)))
}

# Peak resident memory of this process in bytes, and its reset to the current size.
peak_rss <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmHWM:[[:space:]]*([0-9]+).*$", "\\1", line)) * 1024
}

reset_peak <- function() {
  invisible(gc(verbose = FALSE))
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
}

# Every worker's pid and peak resident memory, from a future that each of them runs: as many
# futures as workers, each long enough that no worker takes two.
worker_peaks <- function(workers) {
  futures <- lapply(seq_len(workers), function(i) future::future({
    Sys.sleep(1)
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    c(pid = Sys.getpid(), bytes = as.numeric(sub("^VmHWM:[[:space:]]*([0-9]+).*$", "\\1", line)) *
      1024)
  }))
  reports <- lapply(futures, future::value)
  peaks <- do.call(rbind, reports)
  peaks[!duplicated(peaks[, "pid"]), "bytes"]
}

scale_tasks <- function(learn, new, settings) {
  list(
    funreg_knn_global = function() {
      funreg(learn$curves, learn$y, method = "knn_global", kmax = settings$kmax,
             search = settings$search)
    },
    funreg_knn_local = function() {
      funreg(learn$curves, learn$y, method = "knn_local", kmax = settings$kmax,
             search = settings$search)
    },
    predict = function(fit) predict(fit, new$curves),
    funclass = function() {
      funclass(learn$curves, learn$classes, kmax = settings$kmax, search = settings$search)
    }
  )
}

run_scale_case <- function(name, task, workers, fit, lib) {
  # The workers load vesk from this session's library paths, the benchmarked library first.
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  if (workers == 1) future::plan(future::sequential)
  else future::plan(future::multisession, workers = workers)
  on.exit(future::plan(future::sequential))
  # Warm-up: every worker loads vesk before the clock starts.
  if (workers > 1) invisible(worker_peaks(workers))
  reset_peak()
  elapsed <- system.time(result <- if (name == "predict") task(fit) else task())[["elapsed"]]
  main <- peak_rss()
  others <- if (workers > 1) worker_peaks(workers) else numeric()
  row <- data.frame(task = name, workers = workers, seconds = elapsed, main_mb = main / 2^20,
                    worker_max_mb = if (length(others)) max(others) / 2^20 else NA)
  used <- if (name == "predict") fit$search else result$search
  cat(sprintf("%-18s workers %d: %8.2f s, main %7.1f MB, largest worker %s MB, search %s\n", name,
              workers, elapsed, row$main_mb,
              if (is.na(row$worker_max_mb)) "-" else sprintf("%.1f", row$worker_max_mb),
              if (is.null(used)) "blocks" else used))
  list(row = row, result = result)
}

# The block path (funreg in blocks of the default size) against the same fit in one block (the
# whole n x n semimetric at once, the dense path) and against the floor of the whole semimetric and
# the dense entry point alone (which leaves out the leave-one-out rules' widening and residual
# passes), for each method, sequentially; best of 3.
dense_comparison <- function(settings) {
  future::plan(future::sequential)
  best <- function(run) min(replicate(3, system.time(run())[["elapsed"]]))
  sizes <- unique(c(settings$dense_n %/% 2, settings$dense_n))
  rows <- list()
  for (n in sizes) {
    learn <- scale_curves(n, settings$p, 7)
    methods <- if (n == settings$dense_n) c("knn_global", "knn_local", "kernel_cv") else "kernel_cv"
    for (method in methods) {
      fit_in <- function(block_size) {
        kmax <- if (method == "kernel_cv") NULL else settings$kmax
        suppressWarnings(funreg(learn$curves, learn$y, method = method, kmax = kmax,
                                block_size = block_size))
      }
      block <- best(function() fit_in(NULL))
      whole <- best(function() fit_in(n))
      core <- best(function() {
        D <- semimetric_deriv(learn$curves)
        switch(method,
          knn_global = core_knn_global_cv(D, learn$y, settings$kmax),
          knn_local = core_knn_local_cv(D, learn$y, settings$kmax),
          kernel_cv = vesk:::core_kernel_cv_choice(
            list(vesk:::core_kernel_cv_block(D, seq_len(n), learn$y)), learn$y))
      })
      rows[[length(rows) + 1]] <- data.frame(method = method, n = n, block_s = block,
                                             one_block_s = whole, core_s = core,
                                             ratio = block / whole)
    }
  }
  do.call(rbind, rows)
}

run_scale <- function() {
  settings <- scale_settings()
  lib <- load_vesk(settings$lib)
  cat(machine_description(), sep = "\n")
  cat(sprintf(paste("scale: n = %d learning curves, m = %d new curves, p = %d, kmax = %d;",
                    "workers %s; search \"%s\"\n"),
              settings$n, settings$m, settings$p, settings$kmax,
              paste(settings$workers, collapse = ", "), settings$search))
  learn <- scale_curves(settings$n, settings$p, 1)
  new <- scale_curves(settings$m, settings$p, 2)
  tasks <- scale_tasks(learn, new, settings)
  fit <- NULL
  rows <- NULL
  for (workers in settings$workers) {
    for (name in names(tasks)) {
      case <- run_scale_case(name, tasks[[name]], workers, fit, lib)
      if (name == "funreg_knn_local") fit <- case$result
      rows <- rbind(rows, case$row)
    }
    fit <- NULL
  }
  cat("\n== Speed-up over one process ==\n")
  one <- rows[rows$workers == min(settings$workers), c("task", "seconds")]
  rows$speedup <- one$seconds[match(rows$task, one$task)] / rows$seconds
  print(rows, row.names = FALSE, digits = 3)
  largest <- max(c(rows$main_mb, rows$worker_max_mb), na.rm = TRUE)
  cat(sprintf("\nlargest peak resident memory of any process: %.0f MB (target: below 1024 MB)\n",
              largest))
  most <- max(settings$workers)
  cat(sprintf("speed-up with %d workers: %s (target with 8: at least 6)\n", most,
              paste(sprintf("%s %.2f", rows$task[rows$workers == most],
                            rows$speedup[rows$workers == most]), collapse = ", ")))
  cat("\n== Block path against the dense path ==\n")
  print(dense_comparison(settings), row.names = FALSE, digits = 3)
  cat("target: the block path within 1.2 times the dense path (one block)\n")
}
