# The cost of the nearest-neighbour fits and predictions in passes over the semimetric: the
# processor time of each task divided by that of the semimetric it cannot do without, sequentially, best of
# 5 runs each: `semimetric_deriv(x)` (the n x n matrix of the learning sample) for the fits,
# `semimetric_deriv(x, new)` (n x m) for the predictions. One pass is the floor: a fit or a
# prediction reads every value of its semimetric once.
#
#   Rscript bench/cpu-passes.R [--n=4000] [--p=100] [--lib=DIR]

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
lib <- option("lib", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(vesk))
n <- as.integer(option("n", "4000"))
p <- as.integer(option("p", "100"))
future::plan(future::sequential)

# The scale section's curves (smooth shapes, a little noise, a response and two classes).
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(bench_dir, "scale.R"))
curves <- function(count, seed) {
  made <- scale_curves(count, p, seed)
  list(x = made$curves, y = made$y, classes = made$classes)
}
learn <- curves(n, 1)
new <- curves(n, 2)$x
# The processor time of this process (user and system), less exposed than the elapsed time to
# other processes on the machine; the best of 5 runs.
best <- function(run) {
  min(replicate(5, sum(system.time(run())[c("user.self", "sys.self")])))
}

square <- best(function() semimetric_deriv(learn$x))
between <- best(function() semimetric_deriv(learn$x, new))
# kmax = 20 given, as in the rest of the benchmark: the default search widens the counts while
# the choice sits at their edge, which on these noise-free responses takes further passes.
fits <- list(
  funreg_knn_global = function() funreg(learn$x, learn$y, method = "knn_global", kmax = 20),
  funreg_knn_local = function() funreg(learn$x, learn$y, method = "knn_local", kmax = 20),
  funclass_knn_global = function() {
    funclass(learn$x, learn$classes, method = "knn_global", kmax = 20)
  },
  funclass_knn_local = function() funclass(learn$x, learn$classes, method = "knn_local", kmax = 20),
  funreg_knn_local_default_kmax = function() funreg(learn$x, learn$y, method = "knn_local")
)
fitted <- lapply(fits, function(fit) suppressWarnings(fit()))
predictions <- list(
  predict_knn_global = function() predict(fitted$funreg_knn_global, new),
  predict_knn_local = function() predict(fitted$funreg_knn_local, new),
  predict_interval = function() predict(fitted$funreg_knn_local, new, interval = "prediction"),
  predict_bootstrap_100 = function() predict(fitted$funreg_knn_global, new, bootstrap = 100),
  predict_funclass = function() predict(fitted$funclass_knn_local, new, type = "prob")
)
rows <- rbind(
  data.frame(task = names(fits), against = "semimetric_deriv(x)",
             seconds = vapply(fits, function(run) best(function() suppressWarnings(run())),
                              numeric(1))),
  data.frame(task = names(predictions), against = "semimetric_deriv(x, new)",
             seconds = vapply(predictions, best, numeric(1)))
)
rows$passes <- rows$seconds / ifelse(rows$against == "semimetric_deriv(x)", square, between)
cat(sprintf("n = %d, m = %d, p = %d; semimetric_deriv(x) %.2f s, semimetric_deriv(x, new) %.2f s\n",
            n, n, p, square, between))
print(format(rows, digits = 3), row.names = FALSE)
