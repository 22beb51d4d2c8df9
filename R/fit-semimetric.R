# What a fit keeps of its semimetric: the family chosen by name (or a user's function) and what the
# semimetric against new curves needs (the basis and Gram root, the eigenvectors, the function). A
# fit prepares its semimetric once on the learning curves and computes it later against every set
# of new curves.

# A family is registered here, once: `user` is the function whose arguments after the two sets of
# curves are the family's settings and give their defaults; `prepare(curves, settings)` returns the
# state kept by a fit, and `label(state)` describes it for `print`. `coordinates(state, data)` maps
# curves (one per row of `data`) to the coordinates that the semimetric compares, and
# `distances(state, coordinates1, coordinates2)`, when the family has it, computes the semimetric
# between two sets of coordinates, rows following the first (by default their Euclidean
# distances), values at or below `zero_below` stored as zeros: a fit computes its learning
# coordinates once and its semimetric a block of columns at a time from them. `scale(state, data)`
# is the scale of the semimetric on the learning curves `data`, under which its values count as
# zero (see semimetric_zero_tolerance). New curves are read by the family's `read_new(newdata, learning)`, by
# default (`read_new_curves`) a checked set of curves with as many grid points as the learning
# curves. A supervised family names in `response` the argument of its user function that takes the
# learning responses: the fit fills it (with the responses of a regression, the classes of a
# classification), so it is not one of the settings.
#
# "precomputed" is the family of a semimetric computed by the user: its learning "curves" are the
# square semimetric matrix of the learning sample, and new curves are given by their semimetric
# with the learning curves, one column each. Each curve's row of values is its coordinates: the
# matrix is symmetric, so the rows of a block of curves, transposed, are its columns (the passes
# of a fit take the columns themselves, see learning_columns()).
semimetric_families <- function() {
  list(
    deriv = list(
      user = semimetric_deriv,
      prepare = function(curves, settings) {
        deriv_design(resolve_grid(curves, settings$grid, "x"), settings$nderiv, settings$nknot)
      },
      label = function(design) {
        sprintf("derivative semimetric (order %d, %d interior knots)", design$nderiv, design$nknot)
      },
      coordinates = deriv_coordinates,
      scale = function(design, data) projection_scale(data, design$map_norm)
    ),
    pca = list(
      user = semimetric_pca,
      prepare = function(curves, settings) pca_directions(curves$data, settings$q),
      label = function(eigenvectors) {
        sprintf("principal-component semimetric (%d components)", ncol(eigenvectors))
      },
      coordinates = function(eigenvectors, data) data %*% eigenvectors,
      # orthonormal directions: a map of norm 1
      scale = function(eigenvectors, data) core_largest_norm(data)
    ),
    lp = list(
      user = semimetric_lp,
      prepare = function(curves, settings) {
        lp_design(resolve_grid(curves, settings$grid, "x"), settings$p)
      },
      label = function(design) sprintf("Lp semimetric (p = %s)", format(design$p)),
      # For p = 2 the coordinates are the curves scaled by the square roots of the weights;
      # otherwise the curves are their own coordinates.
      coordinates = function(design, data) {
        if (design$p == 2) data * rep(sqrt(design$weights), each = nrow(data)) else data
      },
      distances = function(design, coordinates1, coordinates2, zero_below) {
        if (design$p == 2) return(coordinate_distances(coordinates1, coordinates2, zero_below))
        zero_small(lp_distances_r(design$weights, design$p, coordinates1, coordinates2),
                   zero_below)
      },
      scale = function(design, data) {
        if (design$p == 2) return(projection_scale(data, sqrt(max(design$weights))))
        if (nrow(data) == 0) return(0)
        max(lp_distances_r(design$weights, design$p, data, matrix(0, 1, ncol(data))))
      }
    ),
    fourier = list(
      user = semimetric_fourier,
      prepare = function(curves, settings) {
        fourier_design(resolve_grid(curves, settings$grid, "x"), settings$nbasis, settings$nderiv)
      },
      label = function(design) {
        sprintf("Fourier semimetric (%d functions, derivative of order %d)", design$nbasis,
                design$nderiv)
      },
      coordinates = projection_coordinates,
      scale = function(design, data) projection_scale(data, design$map_norm)
    ),
    # The directions are computed once, on the learning curves and their responses, and kept.
    pls = list(
      user = semimetric_pls,
      response = "y",
      prepare = function(curves, settings) {
        pls_design(curves$data, resolve_grid(curves, settings$grid, "x"), settings$y,
                   settings$ncomp, "x")
      },
      label = function(design) sprintf("PLS semimetric (%d components)", design$ncomp),
      coordinates = projection_coordinates,
      scale = function(design, data) projection_scale(data, design$map_norm)
    ),
    precomputed = list(
      user = function(x1, x2) NULL,
      # One new curve per row, as for curves: its values against the learning curves.
      read_new = function(newdata, learning) {
        values <- check_precomputed_new(newdata, nrow(learning), "newdata")
        names <- colnames(values)
        attributes(values) <- list(dim = dim(values))
        storage.mode(values) <- "double"
        list(data = t(values), names = names)
      },
      # the user's values count as zero below the tolerance of the largest learning value
      prepare = function(curves, settings) list(largest = max(curves$data, 0)),
      label = function(state) "semimetric given as a matrix (precomputed)",
      coordinates = function(state, data) {
        zero_small(data, semimetric_zero_tolerance * state$largest)
      },
      distances = function(state, coordinates1, coordinates2, zero_below) {
        t(if (is.null(coordinates2)) coordinates1 else coordinates2)
      },
      scale = function(state, data) state$largest
    )
  )
}

