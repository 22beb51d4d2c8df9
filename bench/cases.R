# Inputs of one size and the table of benchmarked calls: for each, the entry point, its arguments,
# the plain-R reference (the tests' dense references, tests/testthat/helper-dense-*.R) and the floor
# it is held against.

# Smooth random curves on a grid of p points, with a response that depends on them.
draw_curves <- function(count, grid) {
  a <- stats::rnorm(count)
  b <- stats::rnorm(count)
  c <- stats::runif(count, 0.5, 2)
  curves <- outer(a, sin(2 * pi * grid)) + outer(b, cos(2 * pi * grid)) + outer(c, grid^2) +
    matrix(stats::rnorm(count * length(grid), sd = 0.05), count, length(grid))
  list(curves = curves, y = a^2 + b * c + stats::rnorm(count, sd = 0.1))
}

# Euclidean distances between the rows of x and those of z (z NULL: x with itself, exactly
# symmetric with a zero diagonal).
row_distances <- function(x, z = NULL) {
  if (is.null(z)) {
    squares <- rowSums(x^2)
    d <- sqrt(pmax(outer(squares, squares, "+") - 2 * tcrossprod(x), 0))
    diag(d) <- 0
    return(d)
  }
  sqrt(pmax(outer(rowSums(x^2), rowSums(z^2), "+") - 2 * tcrossprod(x, z), 0))
}

# Everything the calls at one size read: n learning curves, m = n new curves, their semimetric
# matrices (n x n and n x m), responses, labels, neighbour positions, bootstrap responses, a cubic
# B-spline basis with its derivative at n quadrature nodes, and the matrices the floors multiply.
make_inputs <- function(n, settings) {
  set.seed(20240 + n)
  grid <- seq(0, 1, length.out = settings$p)
  learn <- draw_curves(n, grid)
  new <- draw_curves(n, grid)
  knots <- c(0, 0, 0, seq(0, 1, length.out = settings$nbasis - 2L), 1, 1, 1)
  nodes <- (seq_len(n) - 0.5) / n
  deriv_basis <- splines::splineDesign(knots, nodes, ord = 4L, derivs = rep(1L, n))
  quadrature <- rep(2 / n, n)
  d_square <- row_distances(learn$curves)
  nearest_other <- apply(d_square + diag(Inf, n), 2L, min)
  list(
    learn = learn$curves, new = new$curves, new_t = t(new$curves), learn_t = t(learn$curves),
    y = learn$y, target = new$y,
    d_square = d_square, d_cross = row_distances(learn$curves, new$curves),
    hstart = rep(max(nearest_other), settings$candidates),
    classes = as.integer(cut(learn$y, stats::quantile(learn$y, 0:3 / 3), include.lowest = TRUE)),
    k_local = sample.int(settings$kmax, n, replace = TRUE) - 1L,
    yboot = learn$y + matrix(stats::rnorm(n * settings$B, sd = 0.1), n, settings$B),
    basis = splines::splineDesign(knots, grid, ord = 4L),
    deriv_basis = deriv_basis, deriv_basis_t = t(deriv_basis),
    weighted_deriv_basis = deriv_basis * quadrature, quadrature = quadrature,
    gram_root = dense_semimetric_deriv_design(deriv_basis, quadrature, 1),
    eigenvectors = dense_semimetric_pcaev(learn$curves, settings$q)
  )
}

