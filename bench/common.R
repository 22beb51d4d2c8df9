# Shared by bench/accuracy.R, bench/accuracy-peers.R, bench/accuracy-simulated.R,
# bench/preprocess-choice.R and bench/kernel-ridge-cost.R: their command-line options
# (--name=value), the vesk they load (--lib=DIR, or the first library of .libPaths() holding it),
# tecator's random splits and the general-purpose peers (PLS, glmnet, an RBF support vector
# regression) with the preprocessing chemometricians put before them.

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
  mean((pls_prediction(x[learn, ], y[learn], x[-learn, ]) - y[-learn])^2)
}

# The bench library holds the peers; those missing are installed there, never in the package's
# Imports.
use_peers <- function(peers = c("pls", "glmnet", "kernlab")) {
  bench_lib <- script_option("bench-lib", "/tmp/bench-lib")
  dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
  .libPaths(c(bench_lib, .libPaths()))
  missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    install.packages(missing, lib = bench_lib, repos = "https://cloud.r-project.org", quiet = TRUE)
  }
}

# The preprocessings of spectra that the peers choose among, each a function of a matrix of curves
# that transforms every curve on its own (so learning and test curves go through it alike):
# standard normal variate, Savitzky-Golay first and second derivatives (quadratic, `window` points).
preprocessings <- function(window = 15) {
  derivative <- function(order) {
    function(x) vesk:::savitzky_golay(x, window = window, order = 2, derivative = order)
  }
  list(raw = function(x) x, snv = vesk:::standard_normal_variate, sg1 = derivative(1),
       sg2 = derivative(2))
}

# PLS on mean-centred curves after each preprocessing of `transforms`; the preprocessing and the
# number of components (up to `ncomp`) are those of the smallest leave-one-out PRESS of
# pls::plsr's own validation, which refits every component count without the curve left out.
pls_prediction <- function(x, y, new, transforms = list(raw = function(x) x), ncomp = 20) {
  fits <- lapply(transforms, function(transform) {
    train <- data.frame(y = y)
    train$x <- I(transform(x))
    model <- pls::plsr(y ~ x, ncomp = min(ncomp, nrow(x) - 2), data = train, validation = "LOO")
    press <- model$validation$PRESS[1, ]
    list(model = model, ncomp = which.min(press), press = min(press), transform = transform)
  })
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "press"))]]
  test <- data.frame(row = seq_len(nrow(new)))
  test$x <- I(best$transform(new))
  unname(predict(best$model, newdata = test, ncomp = best$ncomp)[, 1, 1])
}

# The elastic net (alpha 0.5) with its penalty by glmnet's 10-fold cross-validation (lambda.min).
glmnet_prediction <- function(x, y, new) {
  model <- glmnet::cv.glmnet(x, y, alpha = 0.5)
  unname(predict(model, new, s = "lambda.min")[, 1])
}

