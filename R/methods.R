# The estimators of funreg() and funclass(), one entry each in the table of its task: where one
# method differs from another, the difference is a field of its entry. funreg(), funclass(), their
# predict() methods, the partial linear fit (loo_smooths()) and the printers read the tables, and
# a new estimator is one more entry.
#
# An entry is a list with:
#   name       the method's name as the user gives it;
#   settings(given, n)  the method's checked settings from the fit's arguments `given` (for
#              regression `kmax`, `hstart`, `components`, `ridge`), n learning curves, its defaults
#              written here once; `unused` the reasons, by argument, why a fit of this method
#              alone refuses the arguments it does not take;
#   estimate(learning, response, settings)  the leave-one-out cross-validation over the passes of
#              `learning`: the fit's elements that depend on the method (`k` or `h`, `max_k` the
#              largest count tried, `cv`, `fitted`, `duplicated`, `widened`, ...); `response` is
#              the responses of a regression, the classes (a factor) of a classification. With
#              `settings$candidates` TRUE (regression under "auto"), also `candidates`: the
#              leave-one-out residuals at every setting that its search compared (n x settings,
#              in the order in which its ties go to the first), which method_comparison() takes
#              out of the estimate;
#   predict_block(fit, semimetric, responses)  the rule at the fit's choice on a block of new
#              curves (rows the learning curves, one column per new curve), for the columns of
#              `responses` (n x r): list(values = m x r, widened = the columns widened);
#   predict_coordinates(fit, coordinates, new_coordinates, zero_below, responses)  the same from
#              the coordinates of a Euclidean family, without the block, NULL where the core
#              refuses them (the block then refuses them in the user's terms); NULL for a method
#              without that path;
#   per_curve  whether the counts are chosen per learning curve, a new curve taking the count of
#              its nearest learning curve (the core's `local` rule);
#   loo_smooth(fit, learning, responses)  the leave-one-out smooths (n x r) of the columns of
#              `responses` at the fit's choice (the partial linear fit); NULL where it has none;
#   label(fit), choice(fit)  the choice in words, for print() and for summary();
#   supports   list(bootstrap, intervals, index): whether predict() bootstraps and gives
#              prediction intervals with it, and whether its neighbour lists may come from the
#              index;
#   simplicity (regression) its rank from the simplest under method = "auto": among the methods
#              whose score is within one standard error of the best, "auto" fits the simplest
#              (see method_comparison()); `auto = FALSE` would leave a method out of "auto".
#   auto_above the largest sample that "auto" fits the method on, for a method whose cost grows
#              faster than the others' (see auto_methods()); none when absent;
#   costly     (regression) TRUE for a method that costs many times a nearest-neighbour fit: with
#              candidate semimetrics, "auto" scores it only on the leading candidates as the other
#              methods and the screens rank them (see costly_methods());
#   screen(learning, y, settings)  (a costly method, optional) a cheap estimate of the same kind,
#              on a coarse grid, by which the candidates are ranked for the costly fits; NULL
#              when none.

# The largest neighbour count first tried by default (at most n - 2, since a count of k reads the
# (k + 1)-th nearest other curve); without `kmax` the counts tried grow from there while the choice
# sits at their edge (see grow_counts()).
default_max_k <- 20L

# The count settings of a nearest-neighbour method: the largest count first tried, and whether
# the counts grow while the choice sits at their edge (the user gave no `kmax`).
count_settings <- function(kmax, n, default = default_max_k) {
  list(max_k = check_kmax(kmax, n, default), grow = is.null(kmax))
}

# What the two nearest-neighbour rules share, whatever the task: the prediction of a block of new
# curves at the fit's count(s), from the block or from the coordinates, and what they support.
nearest_neighbour_rule <- function(name, per_curve) {
  list(
    name = name, per_curve = per_curve,
    predict_block = function(fit, semimetric, responses) {
      core_predict_block(semimetric, responses, fit$k, local = per_curve)
    },
    predict_coordinates = function(fit, coordinates, new_coordinates, zero_below, responses) {
      tryCatch(core_predict_coordinates(coordinates, new_coordinates, responses, fit$k, per_curve,
                                        zero_below),
               error = function(e) NULL)
    },
    # every column at once from the lists of one pass, at the fit's count(s)
    loo_smooth = function(fit, learning, responses) {
      lists <- neighbour_lists(learning, max(fit$k))$lists
      core_list_fits(lists, responses, fit$k, local = per_curve)$values
    },
    supports = list(bootstrap = TRUE, intervals = TRUE, index = TRUE)
  )
}

