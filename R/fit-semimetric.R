# What a fit keeps of its semimetric: the family chosen by name (or a user's function) and what the
# semimetric against new curves needs (the basis and Gram root, the eigenvectors, the function). A
# fit prepares its semimetric once on the learning curves and computes it later against every set
# of new curves.

# A family is registered here, once, and the fits, their predictions and the selection of a
# semimetric read its entry, never its name:
#   user                 the function whose arguments after the two sets of curves are the
#                        family's settings and give their defaults;
#   response             for a supervised family, the argument of `user` that takes the learning
#                        responses: the fit fills it (with the responses of a regression, the
#                        classes of a classification), so it is not one of the settings;
#   prepare(curves, settings)  the state kept by a fit; `label(state)` describes it for print();
#   coordinates(state, data)   the coordinates that the semimetric compares, of the curves (one
#                        per row of `data`): a fit computes its learning coordinates once and its
#                        semimetric a block of columns at a time from them;
#   distances(state, coordinates1, coordinates2, zero_below)  when the family has it, the
#                        semimetric between two sets of coordinates, rows following the first (by
#                        default their Euclidean distances), values at or below `zero_below`
#                        stored as zeros;
#   euclidean(state)     whether its values are the Euclidean distances of its coordinates,
#                        computed by the core (so the classical scaling is the principal-component
#                        analysis of the coordinates, the index can search them, and blocks of new
#                        curves can be read from them);
#   scale(state, data)   the scale of the semimetric on the learning curves `data`, under which
#                        its values count as zero (see semimetric_zero_tolerance);
#   read_new(newdata, learning, state)  reads new curves, by default (read_new_curves()) a checked set of
#                        curves with as many grid points as the learning curves;
#   copies               what computing a block holds besides it, in arrays of its size (0 when
#                        the core computes it from coordinates);
#   given_as             "name" (chosen by its name), "function" (a user's function), "matrix"
#                        (the learning "curves" are the square semimetric matrix itself) or
#                        "sets" (several curve sets combined, their curves side by side);
#   columns(coordinates, index), trim(chunk, arguments)  for a family whose learning block is read
#                        rather than computed, the block of the learning curves `index`, and what
#                        a future carrying some blocks needs of the arguments (see run_blocks());
#   check_learning(block, index)  the rules that the values between learning curves must meet;
#   globals(state)       what a future needs besides vesk to compute the semimetric;
# and for the choice among candidates (R/selection.R):
#   auto(grid, n)        its default candidates as a data frame of settings, one row each, sized
#                        to the grid and the sample; NULL when "auto" does not try the family;
#   limits(grid, n)      the range that each of its size settings may take, for the warning that
#                        a choice lies at the edge of the values tried;
#   resolve(settings, grid)  the settings of a candidate table with defaults that depend on the
#                        grid resolved;
#   auto_above           the number of learning curves above which "auto" leaves the family out
#                        (NULL: never), for a family whose honest score grows faster with the
#                        sample than the others';
# and for a supervised family:
#   left_out(curves, settings)  what the leave-one-out passes of a fit read in place of its
#                        coordinates, so that no curve's response shapes its own prediction (see
#                        left_out_columns()).
#
# Every family chosen by its name (given_as "name") compares the curves after the `preprocess`
# setting (R/preprocess.R), which prepare_semimetric() learns on the learning curves and
# semimetric_coordinates() applies to every set of curves, so that no family sees it.
#
# "precomputed" is the family of a semimetric computed by the user: its learning "curves" are the
# square semimetric matrix of the learning sample, and new curves are given by their semimetric
# with the learning curves, one column each. Each curve's row of values is its coordinates: the
# matrix is symmetric, so the rows of a block of curves, transposed, are its columns (the passes
# of a fit take the columns themselves, see learning_columns()). "function" is the family of a
# user's function, which compares the curves themselves.
semimetric_families <- function() {
  projection <- list(euclidean = function(design) TRUE,
                     scale = function(design, data) projection_scale(data, design$map_norm))
  families <- list(
    deriv = c(list(
      user = semimetric_deriv,
      prepare = function(curves, settings) {
        deriv_design(resolve_grid(curves, settings$grid, "x"), settings$nderiv, settings$nknot)
      },
      label = function(design) {
        sprintf("derivative semimetric (order %d, %d interior knots)", design$nderiv, design$nknot)
      },
      coordinates = deriv_coordinates,
      auto = function(grid, n) expand.grid(nderiv = 0:2, nknot = auto_knots(grid),
                                           KEEP.OUT.ATTRS = FALSE),
      limits = function(grid, n) list(nknot = c(0, largest_nknot(grid))),
      resolve = function(settings, grid) {
        if (is.null(settings$nknot)) settings$nknot <- default_nknot(grid)
        settings
      }
    ), projection),
    pca = list(
      user = semimetric_pca,
      prepare = function(curves, settings) pca_directions(curves$data, settings$q),
      label = function(eigenvectors) {
        sprintf("principal-component semimetric (%d components)", ncol(eigenvectors))
      },
      coordinates = function(eigenvectors, data) data %*% eigenvectors,
      euclidean = function(eigenvectors) TRUE,
      # orthonormal directions: a map of norm 1
      scale = function(eigenvectors, data) core_largest_norm(data),
      auto = function(grid, n) data.frame(q = sized_values(c(2, 4, 6, 8), length(grid))),
      limits = function(grid, n) list(q = c(1, length(grid)))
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
      euclidean = function(design) isTRUE(design$p == 2),
      distances = function(design, coordinates1, coordinates2, zero_below) {
        if (design$p == 2) return(coordinate_distances(coordinates1, coordinates2, zero_below))
        zero_small(lp_distances_r(design$weights, design$p, coordinates1, coordinates2),
                   zero_below)
      },
      scale = function(design, data) {
        if (design$p == 2) return(projection_scale(data, sqrt(max(design$weights))))
        if (nrow(data) == 0) return(0)
        max(lp_distances_r(design$weights, design$p, data, matrix(0, 1, ncol(data))))
      },
      # The L2 distance also between preprocessed curves, autoscaled (without it a Gaussian
      # kernel's width is set by the few grid points where the curves spread most).
      auto = function(grid, n) {
        data.frame(p = 2, preprocess = c(preprocess_none, auto_preprocess(length(grid))),
                   stringsAsFactors = FALSE)
      }
    ),
    fourier = c(list(
      user = semimetric_fourier,
      prepare = function(curves, settings) {
        fourier_design(resolve_grid(curves, settings$grid, "x"), settings$nbasis, settings$nderiv)
      },
      label = function(design) {
        sprintf("Fourier semimetric (%d functions, derivative of order %d)", design$nbasis,
                design$nderiv)
      },
      coordinates = projection_coordinates,
      auto = function(grid, n) {
        expand.grid(nbasis = sized_values(c(5, 11, 21), fourier_limit(length(grid))),
                    nderiv = 0:2, KEEP.OUT.ATTRS = FALSE)
      },
      limits = function(grid, n) list(nbasis = c(1, fourier_limit(length(grid))))
    ), projection),
    # The directions are computed once, on the learning curves and their responses, and kept.
    pls = c(list(
      user = semimetric_pls,
      response = "y",
      prepare = function(curves, settings) {
        pls_design(curves$data, resolve_grid(curves, settings$grid, "x"), settings$y,
                   settings$ncomp, "x")
      },
      label = function(design) sprintf("PLS semimetric (%d components)", design$ncomp),
      coordinates = projection_coordinates,
      # The leave-one-out directions come from n - 2 curves' worth of spread.
      auto = function(grid, n) data.frame(ncomp = sized_values(c(2, 4, 6, 8),
                                                               min(n - 2, length(grid)))),
      limits = function(grid, n) list(ncomp = c(1, min(n - 2, length(grid)))),
      auto_above = 1000,
      # the leave-one-out passes read directions computed without each curve
      left_out = function(curves, settings) {
        pls_left_out(curves$data, resolve_grid(curves, settings$grid, "x"), settings$y,
                     settings$ncomp)
      }
    ), projection),
    precomputed = list(
      user = function(x1, x2) NULL,
      given_as = "matrix",
      # One new curve per row, as for curves: its values against the learning curves.
      read_new = function(newdata, learning, state = NULL) {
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
      euclidean = function(state) FALSE,
      distances = function(state, coordinates1, coordinates2, zero_below) {
        t(if (is.null(coordinates2)) coordinates1 else coordinates2)
      },
      scale = function(state, data) state$largest,
      columns = precomputed_learning_columns,
      trim = precomputed_columns
    ),
    # The user's function, with its own settings, compares the curves themselves; its
    # intermediate results are unknown: about two arrays of its result's size (a transpose and a
    # product, say).
    "function" = list(
      given_as = "function",
      label = function(state) "semimetric given by a function",
      coordinates = function(state, data) data,
      euclidean = function(state) FALSE,
      distances = function(state, coordinates1, coordinates2, zero_below) {
        call_semimetric_function(state, coordinates1, coordinates2)
      },
      scale = function(state, data) 0,
      copies = 2,
      check_learning = check_learning_function_values,
      globals = user_function_globals
    ),
    # several curve sets combined (R/curve-sets.R)
    sets = sets_family()
  )
  lapply(families, function(family) {
    if (is.null(family$given_as)) family$given_as <- "name"
    if (is.null(family$copies)) family$copies <- 0
    if (is.null(family$read_new)) family$read_new <- read_new_curves
    family
  })
}

# The entry of a fit's semimetric.
family_of <- function(kept) semimetric_families()[[kept$family]]

# The families a user chooses by name.
named_families <- function() {
  Filter(function(family) family$given_as %in% c("name", "matrix"), semimetric_families())
}

# Whether `semimetric` names a family whose learning "curves" are the semimetric matrix itself.
names_matrix_family <- function(semimetric) {
  is.character(semimetric) && length(semimetric) == 1 &&
    identical(semimetric_families()[[semimetric]]$given_as, "matrix")
}

# Whether a fit's learning "curves" are its semimetric matrix (a precomputed semimetric).
semimetric_is_matrix <- function(kept) identical(family_of(kept)$given_as, "matrix")

projection_coordinates <- function(design, data) data %*% design$projection

# Whether a fit's semimetric is the Euclidean distance between its coordinates, computed by the
# core with the fit's zero level: then its classical scaling is the principal-component analysis
# of the coordinates, the index can search them, and blocks of new curves can be read from them.
euclidean_semimetric <- function(kept) {
  family <- semimetric_families()[[kept$family]]
  !is.null(family) && isTRUE(family$euclidean(kept$state))
}

# Values at or below `level` set to exact zeros.
zero_small <- function(values, level) {
  if (level > 0) values[values <= level] <- 0
  values
}

# What a fit keeps of a family's semimetric prepared on the learning curves `data` (as its
# `preprocess` left them), with the level at or below which its values count as zero.
kept_semimetric <- function(family, state, data, label = NULL, settings = NULL, preprocess = NULL) {
  scale <- semimetric_families()[[family]]$scale(state, data)
  list(family = family, state = state, label = label, settings = settings,
       zero_below = semimetric_zero_tolerance * scale, preprocess = preprocess)
}

# A family's semimetric between the curves of `sets` (see curve_sets()), the first set playing the
# learning sample: what the user-facing functions return.
sets_semimetric <- function(family, state, sets) {
  kept <- kept_semimetric(family, state, sets$data1)
  coordinates1 <- semimetric_coordinates(kept, sets$data1)
  coordinates2 <- if (!is.null(sets$data2)) semimetric_coordinates(kept, sets$data2)
  if (family != "function" && is.null(semimetric_families()[[family]]$distances)) {
    # distances between coordinates: their extremes come from the core with them
    result <- core_coordinate_distances_extremes(coordinates1, coordinates2, kept$zero_below)
    check_extremes(result$extremes, sets$of)
    return(result$values)
  }
  check_semimetric_finite(semimetric_between(kept, coordinates1, coordinates2), sets$of)
}

read_new_curves <- function(newdata, learning, state = NULL) {
  new <- as_curves(newdata, "newdata")
  if (ncol(new$data) != ncol(learning)) {
    stop_input("`newdata` must have as many grid points (columns) as the learning curves (%d); %s",
               ncol(learning), sprintf("got %d", ncol(new$data)))
  }
  new
}

# The learning sample of a fit as list(curves, semimetric, matrix): the curves checked by
# as_curves() and put on their grid (`grid` as the user gave it; see on_common_grid()), or for a
# precomputed semimetric (named so, or given as a "dist" object; `matrix`) the checked square
# semimetric matrix in place of the curves (with no grid). `explicit` says whether the user chose
# `semimetric`.
learning_input <- function(x, semimetric, explicit, grid = NULL) {
  if (inherits(x, "dist")) {
    if (explicit && !names_matrix_family(semimetric)) {
      stop_input(paste("`x` is a \"dist\" object, a semimetric already computed; give",
                       "`semimetric = \"precomputed\"` or the curves themselves"))
    }
    labels <- attr(x, "Labels")
    x <- as.matrix(x)
    rownames(x) <- labels
    semimetric <- "precomputed"
  }
  if (is_curve_sets(x)) {
    return(list(curves = read_curve_sets(x, grid, "x"), semimetric = semimetric, matrix = FALSE))
  }
  matrix <- names_matrix_family(semimetric)
  if (matrix) {
    curves <- as_curves(x, "x")
    curves$data <- check_precomputed(curves$data, "x")
    curves[c("grid_points", "grid_source", "completed")] <- list(NULL)
  } else {
    curves <- on_common_grid(as_curves(x, "x", incomplete = TRUE), grid, "x")
  }
  list(curves = curves, semimetric = semimetric, matrix = matrix)
}

# The settings a family takes and their defaults, read from its user function (the response of a
# supervised family is not a setting), and for a family chosen by its name, which compares the
# curves themselves, the `preprocess` applied to them first (see preprocess_chain()).
family_defaults <- function(family) {
  settings <- formals(family$user)[-(1:2)]
  settings <- settings[setdiff(names(settings), family$response)]
  settings <- lapply(settings, eval, envir = environment(family$user))
  if (family$given_as == "name") settings$preprocess <- preprocess_none
  settings
}

# Prepares `semimetric` (a family's name or a user's function) on the learning curves. Returns what
# the fit keeps (`kept`: the family, its state, a label and the settings), the coordinates of
# the learning curves (`coordinates`), from which the fit computes its semimetric a block of
# columns at a time, and for a supervised family what its leave-one-out passes read instead
# (`left_out`, else NULL). `settings` are the semimetric's own arguments, passed through
# a fit's `...`, where any other argument is refused by name; `response` the learning responses
# (or classes) that a supervised family's directions use. `caller` is the fitting function, named
# `where` in messages.
prepare_semimetric <- function(semimetric, curves, settings, response, caller, where) {
  arguments <- setdiff(names(formals(caller)), "...")
  if (is.function(semimetric)) {
    takes <- names(formals(semimetric))
    if (!"..." %in% takes) refuse_unknown(settings, c(arguments, takes[-(1:2)]), where)
    state <- list(fun = semimetric, settings = settings)
    kept <- kept_semimetric("function", state, curves$data,
                            semimetric_families()[["function"]]$label(state), settings)
    return(list(kept = kept, coordinates = semimetric_coordinates(kept, curves$data),
                left_out = NULL))
  }
  families <- named_families()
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
  # the family is prepared on the preprocessed curves, and its coordinates of any curves are taken
  # after the same preprocessing (semimetric_coordinates())
  preprocess <- if (family$given_as == "name") {
    learn_preprocess(defaults$preprocess, curves$data, resolve_grid(curves, defaults$grid, "x"))
  } else {
    list(kept = NULL, data = curves$data)
  }
  curves$data <- preprocess$data
  state <- family$prepare(curves, defaults)
  # the responses are the fit's own, not a setting to report; a fit without preprocessing reports
  # its family's settings alone
  shown <- defaults[setdiff(names(defaults), c(family$response,
                                               if (is.null(preprocess$kept)) "preprocess"))]
  # a default that depends on the curves (the knots of the grid), as the state resolved it
  for (name in names(shown)[vapply(shown, is.null, logical(1))]) {
    if (is.list(state) && !is.null(state[[name]])) shown[[name]] <- state[[name]]
  }
  label <- family$label(state)
  if (!is.null(preprocess$kept)) {
    label <- sprintf("%s, after %s", label, paste(preprocess$kept$steps, collapse = " + "))
  }
  kept <- kept_semimetric(semimetric, state, curves$data, label, shown, preprocess$kept)
  list(kept = kept, coordinates = family$coordinates(state, curves$data),
       left_out = if (!is.null(family$left_out)) family$left_out(curves, defaults))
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
  new <- family_of(kept)$read_new(newdata, learning, kept$state)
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

# The coordinates of curves (one per row) under a fit's semimetric, after its preprocessing (the
# learning curves passed it when the fit was made, so only new curves, `newdata`, can fail it).
semimetric_coordinates <- function(kept, data) {
  family_of(kept)$coordinates(kept$state, preprocessed(kept$preprocess, data, "newdata"))
}

# The semimetric between two sets of coordinates of a fit's semimetric, rows following the first
# (without `coordinates2`, the square matrix of the first), values at or below its zero level
# stored as zeros.
semimetric_between <- function(kept, coordinates1, coordinates2 = NULL) {
  family <- family_of(kept)
  if (is.null(family$distances)) {
    return(coordinate_distances(coordinates1, coordinates2, kept$zero_below))
  }
  family$distances(kept$state, coordinates1, coordinates2, kept$zero_below)
}

# The semimetric between every learning curve (rows) and the learning curves `index` (columns),
# held to the family's rules for the values between learning curves where it has them.
learning_semimetric <- function(kept, coordinates, index) {
  block <- semimetric_between(kept, coordinates, coordinates[index, , drop = FALSE])
  check <- family_of(kept)$check_learning
  if (!is.null(check)) check(block, index)
  block
}

# A user's function is held to the rules of a precomputed matrix where its values between learning
# curves come back: each curve at 0 from itself, and the values between two curves of the block
# the same both ways.
check_learning_function_values <- function(block, index) {
  scale <- max(block, 0)
  own <- block[cbind(index, seq_along(index))]
  # a curve's value with itself counts as zero at the level where any value does (rounding)
  if (any(own > semimetric_zero_tolerance * scale)) {
    at <- which(own > semimetric_zero_tolerance * scale)[1]
    stop_input(paste("`semimetric` must give each curve the value 0 with itself; it gives",
                     "learning curve %d the value %s"), index[at], format(own[at]))
  }
  within <- block[index, , drop = FALSE]
  if (any(abs(within - t(within)) > 1e-10 * scale)) {
    at <- which(abs(within - t(within)) > 1e-10 * scale, arr.ind = TRUE)[1, ]
    shown <- format_apart(within[at[1], at[2]], within[at[2], at[1]])
    stop_input(paste("`semimetric` must be symmetric between the learning curves; it gives",
                     "curves %d and %d the values %s and %s"), index[at[1]], index[at[2]],
               shown[1], shown[2])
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