projection_coordinates <- function(design, data) data %*% design$projection

# Values at or below `level` set to exact zeros.
zero_small <- function(values, level) {
  if (level > 0) values[values <= level] <- 0
  values
}

# What a fit keeps of a family's semimetric prepared on the learning curves `data`, with the level
# at or below which its values count as zero.
kept_semimetric <- function(family, state, data, label = NULL, settings = NULL) {
  scale <- semimetric_families()[[family]]$scale(state, data)
  list(family = family, state = state, label = label, settings = settings,
       zero_below = semimetric_zero_tolerance * scale)
}

# A family's semimetric between the curves of `sets` (see curve_sets()), the first set playing the
# learning sample: what the user-facing functions return.
sets_semimetric <- function(family, state, sets) {
  kept <- kept_semimetric(family, state, sets$data1)
  coordinates2 <- if (!is.null(sets$data2)) semimetric_coordinates(kept, sets$data2)
  values <- semimetric_between(kept, semimetric_coordinates(kept, sets$data1), coordinates2)
  check_semimetric_finite(values, sets$of)
}

read_new_curves <- function(newdata, learning) {
  new <- as_curves(newdata, "newdata")
  if (ncol(new$data) != ncol(learning)) {
    stop_input("`newdata` must have as many grid points (columns) as the learning curves (%d); %s",
               ncol(learning), sprintf("got %d", ncol(new$data)))
  }
  new
}

# The learning sample of a fit as list(curves, semimetric): the curves checked by as_curves() and
# put on their grid (`grid` as the user gave it; see on_common_grid()), or for a precomputed
# semimetric (named so, or given as a "dist" object) the checked square semimetric matrix in place
# of the curves (with no grid). `explicit` says whether the user chose `semimetric`.
learning_input <- function(x, semimetric, explicit, grid = NULL) {
  if (inherits(x, "dist")) {
    if (explicit && !identical(semimetric, "precomputed")) {
      stop_input(paste("`x` is a \"dist\" object, a semimetric already computed; give",
                       "`semimetric = \"precomputed\"` or the curves themselves"))
    }
    labels <- attr(x, "Labels")
    x <- as.matrix(x)
    rownames(x) <- labels
    semimetric <- "precomputed"
  }
  if (identical(semimetric, "precomputed")) {
    curves <- as_curves(x, "x")
    curves$data <- check_precomputed(curves$data, "x")
    curves[c("grid_points", "grid_source", "completed")] <- list(NULL)
  } else {
    curves <- on_common_grid(as_curves(x, "x", incomplete = TRUE), grid, "x")
  }
  list(curves = curves, semimetric = semimetric)
}

