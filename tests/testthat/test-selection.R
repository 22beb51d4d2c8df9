# The choice of the semimetric among candidates: the planted best one is found, the fit equals a
# direct fit with the chosen settings, every shared computation scores as the direct fit does, PLS
# is scored without the left-out response, and bad candidate sets are refused by name.

chosen_row <- function(fit) fit$selection[fit$selection$chosen, ]

test_that("the planted best semimetric is chosen, in regression and classification", {
  curvature <- planted_curvature()
  level <- planted_level()
  candidates <- list(deriv = list(nderiv = 0:2, nknot = 8), pca = list(q = 1:3))
  cases <- list(
    list(data = curvature, fit = "funreg", family = "deriv", setting = "nderiv", value = 2),
    list(data = curvature, fit = "funclass", family = "deriv", setting = "nderiv", value = 2),
    list(data = level, fit = "funreg", family = "pca", setting = "q", value = 1),
    list(data = level, fit = "funclass", family = "pca", setting = "q", value = 1)
  )
  for (case in cases) {
    label <- sprintf("%s, %s %s", case$fit, case$family, case$value)
    fit <- if (case$fit == "funreg") {
      funreg(case$data$curves, case$data$y, semimetric = candidates, method = "knn_global",
             grid = case$data$grid)
    } else {
      funclass(case$data$curves, case$data$classes, semimetric = candidates, grid = case$data$grid)
    }
    row <- chosen_row(fit)
    expect_identical(row$family, case$family, label = label)
    expect_identical(row[[case$setting]], case$value, label = label)
    expect_identical(fit$semimetric$family, case$family, label = label)
    # a clear winner: every other candidate scores clearly worse (the honest leave-one-out Brier
    # scores of counts chosen per curve lie closer together than the regression's errors)
    others <- fit$selection$score[!fit$selection$chosen]
    margin <- if (case$fit == "funreg") 1.5 else 1.4
    expect_true(all(others > margin * row$score + 1e-3), label = label)
  }
})

test_that("a fit with selection is the direct fit of the chosen candidate, for every method", {
  fixture <- planted_curvature(n = 40)
  candidates <- list(deriv = list(nderiv = 1:2, nknot = c(6, 10)), pca = list(q = 2:3))
  new <- planted_curvature(n = 7, seed = 5)$curves
  same_fit <- function(selected, direct, label) {
    parts <- setdiff(names(direct), c("call", "selection"))
    expect_identical(names(selected), names(direct), label = label)
    expect_equal(selected[parts], direct[parts], tolerance = 1e-12, label = label)
    expect_equal(predict(selected, new), predict(direct, new), tolerance = 1e-12, label = label)
    expect_null(direct$selection, label = label)
  }
  for (method in c("knn_global", "knn_local", "kernel_cv")) {
    selected <- funreg(fixture$curves, fixture$y, semimetric = candidates, method = method,
                       grid = fixture$grid)
    row <- chosen_row(selected)
    direct <- funreg(fixture$curves, fixture$y, semimetric = "deriv", method = method,
                     nderiv = row$nderiv, nknot = row$nknot, grid = fixture$grid)
    same_fit(selected, direct, method)
    expect_equal(row$score, direct$loo_mse, tolerance = 1e-10, label = method)
  }
  selected <- funclass(fixture$curves, fixture$classes, semimetric = candidates,
                       grid = fixture$grid)
  row <- chosen_row(selected)
  direct <- funclass(fixture$curves, fixture$classes, semimetric = row$family,
                     nderiv = row$nderiv, nknot = row$nknot, grid = fixture$grid)
  same_fit(selected, direct, "funclass")
})

test_that("every candidate scores what a direct fit with its settings reports", {
  # irregular grid: the shared coefficients, directions and projections must integrate as the
  # families do on their own
  fixture <- irregular_curves(n = 25, p = 41)
  candidates <- list(deriv = list(nderiv = 0:2, nknot = c(4, 8)), pca = list(q = c(4, 1, 2)),
                     lp = list(p = c(2, 1)), fourier = list(nbasis = c(3, 7), nderiv = 0:1))
  fit <- funreg(fixture$curves, fixture$y, semimetric = candidates, method = "knn_global",
                grid = fixture$grid)
  expect_identical(nrow(fit$selection), 6L + 3L + 2L + 4L)
  for (r in seq_len(nrow(fit$selection))) {
    row <- fit$selection[r, ]
    family <- row$family
    settings <- as.list(row[c("nderiv", "nknot", "q", "p", "nbasis")])
    settings <- settings[!is.na(settings)]
    if (family != "pca") settings$grid <- fixture$grid
    direct <- do.call(funreg, c(list(fixture$curves, fixture$y, semimetric = family,
                                     method = "knn_global"), settings))
    expect_equal(row$score, direct$loo_mse, tolerance = 1e-10, label = row$settings)
  }
  expect_identical(fit$selection$chosen, fit$selection$score == min(fit$selection$score))
})

test_that("ties go to the first candidate", {
  fixture <- smooth_curves(n = 20)
  fit <- funreg(fixture$curves, fixture$y, semimetric = list(pca = list(q = c(3, 3, 2))),
                method = "knn_global")
  expect_identical(fit$selection$score[1], fit$selection$score[2])
  expect_identical(fit$selection$chosen[1:2], c(fit$selection$score[1] <= fit$selection$score[3],
                                                FALSE))
})

