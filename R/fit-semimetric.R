# What a fit keeps of its semimetric: the family chosen by name (or a user's function) and what the
# semimetric against new curves needs (the basis and Gram root, the eigenvectors, the function). A
# fit prepares its semimetric once on the learning curves and computes it later against every set
# of new curves.

# A family is registered here, once: `user` is the function whose arguments after the two sets of
# curves are the family's settings and give their defaults; `prepare(curves, settings)` returns the
# state kept by a fit, `label(state)` describes it for `print`, and `against(state, learning, new)`
# computes the semimetric between the learning curves (rows) and new curves (columns), or the
# learning curves with themselves when `new` is NULL. `new` is a checked set of curves with as many
# grid points as the learning curves. A supervised family names in `response` the argument of its
# user function that takes the learning responses: the fit fills it (with the responses of a
# regression, the classes of a classification), so it is not one of the settings.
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
    )
  )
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
# the fit keeps (`kept`) and the learning sample's square semimetric matrix (`self`). `settings` are
# the semimetric's own arguments, passed through a fit's `...`; `response` the learning responses
# (or classes) that a supervised family's directions use.
prepare_semimetric <- function(semimetric, curves, settings, response) {
  if (is.function(semimetric)) {
    kept <- list(family = "function", state = list(fun = semimetric, settings = settings),
                 label = "semimetric given by a function")
    return(list(kept = kept, self = call_semimetric_function(kept$state, curves$data, NULL)))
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
  unknown <- setdiff(names(settings), names(defaults))
  if (length(settings) > 0 && (is.null(names(settings)) || any(names(settings) == "") ||
                               length(unknown) > 0)) {
    stop_input("the \"%s\" semimetric takes only %s; got %s", semimetric,
               paste0("`", names(defaults), "`", collapse = ", "),
               if (length(unknown) > 0) paste0("`", unknown, "`", collapse = ", ")
               else "an unnamed argument")
  }
  # A setting given as NULL keeps its default.
  given <- settings[!vapply(settings, is.null, logical(1))]
  defaults[names(given)] <- given
  if (!is.null(family$response)) defaults[[family$response]] <- response
  state <- family$prepare(curves, defaults)
  kept <- list(family = semimetric, state = state, label = family$label(state))
  list(kept = kept, self = family$against(state, curves$data))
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

# The semimetric between the learning curves (rows) and the new curves (columns) of a fit.
semimetric_against <- function(kept, learning, newdata) {
  new <- as_curves(newdata, "newdata")
  if (ncol(new$data) != ncol(learning)) {
    stop_input("`newdata` must have as many grid points (columns) as the learning curves (%d); %s",
               ncol(learning), sprintf("got %d", ncol(new$data)))
  }
  if (kept$family == "function") return(call_semimetric_function(kept$state, learning, new$data))
  semimetric_families()[[kept$family]]$against(kept$state, learning, new)
}

# Number of learning curves that another one matches exactly under their square semimetric
# matrix (a zero off the diagonal). Such duplicates tie at every bandwidth and flatter
# leave-one-out scores.
count_duplicated <- function(semimetric) {
  zero <- semimetric == 0
  diag(zero) <- FALSE
  sum(rowSums(zero) > 0)
}
