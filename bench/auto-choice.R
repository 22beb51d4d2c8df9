# The default fit, funreg(x, y) (method = "auto" on the second-derivative semimetric): its test MSE
# and optimism (mean test MSE / mean reported loo_mse) on tecator with 60 and 160 learning curves
# (random splits, set.seed(s) for split s), the method it chose, pure noise (the mean's test MSE
# beside it), and its cost at n = 2000 in plain knn_global fits of the same run.
#
#   Rscript bench/auto-choice.R [--lib=DIR] [--splits=10] [--part=tecator,noise,cost]

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
split_count <- as.integer(script_option("splits", "10"))
parts <- strsplit(script_option("part", "tecator,noise,cost"), ",")[[1]]
spectra <- tecator$absorbance

default_fit <- function(x, y) suppressWarnings(funreg(x, y))

if ("tecator" %in% parts) {
  for (size in c(60L, 160L)) {
    for (response in c("fat", "moisture", "protein")) {
      y <- tecator$contents[[response]]
      runs <- vapply(seq_len(split_count), function(s) {
        set.seed(s)
        learn <- sort(sample(nrow(spectra), size))
        fit <- default_fit(spectra[learn, ], y[learn])
        test <- mean((predict(fit, spectra[-learn, ]) - y[-learn])^2)
        c(test = test, reported = fit$loo_mse,
          chosen = match(fit$method, names(vesk:::regression_methods())))
      }, numeric(3))
      chosen <- table(names(vesk:::regression_methods())[runs["chosen", ]])
      cat(sprintf("tecator %-8s n = %3d: test MSE %.3f (sd %.3f), reported %.3f, optimism %.2f; %s\n",
                  response, size, mean(runs["test", ]), stats::sd(runs["test", ]),
                  mean(runs["reported", ]), mean(runs["test", ]) / mean(runs["reported", ]),
                  paste(names(chosen), chosen, sep = " x", collapse = ", ")))
    }
  }
}

if ("noise" %in% parts) {
  t <- seq(0, 1, length.out = 50)
  draws <- t(vapply(1:10, function(seed) {
    set.seed(seed)
    x <- matrix(stats::rnorm(160 * 6), 160, 6) %*% rbind(1, sin(2 * pi * t), cos(2 * pi * t),
                                                          sin(4 * pi * t), cos(4 * pi * t), t)
    y <- stats::rnorm(160)
    fit <- default_fit(x[1:60, ], y[1:60])
    # the method of smallest score, as "auto" chose before the one-standard-error rule
    smallest <- fit$comparison$method[which.min(fit$comparison$score)]
    lowest <- suppressWarnings(funreg(x[1:60, ], y[1:60], method = smallest))
    c(auto = mean((predict(fit, x[-(1:60), ]) - y[-(1:60)])^2),
      smallest = mean((predict(lowest, x[-(1:60), ]) - y[-(1:60)])^2),
      mean = mean((mean(y[1:60]) - y[-(1:60)])^2), is_mean = fit$method == "mean")
  }, numeric(4)))
  cat(sprintf(paste("noise, 60 curves, 10 draws: mean chosen %d times; test MSE auto %.3f, mean",
                    "%.3f (ratio %.3f); the smallest score's method %.3f\n"),
              sum(draws[, "is_mean"]), mean(draws[, "auto"]), mean(draws[, "mean"]),
              mean(draws[, "auto"]) / mean(draws[, "mean"]), mean(draws[, "smallest"])))
}

if ("cost" %in% parts) {
  set.seed(1)
  n <- 2000
  t <- seq(0, 1, length.out = 100)
  scores <- matrix(stats::rnorm(n * 6), n, 6) * rep(1 / seq_len(6), each = n)
  x <- scores %*% rbind(1, sin(2 * pi * t), cos(2 * pi * t), sin(4 * pi * t), cos(4 * pi * t), t) +
    matrix(stats::rnorm(n * 100, sd = 0.02), n, 100)
  y <- exp(scores[, 2]) + sin(3 * scores[, 3]) + stats::rnorm(n, sd = 0.1)
  # the median of three plain fits, after one that warms up
  knn_global_time <- function() {
    system.time(suppressWarnings(funreg(x, y, method = "knn_global")))[["elapsed"]]
  }
  knn_global_time()
  plain <- stats::median(replicate(3, knn_global_time()))
  whole <- system.time(fit <- default_fit(x, y))[["elapsed"]]
  each <- vapply(names(vesk:::regression_methods()), function(method) {
    system.time(suppressWarnings(funreg(x, y, method = method)))[["elapsed"]]
  }, numeric(1))
  cat(sprintf("n = 2000: knn_global %.2f s, default %.2f s (%.1f knn_global fits), chose %s\n",
              plain, whole, whole / plain, fit$method))
  cat(sprintf("  %s %.2f s\n", names(each), each), sep = "")
}
