# Accuracy of the local-linear estimator on tecator: mean test MSE over 10 random 160 / 55 splits
# for protein, fat and moisture, against the kernel mean ("knn_global") and partial least squares
# (pls::plsr, ncomp <= 20 chosen by its own leave-one-out), on the same splits.
#
#   Rscript bench/accuracy.R [--lib=DIR]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it).

lib <- sub("^--lib=", "", grep("^--lib=", commandArgs(trailingOnly = TRUE), value = TRUE))
if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)

spectra <- tecator$absorbance
grid <- tecator$wavelengths
responses <- c("protein", "fat", "moisture")

runs <- list(
  `local_linear, deriv 2` = list(method = "local_linear", semimetric = "deriv", nderiv = 2,
                                 nknot = 20),
  `local_linear, deriv 1` = list(method = "local_linear", semimetric = "deriv", nderiv = 1,
                                 nknot = 20),
  `local_linear, auto` = list(method = "local_linear", semimetric = "auto"),
  `knn_global, deriv 2` = list(method = "knn_global", semimetric = "deriv", nderiv = 2,
                               nknot = 20),
  `knn_global, auto` = list(method = "knn_global", semimetric = "auto")
)

pls_test_mse <- function(learn, y) {
  train <- data.frame(y = y[learn])
  train$x <- I(spectra[learn, ])
  test <- data.frame(y = y[-learn])
  test$x <- I(spectra[-learn, ])
  model <- pls::plsr(y ~ x, ncomp = 20, data = train, validation = "LOO")
  press <- model$validation$PRESS[1, ]
  ncomp <- which.min(press)
  predicted <- predict(model, newdata = test, ncomp = ncomp)[, 1, 1]
  mean((predicted - test$y)^2)
}

set.seed(20241224)
splits <- replicate(10, sample(nrow(spectra), 160), simplify = FALSE)
table <- matrix(NA, length(runs) + 1, length(responses),
                dimnames = list(c(names(runs), "PLS (pls::plsr, LOO ncomp <= 20)"), responses))
seconds <- setNames(numeric(length(runs)), names(runs))
for (response in responses) {
  y <- tecator$contents[[response]]
  for (run in names(runs)) {
    errors <- vapply(splits, function(learn) {
      time <- system.time(fit <- suppressWarnings(do.call(funreg, c(
        list(spectra[learn, ], y[learn], grid = grid), runs[[run]]))))
      seconds[run] <<- seconds[run] + time[["elapsed"]]
      mean((predict(fit, spectra[-learn, ]) - y[-learn])^2)
    }, numeric(1))
    table[run, response] <- mean(errors)
  }
  table[nrow(table), response] <- mean(vapply(splits, pls_test_mse, numeric(1), y = y))
}
cat("Mean test MSE over 10 random 160 / 55 splits of tecator\n")
print(round(table, 3))
cat("\nSeconds per fit (mean over the 30 fits of each run):\n")
print(round(seconds / 30, 3))
