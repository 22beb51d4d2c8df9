# Generated argument lists for the robustness tests. For every entry point: a builder of small,
# well-formed arguments, the kind of each argument, and a check of the shape and type of a result.
# Mutations then turn one or two arguments into something of the wrong kind, size or content.

# Runs `code` with a fixed seed and restores the caller's random state afterwards.
with_seed <- function(seed, code) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) old <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  code
}

# An object carrying a dim attribute whose product differs from its length. R's `dim<-` refuses to
# make one, but unserialize does not check, so a placeholder attribute is renamed in the bytes.
with_false_dim <- function(values, dim) {
  attr(values, "mid") <- dim
  bytes <- serialize(values, NULL)
  # The name is stored as its length (4 bytes) and its characters.
  pattern <- c(as.raw(c(0, 0, 0, 3)), charToRaw("mid"))
  for (i in which(bytes == charToRaw("m")) - 4) {
    if (i >= 1 && identical(bytes[i:(i + 6)], pattern)) {
      bytes[(i + 4):(i + 6)] <- charToRaw("dim")
      return(unserialize(bytes))
    }
  }
  stop("placeholder attribute not found")
}

# Small random building blocks; values rounded so that ties occur now and then.
random_values <- function(count, low = 0, high = 3) round(runif(count, low, high), 1)
random_matrix <- function(rows, cols, low = 0, high = 3) {
  matrix(random_values(rows * cols, low, high), rows, cols)
}
# Semimetric of a learning sample with itself: symmetric, zero diagonal.
random_square <- function(n) {
  points <- matrix(runif(2 * n), n)
  round(as.matrix(stats::dist(points)), sample(1:3, 1))
}
pick <- function(values) values[[sample.int(length(values), 1)]]
# Evaluates one of its arguments, chosen at random, and none of the others.
pick_one <- function(...) {
  alternatives <- as.list(substitute(list(...)))[-1]
  eval(alternatives[[sample.int(length(alternatives), 1)]], parent.frame())
}

# A square semimetric with responses and a neighbour count, for the count cross-validations.
random_count_square <- function() {
  n <- sample(3:6, 1)
  list(semimetric = random_square(n), y = random_values(n, -2, 2), kmax = sample(1:(n - 2), 1),
       n = n)
}

# One row per routine: the kind of every argument in call order (`positions` is
# KernelPredictionkNN's `k`, a scalar or a vector depending on `local`; `rows` the own rows of a
# column block), a builder of small, well-formed arguments, and a check of the shape and type of a
# result. Each builder's list carries `n`, the number of learning curves (or of curves), which the
# mutations use to aim neighbour counts at the edges of their range.
routine <- function(kinds, build, check) list(kinds = kinds, build = build, check = check)

