# The Tecator analysis: predict the fat content of the 55 test spectra from the 160 learning
# spectra with the second-derivative semimetric and each regression method, with 90 % prediction
# intervals; show the default fit's choice of method for fat and protein; then classify the samples with at least 20 % fat against the others with the
# derivative semimetric (a neighbour count per curve, or one count chosen by the Brier score) and
# the principal-component semimetric, and the default classifier chosen among the methods.
library(vesk)

spectra <- tecator$absorbance
fat <- tecator$contents$fat
learn <- 1:160
test <- 161:215

# A fit's warnings (a choice at the edge of what was tried) printed as notes below its line.
noting <- function(expr) {
  notes <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    notes <<- c(notes, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, notes = notes)
}
show_notes <- function(notes) for (note in notes) cat(sprintf("      note: %s\n", note))

cat("Fat content of the 55 test spectra, second-derivative semimetric\n")
for (method in c("kernel_cv", "knn_global", "knn_local")) {
  fitted <- noting(funreg(spectra[learn, ], fat[learn], semimetric = "deriv", method = method,
                          nderiv = 2, grid = tecator$wavelengths))
  intervals <- predict(fitted$value, spectra[test, ], interval = "prediction", level = 0.9)
  predicted <- intervals[, "fit"]
  widened <- length(attr(intervals, "widened"))
  inside <- sum(fat[test] >= intervals[, "lwr"] & fat[test] <= intervals[, "upr"])
  cat(sprintf(paste("  %-10s test mean squared error %6.3f  (%d of %d spectra predicted%s;",
                    "90 %% intervals of half-width %.2f cover %d)\n"), method,
              mean((predicted - fat[test])^2), sum(is.finite(predicted)), length(test),
              if (widened > 0) sprintf(", %d with a widened bandwidth", widened) else "",
              (intervals[1, "upr"] - intervals[1, "lwr"]) / 2, inside))
  show_notes(fitted$notes)
}
cat(sprintf("  predicting the learning mean instead: %.1f\n",
            mean((mean(fat[learn]) - fat[test])^2)))

# The default fit, funreg(x, y): the method chosen by the data, the simplest whose leave-one-out
# score is within one standard error of the best.
for (content in c("fat", "protein")) {
  y <- tecator$contents[[content]]
  fitted <- noting(funreg(spectra[learn, ], y[learn], grid = tecator$wavelengths))
  cat(sprintf("\nThe default fit of %s: leave-one-out mean squared errors of the methods\n",
              content))
  table <- fitted$value$comparison
  for (row in seq_len(nrow(table))) {
    cat(sprintf("  %-12s %8.3f  (se %.3f)%s\n", table$method[row], table$score[row],
                table$se[row], if (table$chosen[row]) "  chosen" else ""))
  }
  cat(sprintf(paste("  %s test mean squared error %.3f",
                    "(the leave-one-out score of the whole choice %.3f)\n"),
              fitted$value$method, mean((predict(fitted$value, spectra[test, ]) - y[test])^2),
              fitted$value$loo_mse))
  show_notes(fitted$notes)
}

fatty <- factor(ifelse(fat >= 20, "fat >= 20%", "fat < 20%"))
cat("\nFat at or above 20 % against below, 55 test spectra\n")
cases <- list(
  list(method = "knn_local", settings = list(semimetric = "deriv", grid = tecator$wavelengths)),
  list(method = "knn_global", settings = list(semimetric = "deriv", grid = tecator$wavelengths)),
  list(method = "knn_local", settings = list(semimetric = "pca", q = 4))
)
for (case in cases) {
  # the rules' own probabilities, unshrunk
  fitted <- noting(do.call(funclass, c(list(spectra[learn, ], fatty[learn], method = case$method,
                                            shrink = FALSE), case$settings)))
  prob <- predict(fitted$value, spectra[test, ], type = "prob")
  predicted <- predict(fitted$value, spectra[test, ])
  cat(sprintf("  %-52s %-10s misclassification rate %.3f, %2d probabilities in (0, 1)\n",
              fitted$value$semimetric$label, case$method, mean(predicted != fatty[test]),
              sum(prob[, 1] > 0 & prob[, 1] < 1)))
  show_notes(fitted$notes)
}
default <- funclass(spectra[learn, ], fatty[learn], grid = tecator$wavelengths)
prob <- predict(default, spectra[test, ], type = "prob")
own <- prob[cbind(seq_along(test), as.integer(fatty[test]))]
cat(sprintf("  the default (method \"auto\", chose %s): misclassification rate %.3f, log-loss %.3f\n",
            default$method, mean(predict(default, spectra[test, ]) != fatty[test]),
            mean(-log(pmax(own, 1e-15)))))
