# Input checks of every user function. Every set of curves becomes a finite double matrix with one
# curve per row, and every grid a strictly increasing vector with one point per column, before
# anything reaches the compiled core: the core trusts its callers on shapes it cannot see (a grid, a
# response per curve) and its messages speak of matrices. Each error names the argument and what
# was expected.

# A short description of an object for error messages: "a list", "a character vector of length 3".
describe_object <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return(sprintf("a data frame with %d columns", ncol(x)))
  if (is.function(x)) return("a function")
  if (is.factor(x)) return(sprintf("a factor of length %d", length(x)))
  if (is.matrix(x)) return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x)))
  if (is.list(x) && is.object(x)) return(sprintf("a list of class \"%s\"", class(x)[1]))
  if (is.list(x)) return("a list")
  # A classed vector (a Date, a time) is named by its class: its storage type says nothing to users.
  if (is.atomic(x) && is.object(x)) {
    return(sprintf("a %s vector of length %d", class(x)[1], length(x)))
  }
  if (is.atomic(x)) return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  sprintf("an object of class \"%s\"", class(x)[1])
}

stop_input <- function(...) stop(sprintf(...), call. = FALSE)

# Two different numbers as text with the fewest significant digits (7 or more) that tell them apart.
format_apart <- function(a, b) {
  for (digits in 7:17) {
    shown <- c(format(a, digits = digits), format(b, digits = digits))
    if (shown[1] != shown[2]) break
  }
  shown
}

# A single whole number between lower and upper, returned as an integer. The upper bound never
# exceeds the integer range, so a huge value is refused here rather than turned into NA.
check_count <- function(value, arg, lower, upper = .Machine$integer.max) {
  upper <- min(upper, .Machine$integer.max)
  ok <- is.numeric(value) && length(value) == 1 && is.finite(value) && value == round(value) &&
    value >= lower && value <= upper
  if (!ok) {
    range <- if (upper < .Machine$integer.max) sprintf("between %d and %d", lower, upper)
             else sprintf("at least %d", lower)
    shown <- if (is.numeric(value) && length(value) == 1) format(value) else describe_object(value)
    stop_input("`%s` must be a single whole number %s; got %s", arg, range, shown)
  }
  as.integer(value)
}

# Reports the first missing or infinite value of a matrix by its curve and grid point (only the
# first infinite one when missing values are accepted, `incomplete`). Its smallest and largest
# values, `extremes`, are finite exactly when every value is (they are found without a copy of the
# curves); only a matrix that holds such a value is searched for it.
check_finite_curves <- function(data, arg, extremes, incomplete = FALSE) {
  if (all(is.finite(extremes))) return(invisible())
  bad <- which(if (incomplete) is.infinite(data) else !is.finite(data), arr.ind = TRUE)
  if (nrow(bad) > 0) {
    first <- bad[order(bad[, 1], bad[, 2])[1], ]
    stop_input("`%s` has %d %s values; the first is in curve %d at grid point %d",
               arg, nrow(bad), if (incomplete) "infinite" else "missing or infinite",
               first[1], first[2])
  }
}

# Every semimetric sums squares of values over grid points or curves; curves so large that such a
# sum could overflow are refused with that reason, not left to fail inside a computation. The
# largest absolute value comes from the finite `extremes` of the curves.
check_curve_scale <- function(data, arg, extremes) {
  largest <- max(abs(extremes))
  if (largest > sqrt(.Machine$double.xmax / length(data))) {
    stop_input(paste("the values of `%s` are too large (up to %s): sums of their squares overflow",
                     "double precision; rescale the curves"), arg, format(largest, digits = 3))
  }
}