# The settings a family takes and their defaults, read from its user function (the response of a
# supervised family is not a setting).
family_defaults <- function(family) {
  settings <- formals(family$user)[-(1:2)]
  settings <- settings[setdiff(names(settings), family$response)]
  lapply(settings, eval, envir = environment(family$user))
}

# Prepares `semimetric` (a family's name or a user's function) on the learning curves. Returns what
# the fit keeps (`kept`: the family, its state, a label and the settings) and the coordinates of
# the learning curves (`coordinates`), from which the fit computes its semimetric a block of
# columns at a time. `settings` are the semimetric's own arguments, passed through
# a fit's `...`, where any other argument is refused by name; `response` the learning responses
# (or classes) that a supervised family's directions use. `caller` is the fitting function, named
# `where` in messages.
prepare_semimetric <- function(semimetric, curves, settings, response, caller, where) {
  arguments <- setdiff(names(formals(caller)), "...")
  if (is.function(semimetric)) {
    takes <- names(formals(semimetric))
    if (!"..." %in% takes) refuse_unknown(settings, c(arguments, takes[-(1:2)]), where)
    kept <- list(family = "function", state = list(fun = semimetric, settings = settings),
                 label = "semimetric given by a function", settings = settings, zero_below = 0)
    return(list(kept = kept, coordinates = curves$data))
  }
  families <- semimetric_families()
  if (!is.character(semimetric) || length(semimetric) != 1 || !semimetric %in% names(families)) {
    stop_input("`semimetric` must be %s or a function of two sets of curves %s; got %s",
               paste0("\"", names(families), "\"", collapse = ", "),
               "returning their semimetric matrix",
               if (is.character(semimetric)) paste0("\"", semimetric[1], "\"")
               else describe_object(semimetric))
  }
  family <- families[[semimetric]]
  defaults <- family_defaults(family)
  refuse_unknown(settings, c(arguments, names(defaults)),
                 sprintf("%s with the \"%s\" semimetric", where, semimetric))
  # A setting given as NULL keeps its default.
  given <- settings[!vapply(settings, is.null, logical(1))]
  defaults[names(given)] <- given
  if (!is.null(family$response)) defaults[[family$response]] <- response
  state <- family$prepare(curves, defaults)
  # the responses are the fit's own, not a setting to report
  shown <- defaults[setdiff(names(defaults), family$response)]
  # a default that depends on the curves (the knots of the grid), as the state resolved it
  for (name in names(shown)[vapply(shown, is.null, logical(1))]) {
    if (is.list(state) && !is.null(state[[name]])) shown[[name]] <- state[[name]]
  }
  kept <- kept_semimetric(semimetric, state, curves$data, family$label(state), shown)
  list(kept = kept, coordinates = semimetric_coordinates(kept, curves$data))
}

call_semimetric_function <- function(state, data1, data2) {
  second <- if (is.null(data2)) data1 else data2
  values <- do.call(state$fun, c(list(data1, second), state$settings))
  expected <- c(nrow(data1), nrow(second))
  if (!is.matrix(values) || !is.numeric(values) || !identical(as.integer(dim(values)), expected)) {
    stop_input("`semimetric` must return a %d x %d numeric matrix (rows the first set); got %s",
               expected[1], expected[2], describe_object(values))
  }
  if (any(!is.finite(values)) || any(values < 0)) {
    stop_input("`semimetric` returned missing, infinite or negative values")
  }
  storage.mode(values) <- "double"
  dimnames(values) <- NULL
  values
}