robust_routines <- list(
  SemimetricDeriv = routine(
    kinds = c(gramRoot = "matrix", basis = "matrix", curves1 = "matrix",
              curves2 = "matrix", twoSets = "logical"),
    build = function() {
      p <- sample(2:5, 1)
      K <- sample(1:p, 1)
      n <- sample(0:4, 1)
      list(gramRoot = random_matrix(sample(1:K, 1), K, -1, 1), basis = random_matrix(p, K, -1, 1),
           curves1 = random_matrix(n, p), curves2 = random_matrix(sample(0:4, 1), p),
           twoSets = runif(1) < 0.5, n = n)
    },
    check = function(r, a) is_semimetric_of(r, a)
  ),
  SemimetricDerivDesign = routine(
    kinds = c(derivBasis = "matrix", weights = "vector", rangeLength = "double"),
    build = function() {
      G <- sample(1:5, 1)
      list(derivBasis = random_matrix(G, sample(1:3, 1), -1, 1), weights = random_values(G),
           rangeLength = pick(list(2, 1.5, 0)), n = G)
    },
    check = function(r, a) is_matrix_of(r, ncol(a$derivBasis), ncol(a$derivBasis))
  ),
  SemimetricPCA = routine(
    kinds = c(eigenvectors = "matrix", curves1 = "matrix", curves2 = "matrix",
              twoSets = "logical"),
    build = function() {
      p <- sample(1:4, 1)
      n <- sample(0:4, 1)
      list(eigenvectors = random_matrix(p, sample(0:p, 1), -1, 1), curves1 = random_matrix(n, p),
           curves2 = random_matrix(sample(0:4, 1), p), twoSets = runif(1) < 0.5, n = n)
    },
    check = function(r, a) is_semimetric_of(r, a)
  ),
  SemimetricPCAEV = routine(
    kinds = c(curves = "matrix", q = "count"),
    build = function() {
      p <- sample(1:4, 1)
      list(curves = random_matrix(sample(1:5, 1), p), q = sample(0:p, 1), n = p)
    },
    check = function(r, a) is_matrix_of(r, ncol(a$curves), as_count(a$q))
  ),
  KernelPrediction = routine(
    kinds = c(semimetric = "matrix", y = "vector", h = "double"),
    build = function() {
      n <- sample(2:5, 1)
      list(semimetric = random_matrix(n, sample(1:4, 1)), y = random_values(n, -2, 2),
           h = pick(list(0.5, 1, 2, 0)), n = n)
    },
    check = function(r, a) is_column(r, ncol(a$semimetric))
  ),
  KernelPredictionCV = routine(
    kinds = c(semimetric = "square", y = "vector", hstart = "vector"),
    build = function() {
      n <- sample(2:5, 1)
      list(semimetric = random_square(n), y = random_values(n, -2, 2),
           hstart = c(pick(list(0.1, 0.5, 1)), random_values(sample(0:3, 1))), n = n)
    },
    check = function(r, a) {
      m <- length(a$hstart)
      is_list_of(r, c("hseq", "mse", "hopt", "yhat")) && is_column(r$hseq, m) &&
        is_column(r$mse, m) && is_scalar(r$hopt, "double") &&
        is_column(r$yhat, nrow(a$semimetric)) && (is.na(r$hopt) || any(r$hseq == r$hopt))
    }
  ),
  KernelPredictionkNN = routine(
    kinds = c(semimetric = "matrix", y = "vector", k = "positions",
              local = "logical"),
    build = function() {
      n <- sample(2:5, 1)
      local <- runif(1) < 0.5
      k <- if (local) sample(0:(n - 2), n, replace = TRUE) else sample(0:(n - 2), 1)
      list(semimetric = random_matrix(n, sample(0:4, 1)), y = random_values(n, -2, 2), k = k,
           local = local, n = n)
    },
    check = function(r, a) is_column(r, ncol(a$semimetric))
  ),
  KernelPredictionkNNgCV = routine(
    kinds = c(semimetric = "square", y = "vector", kmax = "count"),
    build = random_count_square,
    check = function(r, a) {
      kmax <- as_count(a$kmax)
      is_list_of(r, c("kopt", "mse", "yhat")) && is_scalar(r$kopt, "integer") &&
        in_range(r$kopt, 0, kmax - 1) && is_column(r$mse, kmax) &&
        is_column(r$yhat, nrow(a$semimetric))
    }
  ),
  KernelPredictionkNNlCV = routine(
    kinds = c(semimetric = "square", y = "vector", kmax = "count"),
    build = random_count_square,
    check = function(r, a) {
      n <- nrow(a$semimetric)
      is_list_of(r, c("kopt", "yhat", "mse")) && is_column(r$kopt, n, "integer") &&
        in_range(r$kopt, 0, as_count(a$kmax) - 1) && is_column(r$yhat, n) &&
        is_scalar(r$mse, "double")
    }
  ),
  KernelPredictionBoot = routine(
    kinds = c(semimetric = "matrix", y = "vector", target = "vector",
              yboot = "matrix", kmax = "count"),
    build = function() {
      n <- sample(3:6, 1)
      p <- sample(0:3, 1)
      list(semimetric = random_matrix(n, p), y = random_values(n, -2, 2),
           target = random_values(p + sample(0:1, 1), -2, 2),
           yboot = random_matrix(n, sample(1:3, 1), -2, 2), kmax = sample(1:(n - 2), 1), n = n)
    },
    check = function(r, a) {
      p <- ncol(a$semimetric)
      is_list_of(r, c("pred", "mu", "sigma", "Mse")) && is_column(r$pred, p) &&
        is_column(r$mu, p) && is_column(r$sigma, p) && non_negative(r$sigma) &&
        is_matrix_of(r$Mse, p, as_count(a$kmax)) && non_negative(r$Mse)
    }
  ),
  KernelClassificationkNN = routine(
    kinds = c(semimetric = "matrix", classes = "labels", k = "positions"),
    build = function() {
      n <- sample(2:6, 1)
      list(semimetric = random_matrix(n, sample(0:4, 1)), classes = sample(1:3, n, replace = TRUE),
           k = sample(0:(n - 2), n, replace = TRUE), n = n)
    },
    check = function(r, a) {
      m <- ncol(a$semimetric)
      G <- max(as_labels(a$classes), na.rm = TRUE)
      is_list_of(r, c("classes.predicted", "Prob.predicted")) &&
        is_column(r$classes.predicted, m, "integer") && in_range(r$classes.predicted, 1, G) &&
        is_matrix_of(r$Prob.predicted, m, G) && non_negative(r$Prob.predicted)
    }
  ),
  KernelClassificationkNNlCV = routine(
    kinds = c(semimetric = "square", classes = "labels", kmax = "count"),
    build = function() {
      n <- sample(3:6, 1)
      list(semimetric = random_square(n), classes = sample(1:3, n, replace = TRUE),
           kmax = sample(1:(n - 2), 1), n = n)
    },
    check = function(r, a) is_class_estimate(r, a, nrow(a$semimetric))
  )
)

