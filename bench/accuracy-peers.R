# Accuracy of vesk's fits on tecator against general-purpose peers run as black boxes: mean test
# MSE (sd, min and max) over 20 random 160 / 55 splits (set.seed(s) for split s, the same splits
# for every estimator) for fat, moisture and protein.
#
#   Rscript bench/accuracy-peers.R [--lib=DIR] [--splits=20] [--responses=fat,moisture,protein]
#                                  [--bench-lib=/tmp/bench-lib] [--save=FILE.rds]
#                                  [--combine=FILE.rds,FILE.rds,...]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it). The peers
# (pls, glmnet, kernlab) come from the bench library, where the script installs those missing;
# they are never dependencies of the package. --responses runs some responses only (to run them
# in separate processes); --save keeps the errors of every split and the timings, and --combine
# prints the table of such saved runs (each of some responses, on the same splits).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
use_peers()
split_count <- as.integer(script_option("splits", "20"))
responses <- strsplit(script_option("responses", "fat,moisture,protein"), ",")[[1]]

kernel_ridge_fit <- vesk:::kernel_ridge_fit
kernel_ridge_predict_block <- vesk:::kernel_ridge_predict_block
spectra <- tecator$absorbance
grid <- tecator$wavelengths
splits <- tecator_splits(split_count)

# The peers' preprocessings (Savitzky-Golay window 15 points, 30 nm) and, for kernel ridge, SNV
# then second derivatives; autoscaling then uses the learning curves' means and deviations.
peer_preprocessing <- preprocessings()
preprocessing <- c(peer_preprocessing, list(
  `snv+sg2` = function(x) peer_preprocessing$sg2(vesk:::standard_normal_variate(x))
))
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

test_mse <- function(prediction, learn, y) mean((prediction - y[-learn])^2)

# Each group of estimators is a function of the learning rows, the response and the split giving
# the test MSE of each of its rows; a group's rows share one fit (and one timing).
krr_group <- function(kernel) function(learn, y, s) kernel_ridge_errors(learn, y, kernel)
groups <- list(
  `KRR gaussian` = krr_group("gaussian"),
  `KRR linear` = krr_group("linear"),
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
  `PLS raw (LOO ncomp <= 20)` = function(learn, y, s) {
    test_mse(pls_prediction(spectra[learn, ], y[learn], spectra[-learn, ]), learn, y)
  },
  `PLS, preprocessing and ncomp by LOO` = function(learn, y, s) {
    test_mse(pls_prediction(spectra[learn, ], y[learn], spectra[-learn, ], peer_preprocessing),
             learn, y)
  },
  `glmnet alpha 0.5` = function(learn, y, s) {
    vapply(transformed[c("raw", "sg1", "sg2")], function(x) {
      set.seed(s)
      test_mse(glmnet_prediction(x[learn, ], y[learn], x[-learn, ]), learn, y)
    }, numeric(1))
  },
  `SVR RBF (5-fold CV)` = function(learn, y, s) {
    set.seed(s)
    predictions <- svr_predictions(spectra[learn, ], y[learn], spectra[-learn, ],
                                   peer_preprocessing)
    vapply(predictions, test_mse, numeric(1), learn = learn, y = y)
  }
)
group_rows <- list(`KRR gaussian` = c(names(preprocessing), "by LOO"),
                   `KRR linear` = c(names(preprocessing), "by LOO"),
                   `glmnet alpha 0.5` = c("raw", "sg1", "sg2"),
                   `SVR RBF (5-fold CV)` = c(names(peer_preprocessing), "preprocessing by CV"))
results <- run_groups(groups, group_rows, responses, split_count, function(group, response, s) {
  group(splits[[s]], tecator$contents[[response]], s)
})
errors <- results$errors
seconds <- results$seconds
responses <- colnames(errors)
split_count <- dim(errors)[3]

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
cat("\nSeconds per fit of each group (mean over every response and split):\n")
print(data.frame(seconds = round(seconds / (length(responses) * split_count), 3)))
