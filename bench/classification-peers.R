# Class probabilities of curves against general-purpose peers: test misclassification, log-loss
# and Brier score of funclass() (its default, method = "auto"; knn_local, knn_global with their
# own probabilities; kernel ridge on the class indicators; the default method with the semimetric
# chosen among the candidates of semimetric = "auto"), the ridge logistic discriminant of
# R/class-estimators.R on principal scores and on the derivative semimetric's coordinates, and the
# knn probabilities shrunk towards the class frequencies, beside a logistic elastic net (glmnet),
# PLS discriminant analysis (pls) and an RBF support vector machine (kernlab). Tecator fat >= 20 %
# over 20 random 160 / 55 splits, the same for every method; then a simulation with three classes
# whose boundary is nonlinear in the curves, and one with labels that are pure noise; then the
# cost of the default at n = 2000 simulated curves (p = 100) against a plain knn_global fit.
#
#   Rscript bench/classification-peers.R [--lib=DIR] [--splits=20]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it). Needs
# glmnet, kernlab, pls and prospectr: they are taken from /tmp/bench-lib when there, and installed
# there when missing; none of them is a dependency of vesk.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  given <- sub(sprintf("^--%s=", name), "", grep(sprintf("^--%s=", name), args, value = TRUE))
  if (length(given)) given else default
}
bench_lib <- "/tmp/bench-lib"
dir.create(bench_lib, showWarnings = FALSE)
.libPaths(c(bench_lib, .libPaths()))
peers <- c("glmnet", "kernlab", "pls", "prospectr")
missing_peers <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing_peers)) {
  install.packages(missing_peers, lib = bench_lib, repos = "https://cloud.r-project.org")
}
lib <- option("lib", NULL)
if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)
vesk_internal <- asNamespace("vesk")
logistic_estimate <- vesk_internal$logistic_estimate
logistic_predict_block <- vesk_internal$logistic_predict_block
shrink_probabilities <- vesk_internal$shrink_probabilities
shrink_predict_block <- vesk_internal$shrink_predict_block
class_scores <- vesk_internal$class_scores
deriv_design <- vesk_internal$deriv_design
deriv_coordinates <- vesk_internal$deriv_coordinates
pca_directions <- vesk_internal$pca_directions
quadratic_coordinates <- vesk_internal$quadratic_coordinates
splits_count <- as.integer(option("splits", 20))

# ---- vesk ----

knn_probabilities <- function(x, classes, new, grid, method) {
  fit <- suppressWarnings(funclass(x, classes, grid = grid, method = method, shrink = FALSE))
  prob <- predict(fit, new, type = "prob")
  shrinkage <- shrink_probabilities(fit$prob, classes)
  list(plain = prob, shrunk = shrink_predict_block(shrinkage, prob), w = shrinkage$w)
}

logistic_on <- function(learning, new, classes, folds = NULL) {
  fit <- logistic_estimate(learning, classes, folds = folds)
  list(prob = logistic_predict_block(fit, new), fit = fit)
}

# The derivative semimetric's coordinates of order `nderiv` on 20 knots, as funclass() uses them.
deriv_pair <- function(x, new, grid, nderiv) {
  design <- deriv_design(grid, nderiv, 20)
  list(learning = deriv_coordinates(design, x), new = deriv_coordinates(design, new))
}

# The order of derivative (0 to 3) whose logistic fit has the smallest approximate leave-one-out
# log-loss, the criterion by which the penalty is chosen too.
logistic_deriv_auto <- function(x, classes, new, grid) {
  fits <- lapply(0:3, function(nderiv) {
    pair <- deriv_pair(x, new, grid, nderiv)
    logistic_on(pair$learning, pair$new, classes)
  })
  best <- which.min(vapply(fits, function(f) f$fit$log_loss, numeric(1)))
  list(prob = fits[[best]]$prob, nderiv = best - 1L)
}

# ---- peers ----

# Probabilities of a two-class or many-class response as a matrix with the levels as columns.
as_level_matrix <- function(prob, levels) {
  if (is.null(dim(prob)) || ncol(prob) == 1) prob <- cbind(1 - as.vector(prob), as.vector(prob))
  prob <- matrix(prob, ncol = length(levels), dimnames = list(NULL, levels))
  prob
}