check_grid <- function(grid, p, arg) {
  if (!is.numeric(grid) || is.matrix(grid) && min(dim(grid)) > 1) {
    hint <- if (inherits(grid, c("Date", "POSIXt", "difftime"))) {
      "; dates and times must be turned into numbers first, e.g. as.numeric(grid)"
    } else {
      ""
    }
    stop_input("`%s` must be a numeric vector of grid points; got %s%s", arg, describe_object(grid),
               hint)
  }
  grid <- as.double(grid)
  if (length(grid) != p) {
    stop_input("`%s` must have one point per column of the curves (%d); got %d points",
               arg, p, length(grid))
  }
  if (any(!is.finite(grid))) stop_input("`%s` has missing or infinite points", arg)
  if (p > 1 && any(diff(grid) <= 0)) {
    at <- which(diff(grid) <= 0)[1]
    stop_input("`%s` must be strictly increasing; point %d (%s) is not above point %d (%s)",
               arg, at + 1, format(grid[at + 1]), at, format(grid[at]))
  }
  grid
}

# An object of basis coefficients (class "fd", or a list of `coefs` and `basis`) holds no values
# on a grid; read as curves its coefficient matrix would pass for data.
refuse_basis_object <- function(x, arg) {
  if (inherits(x, "fd") || is.list(x) && all(c("coefs", "basis") %in% names(x))) {
    stop_input(paste("`%s` is a functional data object of basis coefficients, not curve values;",
                     "evaluate it on a grid of points and give the values as a matrix with one",
                     "curve per row (with the points as `grid`)"), arg)
  }
}

# A data frame of curves has one numeric column per grid point. A matrix column (`df$NIR <-
# I(spectra)`) holds whole curves: read as grid points, its neighbours (a response among them)
# would become wavelengths, so it is refused with the way to use it.
check_curve_columns <- function(x, arg) {
  matrix_columns <- vapply(x, function(column) length(dim(column)) == 2, logical(1))
  if (any(matrix_columns)) {
    stop_input(paste("`%s` is a data frame with matrix column(s) %s; to use curves stored in a",
                     "column, give a formula naming it and the data frame, e.g. `funreg(fat ~ %s,",
                     "data = df)`"),
               arg, paste0("`", names(x)[matrix_columns], "`", collapse = ", "),
               names(x)[matrix_columns][1])
  }
  numeric_columns <- vapply(x, is.numeric, logical(1))
  if (!all(numeric_columns)) {
    stop_input("`%s` must hold only numeric columns, one per grid point; column(s) %s %s not",
               arg, paste0("`", names(x)[!numeric_columns], "`", collapse = ", "),
               if (sum(!numeric_columns) == 1) "is" else "are")
  }
}

# Turns `x` into list(data = finite double matrix, one curve per row; argvals = its grid or NULL;
# names = the curves' row names or NULL; columns = their column names, which name the grid points,
# or NULL; named_grid = those names read as grid points when they all are numbers, increasing, else
# NULL; own_grids = whether the curves came on grids of their own). Accepted: a numeric matrix, a
# data frame whose columns are all numeric, or a list holding a `data` matrix and an `argvals`
# grid. With `incomplete`, missing values are kept (as NA) and a list of curves on grids of their
# own is laid on the union of their points (see own_grid_curves()): the caller completes them (see
# on_common_grid()).
as_curves <- function(x, arg, incomplete = FALSE) {
  refuse_basis_object(x, arg)
  argvals <- NULL
  own_grids <- FALSE
  if (is.list(x) && !is.data.frame(x) && !is.null(names(x)) && "data" %in% names(x)) {
    if (is.null(x[["argvals"]])) {
      stop_input("`%s` is a list with `data` but no `argvals`; give the grid as `%s$argvals`",
                 arg, arg)
    }
    if (is.list(x[["data"]]) && !is.data.frame(x[["data"]])) {
      if (!incomplete) {
        stop_input("`%s$data` must be a numeric matrix with one curve per row here; got a list",
                   arg)
      }
      x <- own_grid_curves(x, arg)
      own_grids <- TRUE
    }
    argvals <- x[["argvals"]]
    x <- x[["data"]]
    arg_data <- sprintf("%s$data", arg)
  } else {
    arg_data <- arg
  }
  if (is.data.frame(x)) {
    check_curve_columns(x, arg_data)
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    hint <- if (is.atomic(x) && is.numeric(x) && is.null(dim(x))) {
      "; a single curve is matrix(x, nrow = 1)"
    } else {
      ""
    }
    stop_input("`%s` must be a numeric matrix with one curve per row; got %s%s",
               arg_data, describe_object(x), hint)
  }
  if (nrow(x) < 1 || ncol(x) < 1) {
    stop_input("`%s` must have at least one curve (row) and one grid point (column); got %d x %d",
               arg_data, nrow(x), ncol(x))
  }
  data <- x
  if (!is.double(data)) storage.mode(data) <- "double"
  # only the shape is kept: no names, and no class such as that of an I() column (a bare double
  # matrix is used as it is, with no copy)
  if (!identical(attributes(data), list(dim = dim(x)))) attributes(data) <- list(dim = dim(x))
  extremes <- c(min(data), max(data))
  if (incomplete && anyNA(extremes)) extremes <- observed_extremes(data)
  check_finite_curves(data, arg_data, extremes, incomplete)
  check_curve_scale(data, arg_data, extremes)
  if (!is.null(argvals)) argvals <- check_grid(argvals, ncol(data), sprintf("%s$argvals", arg))
  list(data = data, argvals = argvals, names = rownames(x), columns = colnames(x),
       named_grid = numeric_names(colnames(x)), own_grids = own_grids)
}