# The choice of the counts from the lists of one pass (see grow_counts()), for the columns of
# `responses` (n x r): one count for all by the summed leave-one-out squared errors over the
# columns, or a count per curve.
one_count_chooser <- function(responses) {
  scores <- count_scorer(responses)
  n <- NROW(responses)
  function(lists, max_k) {
    criterion <- rowSums(scores(lists, max_k)) / n
    best <- which.min(criterion)
    list(k = best, cv = list(h = NULL, k = seq_len(max_k), criterion = criterion, best = best))
  }
}

count_per_curve_chooser <- function(responses) {
  counts <- local_counter(responses)
  function(lists, max_k) list(k = counts(lists, max_k), cv = NULL)
}

sentence_one_count <- function(fit) {
  sprintf("one neighbour count for all curves: k = %d of 1..%d", fit$k, fit$max_k)
}

sentence_count_per_curve <- function(fit) {
  at_cap <- sum(fit$k == fit$max_k)
  sprintf(paste("a neighbour count per learning curve in 1..%d: median %s, range %d to %d;",
                "%d of %d curves (%s %%) at the largest count"), fit$max_k,
          format(stats::median(fit$k)), min(fit$k), max(fit$k), at_cap,
          length(fit$k), format(round(100 * at_cap / length(fit$k), 1)))
}

label_count_per_curve <- function(fit) {
  sprintf("nearest neighbours, a count per learning curve chosen in 1..%d: median k = %s",
          fit$max_k, format(stats::median(fit$k)))
}

# The learning mean, which reads no curve: the yardstick of "auto", chosen when no method
# predicts better than it by more than the noise of the scores. Left out, curve i is predicted by
# the mean of the others, a residual of (y_i - ybar) n / (n - 1).
mean_method <- function() {
  left_out_means <- function(responses) {
    n <- NROW(responses)
    (matrix(colSums(responses), n, NCOL(responses), byrow = TRUE) - responses) / (n - 1)
  }
  list(
    name = "mean", per_curve = FALSE, simplicity = 1L,
    settings = function(given, n) {
      if (n < 2) stop_input("the learning mean needs at least 2 learning curves; got %d", n)
      list()
    },
    unused = c(kmax = "reads no curve", hstart = "reads no curve", components = "reads no curve",
               ridge = "reads no curve"),
    estimate = function(learning, y, settings) {
      fitted <- left_out_means(matrix(y, ncol = 1))[, 1]
      with_candidates(list(fitted = fitted, loo_mse = mean((y - fitted)^2),
                           loo_residuals = y - fitted, duplicated = 0L), settings)
    },
    predict_block = function(fit, semimetric, responses) {
      means <- colMeans(as.matrix(responses))
      list(values = matrix(means, ncol(semimetric), length(means), byrow = TRUE),
           widened = integer())
    },
    predict_coordinates = NULL,
    loo_smooth = function(fit, learning, responses) left_out_means(as.matrix(responses)),
    label = function(fit) "the learning mean (no curve information)",
    choice = function(fit) "the learning mean",
    supports = list(bootstrap = FALSE, intervals = TRUE, index = FALSE)
  )
}

