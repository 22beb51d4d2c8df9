# The plot methods as plot.lm() behaves: every panel draws, a page of its own unless the user has
# set a layout, par() left as found, titles that fit a half-width vignette figure; and what the
# panels compute: log scales where a criterion spans decades, ROC areas, calibration bins,
# probabilities piled at 0 or 1 still visible, intervals for new curves.

# The graphical parameters that any plot changes (the figure in the layout, the coordinates).
moved_by_plotting <- c("fig", "mfg", "usr", "xaxp", "yaxp", "xlog", "ylog")

plot_fixtures <- function() {
  frame <- formula_frame(n = 30, missing = FALSE)
  candidates <- list(deriv = list(nderiv = 1:2, nknot = 6), pca = list(q = 3))
  list(
    kernel = funreg(size ~ shape, data = frame, method = "kernel_cv", semimetric = "deriv",
                    nknot = 6),
    local = suppressWarnings(funreg(size ~ shape, data = frame, kmax = 5, semimetric = "deriv",
                                    nknot = 6, method = "knn_local")),
    chosen = suppressWarnings(funreg(size ~ shape, data = frame, method = "knn_global",
                                     kmax = 5, semimetric = candidates)),
    two = suppressWarnings(funclass(cut(size, 2, labels = c("low", "high")) ~ shape,
                                    data = frame, method = "knn_global", kmax = 5,
                                    semimetric = candidates)),
    three = suppressWarnings(funclass(group ~ shape, data = frame, kmax = 5, semimetric = "deriv",
                                      nknot = 6, method = "knn_local"))
  )
}

test_that("every panel draws, one page each unless a layout is set, leaving par() as found", {
  fits <- plot_fixtures()
  panels <- list(kernel = c("cv", "fitted", "residuals", "curves"),
                 local = c("cv", "fitted", "residuals", "curves"),
                 chosen = c("cv", "selection", "fitted", "residuals", "curves"),
                 two = c("cv", "selection", "prob", "roc", "calibration", "curves"),
                 three = c("cv", "prob", "roc", "calibration", "curves"))
  for (name in names(panels)) {
    for (panel in panels[[name]]) {
      grDevices::pdf(NULL)
      # one call at a time: a layout resets `cex`, and `mar` is kept in inches at the `cex` of
      # its setting
      graphics::par(mfrow = c(2, 2))
      graphics::par(cex = 0.9, las = 1)
      graphics::par(mar = c(3, 3, 2, 1))
      before <- graphics::par(no.readonly = TRUE)
      expect_invisible(plot(fits[[name]], which = panel))
      after <- graphics::par(no.readonly = TRUE)
      grDevices::dev.off()
      kept <- setdiff(names(before), moved_by_plotting)
      expect_identical(after[kept], before[kept], label = paste(name, panel))
    }
    expect_identical(drawn_pages(plot(fits[[name]], which = panels[[name]])),
                     length(panels[[name]]), label = name)
    expect_identical(drawn_pages(plot(fits[[name]], which = panels[[name]]), mfrow = c(3, 2)), 1L,
                     label = name)
  }
  # by default: the criterion, the selection when there is one, then the fit or the probabilities
  defaults <- list(kernel = c("Cross-validation", "Leave-one-out fit"),
                   chosen = c("Cross-validation", "Semimetric selection", "Leave-one-out fit"),
                   two = c("Cross-validation", "Semimetric selection",
                           "Leave-one-out probability"))
  for (name in names(defaults)) {
    titles <- drawn_titles(drawn_operations(plot(fits[[name]])))$main
    expect_identical(titles[!is.na(titles)], defaults[[name]], label = name)
  }
  # positions as plot.lm takes them
  expect_identical(drawn_titles(drawn_operations(plot(fits$three, which = c(4, 6))))$main,
                   c("ROC curve", "Curves by class"))
})

