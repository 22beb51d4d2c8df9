# The coefficient function of plot(which = "coefficients") (R/coefficient-functions.R): on responses
# exactly linear in the curves it is the linear model's weights per unit of the grid, for kernel
# ridge's linear limit, local-linear and several curve sets; for the logistic discriminant its sum
# against two curves' difference is the difference of their predicted log-odds.

# Curves at `p` equally spaced points of [0, 1] and a response exactly linear in them, sum_j b_j
# x_j: each grid point's cell is 1 / (p - 1) wide, so the coefficient function is b (p - 1).
linear_sample <- function(n = 40, p = 5, seed = 11) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n, p)
  b <- seq(-2, 2, length.out = p) + c(0.5, -0.25)[seq_len(p) %% 2 + 1]
  list(x = x, b = b, y = as.vector(x %*% b))
}

test_that("on a linear response the coefficient function is the linear model's, set by set", {
  sample <- linear_sample()
  other <- linear_sample(p = 4, seed = 12)
  two_sets <- list(A = sample$x, B = other$x)
  cases <- list(
    list(fit = funreg(sample$x, sample$y, semimetric = "lp", method = "kernel_ridge"),
         b = list(sample$b), main = "Linear limit of kernel ridge", response = "y"),
    list(fit = suppressWarnings(funreg(sample$x, sample$y, semimetric = "pca", q = 5,
                                       method = "local_linear", components = 5, kmax = 30)),
         b = list(sample$b), main = "Local-linear slope at a typical curve", response = "y"),
    list(fit = funreg(two_sets, sample$y + other$y, semimetric = "lp", method = "kernel_ridge"),
         b = list(sample$b, other$b), main = "curve set `B`", response = "response")
  )
  for (case in cases) {
    pieces <- vesk:::coefficient_function(case$fit)
    expect_identical(length(pieces), length(case$b))
    for (s in seq_along(pieces)) {
      cells <- 1 / (length(case$b[[s]]) - 1)
      expect_equal(as.vector(pieces[[s]]$values) * cells, case$b[[s]], tolerance = 1e-4,
                   label = case$main)
    }
    titles <- drawn_titles(drawn_operations(plot(case$fit, which = "coefficients")))
    expect_match(paste(titles$main, collapse = " "), case$main, fixed = TRUE)
    # the axis named from the data: the response's variable, or a general word for an expression
    expect_identical(titles$ylab[!is.na(titles$ylab)][1],
                     paste("coefficient function for", case$response))
  }
})

test_that("the logistic discriminant's coefficient function gives the log-odds between curves", {
  fixture <- smooth_curves(n = 40, p = 30)
  two <- factor(ifelse(fixture$y > stats::median(fixture$y), "high", "low"))
  three <- cut(fixture$y, stats::quantile(fixture$y, 0:3 / 3), include.lowest = TRUE,
               labels = c("a", "b", "c"))
  cells <- rep(1 / 29, 30)
  difference <- (fixture$curves[3, ] - fixture$curves[8, ]) * cells
  for (classes in list(two, three)) {
    fit <- funclass(fixture$curves, classes, semimetric = "pca", q = 3, method = "logistic")
    piece <- vesk:::coefficient_function(fit)[[1]]
    prob <- predict(fit, fixture$curves[c(3, 8), ], type = "prob")
    if (nlevels(classes) == 2) {
      odds <- log(prob[, 2] / prob[, 1])
      expect_identical(piece$lines, NULL)
    } else {
      odds <- log(prob) - rowMeans(log(prob))
      expect_identical(piece$lines, levels(classes))
    }
    expected <- if (is.matrix(odds)) odds[1, ] - odds[2, ] else odds[1] - odds[2]
    expect_equal(as.vector(crossprod(difference, piece$values)), unname(expected),
                 tolerance = 1e-8)
  }
})

test_that("the coefficients panel is refused, with the reason, where a fit has no such function", {
  fixture <- smooth_curves(n = 30, p = 20)
  absolute <- function(a, b) abs(outer(a[, 1], b[, 1], "-"))
  classes <- factor(fixture$y > 0)
  cases <- list(
    list(suppressWarnings(funreg(fixture$curves, fixture$y, semimetric = "pca",
                                 method = "knn_global", kmax = 5)),
         "method \"knn_global\" has none"),
    list(funreg(fixture$curves, fixture$y, semimetric = "lp", p = 1, method = "kernel_ridge"),
         "Lp semimetric \\(p = 1\\) has none"),
    list(funreg(fixture$curves, fixture$y, semimetric = absolute, method = "kernel_ridge"),
         "semimetric given by a function has none"),
    list(funclass(fixture$curves, classes, semimetric = "pca", method = "knn_local"),
         "method \"knn_local\" has none")
  )
  for (case in cases) {
    expect_error(plot(case[[1]], which = "coefficients"), case[[2]])
  }
})
