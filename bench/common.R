# Shared by bench/accuracy.R, bench/accuracy-peers.R, bench/preprocess-choice.R and
# bench/kernel-ridge-cost.R: their command-line options (--name=value), the vesk they load
# (--lib=DIR, or the first library of .libPaths() holding it), tecator's random splits and partial
# least squares as a peer.

script_option <- function(name, default) {
  pattern <- sprintf("^--%s=", name)
  given <- sub(pattern, "", grep(pattern, commandArgs(trailingOnly = TRUE), value = TRUE))
  if (length(given)) given[1] else default
}

load_vesk <- function() {
  lib <- script_option("lib", "")
  if (nzchar(lib)) library(vesk, lib.loc = lib) else library(vesk)
}

# The learning rows of tecator's random 160 / 55 splits, set.seed(s) for split s.
tecator_splits <- function(count) {
  lapply(seq_len(count), function(s) {
    set.seed(s)
    sort(sample(nrow(vesk::tecator$absorbance), 160))
  })
}

# Test MSE of pls::plsr with up to 20 components, their number by its own leave-one-out.
pls_test_mse <- function(learn, y, x = vesk::tecator$absorbance) {
  train <- data.frame(y = y[learn])
  train$x <- I(x[learn, ])
  test <- data.frame(y = y[-learn])
  test$x <- I(x[-learn, ])
  model <- pls::plsr(y ~ x, ncomp = 20, data = train, validation = "LOO")
  ncomp <- which.min(model$validation$PRESS[1, ])
  mean((predict(model, newdata = test, ncomp = ncomp)[, 1, 1] - test$y)^2)
}