# New curves checked against the learning curves of a fit, as its family reads them (by default as
# many grid points, and the grid of the fit where its family has one): `data` with one curve per
# row and their `names`.
checked_newdata <- function(kept, learning, newdata) {
  if (kept$family == "function") return(read_new_curves(newdata, learning))
  family <- semimetric_families()[[kept$family]]
  read_new <- if (is.null(family$read_new)) read_new_curves else family$read_new
  new <- read_new(newdata, learning)
  if (is.list(kept$state) && !is.null(kept$state$grid)) {
    check_same_grid(new, kept$state$grid, "newdata", "x")
  }
  new
}

# The semimetric between the learning curves (rows) and the new curves (columns) of a fit, its
# columns named after the new curves when they have names: the block path in one block.
semimetric_against <- function(kept, learning, newdata) {
  new <- checked_newdata(kept, learning, newdata)
  values <- semimetric_between(kept, semimetric_coordinates(kept, learning),
                               semimetric_coordinates(kept, new$data))
  check_semimetric_finite(values, "the learning curves and `newdata`")
  if (!is.null(new$names)) colnames(values) <- new$names
  values
}

# The coordinates of curves (one per row) under a fit's semimetric; a semimetric function compares
# the curves themselves.
semimetric_coordinates <- function(kept, data) {
  if (kept$family == "function") return(data)
  semimetric_families()[[kept$family]]$coordinates(kept$state, data)
}

# The semimetric between two sets of coordinates of a fit's semimetric, rows following the first
# (without `coordinates2`, the square matrix of the first), values at or below its zero level
# stored as zeros.
semimetric_between <- function(kept, coordinates1, coordinates2 = NULL) {
  if (kept$family == "function") {
    return(call_semimetric_function(kept$state, coordinates1, coordinates2))
  }
  family <- semimetric_families()[[kept$family]]
  if (is.null(family$distances)) {
    return(coordinate_distances(coordinates1, coordinates2, kept$zero_below))
  }
  family$distances(kept$state, coordinates1, coordinates2, kept$zero_below)
}

# The semimetric between every learning curve (rows) and the learning curves `index` (columns). A
# user's function is held to the rules of a precomputed matrix here, where its values between
# learning curves come back: each curve at 0 from itself, and the values between two curves of the
# block the same both ways.
learning_semimetric <- function(kept, coordinates, index) {
  block <- semimetric_between(kept, coordinates, coordinates[index, , drop = FALSE])
  if (kept$family == "function") check_learning_function_values(block, index)
  block
}

check_learning_function_values <- function(block, index) {
  scale <- max(block, 0)
  own <- block[cbind(index, seq_along(index))]
  if (any(own > 1e-12 * scale)) {
    at <- which(own > 1e-12 * scale)[1]
    stop_input(paste("`semimetric` must give each curve the value 0 with itself; it gives",
                     "learning curve %d the value %s"), index[at], format(own[at]))
  }
  within <- block[index, , drop = FALSE]
  if (any(abs(within - t(within)) > 1e-10 * scale)) {
    at <- which(abs(within - t(within)) > 1e-10 * scale, arr.ind = TRUE)[1, ]
    stop_input(paste("`semimetric` must be symmetric between the learning curves; it gives",
                     "curves %d and %d the values %s and %s"), index[at[1]], index[at[2]],
               format(within[at[1], at[2]]), format(within[at[2], at[1]]))
  }
}

# Euclidean distances between the rows of two coordinate matrices (of the first with itself
# without the second) by the core, values at or below `zero_below` stored as zeros.
coordinate_distances <- function(coordinates1, coordinates2 = NULL, zero_below = 0) {
  core_coordinate_distances(coordinates1, coordinates2, zero_below)
}

# Which learning curves of a block of columns of the learning sample's semimetric another curve
# matches exactly (a zero off the column's own row `index`). Such duplicates tie at every bandwidth
# and flatter leave-one-out scores.
duplicated_columns <- function(block, index) {
  zero <- block == 0
  zero[cbind(index, seq_along(index))] <- FALSE
  colSums(zero) > 0
}