# eps-regression with the RBF kernel exp(-sigma |u - v|^2) on autoscaled inputs and a standardised
# response. Every preprocessing of `transforms` with its sigma (2^-4 to 2^2 times the median of
# kernlab's sigest on the learning curves, which spans the widths from the nearly linear to the
# local), C (1 to 1000) and epsilon (0.01 and 0.1 response standard deviations) is scored by 5-fold
# cross-validation, the autoscaling and sigest refitted on each fold's learning curves. The choice
# often sits at the smallest sigma or the largest C, but on tecator a grid reaching 2^-8 and 10^4
# cost 3.5 times as much and predicted no better. Returns the test predictions of the best setting
# of each preprocessing, and `by_cv` those of the best overall.
svr_predictions <- function(x, y, new, transforms, folds = 5) {
  centre <- mean(y)
  spread <- stats::sd(y)
  z <- (y - centre) / spread
  fold <- sample(rep(seq_len(folds), length.out = nrow(x)))
  settings <- expand.grid(scale = 2^seq(-4, 2, by = 2), C = 10^(0:3), epsilon = c(0.01, 0.1))
  svr <- function(learning, response, setting, sigma) {
    kernlab::ksvm(learning, response, type = "eps-svr", kernel = "rbfdot",
                  kpar = list(sigma = sigma * setting$scale), C = setting$C,
                  epsilon = setting$epsilon, scaled = FALSE)
  }
  median_sigma <- function(learning) unname(kernlab::sigest(learning, scaled = FALSE)[2])
  fits <- lapply(transforms, function(transform) {
    curves <- transform(x)
    parts <- lapply(seq_len(folds), function(f) {
      learning <- vesk:::autoscale(curves[fold != f, , drop = FALSE])
      list(learning = learning, sigma = median_sigma(learning),
           held = vesk:::autoscale(curves[fold == f, , drop = FALSE], curves[fold != f, ]))
    })
    cv <- vapply(seq_len(nrow(settings)), function(i) {
      squares <- unlist(lapply(seq_len(folds), function(f) {
        part <- parts[[f]]
        model <- svr(part$learning, z[fold != f], settings[i, ], part$sigma)
        (kernlab::predict(model, part$held)[, 1] - z[fold == f])^2
      }))
      mean(squares)
    }, numeric(1))
    learning <- vesk:::autoscale(curves)
    model <- svr(learning, z, settings[which.min(cv), ], median_sigma(learning))
    held <- vesk:::autoscale(transform(new), curves)
    list(cv = min(cv), prediction = centre + spread * kernlab::predict(model, held)[, 1])
  })
  predictions <- lapply(fits, `[[`, "prediction")
  c(predictions, list(by_cv = fits[[which.min(vapply(fits, `[[`, numeric(1), "cv"))]]$prediction))
}

# A table's estimators come in groups whose rows share one fit; a group of several rows names
# them "group, row".
group_row_names <- function(groups, rows) {
  lapply(setNames(names(groups), names(groups)), function(group) {
    if (is.null(rows[[group]])) group else paste0(group, ", ", rows[[group]])
  })
}

# Every group on every case (a response, a scenario) and repetition (a split, a draw):
# `run(group, case, repetition)` gives the test MSE of each of the group's rows. Returns the
# errors as [row, case, repetition] and the elapsed seconds of each group; --save=FILE keeps them,
# and --combine=FILE,FILE,... reads such files (runs of some cases each) instead of running.
run_groups <- function(groups, rows, cases, count, run) {
  combine <- script_option("combine", "")
  if (nzchar(combine)) return(combined_runs(strsplit(combine, ",")[[1]]))
  row_names <- group_row_names(groups, rows)
  estimators <- unlist(row_names, use.names = FALSE)
  errors <- array(NA_real_, c(length(estimators), length(cases), count),
                  dimnames = list(estimators, cases, NULL))
  seconds <- setNames(numeric(length(groups)), names(groups))
  for (case in cases) {
    for (repetition in seq_len(count)) {
      for (group in names(groups)) {
        seconds[group] <- seconds[group] + system.time(
          errors[row_names[[group]], case, repetition] <- run(groups[[group]], case, repetition)
        )[["elapsed"]]
      }
    }
  }
  saved <- script_option("save", "")
  if (nzchar(saved)) saveRDS(list(errors = errors, seconds = seconds), saved)
  list(errors = errors, seconds = seconds)
}

combined_runs <- function(files) {
  runs <- lapply(files, readRDS)
  parts <- lapply(runs, `[[`, "errors")
  errors <- array(unlist(lapply(parts, function(e) aperm(e, c(1, 3, 2)))),
                  c(dim(parts[[1]])[c(1, 3)], sum(vapply(parts, ncol, integer(1)))))
  errors <- aperm(errors, c(1, 3, 2))
  dimnames(errors) <- list(dimnames(parts[[1]])[[1]], unlist(lapply(parts, colnames)), NULL)
  list(errors = errors, seconds = Reduce(`+`, lapply(runs, `[[`, "seconds")))
}
