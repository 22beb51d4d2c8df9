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
  if (is.list(x)) return("a list")
  if (is.atomic(x)) return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  sprintf("an object of class \"%s\"", class(x)[1])
}

stop_input <- function(...) stop(sprintf(...), call. = FALSE)

# A single whole number between lower and upper (upper may be Inf), returned as an integer.
check_count <- function(value, arg, lower, upper = Inf) {
  ok <- is.numeric(value) && length(value) == 1 && is.finite(value) && value == round(value) &&
    value >= lower && value <= upper
  if (!ok) {
    range <- if (is.finite(upper)) sprintf("between %d and %d", lower, upper)
             else sprintf("at least %d", lower)
    shown <- if (is.numeric(value) && length(value) == 1) format(value) else describe_object(value)
    stop_input("`%s` must be a single whole number %s; got %s", arg, range, shown)
  }
  as.integer(value)
}

# Reports the first missing or infinite value of a matrix by its curve and grid point.
check_finite_curves <- function(data, arg) {
  bad <- which(!is.finite(data), arr.ind = TRUE)
  if (nrow(bad) > 0) {
    first <- bad[order(bad[, 1], bad[, 2])[1], ]
    stop_input("`%s` has %d missing or infinite values; the first is in curve %d at grid point %d",
               arg, nrow(bad), first[1], first[2])
  }
}

check_grid <- function(grid, p, arg) {
  if (!is.numeric(grid) || is.matrix(grid) && min(dim(grid)) > 1) {
    stop_input("`%s` must be a numeric vector of grid points; got %s", arg, describe_object(grid))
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

# Turns `x` into list(data = finite double matrix, one curve per row; argvals = its grid or NULL).
# Accepted: a numeric matrix, a data frame whose columns are all numeric, or a list holding a `data`
# matrix and an `argvals` grid.
as_curves <- function(x, arg) {
  argvals <- NULL
  if (is.list(x) && !is.data.frame(x) && !is.null(names(x)) && "data" %in% names(x)) {
    if (is.null(x[["argvals"]])) {
      stop_input("`%s` is a list with `data` but no `argvals`; give the grid as `%s$argvals`",
                 arg, arg)
    }
    argvals <- x[["argvals"]]
    x <- x[["data"]]
    arg_data <- sprintf("%s$data", arg)
  } else {
    arg_data <- arg
  }
  if (is.data.frame(x)) {
    numeric_columns <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_columns)) {
      stop_input("`%s` must hold only numeric columns, one per grid point; column(s) %s %s not",
                 arg_data, paste0("`", names(x)[!numeric_columns], "`", collapse = ", "),
                 if (sum(!numeric_columns) == 1) "is" else "are")
    }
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
  storage.mode(data) <- "double"
  dimnames(data) <- NULL
  check_finite_curves(data, arg_data)
  if (!is.null(argvals)) argvals <- check_grid(argvals, ncol(data), sprintf("%s$argvals", arg))
  list(data = data, argvals = argvals)
}

# The grid of a set of curves: `grid` when given, else the set's own argvals, else equally spaced
# points on [0, 1]. A `grid` that contradicts the argvals carried by the curves is refused.
resolve_grid <- function(curves, grid, arg) {
  p <- ncol(curves$data)
  if (!is.null(grid)) {
    grid <- check_grid(grid, p, "grid")
    if (!is.null(curves$argvals) && !isTRUE(all.equal(grid, curves$argvals))) {
      stop_input("`grid` differs from `%s$argvals`; give one of them", arg)
    }
    return(grid)
  }
  if (!is.null(curves$argvals)) return(curves$argvals)
  seq(0, 1, length.out = p)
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

check_responses <- function(y, n) {
  if (is.matrix(y) && ncol(y) == 1) y <- y[, 1]
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != n) {
    stop_input("`y` must be a numeric vector with one response per curve of `x` (%d); got %s",
               n, describe_object(y))
  }
  if (any(!is.finite(y))) {
    stop_input("`y` has missing or infinite values (the first at curve %d)",
               which(!is.finite(y))[1])
  }
  as.double(y)
}

check_classes <- function(classes, n) {
  if (is.null(classes) || !is.atomic(classes) || length(classes) != n) {
    stop_input("`classes` must hold one class label per curve of `x` (%d); got %s",
               n, describe_object(classes))
  }
  labels <- if (is.factor(classes)) classes else factor(classes)
  if (anyNA(labels)) {
    stop_input("`classes` has missing labels (the first at curve %d)", which(is.na(labels))[1])
  }
  labels
}

# The largest neighbour count tried: by default 20, or fewer when the sample is small (at most
# n - 2, since a count of k reads the (k + 1)-th nearest other curve).
check_kmax <- function(kmax, n) {
  if (n < 3) {
    stop_input("nearest-neighbour cross-validation needs at least 3 learning curves; got %d", n)
  }
  if (is.null(kmax)) return(as.integer(min(20, n - 2)))
  check_count(kmax, "kmax", 1, n - 2)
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

# A coverage probability, strictly between 0 and 1.
check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1 || !is.finite(level) || level <= 0 || level >= 1) {
    stop_input("`level` must be a single number strictly between 0 and 1; got %s",
               if (is.numeric(level) && length(level) == 1) format(level)
               else describe_object(level))
  }
  as.double(level)
}