test_that("titles and axis labels fit a panel half as wide as a vignette figure", {
  fits <- plot_fixtures()
  grDevices::pdf(NULL, width = 3.5, height = 4.2)
  on.exit(grDevices::dev.off())
  fits_in <- function(text, room, cex, font) {
    is.na(text) || graphics::strwidth(text, units = "inches", cex = cex, font = font) <= room
  }
  panels <- list(chosen = c("cv", "selection", "fitted", "residuals", "curves"),
                 local = "cv", two = c("cv", "prob", "roc", "calibration", "curves"))
  for (name in names(panels)) {
    for (panel in panels[[name]]) {
      titles <- drawn_titles(drawn_operations(plot(fits[[name]], which = panel)))
      plot(fits[[name]], which = panel)
      for (row in seq_len(nrow(titles))) {
        label <- paste(name, panel)
        expect_true(fits_in(titles$main[row], graphics::par("fin")[1],
                            graphics::par("cex.main"), graphics::par("font.main")), label = label)
        expect_true(fits_in(titles$xlab[row], graphics::par("pin")[1], 1, 1), label = label)
        expect_true(fits_in(titles$ylab[row], graphics::par("pin")[2], 1, 1), label = label)
      }
    }
  }
})

test_that("a criterion spanning decades is drawn on a log scale, the choice marked", {
  fits <- plot_fixtures()
  window_log <- function(operations) {
    as.character(operations_named(operations, "C_plot_window")[[1]]$args[[3]])
  }
  fit <- fits$kernel
  spans <- max(fit$cv$criterion) > 10 * min(fit$cv$criterion)
  operations <- drawn_operations(plot(fit, which = "cv"))
  expect_identical(window_log(operations), if (spans) "xy" else "x")
  marked <- Filter(function(operation) identical(as.numeric(operation$args[[3]])[1], 19),
                   operations_named(operations, "C_plotXY"))
  expect_equal(marked[[1]]$args[[1]]$x, fit$h)
  # a made-up criterion from 1 to 1000 and one within a factor 2
  fit <- fits$chosen
  fit$cv$criterion <- c(1000, 100, 10, 1, 2)
  expect_identical(window_log(drawn_operations(plot(fit, which = "cv"))), "y")
  fit$cv$criterion <- c(2, 1.5, 1, 1.2, 1.9)
  expect_identical(window_log(drawn_operations(plot(fit, which = "cv"))), "")
})

test_that("the selection dot chart is sorted by score, best at the top, with labels", {
  fit <- plot_fixtures()$chosen
  chart <- operations_named(drawn_operations(plot(fit, which = "selection")), "C_plotXY")
  # dotchart() draws its values from the bottom row up
  expect_identical(chart[[1]]$args[[1]]$x, sort(fit$selection$score, decreasing = TRUE))
  labels <- unlist(lapply(operations_named(drawn_operations(plot(fit, which = "selection")),
                                           "C_mtext"), function(operation) operation$args[[1]]))
  expect_true(all(c("deriv: nderiv 1, nknot 6", "pca: q 3") %in% labels))
})

test_that("ROC areas are the Mann-Whitney probabilities; calibration bins their means", {
  cases <- list(
    list(score = c(0.9, 0.8, 0.7, 0.6, 0.2), member = c(TRUE, TRUE, FALSE, TRUE, FALSE)),
    list(score = c(1, 1, 0, 0, 1, 0), member = c(TRUE, FALSE, FALSE, TRUE, TRUE, FALSE)),
    list(score = c(0.5, 0.5, 0.5), member = c(TRUE, FALSE, TRUE))
  )
  for (case in cases) {
    roc <- vesk:::roc_points(case$score, case$member)
    expect_equal(vesk:::roc_area(roc), mann_whitney_area(case$score, case$member),
                 label = deparse(case$score))
    expect_identical(c(roc$fpr[1], roc$tpr[1], tail(roc$fpr, 1), tail(roc$tpr, 1)), c(0, 0, 1, 1))
  }
  # missing scores are left out
  expect_identical(vesk:::roc_points(c(NaN, 0.9, 0.1), c(FALSE, TRUE, FALSE)),
                   list(fpr = c(0, 0, 1), tpr = c(0, 1, 1)))
  # bins hold at least 10 curves: five defined probabilities make one bin, their mean 0.464
  # with two members in five
  bins <- vesk:::calibration_bins(c(0.05, 0.15, 0.12, 1, 1, NaN), c(TRUE, FALSE, FALSE, TRUE,
                                                                   FALSE, TRUE))
  expect_equal(bins, data.frame(predicted = 0.464, observed = 0.4, count = 5L))
  # quantile bins of 95 probabilities, 30 of them piled at 0: every bin holds 10 curves or more
  prob <- c(rep(0, 30), seq(0.01, 0.99, length.out = 65))
  bins <- vesk:::calibration_bins(prob, prob > 0.5)
  expect_true(all(bins$count >= 10))
  expect_identical(sum(bins$count), 95L)
  expect_equal(sum(bins$predicted * bins$count), sum(prob))
})