# Column names that are all numbers in strictly increasing order (wavelengths such as "850",
# "852.5", "1e3"; ages) as grid points, else NULL: names such as "nm850" or decreasing wavenumbers
# name no grid.
numeric_names <- function(columns) {
  if (is.null(columns) || anyNA(columns)) return(NULL)
  points <- suppressWarnings(as.numeric(columns))
  if (!all(is.finite(points)) || any(diff(points) <= 0)) return(NULL)
  points
}

# The grid of a set of curves and where it came from: `grid` when given, else the set's own
# argvals, else its column names when they are numeric grid points, else equally spaced points on
# [0, 1]. A `grid` that contradicts the argvals carried by the curves is refused; one given beside
# numeric column names takes their place.
grid_choice <- function(curves, grid, arg) {
  p <- ncol(curves$data)
  if (!is.null(grid)) {
    grid <- check_grid(grid, p, "grid")
    if (!is.null(curves$argvals) && !isTRUE(all.equal(grid, curves$argvals))) {
      stop_input("`grid` differs from `%s$argvals`; give one of them", arg)
    }
    return(list(grid = grid, source = "grid"))
  }
  if (!is.null(curves$argvals)) return(list(grid = curves$argvals, source = "argvals"))
  if (!is.null(curves$named_grid)) {
    return(list(grid = curves$named_grid, source = "column names"))
  }
  list(grid = seq(0, 1, length.out = p), source = "equally spaced on [0, 1]")
}

resolve_grid <- function(curves, grid, arg) grid_choice(curves, grid, arg)$grid

# A second set of curves whose column names are numeric grid points must be on the grid of the
# first: other points are refused by name, unless the names are those of the first set (whose
# names a `grid` then replaced alike).
check_named_grid <- function(curves, grid, arg, first_arg, first_columns) {
  points <- curves$named_grid
  if (is.null(points) || !is.null(curves$argvals) || identical(curves$columns, first_columns) ||
      length(points) == length(grid) && isTRUE(all.equal(points, grid))) {
    return(invisible(curves))
  }
  stop_input(paste("the column names of `%s` are grid points (%s) other than the grid of `%s`",
                   "(%s); give the curves at the points of `%s`, or drop their column names",
                   "(unname())"),
             arg, describe_points(points), first_arg, describe_points(grid), first_arg)
}

# Grid points in a few words: "100 points: 850, 852, ..., 1048".
describe_points <- function(points) {
  p <- length(points)
  shown <- vapply(if (p <= 4) points else points[c(1, 2, p)], format, character(1))
  if (p > 4) shown <- append(shown, "...", after = 2)
  sprintf("%d point%s: %s", p, if (p == 1) "" else "s", paste(shown, collapse = ", "))
}

