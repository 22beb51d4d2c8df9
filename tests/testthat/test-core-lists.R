# The nearest-neighbour rules of the fits on neighbour lists: lists built a block of columns at a
# time are the same for any block size, and the scores, choices and leave-one-out fits that the
# core computes from them follow the plain-R rules (each learning curve predicted from the others,
# widened one neighbour at a time where its weights vanish) on fixtures with duplicated curves,
# ties at and beyond the last place of a list, overflowing scaled values and columns where every
# value is equal; where nothing vanishes they agree with the dense entry points.

# Non-negative square fixtures, each with the kmax it is read at.
list_cases <- function() {
  distances <- function(x) abs(outer(x, x, "-"))
  cases <- adversarial_square_cases()
  cases <- cases[c("ties", "duplicates", "tiny_bandwidths", "kmax_n_minus_2", "nonzero_diagonal",
                   "random")]
  c(cases, list(
    # the third nearest other curve of the first curves ties with three more
    ties_at_last_place = list(D = distances(c(0, 1, 2, 4, 4, 4, 4, 7, 8, 9)), kmax = 2),
    # a triplicated curve: with one neighbour its list must reach past its duplicates
    duplicates_kmax_1 = list(D = distances(c(0, 0, 0, 0, 1, 2, 2, 2, 5, 7)), kmax = 1),
    # every other curve at the same value: no count weighs one, the mean response is the limit
    equidistant = list(D = matrix(1, 6, 6) - diag(6), kmax = 2)
  ))
}

lists_in_blocks <- function(D, kmax, size) {
  blocks <- column_blocks(seq_len(ncol(D)), size)
  vesk:::join_lists(lapply(blocks, function(columns) {
    vesk:::core_neighbour_lists(D[, columns, drop = FALSE], columns, kmax)
  }))
}

test_that("lists join to the same lists for any block size and hold what the rules read", {
  for (name in names(list_cases())) {
    case <- list_cases()[[name]]
    n <- nrow(case$D)
    whole <- lists_in_blocks(case$D, case$kmax, n)
    for (size in c(1L, 3L)) {
      expect_identical(lists_in_blocks(case$D, case$kmax, size), whole,
                       label = sprintf("%s, blocks of %d", name, size))
    }
    expect_identical(whole$own, seq_len(n), label = name)
    expect_true(all(whole$count >= case$kmax + 1), label = name)
    # each list: the nearest other curves ascending, the lower row first among equal values
    ends <- cumsum(whole$count)
    for (j in seq_len(n)) {
      entries <- (ends[j] - whole$count[j] + 1):ends[j]
      others <- setdiff(seq_len(n), j)
      order <- others[order(case$D[others, j], others)]
      expect_identical(whole$rows[entries], order[seq_along(entries)], label = name)
      expect_identical(whole$largest[j], max(case$D[others, j]), label = name)
    }
  }
})