# The column blocks of the learning sample's semimetric: some of its columns, in any order, with
# the row of each column's own curve.
random_block <- function(n) {
  D <- random_square(n)
  rows <- sample(n, sample(1:n, 1))
  list(semimetric = D[, rows, drop = FALSE], rows = rows, n = n)
}
random_grid <- function() pick(list(numeric(0), numeric(0), c(0.1, 0, 0), 0.5, rep(1, 4)))

# The parts of a bandwidth cross-validation for the choice: a square semimetric's columns in one or
# two blocks.
random_grid_parts <- function() {
  n <- sample(2:6, 1)
  D <- random_square(n) + diag(0, n)
  D[1, 2] <- D[2, 1] <- 0.7
  y <- random_values(n, -2, 2)
  hstart <- random_grid()
  cut <- sample(0:n, 1)
  parts <- lapply(Filter(length, list(seq_len(cut), setdiff(seq_len(n), seq_len(cut)))),
                  function(rows) {
    .Call("KernelPredictionCVBlock", D[, rows, drop = FALSE], rows, y, hstart, PACKAGE = "vesk")
  })
  pick_part <- function(name) lapply(parts, `[[`, name)
  list(layout = do.call(rbind, pick_part("layout")), tail = do.call(rbind, pick_part("tail")),
       values = unlist(pick_part("values")), y = y, largest = max(unlist(pick_part("largest"))),
       hstart = hstart, n = n)
}

