# Tecator checks of the estimators' behaviour (not timings): predictions of the 55 test spectra in
# one batch against one at a time, the test errors of every regression and classification method,
# and the share of classification probabilities strictly between 0 and 1.
# Run from the checkout with vesk installed: Rscript bench/tecator-checks.R [--lib=DIR]

args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", grep("^--lib=", args, value = TRUE))
if (length(lib) == 1) .libPaths(c(lib, .libPaths()))
library(vesk)

spectra <- tecator$absorbance
fat <- tecator$contents$fat
learn <- 1:160
test <- 161:215

cat("Regression of fat, second-derivative semimetric\n")
for (method in c("knn_local", "knn_global", "kernel_cv")) {
  fit <- suppressWarnings(funreg(spectra[learn, ], fat[learn], method = method,
                                 grid = tecator$wavelengths))
  batch <- predict(fit, spectra[test, ])
  alone <- vapply(test, function(j) as.vector(predict(fit, spectra[j, , drop = FALSE])), 0)
  shuffled <- predict(fit, spectra[rev(test), ])[rev(seq_along(test))]
  cat(sprintf(paste("  %-10s test MSE %6.3f (one at a time %6.3f); largest difference batch vs",
                    "one at a time %.2g, vs reversed order %.2g; %d widened\n"), method,
              mean((batch - fat[test])^2), mean((alone - fat[test])^2),
              max(abs(batch - alone)), max(abs(batch - shuffled)),
              length(attr(batch, "widened"))))
}

fatty <- factor(ifelse(fat >= 20, "fat", "lean"))
cat("\nClassification of fat >= 20 %\n")
for (semimetric in c("deriv", "pca")) {
  for (method in c("knn_local", "knn_global")) {
    settings <- if (semimetric == "deriv") list(grid = tecator$wavelengths) else list(q = 4)
    fit <- suppressWarnings(do.call(funclass, c(list(spectra[learn, ], fatty[learn],
                                                     semimetric = semimetric, method = method),
                                                settings)))
    prob <- predict(fit, spectra[test, ], type = "prob")
    classes <- predict(fit, spectra[test, ])
    alone <- t(vapply(test, function(j) predict(fit, spectra[j, , drop = FALSE], type = "prob")[1, ],
                      numeric(2)))
    cat(sprintf(paste("  %-5s %-10s test error %.3f; probabilities strictly between 0 and 1:",
                      "%4.1f %% of test rows (%4.1f %% of learning rows); batch vs one at a time",
                      "%.2g\n"), semimetric, method, mean(classes != fatty[test]),
                100 * mean(prob[, 1] > 0 & prob[, 1] < 1),
                100 * mean(fit$prob[, 1] > 0 & fit$prob[, 1] < 1), max(abs(prob - alone))))
  }
}