glmnet_probabilities <- function(x, classes, new, seed) {
  family <- if (nlevels(classes) == 2) "binomial" else "multinomial"
  folds <- with_seed(seed, sample(rep_len(1:10, nrow(x))))
  # on separable or pure-noise classes the smallest penalties of its path may not converge; the
  # path stops there and the choice is among the rest
  model <- suppressWarnings(glmnet::cv.glmnet(x, classes, family = family, alpha = 0.5,
                                              foldid = folds))
  prob <- predict(model, new, s = "lambda.min", type = "response")
  if (length(dim(prob)) == 3) prob <- prob[, , 1]
  as_level_matrix(prob, levels(classes))
}

# PLS regression on the class indicators, ncomp (at most 15) by 10-fold cross-validation; the
# fitted indicators clipped to [0, 1] and renormalised serve as probabilities, the class of the
# largest as the class (for two classes, the threshold 0.5).
plsda_probabilities <- function(x, classes, new, seed) {
  train <- data.frame(y = I(class_indicator_matrix(classes)))
  train$x <- I(x)
  test <- data.frame(x = I(new))
  model <- with_seed(seed, pls::plsr(y ~ x, ncomp = min(15, nrow(x) - 2), data = train,
                                     validation = "CV", segments = 10))
  press <- colSums(matrix(model$validation$PRESS, nrow = nlevels(classes)))
  fitted <- predict(model, newdata = test, ncomp = which.min(press))[, , 1, drop = FALSE]
  prob <- pmin(pmax(matrix(fitted, nrow(new)), 0), 1)
  prob <- prob / pmax(rowSums(prob), 1e-12)
  prob[rowSums(prob) == 0, ] <- 1 / nlevels(classes)
  dimnames(prob) <- list(NULL, levels(classes))
  prob
}

class_indicator_matrix <- function(classes) {
  outer(as.integer(classes), seq_len(nlevels(classes)), "==") * 1
}

# C-classification with the RBF kernel on standardised inputs; sigma (the median heuristic times
# 1/4, 1, 4) and C (1, 10, 100) by 5-fold cross-validated error, then the chosen pair refitted with
# Platt's probability model.
svm_probabilities <- function(x, classes, new, seed) {
  base <- with_seed(seed, kernlab::sigest(x, scaled = TRUE)[2])
  grid <- expand.grid(sigma = base * c(0.25, 1, 4), C = c(1, 10, 100))
  errors <- vapply(seq_len(nrow(grid)), function(g) {
    with_seed(seed, kernlab::cross(kernlab::ksvm(x, classes, type = "C-svc", kernel = "rbfdot",
                                                 kpar = list(sigma = grid$sigma[g]),
                                                 C = grid$C[g], cross = 5)))
  }, numeric(1))
  best <- which.min(errors)
  model <- with_seed(seed, kernlab::ksvm(x, classes, type = "C-svc", kernel = "rbfdot",
                                         kpar = list(sigma = grid$sigma[best]), C = grid$C[best],
                                         prob.model = TRUE))
  prob <- kernlab::predict(model, new, type = "probabilities")
  prob[, levels(classes), drop = FALSE]
}

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "rings.R"))

# ---- one split ----