# The regression methods, in the order in which method = "auto" tries them and its table shows
# them.
regression_methods <- function() {
  count_unused <- c(hstart = "sets its bandwidths from neighbour counts",
                    components = "fits no regression on components",
                    ridge = "fits no regression on components")
  knn_settings <- function(given, n) count_settings(given$kmax, n)
  list(
    mean = mean_method(),
    knn_local = c(nearest_neighbour_rule("knn_local", per_curve = TRUE), list(
      settings = knn_settings, unused = count_unused, simplicity = 3L,
      estimate = function(learning, y, settings) {
        cv_counts(learning, y, settings, count_per_curve_chooser, per_curve = TRUE)
      },
      label = label_count_per_curve, choice = sentence_count_per_curve
    )),
    knn_global = c(nearest_neighbour_rule("knn_global", per_curve = FALSE), list(
      settings = knn_settings, unused = count_unused, simplicity = 2L,
      estimate = function(learning, y, settings) {
        cv_counts(learning, y, settings, one_count_chooser, per_curve = FALSE)
      },
      label = function(fit) {
        sprintf("nearest neighbours, one count for all chosen in 1..%d: k = %d", fit$max_k, fit$k)
      },
      choice = sentence_one_count
    )),
    kernel_cv = list(
      name = "kernel_cv", per_curve = FALSE, auto_above = 20000, simplicity = 4L, costly = TRUE,
      settings = function(given, n) {
        if (n < 2) {
          stop_input("bandwidth cross-validation needs at least 2 learning curves; got %d", n)
        }
        list(bandwidths = if (!is.null(given$hstart)) check_hstart(given$hstart))
      },
      unused = c(kmax = "chooses one bandwidth, not a neighbour count",
                 components = "fits no regression on components",
                 ridge = "fits no regression on components"),
      estimate = function(learning, y, settings) {
        cv_bandwidth(learning, y, settings$bandwidths, isTRUE(settings$candidates))
      },
      predict_block = function(fit, semimetric, responses) {
        core_predict_block(semimetric, responses, h = fit$h)
      },
      predict_coordinates = NULL,
      loo_smooth = function(fit, learning, responses) {
        # the bandwidth cross-validation with the chosen bandwidth as its one candidate
        at_h <- list(start = fit$h / 1.1, count = 1)
        vapply(seq_len(ncol(responses)), function(s) {
          loo_kernel_cv(learning, responses[, s], at_h)$fitted
        }, numeric(nrow(responses)))
      },
      label = function(fit) {
        sprintf("one bandwidth by leave-one-out cross-validation: h = %s",
                format(signif(fit$h, 4)))
      },
      choice = function(fit) {
        sprintf("bandwidth h = %s, candidate %d of %d (%s to %s)", format(signif(fit$h, 4)),
                fit$cv$best, length(fit$cv$h), format(signif(min(fit$cv$h), 4)),
                format(signif(max(fit$cv$h), 4)))
      },
      supports = list(bootstrap = FALSE, intervals = TRUE, index = FALSE)
    ),
    local_linear = list(
      name = "local_linear", per_curve = FALSE, simplicity = 6L, costly = TRUE,
      settings = function(given, n) {
        counts <- count_settings(given$kmax, n, local_linear_max_k)
        # its counts 1..max_k (and n) are scored at once from lists of max_k: they never grow
        counts$grow <- FALSE
        c(counts, list(components = check_components(given$components),
                       ridge = check_ridge(given$ridge)))
      },
      unused = c(hstart = "sets its bandwidths from neighbour counts"),
      estimate = function(learning, y, settings) {
        cv_local_linear(learning, y, settings$max_k, settings$components, settings$ridge,
                        isTRUE(settings$candidates))
      },
      predict_block = local_linear_predictions,
      predict_coordinates = NULL,
      loo_smooth = local_linear_smooths,
      label = local_linear_label, choice = local_linear_label,
      supports = list(bootstrap = FALSE, intervals = TRUE, index = FALSE)
    ),
    # Kernel ridge regression on the semimetric (R/kernel-ridge.R): its width and ridge chosen
    # by exact leave-one-out, so its intervals read its leave-one-out residuals as the others'
    # do; its model is fitted to the responses alone, so no bootstrap and no smooth of other
    # columns.
    kernel_ridge = list(
      name = "kernel_ridge", per_curve = FALSE, auto_above = 50000, simplicity = 5L,
      costly = TRUE,
      settings = function(given, n) list(),
      unused = c(kmax = "chooses a kernel width and a ridge, not a neighbour count",
                 hstart = "chooses a kernel width and a ridge, not a bandwidth",
                 components = "fits no regression on components",
                 ridge = "chooses its ridge by leave-one-out"),
      estimate = function(learning, y, settings) {
        kernel_ridge_on_learning(learning, y, candidates = isTRUE(settings$candidates))
      },
      screen = function(learning, y, settings) {
        do.call(kernel_ridge_on_learning, c(list(learning, y), kernel_ridge_screen))
      },
      predict_block = function(fit, semimetric, responses) {
        values <- kernel_ridge_predict_block(fit$ridge_fit, semimetric = semimetric)
        list(values = matrix(values, ncol = 1), widened = integer())
      },
      predict_coordinates = NULL,
      loo_smooth = NULL,
      label = function(fit) kernel_ridge_label(fit$ridge_fit),
      choice = function(fit) kernel_ridge_label(fit$ridge_fit),
      supports = list(bootstrap = FALSE, intervals = TRUE, index = FALSE)
    )
  )
}

