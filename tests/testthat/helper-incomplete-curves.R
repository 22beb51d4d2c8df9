# The plain-R reference of the completion of incomplete curves: an ordinary least-squares fit by
# lm() of a curve's observed values on the cubic B-splines of splines::bs() with `nknot` equally
# spaced interior knots over the range of the common grid, evaluated at the grid points.
reference_completion <- function(points, values, grid, nknot) {
  interior <- seq(grid[1], grid[length(grid)], length.out = nknot + 2)[-c(1, nknot + 2)]
  basis <- function(t) {
    splines::bs(t, knots = interior, degree = 3, intercept = TRUE, Boundary.knots = range(grid))
  }
  design <- basis(points)
  fit <- stats::lm(values ~ 0 + design)
  as.vector(basis(grid) %*% stats::coef(fit))
}

# Curves with a few missing values: rows 2 and 7 of 10 smooth curves at 50 points of [0, 1] lose 6
# and 5 points, and `completed` holds the curves with those rows replaced by their reference
# completion. 50 equally spaced points leave at least two in each of 21 knot intervals, so the
# basis has the default 20 interior knots (24 functions).
incomplete_fixture <- function() {
  fixture <- smooth_curves(n = 10, p = 50, seed = 4)
  x <- fixture$curves
  missing <- list(`2` = c(1, 9, 10, 11, 30, 50), `7` = 20:24)
  completed <- x
  for (row in names(missing)) {
    i <- as.integer(row)
    x[i, missing[[row]]] <- NA
    observed <- !is.na(x[i, ])
    completed[i, ] <- reference_completion(fixture$grid[observed], x[i, observed], fixture$grid,
                                           nknot = 20)
  }
  list(x = x, completed = completed, grid = fixture$grid, y = fixture$y, rows = c(2L, 7L))
}