test_that("the ROC panel draws one curve per class against the rest, two classes as one", {
  fits <- plot_fixtures()
  for (case in list(list(fit = fits$two, curves = 1), list(fit = fits$three, curves = 3))) {
    operations <- drawn_operations(plot(case$fit, which = "roc"))
    legend <- unlist(lapply(operations_named(operations, "C_text"), function(o) o$args[[2]]))
    expect_length(grep("AUC", legend), case$curves)
  }
  legend <- unlist(lapply(operations_named(drawn_operations(plot(fits$two, which = "roc")),
                                           "C_text"), function(o) o$args[[2]]))
  own <- vesk:::roc_area(vesk:::roc_points(fits$two$prob[, "high"], fits$two$classes == "high"))
  expect_true(any(grepl(sprintf("^high: AUC %s$", format(round(own, 3))), legend)))
})

test_that("probabilities piled at 0 or 1 still show every curve, spread sideways", {
  fit <- plot_fixtures()$three
  fit$prob[] <- 0
  fit$prob[cbind(seq_along(fit$classes), as.integer(fit$classes))] <- 1
  fit$prob[1, ] <- c(0, 1, 0)[c(2, 1, 3)]
  # the curves are the points of symbol 1 (the boxes draw their medians too)
  points <- Filter(function(operation) identical(as.numeric(operation$args[[3]]), 1),
                   operations_named(drawn_operations(plot(fit, which = "prob")), "C_plotXY"))
  x <- unlist(lapply(points, function(operation) operation$args[[1]]$x))
  y <- unlist(lapply(points, function(operation) operation$args[[1]]$y))
  expect_length(y, length(fit$classes))
  expect_true(all(y %in% c(0, 1)))
  # jittered: the points of a class do not sit on one vertical line
  expect_gt(length(unique(round(x, 6))), nlevels(fit$classes))
})

test_that("new curves are drawn against their responses with one interval each", {
  frame <- formula_frame(n = 30, missing = FALSE)
  fit <- suppressWarnings(funreg(size ~ shape, data = frame[1:22, ], method = "knn_global",
                                 kmax = 5, nknot = 6))
  new <- frame[23:30, ]
  operations <- drawn_operations(plot(fit, which = "fitted", newdata = new, level = 0.8))
  segments <- operations_named(operations, "C_segments")[[1]]$args
  intervals <- predict(fit, new, interval = "prediction", level = 0.8)
  expect_equal(segments[[2]], unname(intervals[, "lwr"]))
  expect_equal(segments[[4]], unname(intervals[, "upr"]))
  expect_equal(segments[[1]], new$size)
  expect_identical(drawn_titles(operations)$main, "New curves")
  # a matrix of curves needs the responses beside it
  same <- drawn_operations(plot(fit, which = "fitted", newdata = unclass(new$shape),
                                response = new$size, level = 0.8))
  expect_equal(operations_named(same, "C_segments")[[1]]$args, segments)
})