robust_block_routines <- list(
  KernelPredictionkNNgCVBlock = routine(
    kinds = c(semimetric = "matrix", rows = "rows", y = "matrix", kmax = "count"),
    build = function() {
      block <- random_block(sample(3:6, 1))
      c(block, list(y = random_matrix(block$n, sample(1:2, 1), -2, 2),
                    kmax = sample(1:(block$n - 2), 1)))
    },
    check = function(r, a) {
      kmax <- as_count(a$kmax)
      is_list_of(r, c("sse")) && is_matrix_of(r$sse, kmax, ncol(a$y))
    }
  ),
  KernelPredictionkNNlCVBlock = routine(
    kinds = c(semimetric = "matrix", rows = "rows", y = "vector", kmax = "count"),
    build = function() {
      block <- random_block(sample(3:6, 1))
      c(block, list(y = random_values(block$n, -2, 2), kmax = sample(1:(block$n - 2), 1)))
    },
    check = function(r, a) {
      b <- ncol(a$semimetric)
      is_list_of(r, c("kopt", "yhat")) && is_column(r$kopt, b, "integer") &&
        in_range(r$kopt, 0, as_count(a$kmax) - 1) && is_column(r$yhat, b)
    }
  ),
  KernelClassificationkNNlCVBlock = routine(
    kinds = c(semimetric = "matrix", rows = "rows", classes = "labels", kmax = "count"),
    build = function() {
      block <- random_block(sample(3:6, 1))
      c(block, list(classes = sample(1:3, block$n, replace = TRUE),
                    kmax = sample(1:(block$n - 2), 1)))
    },
    check = function(r, a) is_class_estimate(r, a, ncol(a$semimetric))
  ),
  KernelPredictionCVBlock = routine(
    kinds = c(semimetric = "matrix", rows = "rows", y = "vector", hstart = "vector"),
    build = function() {
      block <- random_block(sample(2:6, 1))
      c(block, list(y = random_values(block$n, -2, 2), hstart = random_grid()))
    },
    check = function(r, a) {
      b <- ncol(a$semimetric)
      is_list_of(r, c("layout", "tail", "values", "largest", "duplicated")) &&
        is_matrix_of(r$layout, b, 5) && is_matrix_of(r$tail, b, 4) &&
        is_column(r$values, sum(r$layout[, 2])) && is_scalar(r$largest, "double") &&
        non_negative(r$largest) && is_scalar(r$duplicated, "integer") &&
        in_range(r$duplicated, 0, b)
    }
  ),
  KernelPredictionCVChoice = routine(
    kinds = c(layout = "matrix", tail = "matrix", values = "vector", y = "vector",
              largest = "double", hstart = "vector"),
    build = random_grid_parts,
    check = function(r, a) {
      n <- length(a$y)
      m <- length(r$hseq)
      is_list_of(r, c("hseq", "mse", "hopt", "yhat", "widened")) && is_column(r$hseq, m) &&
        m >= 1 && (length(a$hstart) == 0 || m == length(a$hstart)) && is_column(r$mse, m) &&
        is_scalar(r$hopt, "double") && any(r$hseq == r$hopt) && is_column(r$yhat, n) &&
        is_column(r$widened, n, "integer") && in_range(r$widened, 0, 1)
    }
  )
)
# The two steps of the derivative semimetric that R calls on their own, and the curves' scale.
robust_coordinate_routines <- list(
  SemimetricLargestNorm = routine(
    kinds = c(curves = "matrix"),
    build = function() {
      n <- sample(0:4, 1)
      list(curves = random_matrix(n, sample(1:5, 1), -1, 1), n = n)
    },
    check = function(r, a) is_scalar(r, "double") && (is.na(r) || r >= 0)
  ),
  SemimetricDerivCoordinates = routine(
    kinds = c(gramRoot = "matrix", basis = "matrix", curves = "matrix"),
    build = function() {
      p <- sample(2:5, 1)
      K <- sample(1:p, 1)
      n <- sample(0:4, 1)
      list(gramRoot = random_matrix(sample(1:(2 * K), 1), K, -1, 1),
           basis = random_matrix(p, K, -1, 1), curves = random_matrix(n, p), n = n)
    },
    check = function(r, a) is_matrix_of(r, nrow(a$curves), nrow(a$gramRoot))
  ),
  SemimetricCoordinateDistances = routine(
    kinds = c(coordinates1 = "matrix", coordinates2 = "matrix", twoSets = "logical",
              zeroBelow = "double"),
    build = function() {
      r <- sample(0:3, 1)
      n <- sample(0:4, 1)
      list(coordinates1 = random_matrix(n, r, -1, 1),
           coordinates2 = random_matrix(sample(0:4, 1), r, -1, 1), twoSets = runif(1) < 0.5,
           zeroBelow = pick(list(0, 0.5, 1e-7)), n = n)
    },
    check = function(r, a) {
      is_semimetric_of(r, list(curves1 = a$coordinates1, curves2 = a$coordinates2,
                               twoSets = a$twoSets))
    }
  )
)