# A second set of curves must share the grid of the first.
check_same_grid <- function(curves, grid, arg, first_arg) {
  if (ncol(curves$data) != length(grid)) {
    stop_input("`%s` must have as many grid points (columns) as `%s` (%d); got %d",
               arg, first_arg, length(grid), ncol(curves$data))
  }
  if (!is.null(curves$argvals) && !isTRUE(all.equal(curves$argvals, grid))) {
    stop_input("`%s$argvals` differs from the grid of `%s`", arg, first_arg)
  }
  invisible(curves)
}

check_choice <- function(value, arg, choices) {
  if (!is.character(value) || length(value) != 1 || !value %in% choices) {
    shown <- if (is.character(value) && length(value) == 1) paste0("\"", value, "\"")
             else describe_object(value)
    stop_input("`%s` must be one of %s; got %s", arg,
               paste0("\"", choices, "\"", collapse = ", "), shown)
  }
  value
}

# The largest response accepted: the criteria sum squared differences of responses (each within
# twice the largest response), over at most 1e8 terms (the bootstrap responses of one curve), and
# the bootstrap responses themselves reach 1.62 times the residuals.
max_response <- sqrt(.Machine$double.xmax / (16 * 1e8))

check_responses <- function(y, n, arg = "y") {
  if (is.matrix(y) && ncol(y) == 1) y <- y[, 1]
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != n || is.object(y)) {
    hint <- if (is.factor(y)) "; for class labels use funclass()" else ""
    stop_input("`%s` must be a numeric vector with one response per curve of `x` (%d); got %s%s",
               arg, n, describe_object(y), hint)
  }
  if (any(!is.finite(y))) {
    stop_input("`%s` has missing or infinite values (the first at curve %d)",
               arg, which(!is.finite(y))[1])
  }
  largest <- max(abs(y))
  if (largest > max_response) {
    stop_input(paste("the values of `%s` are too large (up to %s, the first at curve %d): sums of",
                     "their squares overflow double precision; rescale the responses"),
               arg, format(largest, digits = 3), which(abs(y) > max_response)[1])
  }
  as.double(y)
}

# Responses so small that their squared differences underflow (every leave-one-out criterion 0,
# every candidate tied) are fitted divided by a power of two near their largest value, which is
# exact, so that the choice is the one their scale does not change; rescale_fit() multiplies the
# fit's estimates and scores back (its responses are the user's).
response_scale <- function(y) {
  largest <- max(abs(y))
  if (largest == 0 || largest >= 2^-256) 1 else power_of_two_near(largest)
}

# The power of two nearest a positive value on the log scale (1 for 0).
power_of_two_near <- function(value) if (value > 0) 2^round(log2(value)) else 1

rescale_fit <- function(fit, scale) {
  if (scale == 1) return(fit)
  squares <- function(value) value * scale * scale
  fit$fitted <- fit$fitted * scale
  fit$loo_residuals <- fit$y - fit$fitted
  fit$loo_mse <- squares(fit$loo_mse)
  if (!is.null(fit$cv)) fit$cv$criterion <- squares(fit$cv$criterion)
  if (!is.null(fit$local)) fit$local$criterion <- squares(fit$local$criterion)
  if (!is.null(fit$comparison)) {
    fit$comparison[c("score", "se")] <- lapply(fit$comparison[c("score", "se")], squares)
  }
  scored <- intersect(c("score", regression_methods), names(fit$selection))
  fit$selection[scored] <- lapply(fit$selection[scored], squares)
  fit
}

