# Cost of kernel ridge regression: elapsed time and peak memory of one fit with the default grid
# (9 widths x 17 ridges) and forms (exact up to 1000 curves, 200 landmarks above), on simulated
# curves (p = 100) given by their coordinates (autoscaled curves).
#
#   Rscript bench/kernel-ridge-cost.R [--lib=DIR] [--sizes=2000,20000] [--landmarks=M]
#                                     [--exact-max=N]
#
# Peak memory: VmHWM of /proc/self/status after the fit minus VmRSS before it (Linux only), with
# the high-water mark reset first.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
sizes <- as.integer(strsplit(script_option("sizes", "2000,20000"), ",")[[1]])
# the fit's own defaults unless given
settings <- list(landmarks = script_option("landmarks", NULL),
                 exact_max = script_option("exact-max", NULL))
settings <- lapply(Filter(Negate(is.null), settings), as.integer)

status_kb <- function(field) {
  line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

simulated <- function(n, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 100)
  scores <- matrix(stats::rnorm(n * 6), n, 6) * rep(1 / seq_len(6), each = n)
  basis <- rbind(1, sin(2 * pi * t), cos(2 * pi * t), sin(4 * pi * t), cos(4 * pi * t), t)
  x <- scores %*% basis + matrix(stats::rnorm(n * 100, sd = 0.02), n, 100)
  y <- exp(scores[, 2]) + sin(3 * scores[, 3]) + stats::rnorm(n, sd = 0.1)
  list(x = vesk:::autoscale(x), y = y)
}

for (n in sizes) {
  data <- simulated(n)
  for (kernel in c("gaussian", "linear")) {
    gc()
    before <- status_kb("VmRSS")
    if (file.exists("/proc/self/clear_refs")) try(writeLines("5", "/proc/self/clear_refs"),
                                                  silent = TRUE)
    time <- system.time(fit <- do.call(vesk:::kernel_ridge_fit,
                                                  c(list(data$x, data$y, kernel = kernel), settings)))
    peak <- (status_kb("VmHWM") - before) / 1024
    cat(sprintf("n = %6d  %-8s  form %-9s  %7.1f s  peak +%6.0f MB  loo MSE %.4f\n", n, kernel,
                fit$form, time[["elapsed"]], peak, fit$loo_mse))
  }
}