benchmark_cases <- function(settings) {
  kmax <- settings$kmax
  product_floor <- function(left, right) function(x) x[[left]] %*% x[[right]]
  selection_floor <- function(matrix_name) {
    function(x) .Call("BenchSelectionFloor", x[[matrix_name]], kmax + 2L)
  }
  case <- function(label, entry, family, args, plain, floor, nn = FALSE, up_to_sign = FALSE,
                   input = "") {
    list(label = label, entry = entry, family = family, args = args, plain = plain, floor = floor,
         nn = nn, up_to_sign = up_to_sign, input = input)
  }
  list(
    case("SemimetricDeriv", "SemimetricDeriv", "semimetric",
         function(x) list(x$gram_root, x$basis, x$learn, x$new, TRUE), dense_semimetric_deriv,
         product_floor("learn", "new_t"),
         input = sprintf("n x p and m x p curves, %d basis functions", settings$nbasis)),
    case("SemimetricDerivDesign", "SemimetricDerivDesign", "semimetric",
         function(x) list(x$deriv_basis, x$quadrature, 1), dense_semimetric_deriv_design,
         product_floor("deriv_basis_t", "weighted_deriv_basis"),
         input = sprintf("n quadrature nodes x %d basis functions", settings$nbasis)),
    case("SemimetricPCA", "SemimetricPCA", "semimetric",
         function(x) list(x$eigenvectors, x$learn, x$new, TRUE), dense_semimetric_pca,
         product_floor("learn", "new_t"),
         input = sprintf("n x p and m x p curves, q = %d", settings$q)),
    case("SemimetricPCAEV", "SemimetricPCAEV", "semimetric",
         function(x) list(x$learn, settings$q), dense_semimetric_pcaev,
         product_floor("learn_t", "learn"), up_to_sign = TRUE,
         input = sprintf("n x p curves, q = %d", settings$q)),
    case("KernelPrediction", "KernelPrediction", "kernel",
         function(x) list(x$d_cross, x$y, 0), dense_prediction,
         selection_floor("d_cross"), input = "n x m, h = 0"),
    case("KernelPredictionCV", "KernelPredictionCV", "kernel",
         function(x) list(x$d_square, x$y, x$hstart), dense_cv,
         selection_floor("d_square"),
         input = sprintf("n x n, %d candidate bandwidths", settings$candidates)),
    case("KernelPredictionkNN", "KernelPredictionkNN", "kernel",
         function(x) list(x$d_cross, x$y, kmax - 1L, FALSE), dense_knn,
         selection_floor("d_cross"), nn = TRUE, input = sprintf("n x m, k = %d", kmax - 1L)),
    case("KernelPredictionkNN local", "KernelPredictionkNN", "kernel",
         function(x) list(x$d_cross, x$y, x$k_local, TRUE), dense_knn,
         selection_floor("d_cross"), nn = TRUE,
         input = sprintf("n x m, k per learning curve in 0..%d", kmax - 1L)),
    case("KernelPredictionkNNgCV", "KernelPredictionkNNgCV", "kernel",
         function(x) list(x$d_square, x$y, kmax), dense_gcv,
         selection_floor("d_square"), nn = TRUE, input = sprintf("n x n, kmax = %d", kmax)),
    case("KernelPredictionkNNlCV", "KernelPredictionkNNlCV", "kernel",
         function(x) list(x$d_square, x$y, kmax), dense_lcv,
         selection_floor("d_square"), nn = TRUE, input = sprintf("n x n, kmax = %d", kmax)),
    case("KernelPredictionBoot", "KernelPredictionBoot", "kernel",
         function(x) list(x$d_cross, x$y, x$target, x$yboot, kmax), dense_boot,
         selection_floor("d_cross"), nn = TRUE,
         input = sprintf("n x m, kmax = %d, B = %d", kmax, settings$B)),
    case("KernelClassificationkNN", "KernelClassificationkNN", "kernel",
         function(x) list(x$d_cross, x$classes, x$k_local), dense_classification_knn,
         selection_floor("d_cross"), nn = TRUE,
         input = sprintf("n x m, 3 classes, k per learning curve in 0..%d", kmax - 1L)),
    case("KernelClassificationkNNlCV", "KernelClassificationkNNlCV", "kernel",
         function(x) list(x$d_square, x$classes, kmax), dense_classification_knn_lcv,
         selection_floor("d_square"), nn = TRUE,
         input = sprintf("n x n, 3 classes, kmax = %d", kmax))
  )
}
