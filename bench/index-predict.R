# The predictions of new curves from a nearest-neighbour fit by the index (`search = "index"`),
# against a bare k-nearest-neighbour search of the same coordinates by nabor (the k + 1 nearest
# learning curves that the rule reads, its tree built in the call and, kept, searched alone), and
# against another build of vesk (e.g. one that built the index again in every call):
#
#   Rscript bench/index-predict.R [--n=200000] [--m=20000,1000] [--q=4,8] [--runs=5]
#       [--method=knn_global] [--lib=DIR] [--before=DIR]
#
# Smooth simulated curves (4 random components, noise sd 0.02, p = 100), `semimetric = "pca"`.
# Needs nabor, looked for in /tmp/bench-lib first (install.packages("nabor", lib =
# "/tmp/bench-lib")); without it the nabor columns are skipped. `--before=DIR` times the vesk
# installed in DIR in a process of its own (the same data, the same seed), refitted there.
# Times are elapsed seconds (proc.time), the median of `--runs` calls after a first one (which,
# with a kept index, is the only one that may build it), with the smallest and largest.

options(width = 160)
arguments <- commandArgs(trailingOnly = TRUE)
given <- regmatches(arguments, regexec("^--([a-z]+)=(.*)$", arguments))
given <- given[lengths(given) == 3]
settings <- list(n = "200000", m = "20000,1000", q = "4,8", runs = "5", method = "knn_global",
                 lib = "", before = "", only = "")
settings[vapply(given, `[`, "", 2)] <- lapply(given, `[`, 3)
split_list <- function(text) as.numeric(strsplit(text, ",", fixed = TRUE)[[1]])
if (nzchar(settings$lib)) .libPaths(c(settings$lib, .libPaths()))
if (dir.exists("/tmp/bench-lib")) .libPaths(c(.libPaths(), "/tmp/bench-lib"))
suppressPackageStartupMessages(library(vesk))
has_nabor <- settings$only != "vesk" && requireNamespace("nabor", quietly = TRUE)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 0) "bench" else dirname(script), "simulated-curves.R"))

elapsed <- function() proc.time()[["elapsed"]]
# The first call, then the median, smallest and largest of `runs` more.
timed <- function(f, runs) {
  start <- elapsed()
  value <- f()
  first <- elapsed() - start
  times <- vapply(seq_len(runs), function(r) {
    start <- elapsed()
    f()
    elapsed() - start
  }, numeric(1))
  list(value = value, first = first, median = stats::median(times), low = min(times),
       high = max(times))
}

n <- as.integer(settings$n)
sizes <- as.integer(split_list(settings$m))
runs <- as.integer(settings$runs)
set.seed(1)
data <- simulated(n + max(sizes))
learn <- seq_len(n)
rows <- list()
for (q in as.integer(split_list(settings$q))) {
  fit_seconds <- system.time(fit <- suppressWarnings(
    funreg(data$x[learn, ], data$y[learn], semimetric = "pca", q = q, method = settings$method,
           search = "index")))[["elapsed"]]
  coordinates <- vesk:::semimetric_coordinates(fit$semimetric, fit$curves)
  for (m in sizes) {
    new <- data$x[n + seq_len(m), , drop = FALSE]
    row <- list(q = q, m = m, fit = fit_seconds, k = max(fit$k))
    vesk_time <- timed(function() predict(fit, new), runs)
    row[c("vesk", "vesk_low", "vesk_high", "vesk_first")] <-
      vesk_time[c("median", "low", "high", "first")]
    if (has_nabor) {
      new_coordinates <- vesk:::semimetric_coordinates(fit$semimetric, new)
      wanted <- max(fit$k) + 1L
      bare <- timed(function() nabor::knn(coordinates, new_coordinates, k = wanted), runs)
      tree <- nabor::WKNND(coordinates)
      kept <- timed(function() tree$query(new_coordinates, wanted, 0, 0), runs)
      row[c("nabor", "nabor_low", "nabor_high")] <- bare[c("median", "low", "high")]
      row[c("nabor_kept", "kept_low", "kept_high")] <- kept[c("median", "low", "high")]
      row$ratio <- row$vesk / row$nabor
      row$ratio_kept <- row$vesk / row$nabor_kept
    }
    rows[[length(rows) + 1]] <- as.data.frame(row)
  }
}
result <- do.call(rbind, rows)
cat(sprintf("n = %d learning curves, %s, %d runs after a first; seconds (median [min, max])\n",
            n, settings$method, runs))
print(format(result, digits = 3), row.names = FALSE)

# The other build in a process of its own, on the same data: its predict() times.
if (nzchar(settings$before)) {
  script <- normalizePath(script)
  cat(sprintf("\nthe vesk installed in %s:\n", settings$before))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(script, sprintf("--n=%d", n), sprintf("--m=%s", settings$m),
                      sprintf("--q=%s", settings$q), sprintf("--runs=%d", runs),
                      sprintf("--method=%s", settings$method), sprintf("--lib=%s", settings$before),
                      "--only=vesk"),
                    env = "R_LIBS_USER=")
  if (status != 0) cat("(failed)\n")
}
