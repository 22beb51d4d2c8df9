# Plain-R references of the fits' prediction rules, written from their definitions one curve at a
# time: a curve with semimetric values `d` to learning curves with responses `y` is predicted by
# the kernel-weighted mean at bandwidth h, or at the nearest-neighbour bandwidth of count k (the
# midpoint of its k-th and (k + 1)-th smallest values); where every weight vanishes, the count is
# widened one neighbour at a time (from one neighbour for a fixed bandwidth), and when even n - 1
# neighbours leave no weight the answer is the mean response. dense_kernel() is shared with the
# classification references.

reference_predict <- function(d, y, h = NULL, k = NULL) {
  at <- function(bandwidth) {
    w <- dense_kernel(d / bandwidth)
    if (isTRUE(sum(w) > 0)) sum(w * y) / sum(w) else NULL
  }
  s <- sort(d)
  count <- if (is.null(h)) k else 0L
  value <- at(if (is.null(h)) (s[k] + s[k + 1]) / 2 else h)
  while (is.null(value) && count < length(d) - 1) {
    count <- count + 1L
    value <- at((s[count] + s[count + 1]) / 2)
  }
  if (is.null(value)) mean(y) else value
}

# Each learning curve j of the square matrix D predicted from the others by `rule(j)`, which gives
# the h or k to use: list(h = ) or list(k = ).
reference_loo <- function(D, y, rule) {
  vapply(seq_len(nrow(D)), function(j) {
    choice <- rule(j)
    reference_predict(D[-j, j], y[-j], h = choice$h, k = choice$k)
  }, numeric(1))
}

# Whether a curve with values `d` needs its bandwidth widened under h or k: no weight, or a NaN one.
reference_widens <- function(d, h = NULL, k = NULL) {
  s <- sort(d)
  w <- dense_kernel(d / (if (is.null(h)) (s[k] + s[k + 1]) / 2 else h))
  !isTRUE(sum(w) > 0)
}

# The learning curves whose prediction from the others by `rule(j)` is widened.
reference_loo_widened <- function(D, rule) {
  which(vapply(seq_len(nrow(D)), function(j) {
    choice <- rule(j)
    reference_widens(D[-j, j], h = choice$h, k = choice$k)
  }, logical(1)))
}

# The count chosen for each learning curve j of the square matrix D with responses `y` (a vector,
# or a matrix of class indicators): the first of 1..kmax whose estimate from the other curves comes
# closest to curve j's own responses (absolute difference; several responses: squared distance). A
# count that weighs no curve is never chosen, and a curve that no count weighs gets count 1.
reference_local_counts <- function(D, y, kmax) {
  y <- as.matrix(y)
  vapply(seq_len(nrow(D)), function(j) {
    d <- D[-j, j]
    s <- sort(d)
    losses <- vapply(seq_len(kmax), function(k) {
      w <- dense_kernel(d / ((s[k] + s[k + 1]) / 2))
      if (!isTRUE(sum(w) > 0)) return(NaN)
      estimate <- colSums(w * y[-j, , drop = FALSE]) / sum(w)
      if (ncol(y) == 1) abs(y[j, 1] - estimate) else sum((estimate - y[j, ])^2)
    }, numeric(1))
    dense_best(losses, largest = FALSE)
  }, integer(1))
}

# The count of curve j's nearest other learning curve, under counts chosen per learning curve.
nearest_other_count <- function(D, k, j) k[-j][which.min(D[-j, j])]

# Learning curves with a triplicated curve (1, 21, 22) and a duplicated one (2, 23), which tie at
# every bandwidth; with few neighbours the core's leave-one-out estimates of them vanish.
duplicated_curves <- function(n = 20, p = 40) {
  fixture <- smooth_curves(n = n, p = p)
  x <- rbind(fixture$curves, fixture$curves[c(1, 1, 2), ])
  y <- c(fixture$y, fixture$y[c(1, 1, 2)] + c(0.5, -0.3, 0.2))
  list(curves = x, y = y, new = smooth_curves(n = 8, p = p, seed = 2)$curves)
}

# The largest neighbour count given to a fit of `method`: a bandwidth search takes none.
kmax_for <- function(method, kmax) if (identical(method, "kernel_cv")) NULL else kmax