robust_routines <- c(robust_routines, robust_block_routines, robust_coordinate_routines)

# Every routine of the table, the twelve entry points first.
entry_point_names <- function() names(robust_routines)

# Objects of a kind that no argument accepts.
wrong_kind <- function(x) {
  closure <- function(x) x
  environment(closure) <- baseenv()
  pick_one(
    if (length(x)) as.character(x) else "1",
    as.list(x),
    data.frame(a = 1:2, b = c(0.5, 1)),
    NULL,
    closure,
    new.env(parent = emptyenv()),
    quote(curve),
    if (is.matrix(x)) matrix(as.list(x), nrow(x)) else list(1),
    if (is.matrix(x)) matrix(as.character(x), nrow(x)) else letters[1:3]
  )
}

# Changes the storage type to one of the other accepted types; R's own coercion gives the values.
retype <- function(x) {
  keep <- attributes(x)
  out <- switch(pick(c("integer", "logical", "complex", "raw")),
                integer = suppressWarnings(as.integer(x)),
                logical = suppressWarnings(as.logical(x)),
                complex = suppressWarnings(as.complex(x)) + 1i,
                raw = as.raw(pmin(255, pmax(0, suppressWarnings(as.integer(x))), na.rm = TRUE)))
  if (anyNA(out) && is.raw(out)) out[is.na(out)] <- as.raw(0)
  attributes(out) <- keep
  out
}

# Places NA, NaN, +Inf or -Inf (or the integer NA) at one to three random places.
poison <- function(x) {
  if (!length(x) || is.raw(x)) return(x)
  places <- sample.int(length(x), min(length(x), sample(1:3, 1)))
  if (is.double(x)) x[places] <- sample(c(NA, NaN, Inf, -Inf), length(places), replace = TRUE)
  else x[places] <- NA
  x
}

huge_count <- .Machine$integer.max

mutate_matrix <- function(x, square) {
  rows <- nrow(x)
  cols <- ncol(x)
  pick_one(
    matrix(numeric(0), 0, 0),
    matrix(numeric(0), 0, max(cols, 1)),
    matrix(numeric(0), max(rows, 1), 0),
    as.vector(x),
    with_false_dim(as.vector(x)[-1], dim(x)),
    with_false_dim(c(as.vector(x), 1), dim(x)),
    with_false_dim(as.vector(x), c(rows, cols, 1L)),
    # Dimensions whose product wraps around in 32 bits to the length: 2^32 to 0, 2^32 + 2^16
    # to 2^16.
    with_false_dim(numeric(0), c(65536L, 65536L)),
    with_false_dim(numeric(65536), c(65536L, 65537L)),
    retype(x),
    retype(x),
    poison(x),
    poison(x),
    if (cols > 0) x[, -cols, drop = FALSE] else x,
    cbind(x, rep_len(1, rows)),
    if (rows > 0) x[-rows, , drop = FALSE] else x,
    rbind(x, rep_len(1, cols)),
    t(x),
    -x,
    x * 1e308,
    x * 1e-320,
    matrix(0, rows, cols),
    if (square && rows > 1) x[, seq_len(rows - 1), drop = FALSE]
    else x[seq_len(min(rows, 1)), , drop = FALSE]
  )
}

mutate_vector <- function(x) {
  pick_one(
    numeric(0),
    x[-1],
    c(x, 1),
    retype(x),
    poison(x),
    poison(x),
    matrix(x, ncol = 1),
    matrix(x, nrow = 1),
    with_false_dim(x, c(length(x) + 1L, 2L)),
    x * 1e308,
    x * 4.9e-324,
    -x,
    rep(x, 50)
  )
}

