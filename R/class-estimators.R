# Estimators of class probabilities beside the kernel local mean, each a pair `*_estimate()` (a fit
# with its leave-one-out probabilities and scores) and `*_predict_block()` (probabilities of new
# curves), for a method table to call; the scores and calibration table that judge any of them.
#
# The logistic discriminant is a multinomial logistic regression on coordinates of the curves
# (principal scores, PLS scores, the derivative semimetric's coordinates), with a ridge penalty on
# the slopes of the standardised coordinates and free intercepts, fitted by Newton's method. Its
# penalty is chosen by the approximate leave-one-out (ALO) log-loss: each curve's fit without it is
# one Newton step from the full fit on the objective without its term (Rad and Maleki, 2020), which
# for the ridge penalty has a closed form by the Woodbury identity, so the whole path costs one fit
# per penalty. ALO is optimistic where the classes are nearly separable and the penalty weak
# (on Tecator's derivative coordinates it halves the log-loss of exact refits at lambda = 1e-4);
# K-fold with fixed folds, at K fits per penalty, is the alternative. The log-loss, -log of the
# probability given to the observed class, is a strictly proper scoring rule: its expectation is
# smallest only at the true probabilities, and a probability 0 on the observed class costs without
# bound, so overconfident 0/1 probabilities are punished where the Brier score (proper, bounded)
# barely sees them.

# The floor under a probability whose logarithm is scored: a probability 0 of the observed class
# costs -log(1e-15) = 34.5, finite so that means over curves and splits stay comparable.
log_loss_floor <- 1e-15

# The penalties tried by default, on the scale of the mean log-loss with standardised coordinates,
# from strong shrinkage (slopes near zero, probabilities near the class frequencies) down to a
# nearly unpenalised fit; descending so that each fit starts from the previous one.
default_penalties <- function() 10^seq(1, -7, length.out = 33)

check_coordinates <- function(coordinates, arg, columns = NULL) {
  if (is.data.frame(coordinates)) coordinates <- as.matrix(coordinates)
  if (!is.matrix(coordinates) || !is.numeric(coordinates) || nrow(coordinates) == 0 ||
      ncol(coordinates) == 0) {
    stop_input(paste("`%s` must be a numeric matrix with one curve per row and one coordinate per",
                     "column; got %s"), arg, describe_object(coordinates))
  }
  if (!is.null(columns) && ncol(coordinates) != columns) {
    stop_input("`%s` must have the %d coordinates of the fit's learning curves; got %d columns",
               arg, columns, ncol(coordinates))
  }
  if (!all(is.finite(coordinates))) {
    bad <- which(!is.finite(coordinates), arr.ind = TRUE)[1, ]
    stop_input("`%s` has missing or infinite values (the first in curve %d, coordinate %d)",
               arg, bad[1], bad[2])
  }
  storage.mode(coordinates) <- "double"
  coordinates
}

# Below 1e-10 the penalty no longer lifts the Hessian of a saturated fit above rounding error.
check_penalties <- function(lambda) {
  if (!is.numeric(lambda) || length(lambda) == 0 || !all(is.finite(lambda)) ||
      any(lambda < 1e-10)) {
    shown <- if (is.numeric(lambda) && length(lambda) > 0) format(min(lambda))
             else describe_object(lambda)
    stop_input("`lambda` must be a vector of penalties of at least 1e-10; got %s", shown)
  }
  sort(unique(as.double(lambda)), decreasing = TRUE)
}

# Softmax of each row of the linear predictors, shifted by the row's largest value so that no
# exponential overflows.
softmax_rows <- function(eta) {
  largest <- eta[, 1]
  for (g in seq_len(ncol(eta))[-1]) largest <- pmax(largest, eta[, g])
  e <- exp(eta - largest)
  e / rowSums(e)
}

