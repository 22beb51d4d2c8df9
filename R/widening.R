# What the regression and classification fits share: the refusal of a learning sample that cannot
# be fitted, the one pass of the nearest-neighbour fits (each learning curve's neighbour list, from
# which the core computes every score, choice and leave-one-out fit), the growth of the counts
# tried while a choice sits at their edge (grow_counts()), and the warnings at the edge of the
# counts tried. Widening, here, is the bandwidth's alone: a bandwidth at the midpoint of two equal
# values gives both curves weight 0, so a curve whose nearest learning curves tie there
# (duplicated learning curves) has no weight at all; the core then widens its bandwidth one
# neighbour at a time, and reports it as widened.

# A learning sample is fitted only when its square semimetric matrix separates some curves and its
# values can be scaled by a bandwidth: all zero means identical curves (or curves so small that the
# semimetric underflowed), and values beyond 1e300 leave no room for the leave-one-out value below.
# A fit learns `largest`, the largest value of its (finite) semimetric, from a pass over its blocks.
check_learning_semimetric <- function(largest, curves) {
  reason <- if (largest > 1e300) {
    "the semimetric between them overflows; rescale the curves, e.g. divide them by a power of 10"
  } else if (largest <= 0) {
    sprintf(paste("every curve is identical to the others under this semimetric (all its values",
                  "are 0 up to rounding; the largest absolute value of the curves is %s, so if",
                  "they differ, the semimetric underflows and the curves need rescaling)"),
            format(signif(max(abs(curves)), 3)))
  } else if (largest < 1e-150) {
    sprintf(paste("the semimetric between them underflows (its largest value is %s);",
                  "rescale the curves, e.g. multiply them by a power of 10"),
            format(signif(largest, 3)))
  }
  if (!is.null(reason)) stop_input("the learning curves cannot be fitted: %s", reason)
  invisible(largest)
}

# The one pass of a nearest-neighbour fit: every learning curve's neighbour list, long enough for
# the counts 1..max_k and the widening of a bandwidth from there, joined in column order, with the
# number of duplicated learning curves and the count they cover (`listed`). A learning sample that
# holds its lists (see holding_lists()) makes them once, as long as the longest any of its fits
# asks for, and serves every fit from them: a choice from lists that cover the counts tried does
# not depend on their length (see grow_counts()).
neighbour_lists <- function(learning, max_k) {
  held <- learning$held_lists
  if (is.null(held)) return(listed_neighbours(learning, max_k))
  if (is.null(held$pass) || held$pass$listed < max_k) {
    held$pass <- listed_neighbours(learning, max(max_k, min(held$longest,
                                                            nrow(learning$coordinates) - 2L)))
  }
  held$pass
}

# The learning sample of several fits (the methods scored on one candidate semimetric) holding
# its neighbour lists, made for the `longest` count that the fits may ask for.
holding_lists <- function(learning, longest) {
  learning$held_lists <- new.env(parent = emptyenv())
  learning$held_lists$longest <- longest
  learning
}

# The index searches the coordinates of all curves, which the leave-one-out passes of a supervised
# family do not read (its predictions of new curves may still use it).
lists_by_index <- function(learning) {
  identical(learning$search, "index") && is.null(learning$left_out)
}

listed_neighbours <- function(learning, max_k) {
  if (lists_by_index(learning)) {
    return(c(index_neighbour_lists(learning, max_k), listed = max_k))
  }
  pass <- first_pass(learning, list_scorer(max_k), checks = TRUE)
  list(lists = join_lists(pass$scores), duplicated = pass$duplicated, listed = max_k)
}

# A block's part of the pass (see learning_block()): its lists, its largest value and the number
# of its curves identical to another learning curve under the semimetric (those whose nearest
# other curve lies at 0). The core checks every value of the block as it selects the lists; where
# it refuses the block, a value that is not finite is refused in the user's terms.
# Where the core computes the semimetric from the coordinates (`kept` and `coordinates` given, and
# a family whose values are Euclidean distances between coordinates), it selects the lists from
# the coordinates without forming the block, which is then never evaluated; a block it refuses
# goes the block's way, which refuses it in the same terms.
list_scorer <- function(max_k) {
  force(max_k)
  function(block, index, kept = NULL, coordinates = NULL) {
    lists <- if (!is.null(kept) && euclidean_semimetric(kept)) {
      tryCatch(core_coordinate_lists(coordinates, index, max_k, kept$zero_below),
               error = function(e) NULL)
    }
    if (!is.null(lists)) {
      own <- lists$own_values
      lists$own_values <- NULL
    } else {
      # formed here, so that an error of the semimetric itself is not caught below
      force(block)
      lists <- tryCatch(core_neighbour_lists(block, index, max_k), error = function(e) {
        semimetric_largest(block, "`x`")
        stop(e)
      })
      own <- block[cbind(index, seq_along(index))]
    }
    first <- cumsum(c(1L, lists$count[-length(lists$count)]))
    list(largest = max(lists$largest, own), duplicated = sum(lists$values[first] == 0),
         score = lists)
  }
}

