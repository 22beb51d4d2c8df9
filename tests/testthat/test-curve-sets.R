# Models on several curve sets (R/curve-sets.R): the combined semimetric against its plain-R
# definition, predictions from every set of the new curves, the formula and default interfaces
# alike, and the refusals of what the combination does not support.

test_that("a fit on two sets uses the weighted root of the scaled squared set semimetrics", {
  fixture <- two_curve_sets()
  learn <- 1:24
  sets <- lapply(fixture$sets, function(set) set[learn, ])
  new <- lapply(fixture$sets, function(set) set[-learn, ])
  y <- fixture$y[learn]
  pca <- function(a, b) semimetric_pca(a, b, q = 2)
  lp <- function(a, b) semimetric_lp(a, b)
  cases <- list(
    list(semimetric = list(A = "pca", B = "lp"), reference = list(pca, lp), method = "knn_global"),
    # by the sets' names, in another order
    list(semimetric = list(B = "lp", A = "pca"), reference = list(pca, lp), method = "kernel_cv"),
    # one semimetric for every set; a user's function leaves the combination without coordinates
    list(semimetric = "lp", reference = list(lp, lp), method = "knn_local"),
    list(semimetric = list(lp, "pca"), reference = list(lp, pca), method = "knn_global")
  )
  for (case in cases) {
    # the warnings about the edge of the counts tried are not the matter here
    kmax <- if (case$method != "kernel_cv") 8
    settings <- if (!identical(case$semimetric, "lp")) list(q = 2)
    fit <- suppressWarnings(do.call(funreg, c(list(sets, y, semimetric = case$semimetric,
                                                   method = case$method, kmax = kmax), settings)))
    weights <- unlist(fit$semimetric$settings)
    expect_equal(sum(weights), 1)
    expect_identical(names(weights), c("A", "B"))
    chosen <- fit$selection[fit$selection$chosen, ]
    expect_equal(unname(unlist(chosen[c("A", "B")])), unname(weights))
    expect_identical(chosen$score, min(fit$selection$score))
    # the same fit from the plain-R combination given as a matrix
    learning <- combined_semimetric_r(sets, sets, case$reference, weights)
    against <- combined_semimetric_r(sets, new, case$reference, weights)
    reference <- suppressWarnings(funreg(learning, y, semimetric = "precomputed",
                                         method = case$method, kmax = kmax))
    label <- deparse1(case$semimetric)
    expect_equal(unname(fitted(fit)), unname(fitted(reference)), tolerance = 1e-10, label = label)
    expect_equal(fit$loo_mse, reference$loo_mse, tolerance = 1e-10, label = label)
    expect_equal(unname(predict(fit, new)), unname(predict(reference, against)),
                 tolerance = 1e-10, label = label)
    # new sets are matched by name
    expect_identical(predict(fit, rev(new)), predict(fit, new))
  }
})

