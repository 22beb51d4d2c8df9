# Choice of the semimetric by the data: accuracy on tecator over 10 random 160 / 55 splits, and the
# cost of choosing among candidates at n = 2000 against one fit (bench/choice-cost.R measures the
# default set, "auto", at larger sizes with its memory).
#
#   Rscript bench/selection.R [--lib=DIR]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it).

lib <- sub("^--lib=", "", grep("^--lib=", commandArgs(trailingOnly = TRUE), value = TRUE))
if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)

spectra <- tecator$absorbance
fat <- tecator$contents$fat
grid <- tecator$wavelengths
fatty <- factor(ifelse(fat >= 20, "fat", "lean"))

# Each family alone over the settings that "auto" tries for it on this grid (80 knots leave knot
# intervals with a single point of the 100).
families <- list(
  deriv = list(deriv = list(nderiv = 0:2, nknot = c(10, 20, 40))),
  pca = list(pca = list(q = c(2, 4, 6, 8))),
  lp = list(lp = list(p = 2)),
  fourier = list(fourier = list(nbasis = c(5, 11, 21), nderiv = 0:2)),
  pls = list(pls = list(ncomp = c(2, 4, 6, 8)))
)
runs <- c(list(auto = "auto", default = "deriv"), families)

set.seed(20240611)
splits <- replicate(10, sample(nrow(spectra), 160), simplify = FALSE)
test_mse <- matrix(NA, length(splits), length(runs), dimnames = list(NULL, names(runs)))
class_error <- numeric(length(splits))
chosen <- character(length(splits))
for (s in seq_along(splits)) {
  learn <- splits[[s]]
  for (r in names(runs)) {
    fit <- funreg(spectra[learn, ], fat[learn], semimetric = runs[[r]], method = "knn_global",
                  grid = grid)
    test_mse[s, r] <- mean((predict(fit, spectra[-learn, ]) - fat[-learn])^2)
    if (r == "auto") chosen[s] <- fit$semimetric$label
  }
  classifier <- funclass(spectra[learn, ], fatty[learn], semimetric = "auto", method = "knn_global",
                         grid = grid)
  class_error[s] <- mean(predict(classifier, spectra[-learn, ]) != fatty[-learn])
}

cat("== tecator fat, 10 random 160 / 55 splits, method \"knn_global\" ==\n")
cat("mean test MSE per run (auto: all candidates; default: deriv, nderiv 2, nknot 20;",
    "a family: its best setting per split):\n")
print(round(rbind(mean = colMeans(test_mse), sd = apply(test_mse, 2, stats::sd)), 3))
cat("\nsemimetric chosen by \"auto\":\n")
print(table(chosen))
cat(sprintf("\nfat >= 20 test misclassification with funclass(semimetric = \"auto\", method = \"knn_global\"): %.4f (%s)\n",
            mean(class_error), paste(format(round(class_error, 3)), collapse = " ")))

# Cost at n = 2000, p = 100 (integrated Brownian-like curves).
set.seed(1)
n <- 2000
p <- 100
curves <- t(apply(matrix(stats::rnorm(n * p), n), 1, cumsum)) / 10
response <- rowSums(curves[, 40:60]) + stats::rnorm(n)
time_of <- function(run, reps = 3) {
  stats::median(vapply(seq_len(reps), function(r) system.time(run())[["elapsed"]], numeric(1)))
}
twenty <- list(deriv = list(nderiv = 0:2, nknot = c(10, 20, 40)), pca = list(q = 2:8),
               lp = list(p = 2), fourier = list(nbasis = c(5, 11, 21)))
one <- time_of(function() funreg(curves, response, method = "knn_global"))
cost <- data.frame(
  run = c("one fit (deriv, nderiv 2, nknot 20)", "20 candidates: deriv 9, pca 7, lp 1, fourier 3",
          "20 candidates, each fitted on its own", "7 PLS candidates (ncomp 2:8, honest)",
          "one PLS fit (ncomp 8)", "\"auto\" (30 candidates)"),
  seconds = c(
    one,
    time_of(function() funreg(curves, response, semimetric = twenty, method = "knn_global")),
    time_of(function() {
      for (nknot in c(10, 20, 40)) for (nderiv in 0:2) {
        funreg(curves, response, nderiv = nderiv, nknot = nknot, method = "knn_global")
      }
      for (q in 2:8) funreg(curves, response, semimetric = "pca", q = q, method = "knn_global")
      funreg(curves, response, semimetric = "lp", method = "knn_global")
      for (nbasis in c(5, 11, 21)) {
        funreg(curves, response, semimetric = "fourier", nbasis = nbasis, method = "knn_global")
      }
    }, reps = 1),
    time_of(function() {
      funreg(curves, response, semimetric = list(pls = list(ncomp = 2:8)), method = "knn_global")
    }, reps = 1),
    time_of(function() funreg(curves, response, semimetric = "pls", ncomp = 8,
                              method = "knn_global")),
    time_of(function() funreg(curves, response, semimetric = "auto", method = "knn_global"),
            reps = 1)
  )
)
cost$one_fits <- round(cost$seconds / one, 1)
cat(sprintf("\n== cost at n = %d, p = %d, method \"knn_global\" (median elapsed seconds) ==\n", n, p))
print(cost, row.names = FALSE)
