# What drives a fit's predictions, along the grid: the coefficient function beta(t) of a linear
# predictor, integral beta(t) x(t) dt, for the methods that have one on the semimetric's
# coordinates. Drawn by the "coefficients" panel of plot.funreg() and plot.funclass().
#
# A method's predictor is linear in the coordinates z of the curves, z = x M; a semimetric whose
# coordinates are linear in the curves (every family with coordinates) maps a slope b on z back to
# the grid as M b, the weight of each grid point in the predictor. Divided by the width of each
# point's cell of the grid (half the distance between its neighbours; the whole spacing at the
# ends, where halving would double the end values) it is a weight per unit of the grid, whose sum
# against a curve approximates the integral of beta(t) x(t), and which does not change with the
# density of the grid.

# The methods that have a linear predictor on the coordinates, and how it is read from the fit:
# each returns the slopes on the fit's coordinates, one column per line drawn, with a title.
coefficient_methods <- list(
  # kernel ridge with its linear kernel, the limit of wide Gaussian kernels: ridge regression on
  # the coordinates, its ridge chosen by leave-one-out as the method chooses its own
  kernel_ridge = function(x, coordinates) {
    linear <- kernel_ridge_fit(coordinates = coordinates, y = fit_responses(x), kernel = "linear")
    predicted <- kernel_ridge_predict_block(linear, coordinates = rbind(0, diag(ncol(coordinates))))
    list(slopes = matrix(predicted[-1] - predicted[1]), lines = NULL,
         main = "Linear limit of kernel ridge")
  },
  local_linear = function(x, coordinates) {
    typical <- typical_curve(coordinates)
    slopes <- local_slopes(coordinates, fit_responses(x), typical, x$k, x$components,
                           x$local$ridge)
    name <- rownames(x$curves)[typical] %||% as.character(typical)
    list(slopes = matrix(slopes), lines = NULL,
         main = sprintf("Local-linear slope at a typical curve (%s)", name))
  },
  # the discriminant's slopes on the standardised coordinates, back in the coordinates' units: for
  # two classes the log-odds of the second, for more each class's log-odds against their mean
  logistic = function(x, coordinates) {
    model <- x$logistic
    if (length(model$center) != ncol(coordinates)) return(NULL)
    theta <- model$coefficients[-1, , drop = FALSE] / model$scale
    used <- model$levels[model$used]
    if (ncol(theta) == 2) {
      return(list(slopes = theta[, 2, drop = FALSE] - theta[, 1], lines = NULL,
                  main = sprintf("Logistic discriminant: log-odds of \"%s\"", used[2])))
    }
    list(slopes = theta - rowMeans(theta), lines = used,
         main = "Logistic discriminant: log-odds of each class against their mean")
  }
)

# The responses the curve part of a fit was fitted to (those of the curves alone in a partial
# linear fit).
fit_responses <- function(x) if (!is.null(x$partial)) x$partial$responses else x$y

# The learning curve nearest the mean of the coordinates.
typical_curve <- function(coordinates) {
  which.min(rowSums(sweep(coordinates, 2, colMeans(coordinates))^2))
}

# The local-linear fit at learning curve `at` as at a new curve: its `k` nearest learning curves
# (itself included) under the quadratic kernel with the bandwidth just beyond the k-th distance,
# every curve at weight 1 when k is the sample, regressed on the first `q` principal components of
# the coordinates with the method's relative ridge. Returns the slope on the coordinates.
local_slopes <- function(coordinates, y, at, k, q, ridge) {
  centred <- sweep(coordinates, 2, colMeans(coordinates))
  directions <- svd(centred, nu = 0, nv = q)$v
  scores <- centred %*% directions
  distances <- sqrt(rowSums(sweep(coordinates, 2, coordinates[at, ])^2))
  n <- length(y)
  weights <- rep(1, n)
  if (k < n) {
    sorted <- sort(distances)
    bandwidth <- if (sorted[k + 1] > sorted[k]) (sorted[k] + sorted[k + 1]) / 2 else sorted[k] * 1.5
    weights <- pmax(1 - (distances / max(bandwidth, .Machine$double.xmin))^2, 0)
  }
  design <- cbind(1, sweep(scores, 2, scores[at, ]))
  penalty <- diag(c(0, ridge * colSums(scores^2) / n), q + 1)
  solved <- solve(crossprod(design, design * weights) + penalty, crossprod(design, weights * y))
  as.vector(directions %*% solved[-1])
}

