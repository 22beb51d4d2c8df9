# Incomplete curves: curves with missing values (NA) and curves observed on grids of their own. The
# rule, stated once: each incomplete curve is replaced by its least-squares fit on the cubic
# B-spline basis that the derivative semimetric uses by default on the common grid (default_nknot()
# equally spaced interior knots over the grid's range), fitted from its observed points only and
# evaluated on the common grid, so that every semimetric applies to it. A curve with fewer observed
# points than the basis has functions, or whose points leave the fit undetermined, is refused by
# its number. The fits (learning_input()), predict() (align_newdata()) and the semimetric functions
# (curve_sets()) call this after the common grid is resolved; the fits record which curves it
# completed.

# Curves on grids of their own, `list(data = list(y1, y2, ...), argvals = list(t1, t2, ...))`,
# laid on the union of their points: list(data = one row per curve, NA where it was not observed;
# argvals = the union, increasing). The curves keep the names of `data`.
own_grid_curves <- function(x, arg) {
  values <- x[["data"]]
  points <- x[["argvals"]]
  if (!is.list(points) || is.data.frame(points) || length(points) != length(values)) {
    stop_input(paste("`%s$data` is a list of curves, so `%s$argvals` must be a list with the",
                     "points of each (%d); got %s"), arg, arg, length(values),
               describe_object(points))
  }
  if (length(values) < 1) {
    stop_input("`%s$data` must hold at least one curve; got an empty list", arg)
  }
  for (i in seq_along(values)) {
    if (!is.numeric(values[[i]]) || !is.null(dim(values[[i]])) || length(values[[i]]) < 1) {
      stop_input("curve %d of `%s$data` must be a numeric vector of values; got %s", i, arg,
                 describe_object(values[[i]]))
    }
    where <- sprintf("%s$argvals[[%d]]", arg, i)
    if (!is.numeric(points[[i]]) || !is.null(dim(points[[i]]))) {
      stop_input("`%s` must be a numeric vector of grid points; got %s", where,
                 describe_object(points[[i]]))
    }
    if (length(points[[i]]) != length(values[[i]])) {
      stop_input("`%s` must have one point per value of curve %d (%d); got %d points", where, i,
                 length(values[[i]]), length(points[[i]]))
    }
    check_grid(points[[i]], length(values[[i]]), where)
  }
  union <- sort(unique(as.double(unlist(points, use.names = FALSE))))
  guard_dense(8 * length(values) * length(union),
              sprintf("laying the %d curves of `%s` on the union of their %d points",
                      length(values), arg, length(union)),
              "give fewer curves at a time, or the curves on a common grid")
  data <- matrix(NA_real_, length(values), length(union),
                 dimnames = list(names(values), NULL))
  for (i in seq_along(values)) data[i, match(as.double(points[[i]]), union)] <- values[[i]]
  list(data = data, argvals = union, own_grids = TRUE)
}

# The smallest and largest observed values of curves with missing values (0 and 0 when none is
# observed: such curves are refused when they are completed).
observed_extremes <- function(data) {
  if (all(is.na(data))) return(c(0, 0))
  c(min(data, na.rm = TRUE), max(data, na.rm = TRUE))
}

# The curves that miss values: rows of `data` holding an NA.
incomplete_rows <- function(data) {
  if (!anyNA(data)) return(integer(0))
  which(rowSums(is.na(data)) > 0)
}

# The basis of the rule on the common grid: its knots and breaks, its values at the grid points.
completion_basis <- function(grid, arg) {
  nknot <- default_nknot(grid)
  if (!supports_basis(grid, nknot)) {
    stop_input(paste("`%s` holds incomplete curves, completed by least squares on cubic",
                     "B-splines; its common grid of %d points supports no such basis (at least 4",
                     "points are needed)"), arg, length(grid))
  }
  breaks <- knot_breaks(grid, nknot)
  knots <- spline_knots(breaks)
  list(nknot = nknot, breaks = breaks, knots = knots,
       on_grid = splines::splineDesign(knots, grid, ord = 4))
}

