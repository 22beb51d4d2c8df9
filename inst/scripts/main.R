# The Tecator analysis: predict the fat content of the 55 test spectra from the 160 learning
# spectra with the second-derivative semimetric and each regression method, then classify the
# samples with at least 20 % fat against the others with the principal-component and the
# derivative semimetrics.
library(vesk)

spectra <- tecator$absorbance
fat <- tecator$contents$fat
learn <- 1:160
test <- 161:215

cat("Fat content of the 55 test spectra, second-derivative semimetric\n")
for (method in c("kernel_cv", "knn_global", "knn_local")) {
  fit <- funreg(spectra[learn, ], fat[learn], semimetric = "deriv", method = method,
                nderiv = 2, grid = tecator$wavelengths)
  predicted <- predict(fit, spectra[test, ])
  widened <- length(attr(predicted, "widened"))
  cat(sprintf("  %-10s test mean squared error %6.3f  (%d of %d spectra predicted%s)\n", method,
              mean((predicted - fat[test])^2), sum(is.finite(predicted)), length(test),
              if (widened > 0) sprintf(", %d with a widened bandwidth", widened) else ""))
}
cat(sprintf("  predicting the learning mean instead: %.1f\n",
            mean((mean(fat[learn]) - fat[test])^2)))

fatty <- factor(ifelse(fat >= 20, "fat >= 20%", "fat < 20%"))
cat("\nFat at or above 20 % against below, 55 test spectra\n")
settings <- list(pca = list(q = 4), deriv = list(nderiv = 2, grid = tecator$wavelengths))
for (semimetric in names(settings)) {
  fit <- do.call(funclass, c(list(spectra[learn, ], fatty[learn], semimetric = semimetric),
                             settings[[semimetric]]))
  predicted <- predict(fit, spectra[test, ])
  cat(sprintf("  %-58s misclassification rate %.3f\n", fit$semimetric$label,
              mean(predicted != fatty[test])))
}