methods_on <- function(x, classes, new, grid, seed, derivative_spectra) {
  prob <- list()
  time <- list()
  # runs one method, keeping its time and, under `name`, its probabilities (or `take` of them)
  add <- function(name, expr, take = identity) {
    time[[name]] <<- system.time(value <- expr)[["elapsed"]]
    prob[[name]] <<- take(value)
    value
  }
  plain <- function(knn) knn$plain
  default <- add("funclass default (auto)",
                 suppressWarnings(funclass(x, classes, grid = grid)),
                 function(fit) predict(fit, new, type = "prob"))
  local <- add("funclass knn_local, unshrunk",
               knn_probabilities(x, classes, new, grid, "knn_local"), plain)
  global <- add("funclass knn_global", knn_probabilities(x, classes, new, grid, "knn_global"),
                plain)
  add("funclass semimetric = \"auto\" (method auto)",
      suppressWarnings(funclass(x, classes, grid = grid, semimetric = "auto")),
      function(fit) predict(fit, new, type = "prob"))
  add("funclass kernel_ridge",
      suppressWarnings(funclass(x, classes, grid = grid, method = "kernel_ridge")),
      function(fit) predict(fit, new, type = "prob"))
  prob[["knn_local shrunk"]] <- local$shrunk
  prob[["knn_global shrunk"]] <- global$shrunk
  directions <- pca_directions(x, min(20, ncol(x)))
  add("logistic, PCA scores (q = 20)", logistic_on(x %*% directions, new %*% directions,
                                                   classes)$prob)
  pair <- deriv_pair(x, new, grid, 2)
  add("logistic, deriv 2 coordinates", logistic_on(pair$learning, pair$new, classes)$prob)
  folds <- with_seed(seed, sample(rep_len(1:10, nrow(x))))
  add("logistic, deriv 2 coordinates, 10-fold",
      logistic_on(pair$learning, pair$new, classes, folds)$prob)
  squares <- quadratic_coordinates(x %*% directions[, 1:4])
  new_squares <- quadratic_coordinates(new %*% directions[, 1:4])
  add("logistic, PCA q = 4 scores, squares and products",
      logistic_on(squares, new_squares, classes)$prob)
  auto <- add("logistic, deriv 0-3 by ALO", logistic_deriv_auto(x, classes, new, grid),
              function(chosen) chosen$prob)
  add("peer: glmnet EN, raw", glmnet_probabilities(x, classes, new, seed))
  add("peer: glmnet EN, 2nd-derivative spectra",
      glmnet_probabilities(derivative_spectra(x), classes, derivative_spectra(new), seed))
  add("peer: PLS-DA", plsda_probabilities(x, classes, new, seed))
  add("peer: RBF SVM", svm_probabilities(x, classes, new, seed))
  counts <- tabulate(classes, nlevels(classes)) / length(classes)
  prob[["class frequencies"]] <- matrix(counts, nrow(new), nlevels(classes), byrow = TRUE,
                                        dimnames = list(NULL, levels(classes)))
  list(prob = prob, time = time, nderiv = auto$nderiv, w_local = local$w, w_global = global$w,
       chosen = default$method)
}

# Mean and spread over splits of each method's test scores.
run_splits <- function(curves, classes, grid, splits, derivative_spectra, title) {
  scores <- list()
  extras <- list()
  pooled <- list()
  chosen <- character(length(splits))
  for (s in seq_along(splits)) {
    learn <- splits[[s]]
    result <- methods_on(curves[learn, ], droplevels(classes[learn]), curves[-learn, ], grid,
                         seed = 1000 + s, derivative_spectra)
    for (name in names(result$prob)) {
      pooled[[name]] <- rbind(pooled[[name]], result$prob[[name]])
      measured <- class_scores(result$prob[[name]], classes[-learn])
      scores[[name]] <- rbind(scores[[name]], c(error = measured$error,
                                                log_loss = measured$log_loss,
                                                brier = measured$brier,
                                                seconds = if (is.null(result$time[[name]])) NA
                                                          else result$time[[name]]))
    }
    extras[[s]] <- c(nderiv = result$nderiv, w_local = result$w_local, w_global = result$w_global)
    chosen[s] <- result$chosen
  }
  cat(sprintf("\n## %s: %d splits\n\n", title, length(splits)))
  cat("| method | misclassification | log-loss | Brier | seconds per fit |\n")
  cat("|---|---|---|---|---|\n")
  for (name in names(scores)) {
    m <- colMeans(scores[[name]])
    sdv <- apply(scores[[name]], 2, stats::sd)
    cat(sprintf("| %s | %.4f (%.4f) | %.4f (%.4f) | %.4f (%.4f) | %s |\n", name, m[1], sdv[1],
                m[2], sdv[2], m[3], sdv[3], if (is.na(m[4])) "" else sprintf("%.2f", m[4])))
  }
  extras <- do.call(rbind, extras)
  cat(sprintf(paste("\nMean (sd) over splits; derivative order chosen by ALO: %s; shrinkage",
                    "weight w: knn_local %.3f (%.3f), knn_global %.3f (%.3f)\n"),
              paste(names(table(extras[, "nderiv"])), table(extras[, "nderiv"]), sep = ":",
                    collapse = " "),
              mean(extras[, "w_local"]), stats::sd(extras[, "w_local"]),
              mean(extras[, "w_global"]), stats::sd(extras[, "w_global"])))
  cat(sprintf("Methods chosen by the default: %s\n",
              paste(names(table(chosen)), table(chosen), sep = ":", collapse = " ")))
  observed <- factor(unlist(lapply(splits, function(learn) as.character(classes[-learn]))),
                     levels = levels(classes))
  for (name in calibrated) {
    cat(sprintf(paste("\nCalibration of the predicted class's probability, %s, test curves of",
                      "all splits:\n\n"), name))
    print(class_scores(pooled[[name]], observed, min_bin = 20)$calibration, digits = 3,
          row.names = FALSE)
  }
  invisible(scores)
}
calibrated <- c("funclass default (auto)", "funclass knn_global", "knn_global shrunk", "logistic, deriv 2 coordinates",
                "peer: glmnet EN, 2nd-derivative spectra")