# The multinomial model: eta_ig = a_g + z_i' b_g for the classes g = 1..G, with a_1 = 0 (the
# intercepts are free but for that one, which the others are measured from) and every slope
# vector b_g penalised. The penalty makes the slopes unique although adding one vector to all of
# them changes no probability: among such fits it keeps the one whose slopes sum to zero, so that
# no class is a reference for the slopes. `design` is (1, z_i) by rows; the parameters are the
# (1 + p) x G matrix `theta` of which every entry but theta[1, 1] is free.
#
# The objective is the summed log-loss plus (n lambda / 2) sum_g |b_g|^2; its gradient and Hessian
# in the free parameters, taken in column order of `theta`.
logistic_objective <- function(design, indicators, theta, lambda) {
  n <- nrow(design)
  prob <- softmax_rows(design %*% theta)
  value <- -sum(log(pmax(prob[indicators == 1], .Machine$double.xmin))) +
    n * lambda / 2 * sum(theta[-1, ]^2)
  list(value = value, prob = prob)
}

logistic_derivatives <- function(design, indicators, theta, prob, lambda) {
  n <- nrow(design)
  d <- ncol(design)
  G <- ncol(indicators)
  penalty <- theta
  penalty[1, ] <- 0
  gradient <- crossprod(design, prob - indicators) + n * lambda * penalty
  hessian <- matrix(0, d * G, d * G)
  ridge <- diag(c(0, rep(n * lambda, d - 1)), d)
  for (g in seq_len(G)) {
    for (h in g:G) {
      weights <- prob[, g] * ((g == h) - prob[, h])
      block <- crossprod(design, design * weights)
      if (g == h) block <- block + ridge
      hessian[(g - 1) * d + seq_len(d), (h - 1) * d + seq_len(d)] <- block
      hessian[(h - 1) * d + seq_len(d), (g - 1) * d + seq_len(d)] <- t(block)
    }
  }
  list(gradient = as.vector(gradient)[-1], hessian = hessian[-1, -1, drop = FALSE])
}

# Newton's method with step halving from `theta`: the objective is strictly convex for lambda > 0,
# so each step along the Newton direction that lowers it converges to the one minimum. It stops
# when the Newton decrement (the predicted fall of the objective, a sum over the curves) is below
# 1e-11: one step more than a looser bound, for fits that agree with refits to 1e-8.
logistic_newton <- function(design, indicators, theta, lambda, max_steps = 200L) {
  current <- logistic_objective(design, indicators, theta, lambda)
  for (step in seq_len(max_steps)) {
    derivatives <- logistic_derivatives(design, indicators, theta, current$prob, lambda)
    root <- hessian_root(derivatives$hessian, lambda)
    direction <- backsolve(root, forwardsolve(t(root), derivatives$gradient))
    decrement <- sum(derivatives$gradient * direction)
    if (decrement / 2 < 1e-11) {
      return(list(theta = theta, prob = current$prob, root = root, steps = step - 1L,
                  converged = TRUE))
    }
    length <- 1
    repeat {
      trial <- theta
      trial[-1] <- theta[-1] - length * direction
      candidate <- logistic_objective(design, indicators, trial, lambda)
      if (candidate$value <= current$value - 1e-4 * length * decrement || length < 1e-10) break
      length <- length / 2
    }
    theta <- trial
    current <- candidate
  }
  derivatives <- logistic_derivatives(design, indicators, theta, current$prob, lambda)
  list(theta = theta, prob = current$prob, root = hessian_root(derivatives$hessian, lambda),
       steps = max_steps, converged = FALSE)
}

hessian_root <- function(hessian, lambda) {
  tryCatch(chol(hessian), error = function(e) {
    stop_input(paste("the logistic fit at `lambda` = %s is numerically singular (coordinates",
                     "on very different scales, or a penalty too weak); use larger penalties"),
               format(lambda))
  })
}

