# Plain-R references for the class-probability estimators of R/class-estimators.R, for the tests
# and the benchmark: the penalised multinomial log-likelihood minimised by optim(), and
# leave-one-out probabilities by explicit refits; with small fixtures of curve coordinates.

# n curves' coordinates (p of them) with G classes drawn from a multinomial logistic model, so that
# no class is separable from the others.
logistic_fixture <- function(n = 50, p = 3, G = 3, seed = 11) {
  with_seed(seed, {
    z <- matrix(stats::rnorm(n * p), n, p) %*% diag(seq_len(p), p)
    slopes <- matrix(stats::rnorm(p * G), p, G)
    eta <- z %*% slopes
    prob <- exp(eta) / rowSums(exp(eta))
    codes <- apply(prob, 1, function(q) sample.int(G, 1, prob = q))
    list(coordinates = z, classes = factor(letters[codes], levels = letters[seq_len(G)]))
  })
}

# The probabilities at the minimum of the summed log-loss plus (n lambda / 2) times the squared
# slopes of the coordinates standardised by their mean and (1/n) standard deviation, with the first
# class's intercept zero, found by optim() from zero; `new` are the curves whose probabilities are
# returned (the learning curves by default).
reference_logistic <- function(coordinates, classes, lambda, new = coordinates) {
  center <- colMeans(coordinates)
  scale <- sqrt(colMeans(sweep(coordinates, 2, center)^2))
  standard <- function(z) cbind(1, sweep(sweep(z, 2, center), 2, scale, "/"))
  design <- standard(coordinates)
  G <- nlevels(classes)
  y <- outer(as.integer(classes), seq_len(G), "==")
  unpack <- function(free) matrix(c(0, free), ncol(design), G)
  softmax <- function(eta) exp(eta - apply(eta, 1, max)) / rowSums(exp(eta - apply(eta, 1, max)))
  objective <- function(free) {
    theta <- unpack(free)
    -sum(log(softmax(design %*% theta)[y])) + nrow(design) * lambda / 2 * sum(theta[-1, ]^2)
  }
  gradient <- function(free) {
    theta <- unpack(free)
    penalty <- theta
    penalty[1, ] <- 0
    as.vector(crossprod(design, softmax(design %*% theta) - y) + nrow(design) * lambda * penalty)[-1]
  }
  free <- stats::optim(rep(0, ncol(design) * G - 1), objective, gradient, method = "BFGS",
                       control = list(reltol = 1e-14, maxit = 5000))$par
  softmax(standard(new) %*% unpack(free))
}

# Leave-one-out probabilities by refitting without each curve in turn.
reference_logistic_loo <- function(coordinates, classes, lambda) {
  t(vapply(seq_len(nrow(coordinates)), function(i) {
    reference_logistic(coordinates[-i, , drop = FALSE], classes[-i], lambda,
                       coordinates[i, , drop = FALSE])[1, ]
  }, numeric(nlevels(classes))))
}

# n curves a sin + b cos + c t^2 on 30 points, with two classes planted by `rule`: "linear", drawn
# with probability plogis(3 a), which a logistic discriminant on the curves' principal scores
# models exactly; "ring", a^2 + b^2 above its median, which no linear boundary draws and
# neighbours do; "noise", drawn independently of the curves.
planted_classes <- function(n, rule, seed = 1) {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  grid <- seq(0, 1, length.out = 30)
  coefficients <- matrix(stats::rnorm(n * 3), n, 3)
  curves <- coefficients %*% rbind(sin(2 * pi * grid), cos(2 * pi * grid), grid^2)
  a <- coefficients[, 1]
  b <- coefficients[, 2]
  high <- switch(rule,
                 linear = stats::runif(n) < stats::plogis(3 * a),
                 ring = a^2 + b^2 > stats::qchisq(0.5, 2),
                 noise = stats::runif(n) < 0.5)
  list(curves = curves, classes = factor(ifelse(high, "high", "low")))
}
