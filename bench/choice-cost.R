# The cost of a choice by the data, as multiples of one plain fit: funreg() with
# semimetric = "auto" under method "knn_global" and under method = "auto", on smooth simulated
# curves (p = 100), sequentially, each case in a child R process whose peak resident memory
# (VmHWM of /proc/self/status) is that of its calls alone.
#
#   Rscript bench/choice-cost.R [--lib=DIR] [--sizes=2000,8000] [--reps=3] [--large=50000]
#                               [--cases=auto_knn,auto_auto]
#
# `--cases` may also name one candidate of "auto" scored alone, the L2 semimetric on the curves
# (lp_knn, lp_auto) or on their SNV, second derivatives, autoscaled (preprocessed_knn,
# preprocessed_auto), under knn_global or method = "auto".
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it). Each
# child times a plain knn_global fit and the case in turn, `reps` times; the multiple is the median
# of the per-run ratios, with their range. `--large` runs each "auto" case once at that size (the
# memory figure is the point there). Needs nothing beyond vesk.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  given <- sub(sprintf("^--%s=", name), "", grep(sprintf("^--%s=", name), args, value = TRUE))
  if (length(given)) given else default
}
lib <- option("lib", character())

smooth_curves <- function(n, p = 100, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = p)
  basis <- cbind(1, t, sin(2 * pi * t), cos(2 * pi * t), sin(4 * pi * t), cos(4 * pi * t),
                 sin(6 * pi * t))
  coefficients <- matrix(stats::rnorm(n * ncol(basis)), n) %*% diag(c(2, 1, 1, 1, 0.5, 0.5, 0.3))
  curves <- coefficients %*% t(basis) + matrix(stats::rnorm(n * p, sd = 0.02), n)
  slope <- (curves[, 60] - curves[, 40]) / (t[60] - t[40])
  list(curves = curves, y = slope + 2 * coefficients[, 3]^2 + stats::rnorm(n, sd = 0.5))
}

peak_bytes <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmHWM:[[:space:]]*([0-9]+).*$", "\\1", line)) * 1024
}

child <- grep("^--child=", args, value = TRUE)
if (length(child)) {
  if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)
  case <- sub("^--child=", "", child)
  n <- as.integer(option("n", "2000"))
  reps <- as.integer(option("reps", "3"))
  data <- smooth_curves(n)
  plain <- function() funreg(data$curves, data$y, method = "knn_global")
  # one candidate alone, as "auto" scores it: the L2 one on the curves or on their preprocessing
  candidate <- function(preprocess, method) {
    function() funreg(data$curves, data$y, method = method,
                      semimetric = list(lp = list(p = 2, preprocess = preprocess)))
  }
  chosen <- switch(case,
    auto_knn = function() funreg(data$curves, data$y, semimetric = "auto", method = "knn_global"),
    auto_auto = function() funreg(data$curves, data$y, semimetric = "auto", method = "auto"),
    lp_knn = candidate("none", "knn_global"),
    lp_auto = candidate("none", "auto"),
    preprocessed_knn = candidate("snv+sg2+autoscale", "knn_global"),
    preprocessed_auto = candidate("snv+sg2+autoscale", "auto"))
  elapsed <- function(run) system.time(suppressWarnings(run()))[["elapsed"]]
  times <- t(vapply(seq_len(reps), function(r) c(plain = elapsed(plain), case = elapsed(chosen)),
                    numeric(2)))
  cat(sprintf("RESULT %s %d %s %s %s %.0f\n", case, n, format(stats::median(times[, "plain"])),
              format(stats::median(times[, "case"])),
              paste(round(times[, "case"] / times[, "plain"], 1), collapse = ","),
              peak_bytes()))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
sizes <- as.integer(strsplit(option("sizes", "2000,8000"), ",")[[1]])
reps <- option("reps", "3")
large <- option("large", character())
run_child <- function(case, n, reps) {
  command <- c(script, sprintf("--child=%s", case), sprintf("--n=%d", n), sprintf("--reps=%s", reps),
               if (length(lib)) sprintf("--lib=%s", lib))
  output <- system2(file.path(R.home("bin"), "Rscript"), command, stdout = TRUE, stderr = FALSE)
  fields <- strsplit(grep("^RESULT ", output, value = TRUE), " ")[[1]]
  ratios <- as.numeric(strsplit(fields[6], ",")[[1]])
  data.frame(case = case, n = n, plain_s = as.numeric(fields[4]), case_s = as.numeric(fields[5]),
             multiple = stats::median(ratios), low = min(ratios), high = max(ratios),
             peak_gb = round(as.numeric(fields[7]) / 2^30, 2))
}
rows <- NULL
cases <- strsplit(option("cases", "auto_knn,auto_auto"), ",")[[1]]
for (n in sizes) for (case in cases) {
  rows <- rbind(rows, run_child(case, n, reps))
  print(rows[nrow(rows), ], row.names = FALSE)
}
for (n in as.integer(large)) for (case in c("auto_knn", "auto_auto")) {
  rows <- rbind(rows, run_child(case, n, 1))
  print(rows[nrow(rows), ], row.names = FALSE)
}
cat("\n== semimetric = \"auto\": seconds (median), multiple of a plain knn_global fit (median of",
    "the per-run ratios, range), peak resident memory of the child ==\n")
print(rows, row.names = FALSE)