# The approximate leave-one-out probabilities at a fit. Writing Z_i for the G x (free parameters)
# design of curve i, g_i = p_i - y_i and W_i = diag(p_i) - p_i p_i' for its log-loss's gradient and
# Hessian in eta_i, and H for the objective's Hessian, one Newton step from the full fit on the
# objective without curve i moves its linear predictor to
#   eta_i + Z_i (H - Z_i' W_i Z_i)^{-1} Z_i' g_i = eta_i + A_i (I - W_i A_i)^{-1} g_i,
# with A_i = Z_i H^{-1} Z_i' (Woodbury), a G x G solve per curve after one inverse of H.
logistic_alo <- function(design, indicators, fit) {
  n <- nrow(design)
  d <- ncol(design)
  G <- ncol(indicators)
  inverse <- matrix(0, d * G, d * G)
  inverse[-1, -1] <- chol2inv(fit$root)
  leverage <- array(0, c(n, G, G))
  for (g in seq_len(G)) {
    for (h in g:G) {
      block <- inverse[(g - 1) * d + seq_len(d), (h - 1) * d + seq_len(d), drop = FALSE]
      leverage[, g, h] <- rowSums((design %*% block) * design)
      leverage[, h, g] <- leverage[, g, h]
    }
  }
  eta <- design %*% fit$theta
  gradient <- fit$prob - indicators
  for (i in seq_len(n)) {
    p <- fit$prob[i, ]
    A <- matrix(leverage[i, , ], G, G)
    W <- diag(p, G) - tcrossprod(p)
    eta[i, ] <- eta[i, ] + A %*% solve(diag(G) - W %*% A, gradient[i, ])
  }
  softmax_rows(eta)
}

# Standardised coordinates with a leading column of ones. A constant coordinate keeps scale 1: it
# is zero once centred and its slope stays zero under the penalty.
logistic_design <- function(coordinates, center, scale) {
  cbind(1, sweep(sweep(coordinates, 2, center), 2, scale, "/"))
}

# Probabilities of the used classes laid into the columns of every level (unused levels get 0).
level_probabilities <- function(prob, used, levels) {
  full <- matrix(0, nrow(prob), length(levels), dimnames = list(NULL, levels))
  full[, used] <- prob
  full
}

# The standardised design of the curves `rows` and the indicators of their classes among those
# present there (`used`, codes of the levels), which is what a fit on those curves alone would see.
logistic_model <- function(coordinates, codes, rows = seq_len(nrow(coordinates))) {
  z <- coordinates[rows, , drop = FALSE]
  n <- nrow(z)
  center <- colMeans(z)
  # the standard deviation measured in units of each column's largest deviation, whose square
  # cannot overflow
  deviations <- sweep(z, 2, center)
  largest <- pmax(apply(abs(deviations), 2, max), .Machine$double.xmin)
  scale <- largest * sqrt(colSums(sweep(deviations, 2, largest, "/")^2) / n)
  scale[scale <= 1e-12 * pmax(1, abs(center))] <- 1
  used <- sort(unique(codes[rows]))
  design <- logistic_design(z, center, scale)
  list(design = design, center = center, scale = scale, used = used,
       indicators = class_indicators(match(codes[rows], used), length(used)),
       theta = matrix(0, ncol(design), length(used)))
}

# Probabilities under a model's coefficients `theta` at coordinates `z`, in the columns of every
# level.
logistic_probabilities <- function(model, theta, z, levels) {
  design <- logistic_design(z, model$center, model$scale)
  level_probabilities(softmax_rows(design %*% theta), model$used, levels)
}

# Fold labels, one per curve, each fold leaving curves of at least two classes to fit on.
check_folds <- function(folds, codes) {
  n <- length(codes)
  if (!is.numeric(folds) && !is.factor(folds) || length(folds) != n || anyNA(folds) ||
      length(unique(folds)) < 2) {
    stop_input(paste("`folds` must give a fold to each of the %d curves, with at least two",
                     "folds; got %s"), n, describe_object(folds))
  }
  folds <- as.integer(factor(folds))
  for (f in unique(folds)) {
    if (length(unique(codes[folds != f])) < 2) {
      stop_input("`folds`: without fold %d only one class is left to fit on", f)
    }
  }
  folds
}

