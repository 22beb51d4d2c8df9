# The habits of lm() fits: the formula named `formula =`, update() through the stored call,
# coef(), vcov() and confint() of the scalar covariates, nobs(), formula(), terms() and
# model.frame(), `weights = NULL`, and `y ~ .` on a wide data frame of grid-point columns.

test_that("the formula reaches the formula method named `formula`, as x, or by position", {
  frame <- lm_frame()
  reference <- funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6)
  cases <- list(
    list(label = "by position", fit = funreg(size ~ shape, data = frame, method = "knn_global",
                                             nknot = 6)),
    list(label = "formula =", fit = funreg(formula = size ~ shape, data = frame,
                                           method = "knn_global", nknot = 6)),
    list(label = "formula = after data", fit = funreg(data = frame, formula = size ~ shape,
                                                      method = "knn_global",
                                                      nknot = 6)),
    list(label = "x =", fit = funreg(x = size ~ shape, data = frame, method = "knn_global",
                                     nknot = 6))
  )
  for (case in cases) {
    expect_identical(case$fit$fitted, reference$fitted, label = case$label)
    expect_identical(names(case$fit$call)[2], "formula", label = case$label)
  }
  # `subset` stays an expression read in `data` when the call is made again under `formula`
  subset <- funreg(formula = size ~ shape, data = frame, subset = temperature > 0,
                   method = "knn_global", nknot = 6)
  expect_identical(nobs(subset), sum(frame$temperature > 0))
  classes <- funclass(formula = group ~ shape, data = frame, method = "knn_global",
                      nknot = 6)
  expect_identical(classes$fitted,
                   funclass(group ~ shape, data = frame, method = "knn_global",
                            nknot = 6)$fitted)
  expect_identical(deparse1(classes$call),
                   paste("funclass(formula = group ~ shape, data = frame, method =",
                         "\"knn_global\", nknot = 6)"))
})

test_that("update() refits from the stored call, with a new formula or new arguments", {
  frame <- lm_frame()
  fit <- funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6)
  cases <- list(
    list(label = "a covariate added", updated = update(fit, . ~ . + temperature),
         direct = funreg(size ~ shape + temperature, data = frame, method = "knn_global",
                         nknot = 6)),
    list(label = "another method", updated = update(fit, method = "knn_local"),
         direct = funreg(size ~ shape, data = frame, method = "knn_local", nknot = 6)),
    list(label = "a covariate dropped",
         updated = update(update(fit, . ~ . + temperature), . ~ . - temperature), direct = fit)
  )
  for (case in cases) {
    expect_identical(case$updated$fitted, case$direct$fitted, label = case$label)
    expect_identical(coef(case$updated), coef(case$direct), label = case$label)
    expect_identical(formula(case$updated), formula(case$direct), label = case$label)
  }
  # a fit from curves and responses updates its arguments, not a formula it does not have
  curves <- unclass(frame$shape)
  bare <- funreg(curves, frame$size, method = "knn_global", nknot = 6)
  expect_identical(suppressWarnings(update(bare, method = "kernel_cv"))$method, "kernel_cv")
  expect_error(update(bare, . ~ . + temperature), "made from curves and responses, not from a")
})

test_that("coef, vcov and confint give the covariates' estimates; a fit without any, none", {
  frame <- lm_frame()
  fit <- funreg(size ~ shape + temperature + group, data = frame, semimetric = "pca", q = 3,
                method = "knn_global")
  square <- semimetric_pca(unclass(frame$shape), unclass(frame$shape), q = 3)
  design <- stats::model.matrix(~ temperature + group, frame)[, -1]
  expected <- reference_speckman(reference_knn_smoother(square, fit$k), frame$size, design)
  expect_identical(names(coef(fit)), c("temperature", "groupb"))
  expect_equal(unname(coef(fit)), expected$beta, tolerance = 1e-8)
  expect_equal(vcov(fit), expected$vcov, tolerance = 1e-8, ignore_attr = TRUE)
  expect_identical(dimnames(vcov(fit)), list(names(coef(fit)), names(coef(fit))))
  expect_equal(sqrt(diag(vcov(fit))), fit$partial$se, tolerance = 1e-12)
  # normal intervals, as the p-values of the summary are normal
  expect_equal(confint(fit, level = 0.9),
               cbind(coef(fit) - stats::qnorm(0.95) * fit$partial$se,
                     coef(fit) + stats::qnorm(0.95) * fit$partial$se), ignore_attr = TRUE)
  table <- summary(fit)$coefficients
  expect_identical(colnames(table), c("Estimate", "Std. Error", "z value", "Pr(>|z|)"))
  expect_equal(table[, "Pr(>|z|)"], 2 * stats::pnorm(-abs(coef(fit) / fit$partial$se)))
  expect_output(print(summary(fit)), "z value +Pr\\(>\\|z\\|\\)")
  plain <- funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6)
  expect_identical(coef(plain), stats::setNames(numeric(0), character(0)))
  expect_identical(dim(vcov(plain)), c(0L, 0L))
  expect_identical(nrow(confint(plain)), 0L)
  expect_error(coef(plain, complete = TRUE), "unknown argument `complete` to coef\\(\\)")
})

