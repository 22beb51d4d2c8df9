# Accuracy of kernel ridge regression on tecator against vesk's own fits and general-purpose peers
# run as black boxes: mean test MSE (sd, min and max) over 20 random 160 / 55 splits (set.seed(s)
# for split s, the same splits for every estimator) for fat, moisture and protein.
#
#   Rscript bench/accuracy-peers.R [--lib=DIR] [--splits=20] [--bench-lib=/tmp/bench-lib]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it). The peers
# (pls, glmnet, kernlab) come from the bench library, where the script installs those missing;
# they are never dependencies of the package.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
bench_lib <- script_option("bench-lib", "/tmp/bench-lib")
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
peers <- c("pls", "glmnet", "kernlab")
missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  install.packages(missing, lib = bench_lib, repos = "https://cloud.r-project.org", quiet = TRUE)
}
split_count <- as.integer(script_option("splits", "20"))

kernel_ridge_fit <- vesk:::kernel_ridge_fit
kernel_ridge_predict_block <- vesk:::kernel_ridge_predict_block
spectra <- tecator$absorbance
grid <- tecator$wavelengths
responses <- c("fat", "moisture", "protein")
splits <- tecator_splits(split_count)

# The preprocessing of the spectra before autoscaling (each curve on its own, so the whole set is
# transformed at once; autoscaling then uses the learning curves' means and deviations). The
# Savitzky-Golay window is 15 points (30 nm), quadratic.
derivative <- function(order) {
  function(x) vesk:::savitzky_golay(x, window = 15, order = 2, derivative = order)
}
preprocessing <- list(
  raw = function(x) x,
  snv = vesk:::standard_normal_variate,
  sg1 = derivative(1),
  sg2 = derivative(2),
  `snv+sg2` = function(x) derivative(2)(vesk:::standard_normal_variate(x))
)
transformed <- lapply(preprocessing, function(f) f(spectra))

# Kernel ridge regression on each autoscaled preprocessing; "by LOO" takes on each split the
# preprocessing whose fit has the smallest leave-one-out score.
kernel_ridge_errors <- function(learn, y, kernel) {
  fits <- lapply(transformed, function(x) {
    coordinates <- vesk:::autoscale(x[learn, ])
    fit <- kernel_ridge_fit(coordinates, y[learn], kernel = kernel)
    new <- vesk:::autoscale(x[-learn, ], x[learn, ])
    list(loo = fit$loo_mse,
         test = mean((kernel_ridge_predict_block(fit, coordinates = new) - y[-learn])^2))
  })
  tests <- vapply(fits, `[[`, numeric(1), "test")
  c(tests, by_loo = tests[[which.min(vapply(fits, `[[`, numeric(1), "loo"))]])
}

funreg_error <- function(learn, y, settings) {
  fit <- suppressWarnings(do.call(funreg, c(list(spectra[learn, ], y[learn], grid = grid),
                                            settings)))
  mean((predict(fit, spectra[-learn, ]) - y[-learn])^2)
}

glmnet_error <- function(learn, y, x, seed) {
  set.seed(seed)
  model <- glmnet::cv.glmnet(x[learn, ], y[learn], alpha = 0.5)
  mean((predict(model, x[-learn, ], s = "lambda.min")[, 1] - y[-learn])^2)
}