# One curve, observed at the points `at` where `values` is not NA, completed on the grid of `basis`.
complete_curve <- function(values, at, basis, i, arg) {
  observed <- !is.na(values)
  points <- at[observed]
  needed <- basis$nknot + 4L
  if (length(points) < needed) {
    stop_input(paste("curve %d of `%s` has %d observed point%s; at least %d are needed to",
                     "complete it by least squares on the %d cubic B-splines of the common grid",
                     "(%d interior knots)"), i, arg, length(points),
               if (length(points) == 1) "" else "s", needed, needed, basis$nknot)
  }
  lower <- basis$breaks[1]
  upper <- basis$breaks[length(basis$breaks)]
  if (any(points < lower | points > upper)) {
    outside <- points[points < lower | points > upper][1]
    stop_input("curve %d of `%s` is observed at %s, outside the common grid [%s, %s]", i, arg,
               format(outside), format(lower), format(upper))
  }
  design <- splines::splineDesign(basis$knots, points, ord = 4)
  if (rcond(crossprod(design)) <= 1e-10) {
    counts <- points_per_interval(points, basis$breaks)
    empty <- which(counts == 0)
    where <- if (length(empty) > 0) {
      sprintf(" (knot interval [%s, %s] holds none of them)", format(basis$breaks[empty[1]]),
              format(basis$breaks[empty[1] + 1]))
    } else {
      ""
    }
    stop_input(paste("curve %d of `%s`: its %d observed points do not determine its",
                     "least-squares fit on the cubic B-splines of the common grid%s; leave the",
                     "curve out, or fill its gap first"), i, arg, length(points), where)
  }
  coefficients <- qr.coef(qr(design), values[observed])
  as.vector(basis$on_grid %*% coefficients)
}

# The curves `rows` of `data` (observed at the points `at`) completed on `grid`; the other rows,
# observed at every grid point already (`at` is then the grid), are kept as they are.
complete_rows <- function(data, at, grid, rows, arg) {
  basis <- completion_basis(grid, arg)
  same <- length(at) == length(grid) && all(at == grid)
  completed <- if (same) data else matrix(NA_real_, nrow(data), length(grid))
  for (i in rows) completed[i, ] <- complete_curve(data[i, ], at, basis, i, arg)
  attributes(completed) <- list(dim = dim(completed))
  completed
}

# A first set of curves (from as_curves(incomplete = TRUE)) with its grid resolved (`grid`, and
# where it came from, `grid_source`; see grid_choice()) and its incomplete curves completed on it
# (`completed`, their rows).
on_common_grid <- function(curves, grid, arg) {
  choice <- grid_choice(curves, grid, arg)
  rows <- incomplete_rows(curves$data)
  if (length(rows) > 0) {
    curves$data <- complete_rows(curves$data, choice$grid, choice$grid, rows, arg)
  }
  curves$grid_points <- choice$grid
  curves$grid_source <- choice$source
  curves$completed <- rows
  curves
}

# A second set of curves put on the grid of the first (`first_arg`, whose column names are
# `first_columns`): curves on grids of their own all completed on it, others checked against it
# and those with missing values completed.
onto_grid <- function(curves, grid, arg, first_arg, first_columns) {
  check_named_grid(curves, grid, arg, first_arg, first_columns)
  own <- isTRUE(curves$own_grids) &&
    !(length(curves$argvals) == length(grid) && all(curves$argvals == grid))
  if (own) {
    rows <- seq_len(nrow(curves$data))
    curves$data <- complete_rows(curves$data, curves$argvals, grid, rows, arg)
    curves$argvals <- grid
  } else {
    check_same_grid(curves, grid, arg, first_arg)
    rows <- incomplete_rows(curves$data)
    if (length(rows) > 0) curves$data <- complete_rows(curves$data, grid, grid, rows, arg)
  }
  curves$completed <- rows
  curves
}

# The grid of a fit: kept by the fit, or (a fit saved before it kept one) its family's grid, else
# equally spaced points on [0, 1].
fit_grid <- function(object) {
  if (!is.null(object[["grid_points"]])) return(object[["grid_points"]])
  state <- object$semimetric$state
  if (is.list(state) && !is.null(state$grid)) return(state$grid)
  seq(0, 1, length.out = ncol(object$curves))
}

# New curves of predict() on the grid of the fit: named by other numeric grid points, refused;
# incomplete or on grids of their own, completed on it and handed on as list(data, argvals = the
# fit's grid). Complete curves are handed on as given, for the checks of the fit's family.
newdata_on_fit_grid <- function(object, newdata) {
  new <- as_curves(newdata, "newdata", incomplete = TRUE)
  grid <- fit_grid(object)
  if (!isTRUE(new$own_grids) && !anyNA(new$data)) {
    if (ncol(new$data) == length(grid)) {
      check_named_grid(new, grid, "newdata", "x", colnames(object$curves))
    }
    return(newdata)
  }
  new <- onto_grid(new, grid, "newdata", "x", colnames(object$curves))
  data <- new$data
  rownames(data) <- new$names
  list(data = data, argvals = grid)
}

