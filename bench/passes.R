# What a fit or a prediction costs, counted in passes of the semimetric it reads: the elapsed time
# of each call divided by that of computing the learning sample's derivative semimetric once
# (semimetric_deriv(x), n x n; for a prediction semimetric_deriv(x, new), n x m). Sequential plan,
# p = 100 grid points, the medians of a few repetitions.
#
#   Rscript bench/passes.R [--sizes=1000,4000] [--reps=3] [--lib=DIR]

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
lib <- option("lib", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(vesk))
sizes <- as.integer(strsplit(option("sizes", "1000,4000"), ",")[[1]])
reps <- as.integer(option("reps", "3"))

# The scale section's curves (smooth shapes, a little noise, a response and two classes).
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(bench_dir, "scale.R"))
curves <- function(count, seed = 1) scale_curves(count, 100L, seed)

elapsed <- function(expr) {
  expr <- substitute(expr)
  frame <- parent.frame()
  stats::median(vapply(seq_len(reps), function(r) {
    invisible(gc(verbose = FALSE))
    system.time(suppressWarnings(eval(expr, frame)))[["elapsed"]]
  }, numeric(1)))
}

cat(sprintf("future %s, future.apply %s\n", utils::packageVersion("future"),
            utils::packageVersion("future.apply")))
for (n in sizes) {
  learn <- curves(n)
  new <- curves(n, seed = 2)$curves
  square <- elapsed(semimetric_deriv(learn$curves))
  between <- elapsed(semimetric_deriv(learn$curves, new))
  fit <- suppressWarnings(funreg(learn$curves, learn$y, method = "knn_global"))
  rows <- list(
    `funreg knn_global` = elapsed(funreg(learn$curves, learn$y, method = "knn_global")) / square,
    `funreg knn_local` = elapsed(funreg(learn$curves, learn$y, method = "knn_local")) / square,
    `funreg kernel_cv` = elapsed(funreg(learn$curves, learn$y, method = "kernel_cv")) / square,
    `funclass knn_global` = elapsed(funclass(learn$curves, learn$classes, method = "knn_global")) /
      square,
    `predict knn_global (m = n)` = elapsed(predict(fit, new)) / between
  )
  cat(sprintf("\nn = %d: semimetric_deriv(x) %.3f s, semimetric_deriv(x, new) %.3f s\n", n, square,
              between))
  for (label in names(rows)) cat(sprintf("  %-28s %6.2f passes\n", label, rows[[label]]))
}
