# The generated-input robustness tests (helper-robustness.R) extended to the routines of the
# nearest-neighbour rules on neighbour lists and on blocks of new curves: their builders, argument
# kinds and result checks, and the mutations of a neighbour-lists argument.

# Lists as the fits join them: plain vectors (the mutations of a vector may add a dim attribute).
random_lists <- function(n, kmax) {
  lapply(.Call("NeighbourListsBlock", random_square(n), seq_len(n), kmax, PACKAGE = "vesk"),
         as.vector)
}

random_responses <- function(n) {
  if (runif(1) < 0.5) random_values(n, -2, 2) else random_matrix(n, sample(1:3, 1), 0, 1)
}

rule_builders <- list(
  NeighbourListsBlock = function() {
    n <- sample(3:6, 1)
    rows <- sort(sample.int(n, sample(0:n, 1)))
    list(semimetric = random_square(n)[, rows, drop = FALSE], rows = rows,
         kmax = sample(1:(n - 2), 1), n = n)
  },
  NeighbourCountScores = function() {
    n <- sample(3:6, 1)
    kmax <- sample(1:(n - 2), 1)
    list(lists = random_lists(n, kmax), y = random_responses(n), from = sample(1:kmax, 1),
         kmax = kmax, n = n)
  },
  NeighbourLocalCounts = function() {
    n <- sample(3:6, 1)
    kmax <- sample(1:(n - 2), 1)
    list(lists = random_lists(n, kmax), y = random_responses(n), from = sample(1:kmax, 1),
         kmax = kmax, n = n)
  },
  NeighbourListFits = function() {
    n <- sample(3:6, 1)
    kmax <- sample(1:(n - 2), 1)
    local <- runif(1) < 0.5
    k <- if (local) sample(1:kmax, n, replace = TRUE) else sample(1:kmax, 1)
    list(lists = random_lists(n, kmax), y = random_responses(n), k = k, local = local, n = n)
  },
  KernelPredictionBlock = function() {
    n <- sample(2:5, 1)
    local <- runif(1) < 0.5
    k <- if (local) sample(1:(n - 1), n, replace = TRUE) else sample(1:(n - 1), 1)
    list(semimetric = random_matrix(n, sample(0:4, 1)), y = random_responses(n), k = k,
         local = local, h = if (runif(1) < 0.5) NaN else pick(list(0.5, 1, 2)), n = n)
  },
  KernelPredictionBootBlock = function() {
    n <- sample(3:6, 1)
    kmax <- sample(1:(n - 2), 1)
    local <- runif(1) < 0.5
    k <- if (local) sample(1:kmax, n, replace = TRUE) else sample(1:kmax, 1)
    list(semimetric = random_matrix(n, sample(0:3, 1)), y = random_values(n, -2, 2),
         yboot = random_matrix(sample(1:3, 1), n, -2, 2), k = k, local = local, kmax = kmax,
         n = n)
  }
)

rule_kinds <- list(
  NeighbourListsBlock = c(semimetric = "matrix", rows = "rows", kmax = "count"),
  NeighbourCountScores = c(lists = "lists", y = "responses", from = "count", kmax = "count"),
  NeighbourLocalCounts = c(lists = "lists", y = "responses", from = "count", kmax = "count"),
  NeighbourListFits = c(lists = "lists", y = "responses", k = "positions", local = "logical"),
  KernelPredictionBlock = c(semimetric = "matrix", y = "responses", k = "positions",
                            local = "logical", h = "double"),
  KernelPredictionBootBlock = c(semimetric = "matrix", y = "vector", yboot = "matrix",
                                k = "positions", local = "logical", kmax = "count")
)

# Indices mutated as helper-robustness.R mutates them; an empty vector gains a value instead.
mutate_rows <- function(x, n) {
  if (!length(x)) return(pick(list(0L, 1L, as.integer(n) + 1L, NA_integer_)))
  mutate_indices(as.integer(x), as.integer(n), labels = FALSE)
}

# An element of another kind; not an environment or a function, which a copy of the list would not
# compare identical to.
wrong_element <- function(x) {
  value <- wrong_kind(x)
  if (is.environment(value) || is.function(value)) "x" else value
}

# A neighbour-lists argument with one element dropped, replaced by something of another kind, or
# mutated as the vector it is.
mutate_lists <- function(x, n) {
  field <- pick(names(x))
  pick_one(
    x[names(x) != field],
    replace(x, field, list(wrong_element(x[[field]]))),
    replace(x, field, list(mutate_vector(x[[field]]))),
    replace(x, field, list(mutate_rows(x[[field]], n))),
    replace(x, "values", list(rev(x$values))),
    unname(x),
    c(x, list(extra = 1))
  )
}

local({
  mutate_known <- mutate_argument
  mutate_argument <<- function(x, kind, n) {
    switch(kind,
           lists = if (runif(1) < 0.2) wrong_kind(x) else mutate_lists(x, n),
           rows = mutate_rows(x, n),
           responses = if (is.matrix(x)) mutate_known(x, "matrix", n)
                       else mutate_known(x, "vector", n),
           mutate_known(x, kind, n))
  }
})

list_columns <- function(a) length(a$lists$own)
response_columns <- function(y) if (is.matrix(y)) ncol(y) else 1L
is_int_column <- function(x) {
  identical(typeof(x), "integer") && length(dim(x)) == 2 && ncol(x) == 1
}
is_fits <- function(r, columns, responses) {
  is_list_of(r, c("yhat", "widened")) && is_matrix_of(r$yhat, columns, responses) &&
    is_int_column(r$widened) && in_range(r$widened, 1, columns)
}

rule_checks <- list(
  NeighbourListsBlock = function(r, a) {
    b <- ncol(a$semimetric)
    is_list_of(r, c("n", "own", "count", "rows", "values", "largest")) &&
      is_scalar(r$n, "integer") && is_column(r$own, b, "integer") &&
      is_column(r$count, b, "integer") && is_column(r$rows, sum(r$count), "integer") &&
      is_column(r$values, sum(r$count)) && is_column(r$largest, b) && non_negative(r$values)
  },
  NeighbourCountScores = function(r, a) {
    is_matrix_of(r, as_count(a$kmax) - as_count(a$from) + 1, response_columns(a$y)) &&
      non_negative(r)
  },
  NeighbourLocalCounts = function(r, a) {
    is_list_of(r, c("k", "loss")) && is_column(r$k, list_columns(a), "integer") &&
      in_range(r$k, as_count(a$from), as_count(a$kmax)) &&
      is_column(r$loss, list_columns(a)) && all(is.na(r$loss) | r$loss >= 0)
  },
  NeighbourListFits = function(r, a) is_fits(r, list_columns(a), response_columns(a$y)),
  KernelPredictionBlock = function(r, a) {
    is_fits(r, ncol(a$semimetric), response_columns(a$y))
  },
  KernelPredictionBootBlock = function(r, a) {
    m <- ncol(a$semimetric)
    is_list_of(r, c("pred", "mu", "sigma", "widened")) && is_column(r$pred, m) &&
      is_column(r$mu, m) && is_column(r$sigma, m) && non_negative(r$sigma) &&
      is_int_column(r$widened) && in_range(r$widened, 1, m)
  }
)

robust_routines <- c(robust_routines, Map(routine, rule_kinds, rule_builders[names(rule_kinds)],
                                          rule_checks[names(rule_kinds)]))