test_that("scores, counts and fits from the lists follow the leave-one-out rules", {
  for (name in names(list_cases())) {
    case <- list_cases()[[name]]
    D <- case$D
    kmax <- case$kmax
    n <- nrow(D)
    y <- (seq_len(n) * 1.7) %% 5
    indicators <- vesk:::class_indicators(rep_len(c(1L, 3L, 2L), n), 3)
    lists <- lists_in_blocks(D, kmax, 3L)
    label <- name
    loo <- lapply(seq_len(kmax), function(k) reference_loo(D, y, function(j) list(k = k)))
    scores <- vesk:::core_count_scores(lists, y, kmax)
    expect_equal(scores[, 1], vapply(loo, function(p) sum((p - y)^2), numeric(1)),
                 tolerance = 1e-12, label = paste(label, "scores"))
    by_class <- vesk:::core_count_scores(lists, indicators, kmax)
    for (g in 1:3) {
      expected <- vapply(seq_len(kmax), function(k) {
        sum((reference_loo(D, indicators[, g], function(j) list(k = k)) - indicators[, g])^2)
      }, numeric(1))
      expect_equal(by_class[, g], expected, tolerance = 1e-12, label = paste(label, "class", g))
    }
    counts <- vesk:::core_local_choice(lists, y, kmax)$k
    expect_identical(counts, reference_local_counts(D, y, kmax), label = paste(label, "counts"))
    expect_identical(vesk:::core_local_choice(lists, indicators, kmax)$k,
                     reference_local_counts(D, indicators, kmax), label = paste(label, "classes"))
    # a widening search takes the counts in ranges, with the same scores and choices to the bit
    if (kmax >= 2) {
      cut <- kmax %/% 2L
      expect_identical(rbind(vesk:::core_count_scores(lists, indicators, cut),
                             vesk:::core_count_scores(lists, indicators, kmax, cut + 1L)),
                       by_class, label = paste(label, "scores in ranges"))
      for (response in list(y, indicators)) {
        scorer <- vesk:::count_scorer(response)
        counter <- vesk:::local_counter(response)
        scorer(lists, cut)
        counter(lists, cut)
        expect_identical(scorer(lists, kmax), vesk:::core_count_scores(lists, response, kmax),
                         label = paste(label, "widened scores"))
        expect_identical(counter(lists, kmax), reference_local_counts(D, response, kmax),
                         label = paste(label, "widened counts"))
      }
    }
    for (k in unique(c(1L, as.integer(kmax)))) {
      fits <- vesk:::core_list_fits(lists, y, k)
      rule <- function(j) list(k = k)
      expect_equal(fits$values[, 1], reference_loo(D, y, rule), tolerance = 1e-12, label = label)
      expect_identical(fits$widened, reference_loo_widened(D, rule), label = label)
    }
    rule <- function(j) list(k = nearest_other_count(D, counts, j))
    fits <- vesk:::core_list_fits(lists, indicators, counts, local = TRUE)
    expected <- vapply(1:3, function(g) reference_loo(D, indicators[, g], rule), numeric(n))
    expect_equal(fits$values, matrix(expected, n), tolerance = 1e-12, label = paste(label, "local"))
    expect_identical(fits$widened, reference_loo_widened(D, rule), label = label)
  }
})

# Long columns with lists of more than 48 curves, the selection that first guesses a threshold
# from a sample of every 4th to 16th value: columns in random, sorted and reversed order, with ties
# on the threshold, one whose values all tie (the sample's partitions then split off one value at
# a time, until the standard library takes over), and one whose sampled values mislead the guess
# (every 48th value small, the others large).
long_list_block <- function() {
  n <- 4000L
  set.seed(11)
  columns <- list(
    random = runif(n),
    ties = as.numeric(sample(0:40, n, replace = TRUE)),
    ascending = sort(runif(n)),
    descending = sort(runif(n), decreasing = TRUE),
    constant = rep(0.5, n),
    misleading = ifelse(seq_len(n) %% 48L == 1L, seq_len(n) / n, 10 + seq_len(n) / n)
  )
  own <- c(3L, 700L, 1L, n, 2500L, 17L)
  block <- do.call(cbind, columns)
  block[cbind(own, seq_along(own))] <- 0
  list(block = block, own = own)
}

test_that("long lists hold each column's nearest curves in order, and their scores are exact", {
  long <- long_list_block()
  block <- long$block
  n <- nrow(block)
  for (kmax in c(49L, 80L, 200L, 600L)) {
    lists <- vesk:::core_neighbour_lists(block, long$own, kmax)
    ends <- cumsum(lists$count)
    for (j in seq_len(ncol(block))) {
      label <- sprintf("%s, kmax %d", colnames(block)[j], kmax)
      entries <- (ends[j] - lists$count[j] + 1):ends[j]
      others <- setdiff(seq_len(n), long$own[j])
      order <- others[order(block[others, j], others)]
      expect_identical(lists$rows[entries], order[seq_along(entries)], label = label)
      expect_identical(lists$values[entries], block[lists$rows[entries], j], label = label)
      expect_identical(lists$largest[j], max(block[others, j]), label = label)
    }
  }
  # each count's summed squared errors, to the last bit, are those of its fits added in order,
  # for one response, two (two classes) and three
  lists <- vesk:::core_neighbour_lists(block, long$own, 80L)
  for (r in 1:3) {
    y <- sapply(seq_len(r), function(s) cos(seq_len(n) / (7 * s)))
    scores <- vesk:::core_count_scores(lists, y, 80L)
    errors <- t(vapply(seq_len(80L), function(k) {
      fits <- vesk:::core_list_fits(lists, y, k)$values
      vapply(seq_len(r), function(s) Reduce(`+`, (fits[, s] - y[long$own, s])^2), numeric(1))
    }, numeric(r)))
    if (r == 1) errors <- t(errors)
    expect_identical(scores, errors, label = sprintf("%d responses", r))
  }
})

