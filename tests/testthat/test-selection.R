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
      funclass(case$data$curves, case$data$classes, semimetric = candidates, grid = case$data$grid,
               method = "knn_local")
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
    parts <- setdiff(names(direct), c("call", "selection", "chosen_by"))
    expect_identical(names(selected), names(direct), label = label)
    expect_equal(selected[parts], direct[parts], tolerance = 1e-12, label = label)
    expect_equal(predict(selected, new), predict(direct, new), tolerance = 1e-12, label = label)
    expect_null(direct$selection, label = label)
  }
  # the chosen number of knots is at an edge of the two tried, which the fits note
  for (method in c("knn_global", "knn_local", "kernel_cv")) {
    expect_warning(selected <- funreg(fixture$curves, fixture$y, semimetric = candidates,
                                      method = method, grid = fixture$grid), "`nknot`")
    row <- chosen_row(selected)
    direct <- funreg(fixture$curves, fixture$y, semimetric = "deriv", method = method,
                     nderiv = row$nderiv, nknot = row$nknot, grid = fixture$grid)
    same_fit(selected, direct, method)
    expect_equal(row$score, direct$loo_mse, tolerance = 1e-10, label = method)
  }
  expect_warning(selected <- funclass(fixture$curves, fixture$classes, semimetric = candidates,
                                      grid = fixture$grid, method = "knn_local"), "`nknot`")
  row <- chosen_row(selected)
  direct <- funclass(fixture$curves, fixture$classes, semimetric = row$family,
                     nderiv = row$nderiv, nknot = row$nknot, grid = fixture$grid,
                     method = "knn_local")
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
  # either q is at an edge of those tried, which the fit notes
  expect_warning(fit <- funreg(fixture$curves, fixture$y,
                               semimetric = list(pca = list(q = c(3, 3, 2))),
                               method = "knn_global"), "`q`")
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
  # the fit's passes read these columns: its score is that of the whole leave-one-out matrix
  # read as a precomputed semimetric (not the optimistic score of the directions of all curves)
  fixture <- smooth_curves(n = 40)
  fit <- funreg(fixture$curves, fixture$y, semimetric = "pls", ncomp = 3, method = "knn_global")
  loo <- pls_loo_semimetrics(fixture$curves, fixture$grid, fixture$y, 3)[[1]]
  read <- learning_sample(list(family = "precomputed", state = list()), loo, fixture$curves, NULL)
  honest <- regression_methods()$knn_global$estimate(read, fixture$y,
                                                    list(max_k = fit$max_k, grow = FALSE))$loo_mse
  expect_equal(fit$loo_mse, honest, tolerance = 1e-12)
  all_responses <- learning_sample(fit$semimetric, fixture$curves %*% fit$semimetric$state$projection,
                                   fixture$curves, NULL)
  optimistic <- regression_methods()$knn_global$estimate(all_responses, fixture$y,
                                                        list(max_k = fit$max_k, grow = FALSE))
  expect_false(isTRUE(all.equal(fit$loo_mse, optimistic$loo_mse)))
})

test_that("a PLS candidate scores the fit's own leave-one-out score, under every method", {
  fixture <- smooth_curves(n = 30)
  for (method in names(regression_methods())) {
    selected <- suppressWarnings(funreg(fixture$curves, fixture$y, method = method,
                                        semimetric = list(pls = list(ncomp = c(2, 3)))))
    for (r in 1:2) {
      alone <- suppressWarnings(funreg(fixture$curves, fixture$y, method = method,
                                       semimetric = "pls", ncomp = selected$selection$ncomp[r]))
      expect_equal(selected$selection$score[r], alone$loo_mse, tolerance = 1e-12,
                   label = sprintf("%s, ncomp %d", method, r + 1))
    }
  }
  # local-linear: each curve's regressors come from the directions computed without it, so its
  # prediction is that of a fit on the other curves alone, at the fit's choice (up to the ridge,
  # relative to the spread of the n curves' coordinates rather than of the n - 1 others')
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, method = "local_linear",
                                 semimetric = "pls", ncomp = 2, kmax = 10))
  for (i in c(1, 17)) {
    others <- suppressWarnings(funreg(fixture$curves[-i, ], fixture$y[-i], method = "local_linear",
                                      semimetric = "pls", ncomp = 2, kmax = 10))
    others$k <- fit$k
    others$local <- c(others$local[c("criterion", "ridge")],
                      list(regressors = kept_regressors(local_regressors(
                        learning_sample(others$semimetric, fixture$curves[-i, ] %*%
                                          others$semimetric$state$projection, NULL, NULL),
                        fit$components), fit$components)))
    expect_equal(unname(fit$fitted[i]),
                 unname(predict(others, fixture$curves[i, , drop = FALSE])), tolerance = 1e-5,
                 label = sprintf("curve %d", i))
  }
})

