# Coordinate fixtures for the neighbour index: points whose Euclidean distances tie exactly (small
# integers, where every difference and square is exact), duplicated points, points equal up to a
# zero level, and one point repeated so often that its lists must reach past its copies. Each comes
# with the zero level and the counts it is read at, and new points for the predictions.
index_cases <- function() {
  set.seed(11)
  lattice <- as.matrix(expand.grid(0:6, 0:6))
  dimnames(lattice) <- NULL
  integers <- matrix(sample(-2:2, 600, TRUE), 200, 3)
  integers[151:200, ] <- integers[1:50, ]
  smooth <- matrix(rnorm(2000), 500, 4) %*% diag(c(4, 2, 1, 0.5))
  smooth[401:450, ] <- smooth[1:50, ] + 1e-12
  crowded <- rbind(matrix(1, 30, 2), cbind(c(0, 3, 5, 9, 12), c(2, 2, 7, 1, 4)))
  list(
    ties_at_last_place = list(x = matrix(c(0, 1, 2, 4, 4, 4, 4, 7, 8, 9)), zero = 0, kmax = 2,
                              new = matrix(c(3, 4, 5.5, 11, -1))),
    duplicates = list(x = matrix(c(0, 0, 0, 0, 1, 2, 2, 2, 5, 7)), zero = 0, kmax = 1,
                      new = matrix(c(0, 2, 1.5, 6))),
    lattice = list(x = lattice, zero = 0, kmax = 5,
                   new = rbind(c(0.5, 0.5), c(3, 3), c(-1, 2), c(2.5, 4))),
    integers = list(x = integers, zero = 0, kmax = 20,
                    new = rbind(integers[1:5, ], matrix(sample(-3:3, 30, TRUE), 10, 3))),
    zero_level = list(x = smooth, zero = 1e-9, kmax = 20,
                      new = rbind(smooth[1:5, ] + 1e-13, matrix(rnorm(40), 10, 4))),
    crowded = list(x = crowded, zero = 0, kmax = 3, new = rbind(c(1, 1), c(2, 2), c(10, 3)))
  )
}

# The lists of the learning points `rows` from blocks of their semimetric, as the fits make them.
block_lists <- function(x, rows, zero, kmax) {
  semimetric <- vesk:::core_coordinate_distances(x, x[rows, , drop = FALSE], zero)
  vesk:::core_neighbour_lists(semimetric, rows, kmax)
}

block_predictions <- function(x, new, zero, y, k, local) {
  semimetric <- vesk:::core_coordinate_distances(x, new, zero)
  vesk:::core_predict_block(semimetric, y, k, local)
}

# Smooth curves whose principal-component semimetric has a few directions, with duplicated curves,
# for the fits.
index_curves <- function(n = 400, p = 30, seed = 5) {
  set.seed(seed)
  t <- seq(0, 1, length.out = p)
  scores <- matrix(rnorm(n * 3), n, 3)
  x <- scores %*% rbind(sin(2 * pi * t), cos(2 * pi * t), t) +
    matrix(rnorm(n * p, sd = 0.01), n, p)
  x[1:12, ] <- x[13:24, ]
  y <- scores[, 1]^2 + scores[, 2] + rnorm(n, sd = 0.1)
  list(x = x, y = y, classes = factor(cut(y, quantile(y, 0:3 / 3), include.lowest = TRUE),
                                      labels = c("low", "mid", "high")),
       new = rbind(x[1:6, ], x[30:40, ] + 0.001, matrix(rnorm(5 * p, sd = 0.5), 5, p)))
}