test_that("bad panel arguments are refused by name", {
  fits <- plot_fixtures()
  frame <- formula_frame(n = 30, missing = FALSE)
  given <- semimetric_deriv(unclass(frame$shape), nknot = 6)
  precomputed <- suppressWarnings(funreg(given, frame$size, semimetric = "precomputed",
                                         kmax = 5, method = "knn_local"))
  refused <- list(
    list(quote(plot(fits$kernel, ask = NA)), "`ask` must be TRUE or FALSE"),
    list(quote(plot(fits$kernel, level = 2)), "`level` must be"),
    list(quote(plot(fits$kernel, which = 0)), "positions must be whole numbers from 1 to 6"),
    list(quote(plot(fits$kernel, which = "selection")), "needs a fit that chose its semimetric"),
    list(quote(plot(fits$three, which = "selection")), "needs a fit that chose its semimetric"),
    list(quote(plot(precomputed, which = "curves")), "needs the learning curves"),
    list(quote(plot(fits$kernel, colour = "red")), "unknown argument `colour`"),
    list(quote(plot(fits$kernel, which = c("cv", "fitted"), newdata = unclass(frame$shape))),
         "needs `response`, the observed responses of the 30 new curves"),
    list(quote(plot(fits$kernel, which = c("cv", "fitted"), newdata = unclass(frame$shape),
                    response = frame$size[-1])), "needs `response`")
  )
  # a refused call draws nothing: it does not even open a device
  withr::local_options(device = function(...) stop("a device was opened"))
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
  expect_identical(grDevices::dev.cur(), c(`null device` = 1L))
  # asking before each page is switched off again afterwards
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_false(grDevices::devAskNewPage())
  plot(fits$kernel, which = c("cv", "fitted"), ask = TRUE)
  expect_false(grDevices::devAskNewPage())
})

test_that("axes are named from the data: the response, the curves and the grid of the call", {
  frame <- formula_frame(n = 30, missing = FALSE)
  positions <- seq(400, 800, length.out = 40)
  by_formula <- suppressWarnings(funreg(size ~ shape, data = frame, method = "knn_global",
                                        kmax = 5, nknot = 6, grid = positions))
  spectra <- unclass(frame$shape)
  # a response given as an expression has no name of its own
  by_matrix <- suppressWarnings(funreg(spectra, frame$size * 1, method = "knn_global", kmax = 5,
                                       nknot = 6))
  classes <- suppressWarnings(funclass(group ~ shape, data = frame, kmax = 5, nknot = 6,
                                       grid = positions, method = "knn_local"))
  cases <- list(
    list(fit = by_formula, panel = "fitted", xlab = "observed size", ylab = "leave-one-out size"),
    list(fit = by_formula, panel = "residuals", xlab = "leave-one-out size",
         ylab = "leave-one-out residual"),
    list(fit = by_formula, panel = "curves", xlab = "positions", ylab = "shape"),
    list(fit = by_matrix, panel = "fitted", xlab = "observed response",
         ylab = "leave-one-out response"),
    list(fit = by_matrix, panel = "curves", xlab = "grid point", ylab = "spectra"),
    list(fit = classes, panel = "curves", xlab = "positions", ylab = "shape")
  )
  for (case in cases) {
    titles <- drawn_titles(drawn_operations(plot(case$fit, which = case$panel)))
    titles <- titles[!is.na(titles$xlab), ]
    expect_identical(c(titles$xlab, titles$ylab), c(case$xlab, case$ylab), label = case$panel)
  }
  # `y = frame$size` names the response by its column
  from_column <- suppressWarnings(funreg(spectra, frame$size, method = "knn_global", kmax = 5,
                                         nknot = 6))
  from_column$call$y <- quote(frame$size)
  expect_identical(drawn_titles(drawn_operations(plot(from_column, which = "fitted")))$xlab[1],
                   "observed size")
})

test_that("the curves panel colours by an even palette with a key of response values", {
  fit <- plot_fixtures()$kernel
  operations <- drawn_operations(plot(fit, which = "curves"))
  shades <- vesk:::response_shades(fit$y)
  palette <- grDevices::hcl.colors(64, "viridis")
  expect_true(all(shades$colours %in% palette))
  # the smallest response gets the palette's first colour, the largest its last
  expect_identical(shades$colours[c(which.min(fit$y), which.max(fit$y))], palette[c(1, 64)])
  values <- as.numeric(shades$values)
  expect_true(all(values >= min(fit$y) & values <= max(fit$y)))
  expect_gte(length(values), 2)
  legend <- unlist(lapply(operations_named(operations, "C_text"), function(o) o$args[[2]]))
  expect_true(all(c("size", shades$values) %in% legend))
  # equal responses all get one colour
  expect_identical(unique(vesk:::response_shades(rep(2, 5))$colours), palette[1])
})

