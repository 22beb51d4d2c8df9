# What a fit keeps of its semimetric: the family chosen by name (or a user's function) and what the
# semimetric against new curves needs (the basis and Gram root, the eigenvectors, the function). A
# fit prepares its semimetric once on the learning curves and computes it later against every set
# of new curves.

# A family is registered here, once: `user` is the function whose arguments after the two sets of
# curves are the family's settings and give their defaults; `prepare(curves, settings)` returns the
# state kept by a fit, `label(state)` describes it for `print`, and `against(state, learning, new)`
# computes the semimetric between the learning curves (rows) and new curves (columns), or the
# learning curves with themselves when `new` is NULL. `new` is what the family's `read_new(newdata,
# learning)` returned from the user's new curves, by default (`read_new_curves`) a checked set of
# curves with as many grid points as the learning curves. A supervised family names in `response`
# the argument of its user function that takes the learning responses: the fit fills it (with the
# responses of a regression, the classes of a classification), so it is not one of the settings.
#
# "precomputed" is the family of a semimetric computed by the user: its learning "curves" are the
# square semimetric matrix of the learning sample, and new curves are given by their semimetric
# with the learning curves, one column each.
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
      against = function(design, learning, new = NULL) {
        if (is.null(new)) return(deriv_distances(design, learning))
        check_same_grid(new, design$grid, "newdata", "x")
        deriv_distances(design, learning, new$data)
      }
    ),
    pca = list(
      user = semimetric_pca,
      prepare = function(curves, settings) pca_directions(curves$data, settings$q),
      label = function(eigenvectors) {
        sprintf("principal-component semimetric (%d components)", ncol(eigenvectors))
      },
      against = function(eigenvectors, learning, new = NULL) {
        core_semimetric_pca(eigenvectors, learning, new$data)
      }
    ),
    lp = list(
      user = semimetric_lp,
      prepare = function(curves, settings) {
        lp_design(resolve_grid(curves, settings$grid, "x"), settings$p)
      },
      label = function(design) sprintf("Lp semimetric (p = %s)", format(design$p)),
      against = function(design, learning, new = NULL) {
        if (!is.null(new)) check_same_grid(new, design$grid, "newdata", "x")
        lp_distances(design, learning, new$data)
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
      against = projection_against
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
      against = projection_against
    ),
    precomputed = list(
      user = function(x1, x2) NULL,
      read_new = function(newdata, learning) {
        values <- check_precomputed_new(newdata, nrow(learning), "newdata")
        names <- colnames(values)
        attributes(values) <- list(dim = dim(values))
        storage.mode(values) <- "double"
        list(data = values, names = names)
      },
      prepare = function(curves, settings) list(),
      label = function(state) "semimetric given as a matrix (precomputed)",
      against = function(state, learning, new = NULL) {
        if (is.null(new)) learning else new$data
      }
    )
  )
}

read_new_curves <- function(newdata, learning) {
  new <- as_curves(newdata, "newdata")
  if (ncol(new$data) != ncol(learning)) {
    stop_input("`newdata` must have as many grid points (columns) as the learning curves (%d); %s",
               ncol(learning), sprintf("got %d", ncol(new$data)))
  }
  new
}

# The learning sample of a fit as list(curves, semimetric): the curves checked by as_curves(), or
# for a precomputed semimetric (named so, or given as a "dist" object) the checked square
# semimetric matrix in place of the curves. `explicit` says whether the user chose `semimetric`.
learning_input <- function(x, semimetric, explicit) {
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
  curves <- as_curves(x, "x")
  if (identical(semimetric, "precomputed")) curves$data <- check_precomputed(curves$data, "x")
  list(curves = curves, semimetric = semimetric)
}

# The semimetric of a family whose state is a projection of the curves on the grid of the fit.
projection_against <- function(design, learning, new = NULL) {
  if (!is.null(new)) check_same_grid(new, design$grid, "newdata", "x")
  core_semimetric_pca(design$projection, learning, new$data)
}

# The settings a family takes and their defaults, read from its user function (the response of a
# supervised family is not a setting).
family_defaults <- function(family) {
  settings <- formals(family$user)[-(1:2)]
  settings <- settings[setdiff(names(settings), family$response)]
  lapply(settings, eval, envir = environment(family$user))
}

# Prepares `semimetric` (a family's name or a user's function) on the learning curves. Returns what
# the fit keeps (`kept`: the family, its state, a label and the settings) and the learning sample's
# square semimetric matrix (`self`). `settings` are the semimetric's own arguments, passed through
# a fit's `...`, where any other argument is refused by name; `response` the learning responses
# (or classes) that a supervised family's directions use. `caller` is the fitting function, named
# `where` in messages.
prepare_semimetric <- function(semimetric, curves, settings, response, caller, where) {
  arguments <- setdiff(names(formals(caller)), "...")
  if (is.function(semimetric)) {
    takes <- names(formals(semimetric))
    if (!"..." %in% takes) refuse_unknown(settings, c(arguments, takes[-(1:2)]), where)
    kept <- list(family = "function", state = list(fun = semimetric, settings = settings),
                 label = "semimetric given by a function", settings = settings)
    self <- call_semimetric_function(kept$state, curves$data, NULL)
    return(list(kept = kept, self = check_semimetric_finite(self, "`x`")))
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
  kept <- list(family = semimetric, state = state, label = family$label(state), settings = shown)
  self <- family$against(state, curves$data)
  list(kept = kept, self = check_semimetric_finite(self, "`x`"))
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

# The semimetric between the learning curves (rows) and the new curves (columns) of a fit, its
# columns named after the new curves when they have names.
semimetric_against <- function(kept, learning, newdata) {
  if (kept$family == "function") {
    new <- read_new_curves(newdata, learning)
    values <- call_semimetric_function(kept$state, learning, new$data)
  } else {
    family <- semimetric_families()[[kept$family]]
    read_new <- if (is.null(family$read_new)) read_new_curves else family$read_new
    new <- read_new(newdata, learning)
    values <- family$against(kept$state, learning, new)
  }
  check_semimetric_finite(values, "the learning curves and `newdata`")
  if (!is.null(new$names)) colnames(values) <- new$names
  values
}

# Number of learning curves that another one matches exactly under their square semimetric
# matrix (a zero off the diagonal). Such duplicates tie at every bandwidth and flatter
# leave-one-out scores.
count_duplicated <- function(semimetric) {
  zero <- semimetric == 0
  diag(zero) <- FALSE
  sum(rowSums(zero) > 0)
}