# Fits the ridge logistic discriminant of `classes` on the rows of `coordinates` at each penalty
# of `lambda` (descending, each fit started from the last) and keeps the one of smallest
# out-of-sample log-loss (the larger penalty on ties): by default the approximate leave-one-out
# log-loss; with `folds` (a fold label per curve), the K-fold log-loss with those folds, each fold
# predicted from a fit on the others exactly as a fit on those curves alone would make it
# (standardised on them, on the classes they hold). The search stops once the criterion has risen
# at five penalties in a row past its smallest value. Returns the fit at the chosen penalty: its
# standardisation, coefficients, `path` of criteria, the out-of-sample probabilities `prob` of the
# learning curves and their scores.
logistic_estimate <- function(coordinates, classes, lambda = default_penalties(), folds = NULL) {
  coordinates <- check_coordinates(coordinates, "coordinates")
  n <- nrow(coordinates)
  labels <- check_classes(classes, n)
  lambda <- check_penalties(lambda)
  codes <- as.integer(labels)
  if (length(unique(codes)) < 2) {
    stop_input("`classes` must hold at least two classes to discriminate; got only \"%s\"",
               levels(labels)[codes[1]])
  }
  model <- logistic_model(coordinates, codes)
  if (!is.null(folds)) {
    folds <- check_folds(folds, codes)
    fold_models <- lapply(seq_len(max(folds)), function(f) {
      logistic_model(coordinates, codes, which(folds != f))
    })
  }
  path <- data.frame(lambda = lambda, log_loss = NA_real_, brier = NA_real_, error = NA_real_,
                     converged = NA)
  best <- NULL
  rises <- 0L
  for (t in seq_along(lambda)) {
    fit <- logistic_newton(model$design, model$indicators, model$theta, lambda[t])
    model$theta <- fit$theta
    converged <- fit$converged
    if (is.null(folds)) {
      prob <- level_probabilities(logistic_alo(model$design, model$indicators, fit), model$used,
                                  levels(labels))
    } else {
      prob <- matrix(0, n, nlevels(labels), dimnames = list(NULL, levels(labels)))
      for (f in seq_along(fold_models)) {
        part <- fold_models[[f]]
        refit <- logistic_newton(part$design, part$indicators, part$theta, lambda[t])
        fold_models[[f]]$theta <- refit$theta
        converged <- converged && refit$converged
        held <- folds == f
        prob[held, ] <- logistic_probabilities(part, refit$theta,
                                               coordinates[held, , drop = FALSE], levels(labels))
      }
    }
    scores <- class_scores(prob, labels)
    path[t, c("log_loss", "brier", "error")] <- scores[c("log_loss", "brier", "error")]
    path$converged[t] <- converged
    if (is.null(best) || scores$log_loss < best$scores$log_loss) {
      best <- list(t = t, theta = fit$theta, prob = prob, scores = scores, converged = converged)
      rises <- 0L
    } else {
      rises <- rises + 1L
      if (rises >= 5L) break
    }
  }
  prob <- best$prob
  rownames(prob) <- rownames(coordinates)
  list(method = "logistic", criterion = if (is.null(folds)) "alo" else "kfold",
       levels = levels(labels), used = model$used, center = model$center, scale = model$scale,
       coefficients = best$theta, lambda = lambda[best$t], path = path[!is.na(path$log_loss), ],
       best = best$t, prob = prob, log_loss = best$scores$log_loss, brier = best$scores$brier,
       error = best$scores$error, converged = best$converged)
}

# Class probabilities of new curves, one row per row of `new_coordinates`, one column per level.
logistic_predict_block <- function(fit, new_coordinates) {
  new_coordinates <- check_coordinates(new_coordinates, "new_coordinates", length(fit$center))
  prob <- logistic_probabilities(fit, fit$coefficients, new_coordinates, fit$levels)
  rownames(prob) <- rownames(new_coordinates)
  prob
}

# The least-squares kernel classifier's probabilities from its estimates `values` of the class
# indicators (one row per curve, one column per level): a softmax over the classes present at the
# fit, p_g = exp(f_g / T) / sum_h exp(f_h / T), the other levels given 0. Estimated indicators are
# not probabilities (they fall below 0 and above 1, and on a ring of classes they barely separate);
# the softmax keeps their order, and its temperature T sets how sharp they become. On the benchmark
# it gave smaller test log-losses than clipping them at a floor and renormalising, on every sample.
indicator_probabilities <- function(values, used, temperature) {
  prob <- matrix(0, nrow(values), ncol(values), dimnames = list(NULL, colnames(values)))
  prob[, used] <- softmax_rows(values[, used, drop = FALSE] / temperature)
  prob
}

