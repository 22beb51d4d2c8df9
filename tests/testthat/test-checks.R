# Input checks: arguments refused by name, curves in data frames and formulas, class labels, the
# response hidden among the curves, precomputed semimetrics, and messages for unusual input that
# say what is wrong without a warning from deeper down.

# Evaluates `call` in `env`, turning any warning into an error so that a message test also fails
# when R warns on the way (an integer overflow, a coercion).
expect_refused <- function(call, pattern, env) {
  expect_error(withCallingHandlers(eval(call, env), warning = function(w) {
    stop("warning on the way: ", conditionMessage(w))
  }), pattern, label = deparse(call)[1])
}

test_that("arguments that nothing takes are refused by name, with the nearest known name", {
  fixture <- smooth_curves(n = 14, p = 30)
  x <- fixture$curves
  y <- fixture$y
  fit <- suppressWarnings(funreg(x, y, kmax = 4, nknot = 6, method = "knn_local"))
  classifier <- suppressWarnings(funclass(x, rep(c("a", "b"), 7), kmax = 4, nknot = 6,
                                          method = "knn_local"))
  scaled <- function(a, b, scale) scale * pairwise_euclidean(a, b)
  refused <- list(
    list(quote(predict(fit, x, bootsrap = 200)),
         "^unknown argument `bootsrap` to predict\\(\\); did you mean `bootstrap`\\?$"),
    list(quote(predict(fit, x, se.fit = TRUE)), "unknown argument `se.fit` to predict\\(\\)"),
    list(quote(predict(classifier, x, tpye = "prob")), "did you mean `type`\\?"),
    list(quote(funreg(x, y, bootstrap = 200, method = "knn_local")),
         "unknown argument `bootstrap` to funreg\\(\\) with the \"deriv\" semimetric; it takes .*`nknot`"),
    list(quote(funreg(x, y, methd = "kernel_cv", method = "knn_local")), "`methd` .*did you mean `method`\\?"),
    list(quote(funclass(x, rep(1:2, 7), semimetric = "deriv", nknt = 5)),
         "to funclass\\(\\) .*did you mean `nknot`\\?"),
    list(quote(funreg(x, y, semimetric = scaled, scal = 2, method = "knn_local")), "`scal`.*did you mean `scale`\\?"),
    list(quote(summary(fit, digits = 3)), "`digits` to summary\\(\\); it takes no further"),
    list(quote(residuals(fit, type = "pearson")), "`type` to residuals\\(\\); it takes no"),
    list(quote(fitted(classifier, type = "prob")), "`type` to fitted\\(\\); it takes no"),
    list(quote(plot(fit, whcih = "cv")), "`whcih` to plot\\(\\); did you mean `which`\\?"),
    list(quote(vesk:::refuse_unknown(list(bootsrap = 1, zzz = 2), "bootstrap", "f()")),
         "unknown arguments `bootsrap`, `zzz` to f\\(\\); for `bootsrap` did you mean `bootstrap`"),
    list(quote(vesk:::refuse_unknown(list(1), "a", "f()")), "unnamed argument")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  # a semimetric function with `...` takes anything; graphical parameters reach plot
  open <- function(a, b, ...) pairwise_euclidean(a, b)
  expect_s3_class(suppressWarnings(funreg(x, y, semimetric = open, kmax = 4,
                                          anything = 1, method = "knn_local")), "funreg")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit, col = "grey", cex.main = 0.8), fit)
})

