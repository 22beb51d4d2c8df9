# Worked examples of the compiled estimators, shared by several tests.

# Four learning curves against themselves and their responses: the global and local
# cross-validation examples work through this matrix by hand.
gcv_example <- function() {
  list(D = rbind(c(0, 1, 2, 4), c(1, 0, 1.5, 3), c(2, 1.5, 0, 1), c(4, 3, 1, 0)), y = c(1, 2, 4, 3))
}

# One curve to predict against four learning curves, its target and two bootstrap responses.
boot_example <- function() {
  list(D = matrix(c(0.5, 1, 1.5, 3)), y = c(1, 2, 3, 4), target = 1.5,
       yboot = rbind(c(1.0, 1.2), c(2.2, 1.8), c(2.9, 3.3), c(4.1, 3.9)))
}