test_that("the probability panel counts the curves at 0 and at 1 beside their piles", {
  fit <- plot_fixtures()$three
  fit$prob[] <- 0
  fit$prob[cbind(seq_along(fit$classes), as.integer(fit$classes))] <- 1
  fit$prob[1:2, ] <- rbind(c(0, 1, 0), c(0, 0.5, 0.5))
  labels <- unlist(lapply(operations_named(drawn_operations(plot(fit, which = "prob")), "C_text"),
                          function(o) o$args[[2]]))
  # row 1 (class a) has 0 for its own class, row 2 (class b) 0.5; the other rows have 1
  own <- vesk:::own_class_probability(fit)
  expected <- unlist(lapply(split(own, fit$classes), function(p) {
    c(if (sum(p == 0) > 0) sprintf("%d at 0", sum(p == 0)),
      if (sum(p == 1) > 0) sprintf("%d at 1", sum(p == 1)))
  }), use.names = FALSE)
  expect_identical(sort(labels), sort(expected))
  expect_identical(sort(labels), c("1 at 0", "10 at 1", "9 at 1", "9 at 1"))
})

test_that("local-linear counts are drawn as tried, with no line across the counts not tried", {
  frame <- formula_frame(n = 30, missing = FALSE)
  fit <- suppressWarnings(funreg(size ~ shape, data = frame, method = "local_linear", kmax = 6,
                                 nknot = 6))
  # the counts tried: 1..6 and 30, the global fit
  expect_identical(fit$cv$k, c(1:6, 30L))
  operations <- drawn_operations(plot(fit, which = "cv"))
  lines <- Filter(function(o) identical(o$args[[2]], "l"), operations_named(operations,
                                                                             "C_plotXY"))
  joined <- lapply(lines, function(o) o$args[[1]]$x)
  expect_equal(joined, list(1:6, 30))
  points <- Filter(function(o) identical(o$args[[2]], "p"), operations_named(operations,
                                                                              "C_plotXY"))
  expect_equal(points[[1]]$args[[1]]$x, c(1:6, 30))
  # consecutive counts stay one line
  global <- plot_fixtures()$chosen
  lines <- Filter(function(o) identical(o$args[[2]], "l"),
                  operations_named(drawn_operations(plot(global, which = "cv")), "C_plotXY"))
  expect_length(lines, 1)
})

test_that("the residual panel has a lowess line and the largest residuals labelled", {
  fit <- plot_fixtures()$kernel
  operations <- drawn_operations(plot(fit, which = "residuals"))
  predicted <- fit$y - fit$loo_residuals
  lines <- Filter(function(o) identical(o$args[[2]], "l"), operations_named(operations,
                                                                             "C_plotXY"))
  expect_length(lines, 1)
  expect_equal(lines[[1]]$args[[1]]$y, stats::lowess(predicted, fit$loo_residuals)$y)
  text <- operations_named(operations, "C_text")[[1]]$args
  extreme <- order(abs(fit$loo_residuals), decreasing = TRUE)[1:3]
  # unnamed curves by their positions, named ones by their names
  expect_identical(text[[2]], as.character(extreme))
  expect_equal(text[[1]]$x, unname(predicted[extreme]))
  curves <- unclass(formula_frame(n = 30, missing = FALSE)$shape)
  rownames(curves) <- sprintf("sample %d", 1:30)
  named <- funreg(curves, fit$y, method = "kernel_cv", nknot = 6)
  text <- operations_named(drawn_operations(plot(named, which = "residuals")), "C_text")
  extreme <- order(abs(named$loo_residuals), decreasing = TRUE)[1:3]
  expect_identical(text[[1]]$args[[2]], sprintf("sample %d", extreme))
})
