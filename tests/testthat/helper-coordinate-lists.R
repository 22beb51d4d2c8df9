# The neighbour lists of a block of learning curves given by their coordinates, as the block path
# makes them: the distance block first, then its lists and its values at the own rows.
block_coordinate_lists <- function(coordinates, index, kmax, zero_below = 0) {
  block <- vesk:::core_coordinate_distances(coordinates, coordinates[index, , drop = FALSE],
                                            zero_below)
  lists <- vesk:::core_neighbour_lists(block, index, kmax)
  c(lists, list(own_values = block[cbind(index, seq_along(index))]))
}

# Coordinate fixtures (one curve per row), each with the kmax it is read at.
coordinate_list_cases <- function() {
  set.seed(17)
  grid <- function(values) matrix(values, ncol = 1)
  random <- matrix(stats::rnorm(301 * 3), 301, 3)
  wide <- matrix(stats::rnorm(150 * 40), 150, 40)
  # every 16th curve near 0 and the others far off: for the curves near 0 a sample of every
  # 16th row holds only their nearest, and the threshold it gives keeps too few curves
  near <- seq(1, 960, by = 16)
  clustered <- grid(replace(1000 + seq_len(960), near, stats::runif(length(near))))
  list(
    # duplicated curves, a triplicate among them, in two coordinates
    duplicates = list(X = rbind(random[1:20, 1:2], random[c(3, 3, 7, 12), 1:2]), kmax = 2),
    # integer positions: the last place of many lists ties with further curves
    ties_at_last_place = list(X = grid(c(0, 1, 2, 4, 4, 4, 4, 7, 8, 9, 9, 9, 11)), kmax = 2),
    # every curve at the same distance from every other: no count weighs one (the whole column)
    equidistant = list(X = diag(7), kmax = 2),
    # identical curves: each column's largest value off its own row is 0
    identical = list(X = matrix(1.5, 9, 3), kmax = 3),
    # more than one block of rows, a list beyond the insertion buffer, n and widths off the tiles
    random_wide_lists = list(X = random, kmax = 80),
    random_short_lists = list(X = random, kmax = 5),
    # many coordinates: few rows per block
    many_coordinates = list(X = wide, kmax = 12),
    # a few hundred equal distances on a coarse grid, lists reaching into them
    coarse_grid = list(X = grid(rep(1:6, length.out = 240)), kmax = 30),
    # long lists of many curves, from a threshold sampled from each column
    sampled = list(X = matrix(stats::rnorm(1400 * 3), 1400, 3), kmax = 60),
    sampled_grid = list(X = grid(rep(c(1:5, 7, 10), length.out = 1200)), kmax = 60),
    misleading_sample = list(X = clustered, kmax = 80)
  )
}