test_that("Euclidean sets combine into coordinates that kernel ridge and the classifiers fit", {
  fixture <- two_curve_sets()
  fit <- funreg(fixture$sets, fixture$y, semimetric = list("pca", "lp"), q = 2,
                method = "kernel_ridge")
  state <- fit$semimetric$state
  expect_true(state$set_euclidean)
  # the coordinates are the sets' own, scaled by sqrt(w_s) / c_s, side by side
  reference <- combined_semimetric_r(fixture$sets, fixture$sets,
                                     list(function(a, b) semimetric_pca(a, b, q = 2),
                                          semimetric_lp), state$set_weights)
  coordinates <- vesk:::semimetric_coordinates(fit$semimetric, fit$curves)
  expect_equal(as.matrix(dist(coordinates)), reference, tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(length(predict(fit, fixture$sets)), 30L)
  # a combination with a user's function has no coordinates, and the classifiers that fit
  # coordinates refuse it
  absolute <- function(a, b) abs(outer(a[, 1], b[, 1], "-"))
  other <- funreg(fixture$sets, fixture$y, semimetric = list(absolute, "lp"), method = "knn_global",
                  kmax = 15)
  expect_false(other$semimetric$state$set_euclidean)
  expect_error(funclass(fixture$sets, factor(fixture$y > 0), semimetric = list(absolute, "lp"),
                        method = "logistic"), "Euclidean semimetric")
  classes <- factor(ifelse(fixture$y > stats::median(fixture$y), "high", "low"))
  classified <- funclass(fixture$sets, classes, semimetric = "pca", q = 2, method = "logistic")
  expect_identical(levels(predict(classified, fixture$sets)), c("high", "low"))
  expect_match(paste(capture.output(print(classified)), collapse = "\n"),
               "combination of 2 curve sets .*`A`.*weight.*`B`.*weight")
})

test_that("the formula names several curve columns as the default interface takes a list", {
  fixture <- two_curve_sets()
  data <- data.frame(y = fixture$y, row.names = sprintf("c%02d", 1:30))
  data$A <- I(fixture$sets$A)
  # a curve column may be a data frame of one column per grid point
  data$B <- as.data.frame(fixture$sets$B)
  listed <- funreg(lapply(fixture$sets, function(set) {
    rownames(set) <- rownames(data)
    set
  }), fixture$y, semimetric = "pca", q = 2, method = "knn_global", kmax = 15)
  formula_fit <- funreg(y ~ A + B, data = data, semimetric = "pca", q = 2, method = "knn_global",
                        kmax = 15)
  expect_identical(fitted(formula_fit), fitted(listed))
  expect_identical(formula_fit$semimetric$settings, listed$semimetric$settings)
  expect_identical(predict(formula_fit, data[3:7, ]), predict(listed, lapply(
    fixture$sets, function(set) `rownames<-`(set[3:7, ], rownames(data)[3:7]))))
  text <- paste(capture.output(print(formula_fit), print(summary(formula_fit))), collapse = "\n")
  expect_match(text, "30 learning curves in 2 sets, at 20 \\(`A`\\), 12 \\(`B`\\) grid points")
  expect_match(text, "`A`: principal-component semimetric \\(2 components\\), weight")
  data$class <- factor(ifelse(fixture$y > 0, "up", "down"))
  classified <- funclass(class ~ A + B, data = data, semimetric = "lp", method = "knn_global")
  expect_identical(names(predict(classified, data[1:4, ])), rownames(data)[1:4])
  expect_error(predict(formula_fit, data[, c("y", "A")]), "no column `B`")
  # the curves panel draws each set on its own grid, named after it
  titles <- drawn_titles(drawn_operations(plot(formula_fit, which = "curves")))
  titles <- titles[!is.na(titles$main), ]
  expect_identical(titles$main, c("Curves by response, curve set `A`",
                                  "Curves by response, curve set `B`"))
  expect_identical(titles$ylab, c("A", "B"))
  lines <- operations_named(drawn_operations(plot(formula_fit, which = "curves")), "C_plotXY")
  expect_identical(vapply(lines[c(1, length(lines))], function(line) length(line$args[[1]]$x),
                          integer(1)), c(20L, 12L))
})

test_that("what the combination of curve sets does not support is refused by name", {
  fixture <- two_curve_sets()
  sets <- fixture$sets
  y <- fixture$y
  fit <- funreg(sets, y, semimetric = "lp", method = "knn_global", kmax = 15)
  cases <- list(
    list(quote(funreg(sets, y, semimetric = "auto")), "\"auto\"` is not available with several"),
    list(quote(funreg(sets, y, semimetric = list("lp", "lp", "pca"))),
         "one semimetric for each of the 2 curve sets \\(`A`, `B`\\); got 3"),
    list(quote(funreg(sets, y, semimetric = list(A = "lp", C = "pca"))),
         "names `C`, which is not one of the curve sets"),
    list(quote(funreg(sets, y, semimetric = list(A = "lp", B = list(pca = list(q = 1:3))))),
         "for curve set `B` must be one semimetric"),
    list(quote(funreg(sets, y, semimetric = list("pls", "lp"))),
         "\"pls\" semimetric cannot serve curve set `A`.*honest"),
    list(quote(funreg(sets, y, semimetric = list("precomputed", "lp"))),
         "precomputed semimetric cannot be one of several curve sets"),
    list(quote(funreg(list(A = sets$A, B = sets$B[1:20, ]), y)),
         "same curves; got 30, 20 rows"),
    list(quote(funreg(sets, y, semimetric = "lp", grid = seq(0, 1, length.out = 20))),
         "`grid` serves one curve set"),
    list(quote(funreg(sets, y, semimetric = "lp", nknot = 3)), "`nknot`"),
    # a set's own settings are checked as on it alone, naming the set
    list(quote(funreg(sets, y, semimetric = list("lp", "pca"), q = 13)),
         "curve set `B`: `q` must be .* between 1 and 12; got 13"),
    list(quote(funreg(list(A = sets$A, A = sets$B), y)), "distinct names"),
    list(quote(predict(fit, sets$A)), "`newdata` must be a list of 2 curve matrices"),
    list(quote(predict(fit, list(A = sets$A, C = sets$B))), "no curve set `B`"),
    list(quote(predict(fit, list(A = sets$A, B = sets$B[, 1:5]))),
         "`newdata\\$B` must have as many grid points \\(columns\\) as the learning curves"),
    list(quote(funreg(list(A = sets$A, B = matrix(1, 30, 12)), y, semimetric = "lp")),
         "every learning curve of curve set `B` is the same")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  }
})