# ---- tecator ----

spectra <- tecator$absorbance
fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
savitzky_golay <- function(x) prospectr::savitzkyGolay(x, m = 2, p = 3, w = 11)
splits <- with_seed(20250104, replicate(splits_count, sample(nrow(spectra), 160),
                                        simplify = FALSE))
run_splits(spectra, fatty, tecator$wavelengths, splits, savitzky_golay,
           "Tecator, fat >= 20 %, 160 / 55")

# The approximate leave-one-out against explicit refits on the first split, at the penalty the
# approximation chose, for the derivative coordinates of order 2.
local({
  learn <- splits[[1]]
  design <- deriv_design(tecator$wavelengths, 2, 20)
  z <- deriv_coordinates(design, spectra[learn, ])
  classes <- fatty[learn]
  fit <- logistic_estimate(z, classes)
  exact <- t(vapply(seq_len(nrow(z)), function(i) {
    logistic_predict_block(logistic_estimate(z[-i, ], classes[-i], lambda = fit$lambda),
                           z[i, , drop = FALSE])[1, ]
  }, numeric(2)))
  scores <- class_scores(exact, classes)
  cat(sprintf(paste("\nALO against exact leave-one-out (split 1, deriv 2, lambda = %.3g):",
                    "log-loss %.4f vs %.4f, Brier %.4f vs %.4f, misclassification %.4f vs %.4f,",
                    "largest probability difference %.4f\n"),
              fit$lambda, fit$log_loss, scores$log_loss, fit$brier, scores$brier, fit$error,
              scores$error, max(abs(fit$prob - exact))))
})

# ---- simulations ----

second_difference <- function(x) t(diff(t(x), differences = 2))
rings <- simulate_rings(500, 7)
ring_splits <- with_seed(8, replicate(10, sample(500, 200), simplify = FALSE))
run_splits(rings$curves, rings$classes, rings$grid, ring_splits, second_difference,
           "Simulated rings, 3 classes, 200 / 300")

noise <- simulate_rings(500, 9)
noise$classes <- with_seed(10, factor(sample(c("a", "b", "c"), 500, replace = TRUE,
                                             prob = c(0.5, 0.3, 0.2))))
run_splits(noise$curves, noise$classes, noise$grid, ring_splits, second_difference,
           "Pure-noise labels, 3 classes (0.5 / 0.3 / 0.2), 200 / 300")

# ---- cost ----

# The default against a plain knn_global fit on the same 2000 simulated curves (p = 100), three
# runs each, in this session.
local({
  sample <- simulate_rings(2000, 11)
  seconds <- function(method) {
    vapply(1:3, function(run) {
      system.time(suppressWarnings(funclass(sample$curves, sample$classes, grid = sample$grid,
                                            method = method)))[["elapsed"]]
    }, numeric(1))
  }
  global <- seconds("knn_global")
  default <- seconds("auto")
  cat(sprintf(paste("\nCost at n = 2000, p = 100 (rings, 3 classes): knn_global %.2f s, default",
                    "(auto) %.2f s (medians of 3): %.1f times\n"), stats::median(global),
              stats::median(default), stats::median(default) / stats::median(global)))
})