# The temperature of indicator_probabilities() with the smallest log-loss of the leave-one-out
# estimates `loo` (curves whose estimates are undefined left out). The log-loss is convex in 1 / T
# (a log-sum-exp less a linear term), so the minimum over log T in [1e-4, 100] is one search; a
# temperature that cannot be told (no defined curve) is 1.
indicator_temperature <- function(loo, codes, used) {
  defined <- stats::complete.cases(loo)
  if (!any(defined)) return(1)
  loo <- loo[defined, , drop = FALSE]
  own <- cbind(seq_len(nrow(loo)), codes[defined])
  loss <- function(log_temperature) {
    prob <- indicator_probabilities(loo, used, exp(log_temperature))
    mean(-log(pmax(prob[own], log_loss_floor)))
  }
  exp(stats::optimize(loss, log(c(1e-4, 100)), tol = 1e-4)$minimum)
}

# Coordinates with their squares and pairwise products, for a logistic discriminant whose
# boundary is quadratic in the coordinates (a ring of curves around another); order: the
# coordinates, then z_r z_s for r <= s by columns of the upper triangle.
quadratic_coordinates <- function(coordinates) {
  coordinates <- check_coordinates(coordinates, "coordinates")
  pairs <- which(upper.tri(diag(ncol(coordinates)), diag = TRUE), arr.ind = TRUE)
  cbind(coordinates,
        coordinates[, pairs[, 1], drop = FALSE] * coordinates[, pairs[, 2], drop = FALSE])
}

# Probabilities of the learning curves, one row per curve and one column per level, summing to one
# (NaN rows, where an estimator leaves a curve undefined, are let through).
check_probabilities <- function(prob, labels, arg) {
  if (!is.matrix(prob) || !is.numeric(prob) || nrow(prob) != length(labels) ||
      ncol(prob) != nlevels(labels)) {
    stop_input(paste("`%s` must be a numeric matrix with one row per curve (%d) and one column per",
                     "class (%d); got %s"), arg, length(labels), nlevels(labels),
               describe_object(prob))
  }
  defined <- stats::complete.cases(prob)
  if (any(prob[defined, ] < 0 | prob[defined, ] > 1) ||
      any(abs(rowSums(prob[defined, , drop = FALSE]) - 1) > 1e-8)) {
    stop_input("`%s` must hold probabilities in [0, 1] whose rows sum to one", arg)
  }
  prob
}

# Shrinks leave-one-out class probabilities towards the class frequencies,
# p_i(w) = (1 - w) p_i + w pi_(-i), with pi_(-i) the frequencies of the classes among the other
# curves (so that no curve's own label enters its estimate) and w in [smallest, 1) minimising the
# leave-one-out log-loss (the log-loss is convex in w, so the bounded minimum is the larger of
# `smallest` and the free one). Returns `w`, the shrunk leave-one-out probabilities `prob`, the
# frequencies `prior` over all curves that new curves are shrunk towards, and the log-loss before
# and after.
shrink_probabilities <- function(loo_prob, classes, smallest = 0) {
  labels <- check_classes(classes, if (is.matrix(loo_prob)) nrow(loo_prob) else -1L)
  loo_prob <- check_probabilities(loo_prob, labels, "loo_prob")
  n <- length(labels)
  if (n < 2) stop_input("`classes` must hold at least two curves; got %d", n)
  codes <- as.integer(labels)
  counts <- tabulate(codes, nlevels(labels))
  own <- cbind(seq_len(n), codes)
  estimated <- loo_prob[own]
  frequency <- (counts[codes] - 1) / (n - 1)
  # The log-loss is convex in w (minus the log of a function linear in w), so its minimum is where
  # the derivative mean((a - b) / ((1 - w) a + w b)) changes sign, a = estimated, b = frequency.
  # Curves with both zero (a class of one curve that its neighbours miss) cost the same at every
  # w and do not enter; nor do undefined ones.
  informative <- !is.na(estimated) & (estimated > 0 | frequency > 0)
  a <- estimated[informative]
  b <- frequency[informative]
  slope <- function(w) mean((a - b) / ((1 - w) * a + w * b))
  largest <- 1 - 1e-9
  w <- if (length(a) == 0 || all(a > 0) && slope(0) >= 0) {
    0
  } else if (slope(largest) <= 0) {
    largest
  } else {
    stats::uniroot(slope, c(1e-12, largest), tol = 1e-10)$root
  }
  w <- min(max(w, smallest), largest)
  prior <- counts / n
  names(prior) <- levels(labels)
  frequencies <- matrix(counts, n, nlevels(labels), byrow = TRUE)
  frequencies <- (frequencies - class_indicators(codes, nlevels(labels))) / (n - 1)
  prob <- (1 - w) * loo_prob + w * frequencies
  dimnames(prob) <- dimnames(loo_prob)
  list(w = w, prob = prob, prior = prior,
       log_loss = class_scores(prob, labels)$log_loss,
       log_loss_unshrunk = class_scores(loo_prob, labels)$log_loss)
}

