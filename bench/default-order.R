# The default fits (funreg(x, y), funclass(x, classes)), whose derivative semimetric chooses its
# order, on the data of accuracy-peers.R, accuracy-simulated.R and classification-peers.R: the
# default's rows of those tables, with how often each order is chosen, and the learning mean or
# class frequencies beside them. The peers' figures are in bench/README.md.
#
#   Rscript bench/default-order.R [--lib=DIR] [--part=tecator,simulated,classes] [--draws=10]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it) and no
# other package. Tecator: the 20 splits of accuracy-peers.R; simulated: the rough (decay 1) and
# smooth (decay 3) cosine curves of accuracy-simulated.R, 300 / 200; classes: tecator fat >= 20 %
# on the splits of classification-peers.R, its rings and its pure-noise labels (10 splits each).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
load_vesk()
parts <- strsplit(script_option("part", "tecator,simulated,classes"), ",")[[1]]
draw_count <- as.integer(script_option("draws", "10"))
class_scores <- utils::getFromNamespace("class_scores", "vesk")

# the chosen order, NA for a fit whose semimetric is not chosen
chosen_order <- function(fit) {
  if (is.null(fit$selection)) NA else fit$selection$nderiv[fit$selection$chosen]
}
summarise <- function(title, values, orders) {
  cat(sprintf("%-44s %.4f (sd %.4f, %s); orders chosen %s\n", title, mean(values), stats::sd(values),
              paste(format(signif(range(values), 3)), collapse = " to "),
              paste(sprintf("%s: %d", names(table(orders, useNA = "ifany")),
                            table(orders, useNA = "ifany")), collapse = ", ")))
}

if ("tecator" %in% parts) {
  splits <- tecator_splits(20)
  for (response in c("fat", "moisture", "protein")) {
    y <- tecator$contents[[response]]
    runs <- vapply(splits, function(learn) {
      fit <- suppressWarnings(funreg(tecator$absorbance[learn, ], y[learn]))
      c(mse = mean((predict(fit, tecator$absorbance[-learn, ]) - y[-learn])^2),
        order = chosen_order(fit))
    }, numeric(2))
    summarise(sprintf("tecator %s, default test MSE", response), runs["mse", ], runs["order", ])
  }
}

if ("simulated" %in% parts) {
  grid <- seq(0, 1, length.out = 100)
  terms <- 1:50
  basis <- sqrt(2) * cos(outer(terms, pi * grid))
  responses <- list(linear = function(u) u + stats::rnorm(length(u), sd = 0.3),
                    nonlinear = function(u) sin(2 * u) + u^2 / 2 + stats::rnorm(length(u), sd = 0.3))
  for (decay in c(1, 3)) {
    curve_weights <- (-1)^(terms + 1) / terms^decay
    index_weights <- curve_weights * 4 * (-1)^(terms + 1) / terms^2
    for (scenario in names(responses)) {
      runs <- vapply(seq_len(draw_count), function(draw) {
        set.seed(draw)
        scores <- matrix(stats::runif(500 * length(terms), -sqrt(3), sqrt(3)), 500)
        x <- (scores * rep(curve_weights, each = 500)) %*% basis
        y <- responses[[scenario]](drop(scores %*% index_weights) / sqrt(sum(index_weights^2)))
        learn <- 1:300
        fit <- suppressWarnings(funreg(x[learn, ], y[learn], grid = grid))
        c(mse = mean((predict(fit, x[-learn, ]) - y[-learn])^2),
          mean = mean((mean(y[learn]) - y[-learn])^2), order = chosen_order(fit))
      }, numeric(3))
      summarise(sprintf("decay %g %s, default test MSE", decay, scenario), runs["mse", ],
                runs["order", ])
      cat(sprintf("%-44s %.4f\n", "  learning mean", mean(runs["mean", ])))
    }
  }
}

if ("classes" %in% parts) {
  source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                     value = TRUE)[1])), "rings.R"))
  run <- function(title, curves, classes, grid, splits) {
    runs <- vapply(splits, function(learn) {
      fit <- suppressWarnings(funclass(curves[learn, ], droplevels(classes[learn]), grid = grid))
      scores <- class_scores(predict(fit, curves[-learn, ], type = "prob"), classes[-learn])
      c(error = scores$error, log_loss = scores$log_loss, order = chosen_order(fit))
    }, numeric(3))
    summarise(sprintf("%s, default misclassification", title), runs["error", ], runs["order", ])
    cat(sprintf("%-44s %.4f (sd %.4f)\n", "  log-loss", mean(runs["log_loss", ]),
                stats::sd(runs["log_loss", ])))
  }
  fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
  run("tecator fat >= 20 %", tecator$absorbance, fatty, tecator$wavelengths,
      with_seed(20250104, replicate(20, sample(nrow(tecator$absorbance), 160), simplify = FALSE)))
  ring_splits <- with_seed(8, replicate(10, sample(500, 200), simplify = FALSE))
  rings <- simulate_rings(500, 7)
  run("rings", rings$curves, rings$classes, rings$grid, ring_splits)
  noise <- simulate_rings(500, 9)
  noise$classes <- with_seed(10, factor(sample(c("a", "b", "c"), 500, replace = TRUE,
                                               prob = c(0.5, 0.3, 0.2))))
  run("noise labels", noise$curves, noise$classes, noise$grid, ring_splits)
}