# The choice of a nearest-neighbour fit over the counts 1..max_k: `choose(lists, max_k)` makes
# the fit's choice (a list with the chosen count or counts `k`) from the lists of one pass. With
# `grow` (the default counts), while the choice sits at the edge of the counts tried they double,
# up to four times the first counts (at most n - 2). The blocks' pass costs the n values of every
# column whatever the lists' length, so it keeps lists for the widest counts at once and the
# default costs no second pass; the index's search costs more the longer its lists, so it lists
# the first counts and searches again, for the widest ones, only when the choice reaches their
# edge. Either way the choice is the same: a choice from lists that cover the counts tried does
# not depend on their length. Returns the choice with the largest count tried (`max_k`, which may
# thus exceed the one first tried), the number of duplicated curves and the lists.
grow_counts <- function(learning, max_k, grow, choose) {
  widest <- widest_count(nrow(learning$coordinates), max_k, grow)
  first <- if (lists_by_index(learning)) max_k else widest
  pass <- neighbour_lists(learning, first)
  chosen <- choose(pass$lists, max_k)
  while (widest > max_k && at_count_edge(chosen$k, max_k)) {
    max_k <- min(widest, 2L * max_k)
    if (pass$listed < max_k) pass <- neighbour_lists(learning, widest)
    chosen <- choose(pass$lists, max_k)
  }
  c(chosen, list(max_k = max_k, duplicated = pass$duplicated, lists = pass$lists))
}

# The largest count that counts growing from `max_k` may reach (see grow_counts()).
widest_count <- function(n, max_k, grow) if (grow) max(max_k, min(n - 2L, 4L * max_k)) else max_k

# The score of a count, and a curve's loss at it, do not depend on the other counts tried, so
# counts that grow (grow_counts()) have each count's computed once. count_scorer(y) gives a
# function of the lists and max_k returning the max_k x r summed squared leave-one-out errors of
# the counts 1..max_k, computing only those of the counts beyond the ones it computed before.
count_scorer <- function(y) {
  scores <- NULL
  function(lists, max_k) {
    done <- NROW(scores)
    if (max_k > done) scores <<- rbind(scores, core_count_scores(lists, y, max_k, done + 1L))
    scores[seq_len(max_k), , drop = FALSE]
  }
}

# local_counter(y) likewise gives each curve's count in 1..max_k whose leave-one-out estimate
# comes closest to its own response: a wider count replaces a curve's count only by a strictly
# smaller loss, so ties go to the smallest count as they do over 1..max_k at once.
local_counter <- function(y) {
  chosen <- NULL
  done <- 0L
  function(lists, max_k) {
    if (max_k > done) {
      wider <- core_local_choice(lists, y, max_k, done + 1L)
      if (is.null(chosen)) {
        chosen <<- wider
      } else {
        take <- !is.na(wider$loss) & (is.na(chosen$loss) | wider$loss < chosen$loss)
        chosen$k[take] <<- wider$k[take]
        chosen$loss[take] <<- wider$loss[take]
      }
      done <<- max_k
    }
    chosen$k
  }
}

# The lists of consecutive blocks as the lists of all their columns.
join_lists <- function(parts) {
  fields <- c("own", "count", "rows", "values", "largest")
  joined <- lapply(fields, function(field) unlist(lapply(parts, `[[`, field), use.names = FALSE))
  c(list(n = parts[[1]]$n), stats::setNames(joined, fields))
}

# A warning when a cross-validated choice lies at the edge of the candidates tried, so that the
# optimum may lie beyond them. `where` says which edge, `remedy` which argument tries beyond it
# (the user reads this as widening the search of candidates).
warn_edge <- function(what, where, remedy) {
  warning(sprintf("%s is the %s tried; %s widens the search", what, where, remedy), call. = FALSE)
}

# The counts tried by the nearest-neighbour cross-validations run up to `max_k`; a chosen count
# there, for all curves or for more than one in twenty of them (a pile-up at the cap, where the
# counts chosen per curve otherwise thin out as they grow), may be held back by the cap. There is
# nothing to try beyond when `max_k` already is the largest count the sample allows.
warn_count_edge <- function(k, max_k, n) {
  if (max_k >= n - 2L || !at_count_edge(k, max_k)) return(invisible())
  remedy <- sprintf("a larger `kmax` (up to %d)", n - 2L)
  if (length(k) == 1) {
    warn_edge(sprintf("the chosen neighbour count k = %d", k), "largest", remedy)
  } else {
    warn_edge(sprintf("for %d of %d learning curves, the chosen neighbour count (%d)",
                      sum(k == max_k), length(k), max_k), "largest", remedy)
  }
  invisible()
}

# Whether a choice sits at the edge of the counts 1..max_k: the one count for all curves, or the
# counts of more than one curve in twenty.
at_count_edge <- function(k, max_k) {
  if (length(k) == 1) k == max_k else mean(k == max_k) > 0.05
}