# New curves' probabilities `prob` (one row per curve) shrunk as the learning curves' were.
shrink_predict_block <- function(shrinkage, prob) {
  if (!is.matrix(prob) || !is.numeric(prob) || ncol(prob) != length(shrinkage$prior)) {
    stop_input("`prob` must be a numeric matrix with one column per class (%d); got %s",
               length(shrinkage$prior), describe_object(prob))
  }
  (1 - shrinkage$w) * prob + shrinkage$w * matrix(shrinkage$prior, nrow(prob), ncol(prob),
                                                  byrow = TRUE)
}

# Scores of class probabilities against the observed classes: the mean log-loss (probabilities
# floored at `log_loss_floor`), the Brier score, the misclassification rate of the most probable
# class (the first on ties), and a calibration table of the probability of the predicted class:
# quantile bins of it, merged until each holds at least `min_bin` curves (bins with equal edges
# are one), with the mean probability and the observed share of correct predictions of each.
# Curves with undefined (NaN) probabilities are left out and counted as `undefined`.
class_scores <- function(prob, classes, min_bin = 10L) {
  labels <- check_classes(classes, if (is.matrix(prob)) nrow(prob) else -1L)
  prob <- check_probabilities(prob, labels, "prob")
  min_bin <- check_count(min_bin, "min_bin", 1)
  defined <- stats::complete.cases(prob)
  prob <- prob[defined, , drop = FALSE]
  codes <- as.integer(labels)[defined]
  n <- length(codes)
  if (n == 0) {
    return(list(log_loss = NaN, brier = NaN, error = NaN, calibration = NULL,
                undefined = sum(!defined)))
  }
  own <- prob[cbind(seq_len(n), codes)]
  predicted <- most_probable(prob)
  confidence <- prob[cbind(seq_len(n), predicted)]
  list(log_loss = mean(-log(pmax(own, log_loss_floor))), brier = brier_score(prob, codes),
       error = mean(predicted != codes),
       calibration = calibration_table(confidence, predicted == codes, min_bin),
       undefined = sum(!defined))
}

calibration_table <- function(confidence, correct, min_bin) {
  n <- length(confidence)
  count <- max(1L, min(10L, n %/% min_bin))
  edges <- unique(stats::quantile(confidence, seq(0, 1, length.out = count + 1), names = FALSE,
                                  type = 1))
  # bins (e_{j-1}, e_j], the first closed below; a single edge is a single bin
  bin <- if (length(edges) == 1) rep(1L, n) else
    findInterval(confidence, edges, left.open = TRUE, rightmost.closed = TRUE, all.inside = TRUE)
  repeat {
    sizes <- tabulate(bin, max(bin))
    kept <- which(sizes > 0)
    bin <- match(bin, kept)
    sizes <- sizes[kept]
    small <- which(sizes < min_bin)
    if (length(sizes) == 1 || length(small) == 0) break
    # the smallest bin joins its smaller neighbour
    j <- small[which.min(sizes[small])]
    neighbour <- if (j == 1) 2L else if (j == length(sizes)) j - 1L else
      if (sizes[j - 1] <= sizes[j + 1]) j - 1L else j + 1L
    bin[bin == j] <- neighbour
  }
  data.frame(lower = as.vector(tapply(confidence, bin, min)),
             upper = as.vector(tapply(confidence, bin, max)),
             curves = as.vector(tabulate(bin)),
             predicted = as.vector(tapply(confidence, bin, mean)),
             observed = as.vector(tapply(correct, bin, mean)))
}