test_that("\"auto\" leaves out the settings that the grid cannot support", {
  fixture <- smooth_curves(n = 30, p = 24)
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, semimetric = "auto",
                                 method = "knn_global"))
  table <- fit$selection
  expect_setequal(unique(table$family), c("deriv", "pca", "lp", "fourier", "pls"))
  # 24 points hold at most 10 knots with two points per interval, and 21 Fourier functions
  expect_identical(sort(unique(table$nknot)), c(5, 10))
  expect_true(all(table$nbasis[table$family == "fourier"] <= 21))
  # the curves span 4 directions: PLS beyond 4 components is skipped, not fatal
  expect_identical(table$ncomp[table$family == "pls"], c(2, 4))
  expect_identical(sum(table$chosen), 1L)
  # on the tecator grid the default set is complete but for 80 knots; the Lp family is tried on
  # the curves and on their autoscaled second derivatives after SNV
  tecator_auto <- auto_candidates(tecator$wavelengths, 160)
  expect_identical(nrow(tecator_auto), 3L * 4L + 4L + 2L + 9L + 4L)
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
  expect_error(fit_with(list(pls = list(ncomp = 5:6))),
               "`ncomp` = 5 is more PLS components than the curves .*support \\(4\\)")
})

test_that("print and plot show the table of candidates", {
  fixture <- planted_curvature(n = 30)
  fit <- funreg(fixture$curves, fixture$y, method = "knn_global", grid = fixture$grid,
                semimetric = list(deriv = list(nderiv = 0:2, nknot = 8)))
  expect_output(print(fit),
                "chosen among 3 candidate semimetrics.*nderiv = 2, nknot = 8 +[0-9.e-]+ +\\*")
  expect_output(print(summary(fit)), "chosen among 3 candidate semimetrics")
  classifier <- funclass(fixture$curves, fixture$classes, grid = fixture$grid,
                         semimetric = list(deriv = list(nderiv = 0:2, nknot = 8)),
                         method = "knn_local")
  expect_output(print(classifier), "by the leave-one-out Brier score")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, which = c("cv", "selection")))
  # the selection panel takes the user's graphical parameters like every other panel
  titles <- drawn_titles(drawn_operations(plot(fit, which = c("cv", "selection"),
                                               main = c("criterion", "candidates"))))
  # dotchart() adds an untitled call of its own
  expect_identical(titles$main[!is.na(titles$main)], c("criterion", "candidates"))
  plain <- funreg(fixture$curves, fixture$y, method = "knn_global", grid = fixture$grid,
                  semimetric = "deriv")
  expect_error(plot(plain, which = "selection"), "needs a fit that chose its semimetric")
})

test_that("scores equal within a relative 1e-12 are ties, and the first candidate wins", {
  cases <- list(
    list(scores = c(2, 2 * (1 + 4e-16), 3), best = 1L),
    list(scores = c(2 * (1 + 4e-16), 2, 3), best = 1L),
    list(scores = c(3, 2 * (1 + 1e-13), 2), best = 2L),
    list(scores = c(3, 2 * (1 + 1e-11), 2), best = 3L),
    list(scores = c(0, 1e-300, 0), best = 1L),
    list(scores = c(1e-300, 0), best = 2L),
    list(scores = c(-1, -1 * (1 + 1e-13)), best = 1L)
  )
  for (case in cases) {
    expect_identical(best_candidate(case$scores), case$best,
                     label = paste(format(case$scores, digits = 17), collapse = ", "))
  }
  # two exponents that give the same distances up to the last bits
  fixture <- smooth_curves(n = 25)
  fit <- funreg(fixture$curves, fixture$y, method = "knn_global",
                semimetric = list(lp = list(p = c(2 * (1 + 2e-16), 2))))
  expect_equal(fit$selection$score[1], fit$selection$score[2], tolerance = 1e-12)
  expect_identical(fit$selection$chosen, c(TRUE, FALSE))
})

