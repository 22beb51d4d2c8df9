# Fixed-bandwidth kernel prediction on a small semimetric matrix: three learning curves (rows) and
# two curves to predict (columns), with responses 1, 2 and 4.
library(vesk)
semimetric <- rbind(c(0.2, 1.2), c(0.6, 0.4), c(1.5, 0.9))
responses <- c(1, 2, 4)
for (h in c(1, 0.5)) {
  predictions <- .Call("KernelPrediction", semimetric, responses, h, PACKAGE = "vesk")
  cat(sprintf("bandwidth %.1f: predictions %s\n", h,
              paste(format(predictions[, 1], digits = 6), collapse = ", ")))
}