# The regression methods that method = "auto" compares for n learning curves, in the table's
# order. A method whose cost grows faster than the others' with the sample (its `auto_above`) is
# left out above that size: the bandwidth cross-validation reads all n^2 semimetric values for each
# candidate bandwidth, and kernel ridge's landmarks cost O(n m^2) for each width, where the
# nearest-neighbour and local-linear fits read lists of a few neighbours per curve.
auto_methods <- function(n = 0, table = regression_methods()) {
  names(Filter(function(entry) {
    !isFALSE(entry$auto) && n <= (if (is.null(entry$auto_above)) Inf else entry$auto_above)
  }, table))
}

# The methods of auto_methods(n) that cost many times a nearest-neighbour fit (their `costly`):
# the bandwidth cross-validation reads every semimetric value for each bandwidth, the local-linear
# fit solves a small least-squares problem per curve and count, kernel ridge decomposes a kernel
# per width. With candidate semimetrics, "auto" scores the other methods on every candidate and
# these on the leaders only (see fit_semimetric()).
costly_methods <- function(n) {
  methods <- auto_methods(n)
  methods[vapply(regression_methods()[methods], function(entry) isTRUE(entry$costly), logical(1))]
}

# The methods that "auto" leaves out at n learning curves (see auto_methods()), with a warning
# that names them, as for the semimetric candidates that "auto" leaves out.
warn_methods_left_out <- function(n, table = regression_methods()) {
  left_out <- setdiff(auto_methods(0, table), auto_methods(n, table))
  if (length(left_out) == 0) return(invisible())
  above <- min(vapply(table[left_out], `[[`, numeric(1), "auto_above"))
  warning(sprintf(paste("`method = \"auto\"` leaves out %s above %s learning curves (%d here),",
                        "whose cost grows faster than the other methods'; name a method to fit",
                        "it"), paste0("\"", left_out, "\"", collapse = ", "),
                  format(above, big.mark = ","), n), call. = FALSE)
}

