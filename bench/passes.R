# The cost of a fit in passes of the semimetric: the elapsed time of funreg() (or predict()) over
# that of semimetric_deriv() of the learning sample with itself (against the new curves for
# predict), best of `--repeat` runs each, sequentially, on the smooth random curves of the scale
# section at p = 100. A method is one of funreg()'s, or "funclass", the default classifier of the
# thirds of the response.
#
#   Rscript bench/passes.R [--n=4000] [--methods=kernel_cv,knn_global,knn_local] [--repeat=3]
#                          [--lib=DIR]

arguments <- commandArgs(trailingOnly = TRUE)
setting <- function(name, default) {
  given <- grep(paste0("^--", name, "="), arguments, value = TRUE)
  if (length(given) == 0) default else sub(paste0("^--", name, "="), "", given[1])
}
lib <- setting("lib", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(vesk))
n <- as.integer(setting("n", "4000"))
methods <- strsplit(setting("methods", "kernel_cv,knn_global,knn_local"), ",", fixed = TRUE)[[1]]
repeats <- as.integer(setting("repeat", "3"))

# The curves of the scale section.
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
source(file.path(if (is.na(script)) "bench" else dirname(script), "scale.R"))
curves <- function(count, p, seed) {
  sample <- scale_curves(count, p, seed)
  list(x = sample$curves, y = sample$y)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

best <- function(run) {
  min(vapply(seq_len(repeats), function(i) {
    invisible(gc(verbose = FALSE))
    system.time(run())[["elapsed"]]
  }, numeric(1)))
}

learn <- curves(n, 100L, 7)
new <- curves(n, 100L, 8)$x
pass <- best(function() semimetric_deriv(learn$x))
against <- best(function() semimetric_deriv(learn$x, new))
# "funclass": the default classifier (its method "auto" too) of three classes, the thirds of y.
classes <- cut(learn$y, stats::quantile(learn$y, 0:3 / 3), include.lowest = TRUE,
               labels = c("low", "mid", "high"))
fit_of <- function(method) {
  if (method == "funclass") return(funclass(learn$x, classes))
  funreg(learn$x, learn$y, method = method)
}
rows <- lapply(methods, function(method) {
  fit <- suppressWarnings(fit_of(method))
  fitting <- best(function() suppressWarnings(fit_of(method)))
  predicting <- best(function() predict(fit, new))
  data.frame(method = method, n = n, chosen = fit$method, search = fit$search %||% "blocks",
             fit_s = fitting, fit_passes = fitting / pass, predict_s = predicting,
             predict_passes = predicting / against)
})
cat(sprintf("semimetric_deriv: %.3f s (n x n), %.3f s (n x m)\n", pass, against))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