test_that("nobs, formula, terms and model.frame read the fit as lm's methods read an lm fit", {
  frame <- lm_frame()
  frame$size[4] <- NA
  fit <- funreg(size ~ shape + temperature, data = frame, subset = group == "a",
                method = "knn_global", nknot = 6)
  kept <- setdiff(which(frame$group == "a"), 4)
  expect_identical(nobs(fit), length(kept))
  expect_identical(formula(fit), size ~ shape + temperature)
  expect_identical(attr(terms(fit), "term.labels"), c("shape", "temperature"))
  model <- model.frame(fit)
  expect_identical(row.names(model), as.character(kept))
  expect_identical(model$size, frame$size[kept])
  expect_identical(unclass(model$shape), unclass(frame$shape)[kept, ])
  classes <- funclass(group ~ shape, data = frame, method = "knn_global", nknot = 6)
  expect_identical(nobs(classes), 30L)
  expect_identical(formula(classes), group ~ shape)
  expect_identical(names(model.frame(classes)), c("group", "shape"))
  bare <- funreg(unclass(frame$shape)[kept, ], frame$size[kept], method = "knn_global",
                 nknot = 6)
  expect_identical(nobs(bare), length(kept))
  for (method in list(formula, terms, model.frame)) {
    expect_error(method(bare), "made from curves and responses, not from a formula")
  }
})

test_that("weights = NULL is no weights, as in lm; weights given are refused", {
  frame <- lm_frame()
  fit <- funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6)
  none <- NULL
  for (weights in list(quote(NULL), quote(none))) {
    call <- quote(funreg(size ~ shape, data = frame, method = "knn_global", nknot = 6))
    call$weights <- weights
    expect_identical(eval(call)$fitted, fit$fitted, label = deparse1(weights))
  }
  expect_identical(funclass(group ~ shape, data = frame, weights = NULL,
                            nknot = 6, method = "knn_local")$fitted,
                   funclass(group ~ shape, data = frame, nknot = 6, method = "knn_local")$fitted)
  for (weights in list(quote(temperature), quote(rep(1, 30)), quote(no_such_variable))) {
    call <- quote(funreg(size ~ shape, data = frame, method = "knn_local"))
    call$weights <- weights
    expect_error(eval(call), "`weights` is not supported", label = deparse1(weights))
  }
})

test_that("y ~ . on a wide data frame reads its numeric columns as the curves, in prediction too", {
  frame <- lm_frame()
  curves <- grid_named(frame$shape)
  wide <- data.frame(size = frame$size, curves)
  by_column <- funreg(size ~ shape, data = frame[1:24, ], method = "knn_global",
                      nknot = 6)
  fit <- funreg(size ~ ., data = wide[1:24, ], method = "knn_global", nknot = 6)
  expect_identical(unname(fit$fitted), unname(by_column$fitted))
  expect_identical(colnames(fit$curves), colnames(curves))
  expect_identical(unname(predict(fit, wide[25:30, ])),
                   unname(predict(by_column, frame[25:30, ])))
  # the new frame's columns are found by name, whatever their order and the response's presence
  expect_identical(predict(fit, wide[25:30, rev(names(wide))[-31]]), predict(fit, wide[25:30, ]))
  expect_identical(formula(fit), size ~ .)
  expect_identical(length(attr(terms(fit), "term.labels")), ncol(curves))
  expect_identical(nobs(fit), 24L)
  expect_identical(dim(model.frame(fit)$curves), c(24L, ncol(curves)))
  expect_identical(update(fit, method = "knn_local")$method, "knn_local")
  expect_error(predict(fit, wide[25:30, 1:10]), "`newdata` lacks 21 of the 30 columns.*`t10`")
  # `subset` reads the grid points' columns; a missing value drops its row, as na.omit does
  wide$t05[3] <- NA
  kept <- funreg(size ~ ., data = wide, subset = t01 < max(t01, na.rm = TRUE),
                 method = "knn_global", nknot = 6)
  expect_identical(names(kept$y), as.character(setdiff(1:30, c(3, which.max(wide$t01)))))
  # a column that is not numeric keeps `.` for one curve column, with its error
  wide$label <- letters[seq_len(30)]
  expect_error(funreg(size ~ ., data = wide, method = "knn_local"), "`.` in the formula must stand for one curve column")
})
