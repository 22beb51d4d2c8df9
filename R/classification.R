# Kernel classification of curves: neighbour counts chosen per learning curve by leave-one-out
# estimates of the class probabilities, and prediction of the classes and probabilities of new
# curves, with bandwidths widened where duplicated learning curves leave a new curve no weight.

#' Functional kernel classification
#'
#' Fits a kernel classifier of curves: a semimetric between the learning curves and, for every
#' learning curve, the number of nearest neighbours whose leave-one-out estimate of the class
#' probabilities comes closest to its own class. A new curve is classified with the count of its
#' nearest learning curve.
#'
#' @inheritParams funreg
#' @param classes The class of every learning curve: a factor, or anything [factor()] accepts. The
#'   levels are kept, unused ones included, and come back in every prediction.
#' @param semimetric `"pca"` ([semimetric_pca()]), `"deriv"` ([semimetric_deriv()]), `"lp"`
#'   ([semimetric_lp()]), `"fourier"` ([semimetric_fourier()]), `"pls"` ([semimetric_pls()] on the
#'   indicators of the classes, with directions computed once from the learning curves and kept for
#'   prediction), or a function of two curve matrices returning their semimetric matrix, rows
#'   following the first.
#' @return An object of class `"funclass"`, a list with the elements:
#'   \describe{
#'     \item{`call`}{The call.}
#'     \item{`semimetric`}{What the fit keeps of its semimetric: the `family` (`"deriv"`, `"pca"`,
#'       `"lp"`, `"fourier"`, `"pls"` or `"function"`), the `state` that the semimetric against new
#'       curves needs, and a `label` describing it.}
#'     \item{`curves`}{The learning curves, a matrix with one curve per row.}
#'     \item{`classes`}{The learning classes, a factor.}
#'     \item{`max_k`}{The largest neighbour count tried.}
#'     \item{`k`}{The neighbour count chosen for each learning curve.}
#'     \item{`fitted`}{The leave-one-out classes of the learning curves, each at its count.}
#'     \item{`prob`}{Their leave-one-out class probabilities, one column per level.}
#'     \item{`error`}{The leave-one-out misclassification rate.}
#'     \item{`duplicated`}{The number of learning curves identical to another under the
#'       semimetric.}
#'   }
#' @seealso [predict.funclass()], [funreg()]
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], q = 4)
#' fit
#' table(predict(fit, tecator$absorbance[161:215, ]), fatty[161:215])
#' @details The estimators and their criteria are stated in [vesk-estimators].
#' @export
funclass <- function(x, classes, semimetric = "pca", kmax = NULL, ...) {
  curves <- as_curves(x, "x")
  n <- nrow(curves$data)
  labels <- check_classes(classes, n)
  kmax <- check_kmax(kmax, n)
  prepared <- prepare_semimetric(semimetric, curves, list(...), labels)
  cv <- core_classify_local_cv(prepared$self, as.integer(labels), kmax)
  fitted <- as_class_factor(cv$classes, labels)
  fit <- list(call = match.call(), semimetric = prepared$kept, curves = curves$data,
              classes = labels, max_k = kmax, k = cv$k, fitted = fitted,
              prob = as_probabilities(cv$prob, levels(labels)), error = mean(fitted != labels),
              duplicated = count_duplicated(prepared$self))
  structure(fit, class = "funclass")
}

as_class_factor <- function(codes, labels) {
  factor(levels(labels)[codes], levels = levels(labels))
}

# The core counts classes up to the largest code present, so levels beyond it (unused ones) get
# columns of zeros here.
as_probabilities <- function(prob, levels) {
  padded <- matrix(0, nrow(prob), length(levels), dimnames = list(NULL, levels))
  padded[, seq_len(ncol(prob))] <- prob
  padded
}

