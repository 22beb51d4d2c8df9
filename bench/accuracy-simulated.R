# vesk's default fit and semimetric = "auto" against the general-purpose peers of accuracy-peers.R
# and the learning mean on simulated curves: a linear functional response, a smooth nonlinear
# function of the same index and pure noise; mean test MSE (sd) over the draws.
#
#   Rscript bench/accuracy-simulated.R [--lib=DIR] [--draws=20] [--learn=300] [--test=200]
#                                      [--scenarios=linear,nonlinear,noise] [--decay=1]
#                                      [--bench-lib=/tmp/bench-lib] [--save=FILE.rds]
#                                      [--combine=FILE.rds,FILE.rds,...]
#
# The curves follow the cosine design of Hall and Horowitz (2007, Ann. Statist. 35, 70-91) without
# its constant term: X(t) = sum_j Z_j (-1)^(j+1) j^-a sqrt(2) cos(j pi t), j = 1..50, Z_j uniform
# with variance 1, on 100 points of [0, 1], with a = --decay: 1 by default (their alpha = 2,
# curves as rough as Brownian motion, whose second derivatives are dominated by the highest
# frequencies); with a = 3 the second derivatives' coefficients decay as 1 / j. The slope is
# beta(t) = sum_j 4 (-1)^(j+1) j^-2 sqrt(2) cos(j pi t), and u = <X, beta> (exact in the
# coefficients) divided by its standard deviation. Responses: linear y = u + e, nonlinear
# y = sin(2u) + u^2 / 2 + e, with e ~ N(0, 0.3^2); noise y ~ N(0, 1) independent of the curves.
# Draw d is simulated after set.seed(d); the peers' random folds are seeded by d too. Uses the
# vesk in --lib (or the first library holding it); the peers come from the bench library as in
# accuracy-peers.R, and --save and --combine keep and print runs of some scenarios as there.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
use_peers()
draw_count <- as.integer(script_option("draws", "20"))
learn_count <- as.integer(script_option("learn", "300"))
test_count <- as.integer(script_option("test", "200"))
scenarios <- strsplit(script_option("scenarios", "linear,nonlinear,noise"), ",")[[1]]

grid <- seq(0, 1, length.out = 100)
terms <- 1:50
basis <- sqrt(2) * cos(outer(terms, pi * grid))
decay <- as.numeric(script_option("decay", "1"))
curve_weights <- (-1)^(terms + 1) / terms^decay
# <X, beta> = sum_j Z_j curve_weight_j beta_j, the basis being orthonormal on [0, 1]
index_weights <- curve_weights * 4 * (-1)^(terms + 1) / terms^2
index_sd <- sqrt(sum(index_weights^2))

responses <- list(
  linear = function(u) u + stats::rnorm(length(u), sd = 0.3),
  nonlinear = function(u) sin(2 * u) + u^2 / 2 + stats::rnorm(length(u), sd = 0.3),
  noise = function(u) stats::rnorm(length(u))
)

simulate <- function(scenario, draw) {
  set.seed(draw)
  n <- learn_count + test_count
  scores <- matrix(stats::runif(n * length(terms), -sqrt(3), sqrt(3)), n)
  x <- (scores * rep(curve_weights, each = n)) %*% basis
  y <- responses[[scenario]](drop(scores %*% index_weights) / index_sd)
  learn <- seq_len(learn_count)
  list(x = x[learn, ], y = y[learn], new = x[-learn, ], truth = y[-learn])
}

peer_preprocessing <- preprocessings()
funreg_prediction <- function(data, ...) {
  fit <- suppressWarnings(funreg(data$x, data$y, grid = grid, ...))
  predict(fit, data$new)
}

# Each group gives the test predictions of its rows from one draw; a group's rows share one fit.
groups <- list(
  `learning mean` = function(data, draw) rep(mean(data$y), nrow(data$new)),
  `funreg() default` = function(data, draw) funreg_prediction(data),
  `funreg(method = "auto", semimetric = "auto")` = function(data, draw) {
    funreg_prediction(data, method = "auto", semimetric = "auto")
  },
  `PLS raw (LOO ncomp <= 20)` = function(data, draw) pls_prediction(data$x, data$y, data$new),
  `PLS, preprocessing and ncomp by LOO` = function(data, draw) {
    pls_prediction(data$x, data$y, data$new, peer_preprocessing)
  },
  `glmnet alpha 0.5` = function(data, draw) {
    lapply(peer_preprocessing[c("raw", "sg1", "sg2")], function(transform) {
      set.seed(draw)
      glmnet_prediction(transform(data$x), data$y, transform(data$new))
    })
  },
  `SVR RBF (5-fold CV)` = function(data, draw) {
    set.seed(draw)
    svr_predictions(data$x, data$y, data$new, peer_preprocessing)
  }
)
group_rows <- list(`glmnet alpha 0.5` = c("raw", "sg1", "sg2"),
                   `SVR RBF (5-fold CV)` = c(names(peer_preprocessing), "preprocessing by CV"))
results <- run_groups(groups, group_rows, scenarios, draw_count, function(group, scenario, draw) {
  data <- simulate(scenario, draw)
  predictions <- group(data, draw)
  if (!is.list(predictions)) predictions <- list(predictions)
  vapply(predictions, function(p) mean((p - data$truth)^2), numeric(1))
})
errors <- results$errors
seconds <- results$seconds
estimators <- dimnames(errors)[[1]]
scenarios <- colnames(errors)
draw_count <- dim(errors)[3]

# The targets: the default within 5 % of the best peer (the learning mean counted among them), and
# on noise within 5 % of the learning mean.
means <- apply(errors, c(1, 2), mean)
peers <- estimators[!startsWith(estimators, "funreg(")]
table <- do.call(cbind, lapply(scenarios, function(scenario) {
  cbind(mean = means[, scenario], sd = apply(errors, c(1, 2), stats::sd)[, scenario],
        `/ best peer` = means[, scenario] / min(means[peers, scenario]))
}))
colnames(table) <- paste(rep(scenarios, each = 3), colnames(table))
cat(sprintf("Test MSE over %d draws, %d learning and %d test curves, decay %g\n", draw_count,
            learn_count, test_count, decay))
options(width = 200)
print(signif(table, 3))
cat("\nSeconds per fit of each group (mean over every scenario and draw):\n")
print(data.frame(seconds = round(seconds / (length(scenarios) * draw_count), 3)))