mutate_scalar <- function(x) {
  pick(list(numeric(0), c(x, x), NA, NA_integer_, NaN, Inf, -Inf, 0, -1, 4.9e-324, 1e-300, 1e300,
            as.integer(x), TRUE, FALSE, as.complex(x), as.raw(1), matrix(x)))
}

mutate_count <- function(x, n) {
  pick(list(-1L, 0L, 1L, n - 2L, n - 1L, n, n + 1L, huge_count, huge_count - 1L, -huge_count,
            NA_integer_, NaN, Inf, -Inf, 1e10, -1e10, 2.7, -0.5, TRUE, as.raw(2), 1 + 2i,
            integer(0), c(1L, 1L), as.double(x)))
}

mutate_indices <- function(x, n, labels) {
  too_far <- if (labels) 1e4L else huge_count
  pick_one(
    integer(0),
    x[-1],
    c(x, 1L),
    x[1],
    replace(x, sample.int(length(x), 1), 0L),
    replace(x, sample.int(length(x), 1), -1L),
    replace(x, sample.int(length(x), 1), -huge_count),
    replace(x, sample.int(length(x), 1), too_far),
    replace(x, sample.int(length(x), 1), n - 1L),
    replace(x, sample.int(length(x), 1), n),
    replace(x, sample.int(length(x), 1), NA),
    replace(as.double(x), 1, 1e10),
    replace(as.double(x), 1, NaN),
    x + 0.7,
    rep(0L, length(x)),
    rep(-1L, length(x)),
    seq_along(x) - 1L,
    factor(x),
    retype(x),
    matrix(x, 1)
  )
}

mutate_argument <- function(x, kind, n) {
  if (runif(1) < 0.2) return(wrong_kind(x))
  switch(kind,
         matrix = mutate_matrix(x, square = FALSE),
         square = mutate_matrix(x, square = TRUE),
         vector = mutate_vector(x),
         double = ,
         logical = mutate_scalar(x),
         count = mutate_count(x, as.integer(n)),
         positions = if (runif(1) < 0.5) mutate_count(x[1], as.integer(n))
                     else mutate_indices(as.integer(x), as.integer(n), labels = FALSE),
         labels = mutate_indices(as.integer(x), as.integer(n), labels = TRUE),
         rows = mutate_indices(as.integer(x), as.integer(n), labels = FALSE))
}

# `count` argument lists for entry point `name`: about a fifth well-formed, the rest with one or
# two arguments mutated.
robust_cases <- function(name, count) {
  kinds <- robust_routines[[name]]$kinds
  lapply(seq_len(count), function(i) {
    args <- robust_routines[[name]]$build()
    n <- args$n
    args <- args[names(kinds)]
    changes <- min(sample(0:2, 1, prob = c(0.2, 0.5, 0.3)), length(kinds))
    for (arg in sample(names(kinds), changes)) {
      value <- mutate_argument(args[[arg]], kinds[[arg]], n)
      if (is.null(value)) args[arg] <- list(NULL) else args[[arg]] <- value
    }
    args
  })
}

# Values as the entry points convert them, for predicting the shape of a result.
as_count <- function(x) suppressWarnings(as.integer(unclass(x)[1]))
as_labels <- function(x) suppressWarnings(as.integer(unclass(x)))

# Problems with a result, as text (none when it is well-formed).
is_column <- function(x, rows, type = "double") {
  identical(typeof(x), type) && identical(attributes(x), list(dim = c(as.integer(rows), 1L)))
}
is_matrix_of <- function(x, rows, cols) {
  identical(typeof(x), "double") &&
    identical(attributes(x), list(dim = c(as.integer(rows), as.integer(cols))))
}
is_scalar <- function(x, type) {
  identical(typeof(x), type) && length(x) == 1 && is.null(attributes(x))
}
is_list_of <- function(x, keys) is.list(x) && identical(attributes(x), list(names = keys))
in_range <- function(x, low, high) all(!is.na(x) & x >= low & x <= high)
non_negative <- function(x) all(is.na(x) | x >= 0)

