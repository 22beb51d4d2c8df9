# Empirical coverage of the prediction intervals of predict.funreg(interval = "prediction") at
# 80, 90 and 95 %, for every regression method:
# - Tecator: the 55 test spectra of the usual split (learning 1:160), then 20 random splits of 160
#   learning and 55 test spectra, pooled (a single split of 55 curves leaves about 4 points of
#   sampling error at 90 %);
# - a simulation with known noise: smooth random curves, a nonlinear response of their shape plus
#   Gaussian noise, 200 learning and 500 test curves, 20 repetitions, pooled.
# Run from the checkout with vesk installed: Rscript bench/coverage.R [--lib=DIR]

args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", grep("^--lib=", args, value = TRUE))
if (length(lib) == 1) .libPaths(c(lib, .libPaths()))
library(vesk)

levels <- c(0.8, 0.9, 0.95)
methods <- c("knn_local", "knn_global", "kernel_cv")

# Share of test responses inside their intervals, one per level.
covered <- function(fit, new, response) {
  vapply(levels, function(level) {
    intervals <- predict(fit, new, interval = "prediction", level = level)
    mean(response >= intervals[, "lwr"] & response <= intervals[, "upr"])
  }, numeric(1))
}

# Coverage pooled over splits: `split(r)` gives list(x, y, new, response, settings).
pooled <- function(split, repetitions) {
  hits <- matrix(0, length(methods), length(levels), dimnames = list(methods, NULL))
  total <- 0
  for (r in seq_len(repetitions)) {
    s <- split(r)
    for (method in methods) {
      fit <- suppressWarnings(do.call(funreg, c(list(s$x, s$y, method = method), s$settings)))
      hits[method, ] <- hits[method, ] + covered(fit, s$new, s$response) * length(s$response)
    }
    total <- total + length(s$response)
  }
  hits / total
}

show <- function(title, table) {
  cat(title, "\n")
  colnames(table) <- sprintf("%d %%", round(100 * levels))
  print(round(100 * table, 1))
  cat("\n")
}

spectra <- tecator$absorbance
fat <- tecator$contents$fat
settings <- list(grid = tecator$wavelengths)
usual <- function(r) {
  list(x = spectra[1:160, ], y = fat[1:160], new = spectra[161:215, ], response = fat[161:215],
       settings = settings)
}
show("Tecator, test spectra 161:215 (coverage in %)", pooled(usual, 1))

set.seed(2024)
draws <- replicate(20, sample(215, 160), simplify = FALSE)
random <- function(r) {
  learn <- draws[[r]]
  list(x = spectra[learn, ], y = fat[learn], new = spectra[-learn, ], response = fat[-learn],
       settings = settings)
}
show("Tecator, 20 random splits of 160 + 55 spectra, pooled (coverage in %)", pooled(random, 20))

# Curves on 100 points of [0, 1], random combinations of four smooth shapes; the response is a
# nonlinear function of the combination plus N(0, 0.5^2) noise.
simulate <- function(count, seed) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = 100)
  shapes <- rbind(sin(2 * pi * grid), cos(2 * pi * grid), sin(4 * pi * grid), grid^2)
  a <- matrix(stats::rnorm(count * 4), count, 4)
  list(curves = a %*% shapes + 0.01 * matrix(stats::rnorm(count * 100), count, 100),
       y = sin(a[, 1]) + a[, 2]^2 / 2 + a[, 4] + stats::rnorm(count, sd = 0.5))
}
simulated <- function(r) {
  learning <- simulate(200, 100 + r)
  test <- simulate(500, 200 + r)
  list(x = learning$curves, y = learning$y, new = test$curves, response = test$y,
       settings = list(nderiv = 1, nknot = 10))
}
show("Simulation, 200 learning and 500 test curves, 20 repetitions, pooled (coverage in %)",
     pooled(simulated, 20))
