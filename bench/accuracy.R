# Accuracy of the local-linear estimator and of method = "auto" on tecator: mean test MSE over 10
# random 160 / 55 splits for protein, fat and moisture, against the kernel mean ("knn_global") and
# partial least squares (pls::plsr, ncomp <= 20 chosen by its own leave-one-out), on the same
# splits; then two simulations, a linear functional response and a nonlinear one.
#
#   Rscript bench/accuracy.R [--lib=DIR]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()

spectra <- tecator$absorbance
grid <- tecator$wavelengths
responses <- c("protein", "fat", "moisture")

runs <- list(
  `auto, auto` = list(method = "auto", semimetric = "auto"),
  `auto, auto, components 1:10` = list(method = "auto", semimetric = "auto", components = 1:10),
  `local_linear, deriv 2` = list(method = "local_linear", semimetric = "deriv", nderiv = 2,
                                 nknot = 20),
  `local_linear, deriv 1` = list(method = "local_linear", semimetric = "deriv", nderiv = 1,
                                 nknot = 20),
  `local_linear, auto` = list(method = "local_linear", semimetric = "auto"),
  `knn_global, deriv 2` = list(method = "knn_global", semimetric = "deriv", nderiv = 2,
                               nknot = 20),
  `knn_global, auto` = list(method = "knn_global", semimetric = "auto")
)

set.seed(20241224)
splits <- replicate(10, sample(nrow(spectra), 160), simplify = FALSE)
table <- matrix(NA, length(runs) + 1, length(responses),
                dimnames = list(c(names(runs), "PLS (pls::plsr, LOO ncomp <= 20)"), responses))
seconds <- setNames(numeric(length(runs)), names(runs))
# what method = "auto", semimetric = "auto" picks on each split: the method, the semimetric, the
# number of components, its leave-one-out score and its test MSE
picks <- list()
for (response in responses) {
  y <- tecator$contents[[response]]
  for (run in names(runs)) {
    errors <- vapply(seq_along(splits), function(s) {
      learn <- splits[[s]]
      time <- system.time(fit <- suppressWarnings(do.call(funreg, c(
        list(spectra[learn, ], y[learn], grid = grid), runs[[run]]))))
      seconds[run] <<- seconds[run] + time[["elapsed"]]
      error <- mean((predict(fit, spectra[-learn, ]) - y[-learn])^2)
      if (run == "auto, auto") {
        chosen <- fit$selection[fit$selection$chosen, ]
        picks[[length(picks) + 1]] <<- data.frame(
          response = response, split = s, method = fit$method,
          semimetric = paste(chosen$family, paste(unlist(chosen$settings[[1]]), collapse = "/")),
          q = if (is.null(fit$components)) NA else fit$components, k = fit$k,
          loo = fit$loo_mse, test = error)
      }
      error
    }, numeric(1))
    table[run, response] <- mean(errors)
  }
  table[nrow(table), response] <- mean(vapply(splits, pls_test_mse, numeric(1), y = y))
}
cat("Mean test MSE over 10 random 160 / 55 splits of tecator\n")
print(round(table, 3))
cat("\nSeconds per fit (mean over the 30 fits of each run):\n")
print(round(seconds / 30, 3))
cat("\nWhat method = \"auto\", semimetric = \"auto\" picks on each split\n")
picks <- do.call(rbind, picks)
print(picks, digits = 3, row.names = FALSE)
cat("\nMean leave-one-out score of the pick against its mean test MSE:\n")
print(round(sapply(split(picks[c("loo", "test")], picks$response), colMeans), 3))

# Simulated curves on 100 points of [0, 1]: 8 random Fourier coefficients with decaying variances
# plus a little noise; 300 learning and 200 test curves, 5 repetitions.
simulated <- function(seed, response) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 100)
  basis <- rbind(1, sin(2 * pi * t), cos(2 * pi * t), sin(4 * pi * t), cos(4 * pi * t),
                 sin(6 * pi * t), cos(6 * pi * t), t)
  scores <- matrix(stats::rnorm(500 * 8), 500, 8) * rep(1 / seq_len(8), each = 500)
  x <- scores %*% basis + matrix(stats::rnorm(500 * 100, sd = 0.02), 500, 100)
  # the integrals by the mean over the grid
  linear <- as.vector(x %*% sin(2 * pi * t)) / 100 + as.vector(x %*% t) / 100
  y <- switch(response,
    linear = linear,
    nonlinear = exp(2 * as.vector(x %*% cos(2 * pi * t)) / 100) + sin(3 * linear))
  list(x = x, y = y + stats::rnorm(500, sd = 0.05 * stats::sd(y)), grid = t)
}
simulation <- matrix(NA, 4, 2, dimnames = list(c("auto, semimetric auto", "auto, deriv",
                                                 "knn_global, deriv", "PLS (LOO ncomp <= 20)"),
                                               c("linear", "nonlinear")))
for (response in colnames(simulation)) {
  errors <- sapply(1:5, function(seed) {
    data <- simulated(seed, response)
    learn <- 1:300
    test_mse <- function(arguments) {
      fit <- suppressWarnings(do.call(funreg, c(list(data$x[learn, ], data$y[learn],
                                                     grid = data$grid), arguments)))
      mean((predict(fit, data$x[-learn, ]) - data$y[-learn])^2)
    }
    c(test_mse(list(method = "auto", semimetric = "auto")), test_mse(list(method = "auto")),
      test_mse(list(method = "knn_global")),
      pls_test_mse(learn, data$y, data$x))
  })
  simulation[, response] <- rowMeans(errors)
}
cat("\nMean test MSE over 5 simulated samples (300 learning, 200 test curves)\n")
print(signif(simulation, 3))