# A response (or class labels) named after the curves is put in the curves' order. Names that are
# not those of the curves are refused: used by position, the responses would then be labelled with
# curves they do not belong to. A response or curves without names are taken by position.
align_response <- function(response, rows, arg) {
  given <- if (is.matrix(response)) rownames(response) else names(response)
  if (is.null(given) || is.null(rows) || identical(given, rows) ||
      length(given) != length(rows)) {
    return(response)
  }
  unknown <- setdiff(given, rows)
  if (length(unknown) > 0 || anyDuplicated(given) || anyDuplicated(rows)) {
    detail <- if (length(unknown) > 0) {
      sprintf("%d of them (the first \"%s\") name no curve", length(unknown), unknown[1])
    } else if (anyDuplicated(rows)) {
      "the row names of `x` repeat"
    } else {
      sprintf("\"%s\" names more than one response", given[anyDuplicated(given)])
    }
    stop_input(paste("the names of `%s` do not match the row names of `x`: %s; name each",
                     "response after its curve, or drop the names (unname()) to take them in",
                     "the order of the curves"), arg, detail)
  }
  at <- match(rows, given)
  if (is.matrix(response)) response[at, , drop = FALSE] else response[at]
}

# Numbers as class labels are accepted only when they take few values: a continuous response
# would become one class per distinct value.
max_numeric_labels <- 10L

# The 0/1 matrix of class indicators: one row per curve, one column per class code 1..count.
class_indicators <- function(codes, count) {
  outer(codes, seq_len(count), "==") * 1
}

check_classes <- function(classes, n, arg = "classes") {
  if (is.null(classes) || !is.atomic(classes) || length(classes) != n) {
    stop_input("`%s` must hold one class label per curve of `x` (%d); got %s",
               arg, n, describe_object(classes))
  }
  if (is.numeric(classes) && !is.factor(classes)) {
    distinct <- length(unique(classes[!is.na(classes)]))
    if (distinct > max_numeric_labels) {
      stop_input(paste("`%s` is numeric with %d distinct values, too many for class labels (at",
                       "most %d); give a factor (for example from cut()) or, for a numeric",
                       "response, use funreg()"), arg, distinct, max_numeric_labels)
    }
  }
  labels <- if (is.factor(classes)) classes else factor(classes)
  if (anyNA(levels(labels))) {
    stop_input(paste("`%s` has NA as a level (as addNA() makes), which names no class; give it a",
                     "name (e.g. `levels(%s)[is.na(levels(%s))] <- \"missing\"`) or drop those",
                     "curves"), arg, arg, arg)
  }
  if (anyNA(labels)) {
    stop_input("`%s` has missing labels (the first at curve %d)", arg, which(is.na(labels))[1])
  }
  # Every level gets a probability column in every fit and prediction.
  if (nlevels(labels) > n) {
    stop_input(paste("`%s` has %d levels for %d learning curves (%d of them used); drop the",
                     "unused ones with droplevels()"),
               arg, nlevels(labels), n, length(unique(as.integer(labels))))
  }
  labels
}

# A curve column equal to the response lets a fit predict the response from itself, as when the
# response is bound to the curves (`cbind(fat, spectra)`).
check_response_column <- function(data, response, arg, response_arg) {
  # only the columns that agree with it on the first curve are compared whole
  candidates <- which(data[1, ] == response[1])
  equal <- vapply(candidates, function(j) isTRUE(all(data[, j] == response)), logical(1))
  same <- candidates[equal]
  if (length(same) > 0 && nrow(data) > 1) {
    stop_input(paste("column %d of `%s` equals the response `%s`: the curves must not contain",
                     "the response; remove that column"), same[1], arg, response_arg)
  }
}

# Names of the learning curves: the curves' row names, else the names of the response.
curve_names <- function(curves, response) {
  if (!is.null(curves$names)) curves$names else names(response)
}

# The number of bootstrap samples: at least two, since one has no spread. Each draws one response
# per learning curve, and the samples are held together, so their number is bounded by the memory
# they take.
check_bootstrap <- function(bootstrap, n) {
  values <- 1e8
  check_count(bootstrap, "bootstrap", 2, max(2, floor(values / n)))
}