# The fit's grid and completed curves for print(), one line each (none for a precomputed
# semimetric; the completed curves only when there are some).
grid_lines <- function(x) {
  source <- x[["grid_source"]]
  if (is.null(source)) return(character(0))
  grid <- x[["grid_points"]]
  p <- length(grid)
  where <- switch(source,
    "grid" = "from `grid`",
    "argvals" = "from the `argvals` of the curves",
    "column names" = "from the column names of the curves",
    "equally spaced on [0, 1]" =
      "equally spaced on [0, 1] (no `grid`, `argvals` or numeric column names)"
  )
  range <- if (source == "equally spaced on [0, 1]") "" else {
    sprintf(" from %s to %s", format(grid[1]), format(grid[p]))
  }
  lines <- sprintf("  grid: %d points%s, %s\n", p, range, where)
  completed <- length(x[["completed"]])
  if (completed > 0) {
    lines <- c(lines, sprintf(paste("  completed curves: %d of %d, each replaced by its",
                                    "least-squares cubic B-spline fit from its observed points\n"),
                              completed, nrow(x$curves)))
  }
  lines
}

#' The grid of the curves and incomplete curves
#'
#' How [funreg()], [funclass()], their `predict()` methods and the semimetric functions read the
#' grid of a set of curves, and how they complete curves with missing values or observed on grids
#' of their own.
#'
#' @section The grid:
#' The grid of the curves `x` (of `x1` for a semimetric function) is, in this order: the `grid`
#' argument when it is given; the `argvals` of `x` when it is a list with `data` and `argvals`;
#' the column names of `x` (of a matrix or a data frame) when every one of them is a number and
#' they increase strictly, such as wavelengths `"850"`, `"852.5"`, `"1e3"` or ages; else equally
#' spaced points on \[0, 1\]. Column names that are not all numbers (`"nm850"`) or that decrease
#' (wavenumbers listed downwards) give no grid: give `grid` then. A fit keeps its grid as
#' `grid_points`, and where it came from as `grid_source` (`"grid"`, `"argvals"`, `"column names"`
#' or `"equally spaced on [0, 1]"`; both `NULL` for a precomputed semimetric); `print()` shows it.
#'
#' A second set of curves (`x2`, or `newdata` of `predict()`) is read on the grid of the first.
#' When its column names are numbers in increasing order they must be the points of that grid, or
#' the very column names of the first set (whose names a `grid` then replaced alike); other points
#' are refused. Curves without such names are taken by position.
#'
#' @section Incomplete curves:
#' A curve may have missing values (`NA` or `NaN`; infinite values are refused). Curves may also
#' come on grids of their own, as `list(data = list(y1, y2, ...), argvals = list(t1, t2, ...))`:
#' each `y` a numeric vector of values (missing ones allowed) at the strictly increasing points `t`
#' of the same length, `data` named after the curves if wished. Their common grid is the union of
#' all their points, so a `grid` given beside them must be that union.
#'
#' The rule: each incomplete curve (one with a missing value, or one of the curves on grids of
#' their own that is not observed at every point of the common grid) is replaced by its
#' least-squares fit on cubic B-splines, fitted from its observed points alone and evaluated at the
#' points of the common grid; every semimetric then applies to it. The basis is the one that
#' [semimetric_deriv()] uses by default on the common grid: `nknot + 4` cubic B-splines with
#' `nknot` equally spaced interior knots over the grid's range, `nknot` being 20, or the largest
#' number that the grid supports when it supports fewer (whatever `nknot` the fit's semimetric is
#' given). Complete curves are used as they are. A curve with fewer than `nknot + 4` observed
#' points (24 on a grid that supports 20 knots), whose observed points leave the fit undetermined
#' (a knot interval with none of them, for instance), or observed outside the range of the common
#' grid is refused with its number.
#'
#' For a fit the common grid is that of the learning curves. The fit keeps the completed curves in
#' its `curves` and their rows in `completed` (an empty integer vector when there are none), and
#' `print()` says how many there are. New curves of `predict()` follow the same rule on the fit's
#' grid: those with missing values are completed, and curves on grids of their own are all
#' completed there (their points must lie within its range). A semimetric function completes `x2`
#' on the grid of `x1`. With the formula interface a row whose curve has a missing value is left to
#' `na.action`, as before (dropped by default). Nothing else is imputed: missing responses and
#' class labels are refused.
#'
#' @seealso [funreg()], [funclass()], [semimetric_deriv()]
#' @examples
#' # ages as column names are the grid
#' ages <- c(1, 1.5, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18)
#' heights <- outer(c(1, 1.1, 0.9, 1.05), 75 + 7 * ages - 0.15 * ages^2)
#' colnames(heights) <- ages
#' semimetric_deriv(heights, nknot = 2)
#' # a spectrum with three missing values is completed from its other 97 points
#' spectra <- tecator$absorbance[1:40, ]
#' spectra[3, 10:12] <- NA
#' fit <- funreg(spectra, tecator$contents$fat[1:40], method = "knn_global",
#'               grid = tecator$wavelengths)
#' fit$completed
#' @name vesk-curves
#' @aliases vesk-curves
NULL