# A semimetric result: rows follow `curves1`, columns `curves2`, or `curves1` again when the switch
# (true unless it converts to 0) is false.
is_semimetric_of <- function(r, a) {
  switch_value <- as.vector(a$twoSets)[1]
  if (is.raw(switch_value)) switch_value <- as.integer(switch_value)
  two_sets <- is.na(switch_value) || switch_value != 0
  is_matrix_of(r, nrow(a$curves1), nrow(if (two_sets) a$curves2 else a$curves1)) &&
    non_negative(r)
}

# The leave-one-out classification of `count` curves: counts, classes and probabilities.
is_class_estimate <- function(r, a, count) {
  G <- max(as_labels(a$classes), na.rm = TRUE)
  is_list_of(r, c("kopt", "classes.estimated", "Prob.estimated")) &&
    is_column(r$kopt, count, "integer") && in_range(r$kopt, 0, as_count(a$kmax) - 1) &&
    is_column(r$classes.estimated, count, "integer") && in_range(r$classes.estimated, 1, G) &&
    is_matrix_of(r$Prob.estimated, count, G) && non_negative(r$Prob.estimated)
}

# Calls an entry point and says what went wrong, if anything: a warning, an error without a
# message, a result of the wrong shape, or an argument that changed. The error message, if the
# call failed, comes back as the attribute "error".
robust_call <- function(name, args) {
  before <- lapply(args, deep_copy)
  warned <- NULL
  outcome <- withCallingHandlers(
    tryCatch(list(result = do.call(.Call, c(list(name), unname(args), PACKAGE = "vesk"))),
             error = function(e) list(error = conditionMessage(e))),
    warning = function(w) {
      warned <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
  problems <- character(0)
  if (!is.null(warned)) problems <- c(problems, paste("warning:", warned))
  if (!is.null(outcome$error)) {
    if (!nzchar(outcome$error) || grepl("unknown reason", outcome$error)) {
      problems <- c(problems, paste("uninformative error:", outcome$error))
    }
  } else if (!isTRUE(robust_routines[[name]]$check(outcome$result, args))) {
    problems <- c(problems, "result of the wrong shape or type")
  }
  changed <- !mapply(same_object, args, before)
  if (any(changed)) problems <- c(problems, paste("changed:", names(args)[changed]))
  structure(problems, error = outcome$error)
}

# Bit-for-bit equality; an environment is compared by its contents, since a deep copy is a new one.
same_object <- function(a, b) {
  if (is.environment(a)) return(identical(as.list(a), as.list(b)))
  identical(a, b, num.eq = FALSE)
}

# A readable account of one argument list, for failure messages.
describe_args <- function(args) {
  text <- vapply(args, function(x) {
    paste0(typeof(x), if (!is.null(dim(x))) paste0("[", paste(dim(x), collapse = "x"), "]")
           else paste0("(", length(x), ")"))
  }, character(1))
  paste(names(args), text, sep = "=", collapse = ", ")
}

# Starts a new measurement of peak resident memory (Linux); elsewhere does nothing.
reset_peak_memory <- function() {
  invisible(tryCatch(writeLines("5", "/proc/self/clear_refs"), error = function(e) NULL,
                     warning = function(w) NULL))
}

# Peak (VmHWM) or current (VmRSS) resident memory of this process in megabytes (Linux), or NA
# where it cannot be read.
peak_memory_mb <- function(field = "VmHWM") {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character(0),
                     warning = function(w) character(0))
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
resident_memory_mb <- function() peak_memory_mb("VmRSS")

# robust_call on unnamed arguments, with the growth of peak memory during the call in megabytes
# (NA where it cannot be measured) as the attribute "grown".
measured_call <- function(name, args) {
  reset_peak_memory()
  before <- peak_memory_mb()
  problems <- robust_call(name, setNames(args, names(robust_routines[[name]]$kinds)))
  attr(problems, "grown") <- peak_memory_mb() - before
  problems
}