# Arguments passed through `...` that are none of `known`: each is refused by name, with the
# nearest known name when one is a small edit away. `where` names the function for the message.
refuse_unknown <- function(given, known, where, takes = NULL) {
  if (length(given) == 0) return(invisible())
  given_names <- names(given)
  if (is.null(given_names) || any(given_names == "")) {
    stop_input("%s got an unnamed argument it has no place for; name every further argument",
               where)
  }
  unknown <- setdiff(given_names, known)
  if (length(unknown) == 0) return(invisible())
  hints <- vapply(unknown, function(name) {
    if (length(known) == 0) return("")
    distance <- utils::adist(name, known, ignore.case = TRUE)[1, ]
    if (nchar(name) < 3 || min(distance) > max(2, nchar(name) %/% 3)) return("")
    sprintf("; did you mean `%s`?", known[which.min(distance)])
  }, character(1))
  if (is.null(takes)) {
    takes <- if (length(known) > 0) paste0("`", known, "`", collapse = ", ")
             else "no further arguments"
  }
  suggested <- hints != ""
  advice <- if (!any(suggested)) {
    sprintf("; it takes %s", takes)
  } else if (length(unknown) == 1) {
    hints
  } else {
    paste0(sprintf("; for `%s`%s", unknown[suggested], sub("^;", "", hints[suggested])),
           collapse = "")
  }
  stop_input("unknown argument%s %s to %s%s", if (length(unknown) > 1) "s" else "",
             paste0("`", unknown, "`", collapse = ", "), where, advice)
}

# `which` of a plot method: one or more panel names.
check_panels <- function(which, panels) {
  if (!is.character(which) || length(which) < 1 || anyNA(which) || !all(which %in% panels)) {
    shown <- if (is.character(which)) paste0("\"", which, "\"", collapse = ", ")
             else describe_object(which)
    stop_input("`which` must be one or more of %s; got %s",
               paste0("\"", panels, "\"", collapse = ", "), shown)
  }
  unique(which)
}

# Graphical parameters that the plot methods pass on to the panels.
graphical_parameters <- c(
  "adj", "angle", "ann", "ask", "asp", "axes", "bg", "border", "bty", "cex", "cex.axis",
  "cex.lab", "cex.main", "cex.sub", "col", "col.axis", "col.lab", "col.main", "col.sub", "crt",
  "density", "family", "fg", "font", "font.axis", "font.lab", "font.main", "font.sub",
  "frame.plot", "lab", "las", "lend", "lheight", "ljoin", "lmitre", "log", "lty", "lwd", "mai",
  "main", "mar", "mex", "mgp", "panel.first", "panel.last", "pch", "ps", "pty", "smo", "srt",
  "sub", "tck", "tcl", "type", "xaxp", "xaxs", "xaxt", "xlab", "xlim", "xpd", "yaxp", "yaxs",
  "yaxt", "ylab", "ylim"
)

# A semimetric matrix must be finite: values that overflow (curves of a huge scale) are refused
# here, before an estimator reports them as a fault of an argument the user never passed.
# `of` names the curves in the message, e.g. "`x1` and `x2`". Returns the largest value (0 for an
# empty matrix).
semimetric_largest <- function(values, of) {
  if (length(values) == 0) return(0)
  check_extremes(c(min(values), max(values)), of)
}

# The same check from a semimetric's smallest and largest values, which are finite exactly when
# every value is (NaN and NA carry through min and max); returns the largest.
check_extremes <- function(extremes, of) {
  if (!all(is.finite(extremes))) {
    stop_input(paste("the semimetric of the curves of %s is not finite: their values are too",
                     "large for double precision (overflow); rescale the curves"), of)
  }
  extremes[2]
}

check_semimetric_finite <- function(values, of) {
  semimetric_largest(values, of)
  values
}