# The classification methods, in the order in which method = "auto" tries them and its table shows
# them. Besides the fields above, each entry has `calibrate(fit, prob)`, which turns the
# probabilities of its rule at new curves into the fit's (the nearest-neighbour rules shrink them
# towards the class frequencies by the weight chosen at the fit), and `coordinates`, whether it
# needs the semimetric's coordinates. The nearest-neighbour rules smooth the class indicators,
# their counts chosen by the leave-one-out Brier score (one for all) or per curve; the logistic
# discriminant fits the coordinates of a Euclidean semimetric; kernel ridge regresses the class
# indicators on the semimetric (R/kernel-ridge.R), its estimates at new curves made probabilities
# by the fit's softmax; the class frequencies are the null rule that any other must beat.
classification_methods <- function() {
  knn_settings <- function(given, n) {
    c(count_settings(given$kmax, n), list(shrink = check_shrink(given$shrink)))
  }
  no_counts <- c(kmax = "chooses no neighbour count",
                 shrink = "does not shrink its probabilities")
  shrunk <- function(fit, prob) {
    if (is.null(fit$shrinkage)) prob else shrink_predict_block(fit$shrinkage, prob)
  }
  knn <- function(name, per_curve, chooser, label, choice) {
    c(nearest_neighbour_rule(name, per_curve = per_curve), list(
      settings = knn_settings, unused = character(), coordinates = FALSE,
      estimate = function(learning, labels, settings) {
        classify_counts(learning, labels, settings, chooser, per_curve = per_curve)
      },
      calibrate = shrunk, label = label, choice = choice
    ))
  }
  list(
    knn_local = knn("knn_local", TRUE, count_per_curve_chooser, label_count_per_curve,
                    sentence_count_per_curve),
    knn_global = knn("knn_global", FALSE, one_count_chooser, function(fit) {
      sprintf("nearest neighbours, one count for all chosen in 1..%d by the Brier score: k = %d",
              fit$max_k, fit$k)
    }, sentence_one_count),
    logistic = list(
      name = "logistic", per_curve = FALSE, coordinates = TRUE,
      settings = function(given, n) list(), unused = no_counts,
      estimate = function(learning, labels, settings) classify_logistic(learning, labels),
      predict_block = function(fit, semimetric, responses) {
        # only reached for a semimetric without coordinates, which the fit refused
        stop_input("method \"logistic\" predicts from the semimetric's coordinates")
      },
      predict_coordinates = function(fit, coordinates, new_coordinates, zero_below, responses) {
        list(values = logistic_predict_block(fit$logistic, new_coordinates), widened = integer())
      },
      calibrate = function(fit, prob) prob, loo_smooth = NULL,
      label = function(fit) {
        sprintf("ridge multinomial logistic discriminant on the %d coordinates: lambda = %s",
                length(fit$logistic$center), format(signif(fit$logistic$lambda, 3)))
      },
      choice = function(fit) {
        sprintf("ridge penalty lambda = %s, candidate %d of %d, by the %s log-loss",
                format(signif(fit$logistic$lambda, 3)), fit$logistic$best,
                nrow(fit$logistic$path),
                if (fit$logistic$criterion == "kfold") fold_name(length(fit$classes)) else
                  "approximate leave-one-out")
      },
      supports = list(bootstrap = FALSE, intervals = FALSE, index = FALSE)
    ),
    # its landmarks cost O(n m^2) for each width: at 2000 curves twelve knn_global fits, more
    # than the other methods together, so "auto" leaves it out above 1000
    kernel_ridge = list(
      name = "kernel_ridge", per_curve = FALSE, coordinates = FALSE, auto_above = 1000,
      settings = function(given, n) list(), unused = no_counts,
      estimate = function(learning, labels, settings) classify_kernel_ridge(learning, labels),
      predict_block = function(fit, semimetric, responses) {
        list(values = kernel_ridge_predict_block(fit$ridge_classifier$ridge_fit,
                                                 semimetric = semimetric),
             widened = integer())
      },
      predict_coordinates = NULL,
      calibrate = function(fit, prob) {
        indicator_probabilities(prob, fit$ridge_classifier$used, fit$ridge_classifier$temperature)
      },
      loo_smooth = NULL,
      label = function(fit) kernel_ridge_class_label(fit$ridge_classifier),
      choice = function(fit) kernel_ridge_class_label(fit$ridge_classifier),
      supports = list(bootstrap = FALSE, intervals = FALSE, index = FALSE)
    ),
    frequencies = list(
      name = "frequencies", per_curve = FALSE, coordinates = FALSE,
      settings = function(given, n) list(), unused = no_counts,
      estimate = function(learning, labels, settings) classify_frequencies(labels),
      predict_block = function(fit, semimetric, responses) {
        list(values = frequency_block(fit, ncol(semimetric)), widened = integer())
      },
      predict_coordinates = function(fit, coordinates, new_coordinates, zero_below, responses) {
        list(values = frequency_block(fit, nrow(new_coordinates)), widened = integer())
      },
      calibrate = function(fit, prob) prob, loo_smooth = NULL,
      label = function(fit) "none: the class frequencies of the learning sample, whatever the curve",
      choice = function(fit) "the class frequencies (the null rule)",
      supports = list(bootstrap = FALSE, intervals = FALSE, index = FALSE)
    )
  )
}