test_that("a data frame of curves has one numeric column per point; other objects are refused", {
  fixture <- smooth_curves(n = 6, p = 5)
  x <- fixture$curves
  frame <- as.data.frame(x, row.names = paste0("c", 1:6))
  with_matrix <- data.frame(fat = 1:6)
  with_matrix$NIR <- I(x)
  with_text <- cbind(as.data.frame(x), label = letters[1:6])
  basis_object <- structure(list(coefs = t(x), basis = list()), class = "fd")
  read <- vesk:::as_curves(frame, "x")
  expect_identical(read$data, unname(x))
  expect_identical(read$names, paste0("c", 1:6))
  # a matrix column read as grid points would have turned `fat` into a wavelength
  refused <- list(
    list(quote(vesk:::as_curves(with_matrix, "x")),
         "`x` is a data frame with matrix column\\(s\\) `NIR`.*formula.*fat ~ NIR"),
    list(quote(vesk:::as_curves(with_text, "x")), "column\\(s\\) `label` is not"),
    list(quote(vesk:::as_curves(basis_object, "x")), "basis coefficients.*evaluate it on a grid"),
    list(quote(vesk:::as_curves(unclass(basis_object), "x")), "basis coefficients"),
    list(quote(vesk:::as_curves(x[1, ], "x")), "a single curve is matrix\\(x, nrow = 1\\)")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  # the class of an I() column does not stay on the curves
  expect_identical(attributes(vesk:::as_curves(I(x), "x")$data), list(dim = c(6L, 5L)))
})

test_that("numbers are class labels only when few; factors have no more levels than curves", {
  n <- 30
  continuous <- seq(1, 10, length.out = n)
  many_levels <- factor(rep(c("a", "b"), 15), levels = c("a", "b", paste0("z", 1:40)))
  refused <- list(
    list(quote(vesk:::check_classes(continuous, n)),
         "`classes` is numeric with 30 distinct values.*at most 10.*funreg\\(\\)"),
    list(quote(vesk:::check_classes(many_levels, n)),
         "42 levels for 30 learning curves \\(2 of them used\\).*droplevels"),
    list(quote(vesk:::check_classes(factor(c("a", NA), levels = "a"), 2)), "missing labels")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  # ten numeric values, or any number of values as a factor within the number of curves, pass
  expect_identical(nlevels(vesk:::check_classes(rep(1:10, 3), n)), 10L)
  expect_identical(nlevels(vesk:::check_classes(factor(continuous), n)), 30L)
  expect_identical(levels(vesk:::check_classes(c(0.5, 1.5, 0.5), 3)), c("0.5", "1.5"))
})

test_that("a missing or infinite curve value is refused by its first place, curve before point", {
  set.seed(11)
  base <- matrix(rnorm(6 * 5), 6)
  cases <- list(
    list(at = rbind(c(4, 2)), value = NA, first = "curve 4 at grid point 2", count = 1),
    list(at = rbind(c(2, 5), c(3, 1)), value = NaN, first = "curve 2 at grid point 5", count = 2),
    list(at = rbind(c(5, 3), c(5, 1), c(6, 1)), value = Inf, first = "curve 5 at grid point 1",
         count = 3),
    list(at = rbind(c(1, 4)), value = -Inf, first = "curve 1 at grid point 4", count = 1)
  )
  for (case in cases) {
    x <- base
    x[case$at] <- case$value
    expect_error(vesk:::as_curves(x, "x"),
                 sprintf("`x` has %d missing or infinite values; the first is in %s", case$count,
                         case$first), fixed = TRUE)
  }
  # finite curves pass as they are: a bare double matrix is not copied, names are dropped
  expect_identical(vesk:::as_curves(base, "x")$data, base)
  named <- base
  dimnames(named) <- list(letters[1:6], LETTERS[1:5])
  expect_identical(vesk:::as_curves(named, "x")$data, base)
  expect_identical(vesk:::as_curves(matrix(1:6, 2), "x")$data, matrix(as.double(1:6), 2))
})

test_that("a curve column equal to the response is refused", {
  fixture <- smooth_curves(n = 12, p = 20)
  y <- fixture$y
  labels <- rep(c(3, 7), 6)
  expect_refused(quote(funreg(cbind(fat = y, fixture$curves), y, method = "knn_local")),
                 "column 1 of `x` equals the response `y`", environment())
  expect_refused(quote(funclass(cbind(fixture$curves, labels), labels, kmax = 4)),
                 "column 21 of `x` equals the response `classes`", environment())
  # a single curve equal to the response in one point only is no leak
  x <- fixture$curves
  x[1, 5] <- y[1]
  expect_s3_class(suppressWarnings(funreg(x, y, kmax = 4, nknot = 4, method = "knn_local")), "funreg")
})

test_that("unusual input is refused with a message in the user's terms and no warning", {
  spectra <- tecator$absorbance[1:30, ]
  fat <- tecator$contents$fat[1:30]
  fit <- suppressWarnings(funreg(spectra, fat, kmax = 5, method = "knn_local"))
  refused <- list(
    # overflow of the semimetric, not a complaint about an argument the user never passed
    list(quote(semimetric_deriv(spectra * 1e160)),
         "values of `x1` are too large \\(up to [0-9.]+e\\+160\\).*overflow.*rescale"),
    list(quote(semimetric_pca(spectra, spectra * 1e160, q = 2)), "values of `x2` are too large"),
    list(quote(funreg(spectra * 1e160, fat, method = "knn_local")), "values of `x` are too large"),
    list(quote(funreg(spectra * 1e160, fat, method = "kernel_cv")), "values of `x` are too large"),
    list(quote(funclass(spectra * 1e160, fat > 20)), "values of `x` are too large"),
    list(quote(predict(fit, spectra[1:3, ] * 1e160)), "values of `newdata` are too large"),
    # a semimetric that overflows although the curves do not, from a user's function
    list(quote(funreg(spectra, fat, semimetric = function(a, b) pairwise_euclidean(a, b) * 1e308, method = "knn_local")),
         "returned missing, infinite or negative"),
    list(quote(semimetric_deriv(spectra, nknot = 1e10)),
         "`nknot` = 1e\\+10 .*more than the 100 grid points; this grid supports `nknot` up to 49"),
    list(quote(semimetric_deriv(spectra, nknot = 1e9)), "supports `nknot` up to 49"),
    list(quote(predict(fit, spectra[1:3, ], bootstrap = 1e10)),
         "`bootstrap` must be a single whole number between 2 and 3333333"),
    list(quote(funreg(spectra, fat, kmax = 1e10, method = "knn_local")), "`kmax` must be a single whole number between 1 and 28"),
    list(quote(semimetric_deriv(spectra, grid = as.Date("2020-01-01") + 0:99)),
         "got a Date vector of length 100; dates and times must be turned into numbers"),
    list(quote(semimetric_deriv(spectra, grid = factor(1:100))), "got a factor of length 100"),
    list(quote(funreg(spectra, factor(fat > 20), method = "knn_local")), "`y` must be a numeric vector.*use funclass\\(\\)"),
    # responses whose squares overflow, refused like such curves
    list(quote(funreg(spectra, c(1e300, fat[-1]), method = "knn_local")),
         "values of `y` are too large \\(up to 1e\\+300, the first at curve 1\\).*rescale the"),
    list(quote(funreg(spectra, c(fat[-30], -1e200), method = "kernel_cv")),
         "values of `y` are too large \\(up to 1e\\+200, the first at curve 30\\)"),
    list(quote(funreg(spectra, fat * 1e150, method = "knn_global")), "values of `y` are too large")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  # large responses below the bound give finite criteria
  large <- funreg(spectra, fat * 1e140, method = "knn_global", kmax = 5)
  expect_true(is.finite(large$loo_mse) && all(is.finite(large$cv$criterion)))
})

test_that("an argument that the chosen method does not use is refused; the defaults are not", {
  fixture <- smooth_curves(n = 14, p = 30)
  x <- fixture$curves
  y <- fixture$y
  fit <- suppressWarnings(funreg(x, y, kmax = 4, nknot = 6, method = "knn_local"))
  frame <- data.frame(y = y)
  frame$x <- I(x)
  refused <- list(
    list(quote(funreg(x, y, method = "kernel_cv", kmax = 5, nknot = 6)),
         "`kmax` is not used by method \"kernel_cv\", which chooses one bandwidth"),
    list(quote(funreg(y ~ x, data = frame, method = "kernel_cv", kmax = 5, nknot = 6)),
         "`kmax` is not used by method \"kernel_cv\""),
    list(quote(funreg(x, y, method = "knn_global", hstart = 0.1, nknot = 6)),
         "`hstart` is not used by method \"knn_global\", which sets its bandwidths"),
    list(quote(funreg(x, y, hstart = 0.1, nknot = 6, method = "knn_local")),
         "`hstart` is not used by method \"knn_local\""),
    list(quote(predict(fit, bootstrap = 10)), "`bootstrap` needs the curves `newdata`"),
    list(quote(predict(fit, x[1:3, ], bootstrap = 1)),
         "`bootstrap` must be a single whole number between 2 and")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  for (method in c("kernel_cv", "knn_global", "knn_local")) {
    expect_s3_class(suppressWarnings(funreg(x, y, method = method, nknot = 6)), "funreg")
  }
})

test_that("a formula names one matrix column of the data, and the response", {
  meat <- data.frame(fat = tecator$contents$fat[1:20], water = tecator$contents$moisture[1:20])
  meat$NIR <- I(tecator$absorbance[1:20, ])
  only_curves <- meat[c("fat", "NIR")]
  refused <- list(
    list(quote(funreg(~ NIR, data = meat, method = "knn_local")), "must have a response on its left"),
    list(quote(funclass(factor(fat > 20) ~ NIR + water, data = meat)), "must name one curve column.*got `NIR \\+ water`"),
    list(quote(funreg(fat ~ water, data = meat, method = "knn_local")),
         "`water`, the right side of the formula, must be a numeric matrix.*I\\(spectra\\)"),
    list(quote(funreg(fat ~ ., data = meat, method = "knn_local")), "`.` in the formula must stand for one curve column.*collects the 2 columns `water`, `NIR`"),
    list(quote(funreg(fat ~ SWIR, data = meat, method = "knn_local")), "`SWIR` of the formula cannot be found in `data`"),
    list(quote(funreg(fat ~ NIR, data = as.matrix(meat[1:2]), method = "knn_local")), "`data` must be a data frame"),
    list(quote(funreg(NIR ~ NIR, data = only_curves, method = "knn_local")), "`NIR` must be a numeric vector with one response"),
    list(quote(funclass(water ~ NIR, data = meat)), "`water` is numeric with \\d+ distinct values")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  input <- vesk:::formula_input(fat ~ ., only_curves, "funreg")
  expect_identical(input$formula, fat ~ NIR, ignore_formula_env = TRUE)
  expect_identical(input$response, meat$fat)
  expect_identical(unname(input$curves), unname(unclass(meat$NIR)))
})

test_that("a precomputed semimetric is square, symmetric, non-negative, with a zero diagonal", {
  values <- rbind(c(0, 1, 2), c(1, 0, 3), c(2, 3, 0))
  noisy <- values + diag(1e-15, 3)
  asymmetric <- values
  asymmetric[1, 2] <- 1.5
  refused <- list(
    list(quote(vesk:::check_precomputed(values[, 1:2], "x")), "square semimetric matrix.*3 x 2"),
    list(quote(vesk:::check_precomputed(values - 0.5, "x")), "negative"),
    list(quote(vesk:::check_precomputed(values + diag(0.1, 3), "x")),
         "diagonal of `x` must be 0.*curve 1 has 0.1"),
    list(quote(vesk:::check_precomputed(asymmetric, "x")), "must be symmetric"),
    list(quote(vesk:::check_precomputed(replace(values, 6, NA), "x")),
         "missing or infinite semimetric values; the first in row 3, column 2"),
    list(quote(vesk:::check_precomputed_new(t(values[, 1:2]), 3, "newdata")),
         "between the 3 learning curves \\(rows\\) and the new curves.*2 x 3.*transpose"),
    list(quote(vesk:::check_precomputed_new(-values, 3, "newdata")), "negative")
  )
  for (case in refused) expect_refused(case[[1]], case[[2]], environment())
  # rounding on the diagonal is cleared, not refused
  expect_identical(vesk:::check_precomputed(noisy, "x"), values)
})

test_that("a semimetric with a missing or infinite value anywhere is refused as an overflow", {
  finite <- matrix(c(0, 2, 2, 0), 2)
  expect_identical(check_semimetric_finite(finite, "`x`"), finite)
  expect_identical(check_semimetric_finite(matrix(0, 0, 3), "`x`"), matrix(0, 0, 3))
  for (bad in list(NaN, NA_real_, Inf, -Inf)) {
    for (at in c(1, 4)) {
      values <- finite
      values[at] <- bad
      expect_error(check_semimetric_finite(values, "`x`"),
                   "semimetric of the curves of `x` is not finite.*overflow",
                   label = sprintf("%s at element %d", format(bad), at))
    }
  }
})

test_that("refusals name the argument and say exactly what is refused", {
  x <- tecator$absorbance[1:60, ]
  y <- tecator$contents$fat[1:60]
  data <- data.frame(fat = y, moisture = tecator$contents$moisture[1:60],
                     protein = tecator$contents$protein[1:60])
  data$NIR <- x
  data$NIR2 <- x
  infinite <- data
  infinite$moisture[3] <- Inf
  fit <- funreg(fat ~ NIR + moisture, data = data, method = "knn_global", kmax = 5)
  as_text <- data[1:5, ]
  as_text$moisture <- as.character(as_text$moisture)
  # a function whose values differ from their mirror images by one part in 1e7
  asymmetric <- function(a, b) {
    values <- abs(outer(a[, 1], b[, 1], "-"))
    if (nrow(b) == nrow(a)) values[2, 1] <- values[2, 1] * (1 + 1e-7)
    values
  }
  cases <- list(
    list(quote(funreg(fat ~ NIR + moisture, data = infinite, method = "knn_local")),
         "scalar covariate `moisture` has a missing or infinite value \\(row 3"),
    list(quote(funclass(x, addNA(factor(rep(c("a", "b"), 30))))),
         "`classes` has NA as a level"),
    list(quote(predict(fit, as_text)),
         "covariate `moisture` must be numeric in `newdata`, as in the fit; got a character"),
    list(quote(funreg(fat ~ NIR * moisture, data = data, method = "knn_local")),
         "interactions with the curves \\(`NIR:moisture`\\) are refused"),
    list(quote(funreg(fat ~ NIR + offset(moisture), data = data, method = "knn_local")),
         "offsets \\(`offset\\(moisture\\)`\\) are refused"),
    list(quote(funreg(fat ~ NIR + NIR2 + moisture, data = data, method = "knn_local")),
         "curve sets `NIR`, `NIR2` and other terms \\(`moisture`\\).*no scalar covariates"),
    list(quote(funreg(fat ~ ., data = data, method = "knn_local")),
         "collects the 4 columns `moisture`, `protein`, `NIR`, `NIR2`"),
    list(quote(funreg(x, y, semimetric = asymmetric, method = "knn_local")),
         "curves 2 and 1 the values 0.21678002 and 0.21678$"),
    list(quote(funreg(x[, 1, drop = FALSE], y, semimetric = "pca", method = "knn_local")),
         "`q` = 3 components \\(the default when `q` is not given\\), more than the 1 grid point")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  }
  # a semimetric function whose diagonal is rounding, far below the zero level, is accepted
  rounded <- function(a, b) {
    sqrt(abs(outer(rowSums(a^2), rowSums(b^2), "+") - 2 * tcrossprod(a, b)))
  }
  expect_identical(funreg(x, y, semimetric = rounded, method = "knn_global", kmax = 5)$k,
                   funreg(x, y, semimetric = "lp", method = "knn_global", kmax = 5)$k)
})