test_that("the default knots and the candidates of \"auto\" fit what the grid supports", {
  # 31 points, crowded at the left: knot intervals on the right hold few points, so at most 8
  # interior knots leave two points in each
  u <- seq(0, 1, length.out = 31)
  grid <- 1 + 3 * u^2
  fixture <- with_seed(4, {
    level <- stats::rnorm(40)
    curvature <- stats::runif(40, -1, 1)
    list(curves = outer(level, rep(1, 31)) + outer(curvature, grid^2), y = curvature)
  })
  expect_identical(largest_nknot(grid), 8L)
  expect_identical(default_nknot(grid), 8L)
  expect_identical(default_nknot(tecator$wavelengths), 20L)
  fit <- funreg(fixture$curves, fixture$y, grid = grid, method = "knn_local")
  expect_identical(fit$semimetric$settings$nknot, 8L)
  expect_identical(fit$semimetric$state$nknot, 8L)
  expect_identical(semimetric_deriv(fixture$curves[1:3, ], grid = grid),
                   semimetric_deriv(fixture$curves[1:3, ], nknot = 8, grid = grid))
  # "auto" halves down from the largest supported number of knots instead of dropping them all
  candidates <- auto_candidates(grid, 40)
  expect_identical(sort(unique(unlist(lapply(candidates$settings[candidates$family == "deriv"],
                                             `[[`, "nknot")))), c(1, 2, 4, 8))
  auto <- suppressWarnings(funreg(fixture$curves, fixture$y, semimetric = "auto", grid = grid,
                                  method = "knn_global"))
  expect_true(all(is.finite(auto$selection$score[auto$selection$family == "deriv"])))
  # a grid too short for every default setting still gets one of each family that fits
  few <- auto_candidates(seq(0, 1, length.out = 3), 4)
  expect_setequal(few$family, c("pca", "lp", "fourier", "pls"))
  expect_identical(unlist(lapply(few$settings[few$family == "pca"], `[[`, "q")), 2)
  expect_identical(unlist(lapply(few$settings[few$family == "pls"], `[[`, "ncomp")), 2)
})

test_that("\"auto\" on curves of a single grid point says what it needs", {
  x <- matrix(seq_len(20) / 7, 20, 1)
  expect_error(funreg(x, sin(1:20), semimetric = "auto", method = "knn_local"),
               "`semimetric = \"auto\"`.*2 grid points or more.*have 1")
  expect_error(funclass(x, factor(rep(1:2, 10)), semimetric = "auto"), "2 grid points or more")
})

test_that("a choice at the edge of the candidates' sizes warns, with the way to widen it", {
  fixture <- planted_curvature(n = 40)
  fit_with <- function(candidates) {
    funreg(fixture$curves, fixture$y, semimetric = candidates, method = "knn_global",
           kmax = 38, grid = fixture$grid)
  }
  # quadratics: more knots fit the curvature a little better; the curves span three directions,
  # so every q from 3 on gives the same distances and the first of them wins
  cases <- list(
    list(candidates = list(deriv = list(nderiv = 2, nknot = c(4, 8, 16))),
         warning = "`nknot` = 16 is the largest of the candidates.*larger `nknot` \\(up to 24"),
    list(candidates = list(pca = list(q = c(3, 5))),
         warning = "`q` = 3 is the smallest of the candidates.*smaller `q` \\(down to 1"),
    # at the edge of what the curves allow, or inside the values tried: nothing to widen
    list(candidates = list(pca = list(q = 1:2)), warning = NA),
    list(candidates = list(deriv = list(nderiv = 2, nknot = c(8, 24))), warning = NA),
    list(candidates = list(pca = list(q = c(2, 3, 5))), warning = NA)
  )
  for (case in cases) {
    expect_warning(fit_with(case$candidates), case$warning,
                   label = paste(deparse(case$candidates), collapse = ""))
  }
  # on the shipped spectra the knots of "auto" reach below the number it picks: nothing to say
  expect_warning(auto <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160],
                                semimetric = "auto", method = "knn_global", kmax = 40,
                                grid = tecator$wavelengths), NA)
  expect_identical(min(auto$selection$nknot, na.rm = TRUE), 5)
})