test_that("PLS candidates are scored with directions computed without the curve left out", {
  fixture <- irregular_curves(n = 12, p = 41)
  x <- fixture$curves
  for (response in list(fixture$y, fixture$classes)) {
    label <- if (is.factor(response)) "classes" else "numeric"
    loo <- pls_loo_semimetrics(x, fixture$grid, response, c(3, 1))
    for (i in c(1, 7, 12)) {
      for (c in 1:2) {
        expected <- reference_pls(x[-i, ], x[i, , drop = FALSE], response[-i], fixture$grid,
                                  c(3, 1)[c])[, 1]
        expect_equal(loo[[c]][-i, i], expected, tolerance = 1e-8, label = label)
        expect_identical(loo[[c]][i, i], 0, label = label)
      }
    }
  }
  # the fit's table holds these honest scores, above the optimistic score of a direct fit
  fixture <- smooth_curves(n = 40)
  fit <- funreg(fixture$curves, fixture$y, semimetric = list(pls = list(ncomp = 3)),
                method = "knn_global")
  loo <- pls_loo_semimetrics(fixture$curves, fixture$grid, fixture$y, 3)[[1]]
  honest <- cv_global_count(square_learning(loo, fixture$curves, NULL), fixture$y,
                            fit$max_k)$loo_mse
  expect_equal(fit$selection$score, honest)
  expect_false(isTRUE(all.equal(fit$selection$score, fit$loo_mse)))
})

test_that("\"auto\" leaves out the settings that the grid cannot support", {
  fixture <- smooth_curves(n = 30, p = 24)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "auto", method = "knn_global")
  table <- fit$selection
  expect_setequal(unique(table$family), c("deriv", "pca", "lp", "fourier", "pls"))
  # 24 points hold at most 10 knots with two points per interval, and 21 Fourier functions
  expect_identical(sort(unique(table$nknot)), 10)
  expect_true(all(table$nbasis[table$family == "fourier"] <= 21))
  # the curves span 4 directions: PLS beyond 4 components is skipped, not fatal
  expect_identical(table$ncomp[table$family == "pls"], c(2, 4))
  expect_identical(sum(table$chosen), 1L)
  # on the tecator grid the default set is complete but for 80 knots
  tecator_auto <- auto_candidates(tecator$wavelengths, 160)
  expect_identical(nrow(tecator_auto), 3L * 3L + 4L + 1L + 9L + 4L)
})

test_that("bad candidate sets are refused with a message naming what is wrong", {
  fixture <- smooth_curves(n = 20)
  fit_with <- function(semimetric, ...) {
    funreg(fixture$curves, fixture$y, semimetric = semimetric, method = "knn_global", ...)
  }
  cases <- list(
    list(list(deriv = list(nderiv = 1), splines = list(k = 2)), "unknown families \"splines\""),
    list(list(deriv = list(nderiv = 1, q = 2)), "semimetric\\$deriv.*takes the settings.*`q`"),
    list(list(pca = list(q = integer(0))), "semimetric\\$pca\\$q.*non-empty numeric vector"),
    list(list(pca = list(q = c(2, NA))), "semimetric\\$pca\\$q.*non-empty numeric vector"),
    list(list(pca = list(q = "3")), "semimetric\\$pca\\$q.*non-empty numeric vector"),
    list(list(list(q = 3)), "naming each family once.*unnamed"),
    list(list(pca = list(q = 2), pca = list(q = 3)), "named twice"),
    list(list(), "empty list"),
    list(list(pca = list(2:3)), "semimetric\\$pca.*list of named settings"),
    list(list(deriv = list(nknot = c(10, 80))), "candidate semimetric \"deriv\".*`nknot` = 80"),
    list(list(pca = list(q = c(2, 61))), "candidate semimetric \"pca\".*`q`.*between 1 and 60"),
    list(list(pls = list(ncomp = 0:1)), "candidate semimetric \"pls\".*`ncomp`")
  )
  for (case in cases) expect_error(fit_with(case[[1]]), case[[2]], label = case[[2]])
  expect_error(fit_with("auto", nknot = 10), "only `grid`.*`nknot`")
  expect_error(fit_with(list(pls = list(ncomp = 5:6))), "`ncomp` above 4 is more PLS components")
})

test_that("print and plot show the table of candidates", {
  fixture <- planted_curvature(n = 30)
  fit <- funreg(fixture$curves, fixture$y, method = "knn_global", grid = fixture$grid,
                semimetric = list(deriv = list(nderiv = 0:2, nknot = 8)))
  expect_output(print(fit),
                "chosen among 3 candidate semimetrics.*nderiv = 2, nknot = 8 +[0-9.e-]+ +\\*")
  expect_output(print(summary(fit)), "chosen among 3 candidate semimetrics")
  classifier <- funclass(fixture$curves, fixture$classes, grid = fixture$grid,
                         semimetric = list(deriv = list(nderiv = 0:2, nknot = 8)))
  expect_output(print(classifier), "by the leave-one-out Brier score")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, which = c("cv", "selection")))
  # the selection panel takes the user's graphical parameters like every other panel
  titles <- drawn_titles(drawn_operations(plot(fit, which = c("cv", "selection"),
                                               main = c("criterion", "candidates"))))
  expect_identical(titles$main, c("criterion", "candidates"))
  plain <- funreg(fixture$curves, fixture$y, method = "knn_global", grid = fixture$grid)
  expect_error(plot(plain, which = "selection"), "needs a fit that chose its semimetric")
})