# The coefficient function of a fit: the grid, one value per grid point and line, the lines' names
# and the title, in one piece per curve set. Refused, with the reason, for a method without a
# linear predictor or a semimetric without linear coordinates.
coefficient_function <- function(x) {
  method <- coefficient_methods[[x$method]]
  if (is.null(method)) {
    stop_input(paste("`which` = \"coefficients\" needs a method with a linear predictor on the",
                     "semimetric's coordinates (%s); method \"%s\" has none"),
               paste0("\"", names(coefficient_methods), "\"", collapse = ", "), x$method)
  }
  kept <- x$semimetric
  if (!euclidean_semimetric(kept)) {
    stop_input(paste("`which` = \"coefficients\" maps the slopes back to the grid through the",
                     "semimetric's coordinates; %s has none"), kept$label)
  }
  coordinates <- semimetric_coordinates(kept, x$curves)
  map <- semimetric_coordinates(kept, diag(ncol(x$curves)))
  if (max(abs(coordinates - x$curves %*% map)) > 1e-8 * max(abs(coordinates), 1)) {
    stop_input(paste("`which` = \"coefficients\" needs coordinates linear in the curves; those",
                     "of %s are not"), kept$label)
  }
  drawn <- method(x, coordinates)
  if (is.null(drawn)) {
    stop_input(paste("`which` = \"coefficients\" needs a discriminant linear in the coordinates;",
                     "this one is quadratic"))
  }
  values <- map %*% drawn$slopes
  pieces <- if (identical(kept$family, "sets")) {
    state <- kept$state
    lapply(seq_along(state$set_names), function(s) {
      list(grid = state$set_grids[[s]], rows = set_columns(state, s),
           main = sprintf("%s, curve set `%s`", drawn$main, state$set_names[s]))
    })
  } else {
    list(list(grid = fit_grid(x), rows = seq_len(ncol(x$curves)), main = drawn$main))
  }
  lapply(pieces, function(piece) {
    list(grid = piece$grid, main = piece$main, lines = drawn$lines,
         values = values[piece$rows, , drop = FALSE] / grid_cells(piece$grid))
  })
}

# The width of each grid point's cell: half the distance between its neighbours, the spacing at
# the ends; 1 for a single point.
grid_cells <- function(grid) {
  if (length(grid) < 2) return(1)
  spacing <- diff(grid)
  (c(spacing[1], spacing) + c(spacing, spacing[length(spacing)])) / 2
}

# One panel of a coefficient function: its lines along the grid, zero marked, and the classes
# named when there are several lines.
plot_coefficient_function <- function(x, piece, user) {
  colours <- if (ncol(piece$values) > 1) class_colours(ncol(piece$values)) else "black"
  draw_panel(graphics::matplot,
             list(x = piece$grid, y = piece$values, type = "l", lty = 1,
                  col = colours, xlab = grid_label(x),
                  ylab = sprintf("coefficient function for %s", response_label(x)),
                  main = piece$main), user)
  graphics::abline(h = 0, lty = 2, col = "grey50")
  if (!is.null(piece$lines) && is.null(user[["col"]])) {
    graphics::legend("topleft", legend = piece$lines, col = colours,
                     lty = 1, lwd = 2, cex = 0.8, bg = grDevices::adjustcolor("white", 0.8),
                     box.lty = 0)
  }
}

# The panels of `which` in order, "coefficients" drawn as one panel per piece (per curve set).
with_coefficient_panels <- function(panels, which, x) {
  if (!"coefficients" %in% which) return(panels[which])
  pieces <- coefficient_function(x)
  drawn <- lapply(pieces, function(piece) function(user) plot_coefficient_function(x, piece, user))
  do.call(c, lapply(which, function(name) if (name == "coefficients") drawn else panels[name]))
}
