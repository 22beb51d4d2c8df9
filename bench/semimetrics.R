# The cost of the semimetrics as users call them, and of a fit that computes one: the derivative,
# principal-component, Lp (p = 3, summed in R) and PLS semimetrics of n curves with themselves, a
# nearest-neighbour fit and the choice of the semimetric with "auto". Medians of three runs.
#
#   Rscript bench/semimetrics.R [--lib=DIR]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it); run it
# against two libraries to compare two builds.

lib <- sub("^--lib=", "", grep("^--lib=", commandArgs(trailingOnly = TRUE), value = TRUE))
if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)

set.seed(1)
n <- 4000
p <- 100
grid <- seq(0, 1, length.out = p)
shapes <- rbind(sin(2 * pi * grid), cos(2 * pi * grid), grid^2, grid)
x <- matrix(rnorm(n * 4), n, 4) %*% shapes + matrix(rnorm(n * p, sd = 0.01), n)
y <- rnorm(n)

seconds <- function(expr) {
  code <- substitute(expr)
  env <- parent.frame()
  gc()
  median(vapply(1:3, function(i) system.time(eval(code, env))[["elapsed"]], numeric(1)))
}

timings <- c(
  "semimetric_deriv, n = 4000" = seconds(semimetric_deriv(x)),
  "semimetric_pca, q = 5, n = 4000" = seconds(semimetric_pca(x, q = 5)),
  "semimetric_lp, p = 3, n = 1000" = seconds(semimetric_lp(x[1:1000, ], p = 3)),
  "semimetric_pls, ncomp = 8, n = 4000" = seconds(semimetric_pls(x, y = y, ncomp = 8)),
  "funreg knn_global, n = 4000" = seconds(suppressWarnings(funreg(x, y, method = "knn_global"))),
  "funreg semimetric = \"auto\", n = 1000" = seconds(suppressWarnings(
    funreg(x[1:1000, ], y[1:1000], semimetric = "auto", method = "knn_global")))
)
print(data.frame(seconds = round(timings, 2)))