test_that("under method = \"auto\" the costly methods score only the leaders of the screening", {
  fixture <- smooth_curves(n = 40, p = 24)
  fit <- suppressWarnings(funreg(fixture$curves, fixture$y, method = "auto",
                                 semimetric = list(pca = list(q = 1:4), fourier = list(nbasis = 5))))
  table <- fit$selection
  costly <- vesk:::costly_methods(40)
  cheap <- setdiff(vesk:::auto_methods(40), costly)
  expect_setequal(costly, c("kernel_cv", "local_linear", "kernel_ridge"))
  # the screening score is the best of the cheap methods' and of kernel ridge on a coarse grid
  coarse <- vapply(seq_len(nrow(table)), function(r) {
    semimetric <- if (table$family[r] == "pca") semimetric_pca(fixture$curves, q = table$q[r])
                  else semimetric_fourier(fixture$curves, nbasis = table$nbasis[r])
    do.call(vesk:::kernel_ridge_fit, c(list(semimetric = semimetric, y = fixture$y),
                                       vesk:::kernel_ridge_screen))$loo_mse
  }, numeric(1))
  expect_equal(table$screening, pmin(do.call(pmin, table[cheap]), coarse), tolerance = 1e-6)
  # the three best of the screening, and only they, carry the costly methods' scores
  leaders <- order(table$screening)[1:3]
  expect_identical(which(!is.na(table$kernel_ridge)), sort(leaders))
  expect_true(all(is.na(as.matrix(table[-leaders, costly]))))
  expect_false(anyNA(as.matrix(table[, cheap])))
  # each score is its candidate's best method's, and the chosen candidate a leader
  expect_equal(table$score, do.call(pmin, c(table[c(cheap, costly)], na.rm = TRUE)))
  expect_identical(which(table$chosen), which.min(table$score))
  expect_true(which(table$chosen) %in% leaders)
  # the fit is made as a fit with the chosen candidate alone would be
  chosen <- table[table$chosen, ]
  setting <- if (chosen$family == "pca") list(q = chosen$q) else list(nbasis = chosen$nbasis)
  alone <- suppressWarnings(do.call(funreg, c(list(fixture$curves, fixture$y, method = "auto",
                                                   semimetric = chosen$family), setting)))
  expect_identical(fit$method, alone$method)
  expect_equal(fit$loo_mse, alone$loo_mse)
})

test_that("the default semimetric chooses its derivative order, planted first or second", {
  # a planted slope is read as well by the curves themselves as by their first derivatives: either
  # lower order may win, the second derivatives (which miss it) must not
  cases <- list(
    list(data = planted_slope(n = 40), fit = "funreg", orders = c(1, 0)),
    list(data = planted_slope(n = 40), fit = "funclass", orders = c(1, 0)),
    list(data = planted_curvature(n = 40), fit = "funreg", orders = 2),
    list(data = planted_curvature(n = 40), fit = "funclass", orders = 2)
  )
  for (case in cases) {
    label <- sprintf("%s, order %s", case$fit, paste(case$orders, collapse = " or "))
    fit <- if (case$fit == "funreg") {
      suppressWarnings(funreg(case$data$curves, case$data$y, grid = case$data$grid))
    } else {
      funclass(case$data$curves, case$data$classes, grid = case$data$grid)
    }
    chosen <- fit$semimetric$settings$nderiv
    expect_true(chosen %in% case$orders, label = paste(label, "chose", chosen))
    expect_identical(fit$selection$nderiv, c(2, 1, 0), label = label)
    expect_identical(fit$selection$nderiv[fit$selection$chosen], as.double(chosen),
                     label = label)
    expect_output(print(fit), "chosen among 3 candidate semimetrics", label = label)
  }
})

test_that("an order or semimetric given is taken as given, and the default predicts as its choice", {
  fixture <- planted_slope(n = 30)
  new <- planted_slope(n = 5, seed = 4)$curves
  given <- list(funreg(fixture$curves, fixture$y, semimetric = "deriv", method = "knn_global"),
                funreg(fixture$curves, fixture$y, nderiv = 2, method = "knn_global"),
                funclass(fixture$curves, fixture$classes, semimetric = "deriv",
                         method = "knn_global"),
                funclass(fixture$curves, fixture$classes, nderiv = 2, method = "knn_global"))
  for (fit in given) {
    expect_null(fit$selection)
    expect_equal(fit$semimetric$settings$nderiv, 2)
  }
  default <- suppressWarnings(funreg(fixture$curves, fixture$y, grid = fixture$grid))
  order <- default$semimetric$settings$nderiv
  direct <- suppressWarnings(funreg(fixture$curves, fixture$y, grid = fixture$grid,
                                    nderiv = order))
  expect_identical(default$method, direct$method)
  expect_equal(predict(default, new), predict(direct, new), tolerance = 1e-12)
  default <- funclass(fixture$curves, fixture$classes, grid = fixture$grid)
  direct <- funclass(fixture$curves, fixture$classes, grid = fixture$grid,
                     nderiv = default$semimetric$settings$nderiv)
  expect_identical(predict(default, new, type = "prob"), predict(direct, new, type = "prob"))
  # the default's other settings reach every order, and a setting it does not take is refused
  knots <- suppressWarnings(funreg(fixture$curves, fixture$y, nknot = 6))
  expect_identical(knots$selection$nknot, c(6, 6, 6))
  expect_error(funreg(fixture$curves, fixture$y, q = 2), "`q`")
  # a fit that names its method keeps the second derivatives, unchosen
  for (fit in list(funreg(fixture$curves, fixture$y, method = "knn_global"),
                   funclass(fixture$curves, fixture$classes, method = "knn_global"))) {
    expect_null(fit$selection)
    expect_equal(fit$semimetric$settings$nderiv, 2)
  }
})