# A precomputed semimetric of the learning curves: a square, symmetric, non-negative matrix with a
# zero diagonal (each curve's value with itself). Returned with its diagonal set to exact zeros and
# its two triangles to their mean (rounding of the user's computation aside), so that a curve's
# row and column hold the same values, and no dimnames.
check_precomputed <- function(values, arg) {
  if (!is.matrix(values) || !is.numeric(values) || nrow(values) != ncol(values)) {
    stop_input(paste("`%s` must be the square semimetric matrix of the learning curves (or a",
                     "\"dist\" object) when `semimetric` is \"precomputed\"; got %s"),
               arg, describe_object(values))
  }
  check_precomputed_values(values, arg)
  scale <- max(abs(values))
  if (any(abs(diag(values)) > 1e-12 * scale)) {
    at <- which(abs(diag(values)) > 1e-12 * scale)[1]
    stop_input("the diagonal of `%s` must be 0 (each curve's value with itself); curve %d has %s",
               arg, at, format(values[at, at]))
  }
  if (any(abs(values - t(values)) > 1e-10 * scale)) {
    stop_input("`%s` must be symmetric, as a semimetric between the learning curves is", arg)
  }
  diag(values) <- 0
  (values + t(values)) / 2
}

# A precomputed semimetric between the n learning curves (rows) and new curves (columns).
check_precomputed_new <- function(values, n, arg) {
  if (!is.matrix(values) || !is.numeric(values) || nrow(values) != n) {
    hint <- if (is.matrix(values) && ncol(values) == n) "; transpose it with t()" else ""
    stop_input(paste("`%s` must be the semimetric between the %d learning curves (rows) and the",
                     "new curves (columns); got %s%s"), arg, n, describe_object(values), hint)
  }
  check_precomputed_values(values, arg)
  values
}

# The values of a semimetric given by the user: finite (the first bad one located) and non-negative.
check_precomputed_values <- function(values, arg) {
  if (any(!is.finite(values))) {
    bad <- which(!is.finite(values), arr.ind = TRUE)[1, ]
    stop_input("`%s` has missing or infinite semimetric values; the first in row %d, column %d",
               arg, bad[1], bad[2])
  }
  if (any(values < 0)) stop_input("`%s` holds negative semimetric values", arg)
}

# Whether a nearest-neighbour classification shrinks its probabilities towards the class
# frequencies: by default it does.
check_shrink <- function(shrink) {
  if (is.null(shrink)) return(TRUE)
  if (!is.logical(shrink) || length(shrink) != 1 || is.na(shrink)) {
    stop_input("`shrink` must be TRUE or FALSE; got %s", describe_object(shrink))
  }
  shrink
}

# The largest neighbour count tried first: by default the method's `default` (see R/methods.R),
# or fewer when the sample is small (at most n - 2, since a count of k reads the (k + 1)-th nearest
# other curve).
check_kmax <- function(kmax, n, default) {
  if (n < 3) {
    stop_input("nearest-neighbour cross-validation needs at least 3 learning curves; got %d", n)
  }
  if (is.null(kmax)) return(as.integer(min(default, n - 2)))
  check_count(kmax, "kmax", 1, n - 2)
}

# An argument that the chosen method has no use for is refused rather than ignored.
refuse_unused <- function(value, arg, method, reason) {
  if (!is.null(value)) {
    stop_input("`%s` is not used by method \"%s\", which %s; leave it out", arg, method, reason)
  }
}

# A user's candidate bandwidths: the first element seeds them, the length is their number.
check_hstart <- function(hstart) {
  if (!is.numeric(hstart) || length(hstart) < 1 || !is.finite(hstart[1]) || hstart[1] <= 0) {
    stop_input(paste("`hstart` must be a numeric vector whose first element, a positive number,",
                     "seeds the bandwidths and whose length is their number; got %s"),
               describe_object(hstart))
  }
  list(start = as.double(hstart[1]), count = length(hstart))
}

# Coverage probabilities, each strictly between 0 and 1, distinct (each gives its own bounds).
check_level <- function(level) {
  if (!is.numeric(level) || length(level) < 1 || !all(is.finite(level)) || any(level <= 0) ||
      any(level >= 1)) {
    stop_input("`level` must be one or more numbers strictly between 0 and 1; got %s",
               if (is.numeric(level) && length(level) == 1) format(level)
               else describe_object(level))
  }
  if (anyDuplicated(level)) {
    stop_input("`level` must hold distinct values; %s is given twice",
               format(level[anyDuplicated(level)]))
  }
  as.double(level)
}