# eps-regression with the RBF kernel, sigma (quantiles of kernlab's own estimate), C and epsilon
# by 5-fold cross-validation over a small grid, on autoscaled spectra.
svr_error <- function(learn, y, seed) {
  set.seed(seed)
  x <- spectra[learn, ]
  sigmas <- kernlab::sigest(x, scaled = TRUE)
  folds <- sample(rep(1:5, length.out = length(learn)))
  candidates <- expand.grid(sigma = unname(sigmas), C = c(1, 10, 100, 1000),
                            epsilon = c(0.01, 0.1))
  cv <- apply(candidates, 1, function(candidate) {
    mean(vapply(1:5, function(f) {
      model <- kernlab::ksvm(x[folds != f, ], y[learn][folds != f], type = "eps-svr",
                             kernel = "rbfdot", kpar = list(sigma = candidate[["sigma"]]),
                             C = candidate[["C"]], epsilon = candidate[["epsilon"]])
      mean((kernlab::predict(model, x[folds == f, ])[, 1] - y[learn][folds == f])^2)
    }, numeric(1)))
  })
  best <- candidates[which.min(cv), ]
  model <- kernlab::ksvm(x, y[learn], type = "eps-svr", kernel = "rbfdot",
                         kpar = list(sigma = best$sigma), C = best$C, epsilon = best$epsilon)
  mean((kernlab::predict(model, spectra[-learn, ])[, 1] - y[-learn])^2)
}

# The other estimators, each a function of the learning rows, the response and the split.
others <- list(
  `funreg() default` = function(learn, y, s) funreg_error(learn, y, list()),
  `funreg(method = "auto", semimetric = "auto")` = function(learn, y, s) {
    funreg_error(learn, y, list(method = "auto", semimetric = "auto"))
  },
  `funreg local_linear, deriv 2` = function(learn, y, s) {
    funreg_error(learn, y, list(method = "local_linear", semimetric = "deriv", nderiv = 2,
                                nknot = 20))
  },
  `funreg kernel_ridge, deriv 2` = function(learn, y, s) {
    funreg_error(learn, y, list(method = "kernel_ridge", semimetric = "deriv", nderiv = 2,
                                nknot = 20))
  },
  `PLS (LOO ncomp <= 20)` = function(learn, y, s) pls_test_mse(learn, y),
  `glmnet alpha 0.5, raw` = function(learn, y, s) glmnet_error(learn, y, spectra, s),
  `glmnet alpha 0.5, sg1` = function(learn, y, s) glmnet_error(learn, y, transformed$sg1, s),
  `glmnet alpha 0.5, sg2` = function(learn, y, s) glmnet_error(learn, y, transformed$sg2, s),
  `SVR eps RBF (5-fold CV)` = function(learn, y, s) svr_error(learn, y, s)
)
kernels <- c("gaussian", "linear")
krr_names <- lapply(setNames(kernels, kernels), function(kernel) {
  sprintf("KRR %s, %s", kernel, c(names(preprocessing), "by LOO"))
})
estimators <- c(unlist(krr_names, use.names = FALSE), names(others))
errors <- array(NA_real_, c(length(estimators), length(responses), split_count),
                dimnames = list(estimators, responses, NULL))
# the kernel ridge runs of one kernel share one timing (each preprocessing's fit is made once)
seconds <- setNames(numeric(length(estimators)), estimators)
timed <- function(names, expression) {
  time <- system.time(value <- expression)[["elapsed"]]
  seconds[names] <<- seconds[names] + time
  value
}
for (response in responses) {
  y <- tecator$contents[[response]]
  for (s in seq_len(split_count)) {
    learn <- splits[[s]]
    for (kernel in kernels) {
      errors[krr_names[[kernel]], response, s] <-
        timed(krr_names[[kernel]], kernel_ridge_errors(learn, y, kernel))
    }
    for (name in names(others)) {
      errors[name, response, s] <- timed(name, others[[name]](learn, y, s))
    }
  }
}

summary_of <- function(statistic) apply(errors, c(1, 2), statistic)
table <- do.call(cbind, lapply(responses, function(response) {
  cbind(mean = summary_of(mean)[, response], sd = summary_of(stats::sd)[, response],
        min = summary_of(min)[, response], max = summary_of(max)[, response])
}))
colnames(table) <- paste(rep(responses, each = 4), colnames(table))
cat(sprintf("Test MSE over %d random 160 / 55 splits of tecator (set.seed(s) for split s)\n",
            split_count))
options(width = 200)
print(round(table, 3))
cat("\nSeconds per fit (mean over every response and split):\n")
print(data.frame(seconds = round(seconds / (length(responses) * split_count), 3)))