test_that("where nothing vanishes, the lists give the dense entry points' results", {
  D <- list_cases()$random$D
  n <- nrow(D)
  y <- sin(seq_len(n))
  lists <- lists_in_blocks(D, 10L, 7L)
  global <- call_vesk("KernelPredictionkNNgCV", D, y, 10L)
  expect_equal(vesk:::core_count_scores(lists, y, 10L), global$mse, tolerance = 1e-12)
  local <- call_vesk("KernelPredictionkNNlCV", D, y, 10L)
  expect_identical(vesk:::core_local_choice(lists, y, 10L)$k, local$kopt[, 1] + 1L)
  classes <- rep_len(1:3, n)
  classified <- call_vesk("KernelClassificationkNNlCV", D, classes, 10L)
  expect_identical(vesk:::core_local_choice(lists, vesk:::class_indicators(classes, 3), 10L)$k,
                   classified$kopt[, 1] + 1L)
  # new curves: the learning curves against 12 others
  new <- D[, 1:12] + 0.05 * seq_len(12)
  for (k in c(1L, 4L, 28L)) {
    predicted <- vesk:::core_predict_block(new, y, k)
    expect_equal(predicted$values, call_vesk("KernelPredictionkNN", new, y, k - 1L, FALSE),
                 tolerance = 1e-12)
    expect_identical(predicted$widened, integer(0))
  }
  counts <- local$kopt[, 1] + 1L
  expect_equal(vesk:::core_predict_block(new, y, counts, local = TRUE)$values,
               call_vesk("KernelPredictionkNN", new, y, counts - 1L, TRUE), tolerance = 1e-12)
  probabilities <- vesk:::core_predict_block(new, vesk:::class_indicators(classes, 3), counts,
                                             local = TRUE)$values
  expect_equal(probabilities,
               call_vesk("KernelClassificationkNN", new, classes, counts - 1L)[["Prob.predicted"]],
               tolerance = 1e-12)
  # the bootstrap, scored against the prediction at the fit's count
  set.seed(3)
  yboot <- y + matrix(rnorm(n * 7), n, 7)
  target <- call_vesk("KernelPredictionkNN", new, y, 3L, FALSE)
  for (kmax in c(1L, 5L)) {
    boot <- vesk:::core_boot_block(new, y, t(yboot), 4L, FALSE, kmax)
    dense <- call_vesk("KernelPredictionBoot", new, y, target, yboot, kmax)
    for (key in c("pred", "mu", "sigma")) {
      expect_equal(boot[[key]], dense[[key]][, 1], tolerance = 1e-12, label = key)
    }
    expect_identical(boot$widened, integer(0))
  }
})

test_that("a new curve that no candidate weighs is widened alike for responses and bootstrap", {
  # new curve 1 lies at 1 from learning curves 1 to 3, so the one candidate (kmax = 1, two
  # neighbours) ties at the bandwidth; widened to three neighbours, the three weigh alike
  D <- rbind(c(1, 0.2), c(1, 0.5), c(1, 0.9), c(3, 1.4), c(4, 2))
  y <- c(1, 2, 6, 10, 20)
  yboot <- cbind(y, y + 1, 2 * y)
  boot <- vesk:::core_boot_block(D, y, t(yboot), 1L, FALSE, 1L)
  expect_identical(boot$widened, 1L)
  expect_equal(boot$pred[1], mean(y[1:3]))
  expect_equal(boot$mu[1], mean(colMeans(yboot[1:3, ])))
  expect_equal(boot$sigma[1], sd(colMeans(yboot[1:3, ])))
  expect_true(all(is.finite(unlist(boot))))
})