# The entry of a fit's method.
fit_method <- function(object) {
  table <- if (inherits(object, "funclass")) classification_methods() else regression_methods()
  table[[object$method]]
}

# A fit's rule at its choice on new curves, for the columns of `responses`, by its neighbour
# search: the blocks' parts joined (see join_parts()), with the new curves' `names`.
rule_on_new <- function(object, newdata, responses, block_size, search, call_state) {
  method <- fit_method(object)
  blocks <- if (search == "index") {
    index_predict_blocks(object, newdata, responses, identity, call_state)
  } else {
    predict_blocks(object, newdata, block_size, method$predict_block, responses = responses,
                   from_coordinates = method$predict_coordinates, call_state = call_state)
  }
  c(join_parts(blocks), list(names = blocks$names))
}

# The methods whose neighbour lists the index may fill, in either task.
index_methods <- function() {
  takes_index <- function(table) names(Filter(function(entry) entry$supports$index, table))
  unique(c(takes_index(regression_methods()), takes_index(classification_methods())))
}

# The checked settings of the methods `tried` (a part of a table), one list per method, from the
# fit's arguments `given`. A single method refuses the arguments it has no use for; under "auto"
# each argument goes to the methods that take it.
method_settings <- function(tried, n, given) {
  if (length(tried) == 1) {
    entry <- tried[[1]]
    for (arg in names(entry$unused)) {
      refuse_unused(given[[arg]], arg, entry$name, entry$unused[[arg]])
    }
  }
  lapply(tried, function(entry) entry$settings(given, n))
}

# The leave-one-out nearest-neighbour fit of the columns of `responses` (n x r) at the counts that
# `chooser(responses)` chooses from the lists of one pass: the counts, their cross-validation, the
# leave-one-out estimates `values` (each curve predicted as a new curve would be, with the count of
# its nearest other learning curve for counts chosen per curve) and the curves widened.
cv_counts_values <- function(learning, responses, settings, chooser, per_curve) {
  fit <- grow_counts(learning, settings$max_k, settings$grow, chooser(responses))
  warn_count_edge(fit$k, fit$max_k, NROW(responses))
  loo <- core_list_fits(fit$lists, responses, fit$k, local = per_curve)
  list(k = fit$k, max_k = fit$max_k, cv = fit$cv, values = loo$values,
       duplicated = fit$duplicated, widened = loo$widened, lists = fit$lists)
}

# The regression's nearest-neighbour fits. A count per curve is the one whose estimate comes
# closest to the curve's own response, which flatters that estimate; the fit's score and
# residuals are instead those of each curve predicted as a new curve would be.
cv_counts <- function(learning, y, settings, chooser, per_curve) {
  fit <- cv_counts_values(learning, y, settings, chooser, per_curve)
  fitted <- fit$values[, 1]
  loo_mse <- if (is.null(fit$cv)) mean((y - fitted)^2) else fit$cv$criterion[fit$k]
  estimate <- list(k = fit$k, max_k = fit$max_k, cv = fit$cv, fitted = fitted, loo_mse = loo_mse,
                   loo_residuals = y - fitted, duplicated = fit$duplicated, widened = fit$widened)
  # a count per curve is already chosen without the curve itself: its search is its residuals
  if (per_curve || !isTRUE(settings$candidates) || !holds_candidates(length(y), fit$max_k)) {
    return(with_candidates(estimate, settings))
  }
  estimate$candidates <- y - vapply(seq_len(fit$max_k), function(k) {
    core_list_fits(fit$lists, y, k)$values[, 1]
  }, numeric(length(y)))
  estimate
}

# An estimate whose method compares no settings (or whose residuals already hold its search):
# under "auto" its candidates are its leave-one-out residuals.
with_candidates <- function(estimate, settings) {
  if (isTRUE(settings$candidates)) estimate$candidates <- matrix(estimate$loo_residuals)
  estimate
}

# Whether the residuals of `count` settings of n curves fit in the memory of a step that always
# runs. Beyond it a method hands over its chosen setting's residuals alone (with_candidates()), and
# the honest score then leaves that method's own search unscored.
holds_candidates <- function(n, count) 8 * as.double(n) * count <= 2^28