# The positions that put the names `given` in the order of `expected`, or NULL when they need not
# or cannot be matched (either set unnamed, or `expected` with missing or repeated names). Names
# that are not the same set are refused; `what` names both sets in the message.
name_order <- function(given, expected, what) {
  usable <- !is.null(expected) && !anyNA(expected) && all(expected != "") &&
    !anyDuplicated(expected)
  if (!usable || is.null(given) || identical(given, expected)) return(NULL)
  missing_names <- setdiff(expected, given)
  extra_names <- setdiff(given, expected)
  if (length(missing_names) > 0 || length(extra_names) > 0 || anyDuplicated(given)) {
    first <- function(names) {
      if (length(names) > 0) sprintf(" (the first \"%s\")", names[1]) else ""
    }
    stop_input(paste("the %s: %d of them are missing%s and %d of its names are not among",
                     "them%s%s; name them so, or drop the names of `newdata` (unname()) to take",
                     "them by position"),
               what, length(missing_names), first(missing_names), length(extra_names),
               first(extra_names), if (anyDuplicated(given)) ", and some names repeat" else "")
  }
  match(expected, given)
}

# New curves, once in that order, are put on the fit's grid (see newdata_on_fit_grid()).
align_newdata <- function(object, newdata) {
  # several curve sets are read set by set, each against its own learning curves
  if (identical(object$semimetric$family, "sets")) return(newdata)
  ordered <- order_newdata(object, newdata)
  if (semimetric_is_matrix(object$semimetric)) return(ordered)
  newdata_on_fit_grid(object, ordered)
}

# New curves put in the order of the fit's learning sample by name. Curves take the column order of
# the learning curves when both name their columns (the grid points, such as wavelengths): other
# names mean other points, and are refused. A precomputed semimetric against new curves takes the
# row order of the learning curves when both are named.
order_newdata <- function(object, newdata) {
  if (semimetric_is_matrix(object$semimetric)) {
    if (!is.matrix(newdata)) return(newdata)
    learning <- names(if (is.null(object[["y"]])) object$classes else object[["y"]])
    at <- name_order(rownames(newdata), learning, paste(
      "rows of `newdata` must carry the names of the learning curves (the row names of `x`)"))
    return(if (is.null(at)) newdata else newdata[at, , drop = FALSE])
  }
  listed <- is.list(newdata) && !is.data.frame(newdata) && "data" %in% names(newdata)
  values <- if (listed) newdata[["data"]] else newdata
  given <- if (is.data.frame(values)) names(values) else if (is.matrix(values)) colnames(values)
  at <- name_order(given, colnames(object$curves), paste(
    "columns of `newdata` must carry the column names of the learning curves (the grid points",
    "named in `x`)"))
  if (is.null(at)) return(newdata)
  values <- if (is.data.frame(values)) values[at] else values[, at, drop = FALSE]
  if (!listed) return(values)
  newdata[["data"]] <- values
  if (length(newdata[["argvals"]]) == length(at)) newdata[["argvals"]] <- newdata[["argvals"]][at]
  newdata
}

# The call of a fit as the user wrote it: under the generic's name, not its method's.
generic_call <- function(call, name) {
  call[[1]] <- as.name(name)
  call
}

# The learning sample in words: curves and grid points, or the size of a precomputed semimetric.
describe_sample <- function(kept, curves) {
  if (semimetric_is_matrix(kept)) {
    return(sprintf("%d learning curves (semimetric given as a matrix)", nrow(curves)))
  }
  if (identical(kept$family, "sets")) {
    return(sprintf("%d learning curves in %d sets, at %s grid points", nrow(curves),
                   length(kept$state$set_names),
                   paste0(kept$state$set_widths, " (`", kept$state$set_names, "`)",
                          collapse = ", ")))
  }
  sprintf("%d learning curves at %d grid points", nrow(curves), ncol(curves))
}

check_block_size <- function(block_size) check_count(block_size, "block_size", 1)