test_that("the list routines refuse lists, counts and values that do not fit", {
  D <- list_cases()$random$D
  n <- nrow(D)
  y <- seq_len(n) / n
  lists <- lists_in_blocks(D, 4L, n)
  broken <- function(field, value) replace(lists, field, list(value))
  cases <- list(
    list(lists = lists[-2], regexp = "no element `own`"),
    list(lists = broken("rows", replace(lists$rows, 3, n + 1L)), regexp = "rows in 1..n"),
    # lists of learning curves hold no new curve
    list(lists = broken("own", replace(lists$own, 1, NA_integer_)),
         regexp = "`own` must hold rows"),
    list(lists = broken("rows", replace(lists$rows, 1, 1L)),
         regexp = "other than the column's own"),
    list(lists = broken("values", rev(lists$values)), regexp = "ascending"),
    list(lists = broken("count", replace(lists$count, 1, 1L)), regexp = "2..n - 1"),
    list(lists = broken("largest", lists$largest[-1]), regexp = "one value per column"),
    list(lists = broken("n", 1L), regexp = "at least 2"),
    list(lists = unclass(as.data.frame(1)), regexp = "no element")
  )
  for (case in cases) {
    expect_error(vesk:::core_count_scores(case$lists, y, 4L), case$regexp, label = case$regexp)
  }
  expect_error(vesk:::core_count_scores(lists, y, 29L), "`kmax` must lie in 1\\.\\.28")
  expect_error(vesk:::core_count_scores(lists, y, 6L), "too few for the count 6")
  expect_error(vesk:::core_count_scores(lists, y, 4L, 5L), "`from` must lie in 1\\.\\.kmax \\(4\\)")
  expect_error(vesk:::core_local_choice(lists, y, 4L, 0L), "`from` must lie in 1\\.\\.kmax")
  expect_error(vesk:::core_local_choice(lists, replace(y, 2, NA), 4L),
               "`y` holds a value that is not finite")
  expect_error(vesk:::core_list_fits(lists, y[-1], 2L), "`y` must have one row per learning curve")
  expect_error(vesk:::core_list_fits(lists, y, 1:2), "`k` must be a single count")
  expect_error(vesk:::core_list_fits(lists, y, c(1L, 0L, rep(1L, n - 2)), local = TRUE),
               "the count that `k` gives learning curve .* must lie in 1\\.\\.28")
  expect_error(vesk:::core_neighbour_lists(D - 0.5, seq_len(n), 4L), "negative value")
  expect_error(vesk:::core_neighbour_lists(replace(D, 5, Inf), seq_len(n), 4L), "not finite")
  expect_error(vesk:::core_neighbour_lists(D, seq_len(n), 29L), "`kmax` must lie in 1\\.\\.28")
  expect_error(vesk:::core_predict_block(D, y, h = -1), "`h` must be a positive")
  expect_error(vesk:::core_predict_block(D, y, 30L), "`k` must lie in 1\\.\\.29")
  expect_error(vesk:::core_predict_block(D[1, , drop = FALSE], 1, 1L), "at least two rows")
  expect_error(vesk:::core_boot_block(D, y, matrix(0, 0, n), 1L, FALSE, 2L), "at least one row")
  expect_error(vesk:::core_boot_block(D, y, matrix(0, 2, n - 1), 1L, FALSE, 2L),
               "`yboot` must have one column per learning curve \\(30\\)")
  expect_error(vesk:::core_boot_block(D, y, matrix(NaN, 2, n), 1L, FALSE, 2L), "`yboot` holds")
  # a failed call leaves its arguments as they were
  before <- deep_copy(lists)
  expect_error(vesk:::core_count_scores(lists, y, 6L))
  expect_identical(lists, before)
})
