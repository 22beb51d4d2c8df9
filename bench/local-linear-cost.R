# The cost of the local-linear fit and of method = "auto", in passes of the semimetric and in plain
# fits: at n = 4000 curves of 100 points, funreg(method = "local_linear") with up to 10 and up to
# 20 (the default) components against one semimetric_deriv(x) (the n x n matrix); at n = 2000,
# method = "auto" against one plain "knn_global" fit. Elapsed times by system.time, the median
# of 3.
#
#   Rscript bench/local-linear-cost.R [--lib=DIR]

lib <- sub("^--lib=", "", grep("^--lib=", commandArgs(trailingOnly = TRUE), value = TRUE))
if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)

curves_of <- function(n, p = 100, seed = 1) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = p)
  scores <- matrix(stats::rnorm(n * 6), n, 6)
  basis <- rbind(sin(pi * grid), cos(pi * grid), sin(2 * pi * grid), cos(2 * pi * grid),
                 grid^2, exp(-grid))
  x <- scores %*% basis + matrix(stats::rnorm(n * p, sd = 0.01), n, p)
  list(x = x, y = sin(scores[, 1]) + scores[, 2]^2 + 0.1 * stats::rnorm(n))
}
median_time <- function(expression) {
  call <- substitute(expression)
  frame <- parent.frame()
  stats::median(replicate(3, system.time(eval(call, frame))[["elapsed"]]))
}

big <- curves_of(4000)
pass <- median_time(semimetric_deriv(big$x, big$x))
cat(sprintf("n = 4000: one pass semimetric_deriv(x) %.2f s\n", pass))
fit <- median_time(suppressWarnings(funreg(big$x, big$y, method = "knn_global")))
cat(sprintf("  funreg(method = \"knn_global\") %.2f s = %.2f passes\n", fit, fit / pass))
for (largest in c(10, 20)) {
  fit <- median_time(suppressWarnings(funreg(big$x, big$y, method = "local_linear",
                                             components = seq_len(largest))))
  cat(sprintf("  funreg(method = \"local_linear\", components = 1:%d) %.2f s = %.2f passes\n",
              largest, fit, fit / pass))
}
ll <- suppressWarnings(funreg(big$x, big$y, method = "local_linear"))
new <- curves_of(4000, seed = 2)$x
predicting <- median_time(predict(ll, new))
cat(sprintf("  predict(local_linear fit, 4000 new curves) %.2f s = %.2f passes\n", predicting,
            predicting / median_time(semimetric_deriv(big$x, new))))

mid <- curves_of(2000)
plain <- median_time(suppressWarnings(funreg(mid$x, mid$y, method = "knn_global")))
auto <- median_time(suppressWarnings(funreg(mid$x, mid$y, method = "auto")))
cat(sprintf("n = 2000: plain knn_global fit %.2f s; method = \"auto\" %.2f s = %.1f plain fits\n",
            plain, auto, auto / plain))
