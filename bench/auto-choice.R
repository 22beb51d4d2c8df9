# The default fit, funreg(x, y) (method = "auto" on the second-derivative semimetric): its test MSE
# and optimism (mean test MSE / mean reported loo_mse, the honest score of the whole choice; beside
# it the chosen method's own score, which the choice flatters, and a K-fold estimate of the whole
# procedure) on tecator with 60 and 160 learning curves (random splits, set.seed(s) for split s),
# the method it chose, pure noise (the mean's test MSE beside it), and its cost at n = 2000 in plain
# knn_global fits of the same run. With --stack, also the stacking of the methods' honest
# leave-one-out predictions (non-negative weights summing to one), scored by the same rule.
#
#   Rscript bench/auto-choice.R [--lib=DIR] [--splits=20] [--part=tecator,noise,cost] [--folds=5]
#                               [--stack]

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
split_count <- as.integer(script_option("splits", "20"))
fold_count <- as.integer(script_option("folds", "5"))
parts <- strsplit(script_option("part", "tecator,noise,cost"), ",")[[1]]
stacking <- "--stack" %in% commandArgs(TRUE)
spectra <- tecator$absorbance

default_fit <- function(x, y) suppressWarnings(funreg(x, y))

# The comparison's inner result, kept for the stacking: each method's honest residuals.
last_honest <- NULL
if (stacking) {
  trace("method_comparison", exit = quote(last_honest <<- returnValue()$honest), print = FALSE,
        where = asNamespace("vesk"))
}

# Least squares on the simplex: the weights w >= 0, sum(w) = 1 minimising ||y - P w||^2, by every
# support (the methods are few): on a support the equality-constrained solution, kept when
# non-negative.
simplex_weights <- function(P, y) {
  m <- ncol(P)
  best <- NULL
  best_sse <- Inf
  for (mask in seq_len(2^m - 1)) {
    support <- which(bitwAnd(mask, 2^(seq_len(m) - 1)) > 0)
    A <- P[, support, drop = FALSE]
    w <- if (length(support) == 1) 1 else {
      # minimise ||y - A w|| subject to sum(w) = 1 through the KKT system
      G <- crossprod(A)
      kkt <- rbind(cbind(G, 1), c(rep(1, length(support)), 0))
      solution <- tryCatch(solve(kkt, c(crossprod(A, y), 1)), error = function(e) NULL)
      if (is.null(solution)) next
      solution[seq_along(support)]
    }
    if (any(w < -1e-12)) next
    sse <- sum((y - A %*% w)^2)
    if (sse < best_sse) {
      best_sse <- sse
      best <- numeric(m)
      best[support] <- w
    }
  }
  best
}

# The stacked fit's honest residuals: for each curve the weights fitted on the others' honest
# predictions, applied to its own.
stacked_residuals <- function(per_method, y) {
  predictions <- y - per_method
  vapply(seq_along(y), function(i) {
    w <- simplex_weights(predictions[-i, , drop = FALSE], y[-i])
    y[i] - sum(predictions[i, ] * w)
  }, numeric(1))
}

kfold_score <- function(x, y, folds) {
  fold <- sample(rep(seq_len(folds), length.out = length(y)))
  errors <- numeric(length(y))
  for (f in seq_len(folds)) {
    held <- fold == f
    fit <- default_fit(x[!held, ], y[!held])
    errors[held] <- predict(fit, x[held, , drop = FALSE]) - y[held]
  }
  mean(errors^2)
}

spread <- function(ratios) {
  sprintf("per split median %.2f [%.2f, %.2f]", stats::median(ratios),
          stats::quantile(ratios, 0.25), stats::quantile(ratios, 0.75))
}

if ("tecator" %in% parts) {
  for (size in c(60L, 160L)) {
    for (response in c("fat", "moisture", "protein")) {
      y <- tecator$contents[[response]]
      runs <- vapply(seq_len(split_count), function(s) {
        set.seed(s)
        learn <- sort(sample(nrow(spectra), size))
        fit <- default_fit(spectra[learn, ], y[learn])
        # the methods' honest residuals of this fit, on the fit's response scale
        per_method <- if (stacking) last_honest$per_method * vesk:::response_scale(y[learn])
        predicted <- predict(fit, spectra[-learn, ])
        test <- mean((predicted - y[-learn])^2)
        own <- fit$comparison$score[fit$comparison$chosen]
        kfold <- if (fold_count > 1) kfold_score(spectra[learn, ], y[learn], fold_count) else NA
        stacked <- c(stack_test = NA, stack_score = NA)
        if (stacking) {
          honest_stack <- stacked_residuals(per_method, y[learn])
          weights <- simplex_weights(y[learn] - per_method, y[learn])
          fits <- lapply(colnames(per_method), function(m) {
            suppressWarnings(funreg(spectra[learn, ], y[learn], method = m))
          })
          combined <- vapply(fits, predict, numeric(nrow(spectra) - size),
                             spectra[-learn, ]) %*% weights
          stacked <- c(stack_test = mean((combined - y[-learn])^2),
                       stack_score = mean(honest_stack^2))
        }
        c(test = test, honest = fit$loo_mse, own = own, kfold = kfold, stacked,
          chosen = match(fit$method, names(vesk:::regression_methods())))
      }, numeric(7))
      chosen <- table(names(vesk:::regression_methods())[runs["chosen", ]])
      cat(sprintf("tecator %-8s n = %3d: test MSE %.3f (sd %.3f); %s\n", response, size,
                  mean(runs["test", ]), stats::sd(runs["test", ]),
                  paste(names(chosen), chosen, sep = " x", collapse = ", ")))
      for (score in c("honest", "own", if (fold_count > 1) "kfold")) {
        cat(sprintf("  %-6s score %.3f, optimism %.2f (%s)\n", score, mean(runs[score, ]),
                    mean(runs["test", ]) / mean(runs[score, ]),
                    spread(runs["test", ] / runs[score, ])))
      }
      if (stacking) {
        cat(sprintf("  stacked: test MSE %.3f (sd %.3f), honest score %.3f, optimism %.2f\n",
                    mean(runs["stack_test", ]), stats::sd(runs["stack_test", ]),
                    mean(runs["stack_score", ]),
                    mean(runs["stack_test", ]) / mean(runs["stack_score", ])))
      }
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
      mean = mean((mean(y[1:60]) - y[-(1:60)])^2), is_mean = fit$method == "mean",
      honest = fit$loo_mse, own = fit$comparison$score[fit$comparison$chosen],
      mean_score = fit$comparison$score[fit$comparison$method == "mean"])
  }, numeric(7)))
  cat(sprintf(paste("noise, 60 curves, 10 draws: mean chosen %d times; test MSE auto %.3f, mean",
                    "%.3f (ratio %.3f); the smallest score's method %.3f\n"),
              sum(draws[, "is_mean"]), mean(draws[, "auto"]), mean(draws[, "mean"]),
              mean(draws[, "auto"]) / mean(draws[, "mean"]), mean(draws[, "smallest"])))
  cat(sprintf(paste("  scores: honest %.3f (optimism %.2f), the chosen method's own %.3f",
                    "(optimism %.2f), the mean's %.3f; honest below the mean's in %d of 10\n"),
              mean(draws[, "honest"]), mean(draws[, "auto"]) / mean(draws[, "honest"]),
              mean(draws[, "own"]), mean(draws[, "auto"]) / mean(draws[, "own"]),
              mean(draws[, "mean_score"]), sum(draws[, "honest"] < draws[, "mean_score"])))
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