# Classes and probabilities of the new curves (columns of `semimetric`), widened where they vanish.
class_predictions <- function(object, semimetric) {
  codes <- as.integer(object$classes)
  result <- core_classify(semimetric, codes, object$k)
  vanished <- which(apply(result$prob, 1, function(row) all(is.nan(row))))
  if (length(vanished) > 0) {
    n <- nrow(semimetric)
    at <- function(column, k) {
      widened <- core_classify(column, codes, rep(k, n))
      if (all(is.nan(widened$prob))) NULL else widened
    }
    # Every learning curve equally near: the class frequencies, the limit of a wide bandwidth.
    frequencies <- function(column) {
      shares <- matrix(tabulate(codes, nbins = ncol(result$prob)) / n, 1)
      list(classes = which.max(shares), prob = shares)
    }
    widened <- widen_vanished(semimetric, vanished, nearest_counts(object$k, semimetric), at,
                              frequencies)
    for (a in seq_along(vanished)) {
      result$classes[vanished[a]] <- widened[[a]]$classes[1]
      result$prob[vanished[a], ] <- widened[[a]]$prob[1, ]
    }
  }
  result$vanished <- vanished
  result
}

#' Predict classes of new curves
#'
#' Computes the semimetric between the learning curves of a [funclass()] fit and the new curves, and
#' estimates each new curve's class probabilities with the neighbour count of its nearest learning
#' curve.
#'
#' As for regression, a new curve left with no weight by duplicated learning curves gets its
#' bandwidth widened one neighbour at a time; the attribute `"widened"` lists such curves.
#'
#' @param object A fit from [funclass()].
#' @param newdata Curves to classify, in the forms [funclass()] accepts, on the grid of the learning
#'   curves. When missing, the leave-one-out estimates of the learning curves are returned.
#' @param type `"class"` for the most probable class of each curve, `"prob"` for the probabilities.
#' @param ... Not used.
#' @return For `"class"`, a factor with the levels of the learning classes; for `"prob"`, a matrix
#'   with one row per new curve and one column per level, named after it.
#' @examples
#' fatty <- factor(ifelse(tecator$contents$fat >= 20, "fat", "lean"))
#' fit <- funclass(tecator$absorbance[1:160, ], fatty[1:160], semimetric = "deriv")
#' predict(fit, tecator$absorbance[161:170, ])
#' predict(fit, tecator$absorbance[161:170, ], type = "prob")
#' @export
predict.funclass <- function(object, newdata, type = c("class", "prob"), ...) {
  type <- check_choice(type[1], "type", c("class", "prob"))
  if (missing(newdata)) {
    return(if (type == "class") object$fitted else object$prob)
  }
  semimetric <- semimetric_against(object$semimetric, object$curves, newdata)
  result <- class_predictions(object, semimetric)
  out <- if (type == "class") as_class_factor(result$classes, object$classes)
         else as_probabilities(result$prob, levels(object$classes))
  if (length(result$vanished) > 0) attr(out, "widened") <- result$vanished
  out
}

#' @export
print.funclass <- function(x, ...) {
  cat("Functional kernel classification\n")
  cat(sprintf("  semimetric: %s\n", x$semimetric$label))
  cat(sprintf(paste("  bandwidth:  nearest neighbours, a count per learning curve chosen in",
                    "1..%d: median k = %s\n"), x$max_k, format(stats::median(x$k))))
  cat(sprintf("  %d learning curves at %d grid points; classes: %s\n", nrow(x$curves),
              ncol(x$curves), paste(sprintf("%s (%d)", levels(x$classes), tabulate(x$classes,
              nlevels(x$classes))), collapse = ", ")))
  cat(sprintf("  leave-one-out misclassification rate: %s\n", format(signif(x$error, 4))))
  cat(sprintf("  duplicated learning curves: %d%s\n", x$duplicated,
              if (x$duplicated > 0) " (identical to another under this semimetric)" else ""))
  invisible(x)
}

#' @export
fitted.funclass <- function(object, ...) object$fitted
