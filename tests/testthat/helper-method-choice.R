# The plain-R reference of the honest score of method = "auto" (R/method-choice.R): each curve left
# out in turn, every method's setting and then the method chosen again on the other curves alone.

# `candidates` holds per method the n x settings leave-one-out residuals of its search,
# `simplicity` the methods' ranks; returns each curve's residual under the choice made without it.
reference_selection_aware <- function(candidates, simplicity) {
  n <- nrow(candidates[[1]])
  vapply(seq_len(n), function(i) {
    # each method at the setting of smallest summed squared residual over the others
    columns <- vapply(candidates, function(residuals) {
      sums <- colSums(residuals[-i, , drop = FALSE]^2)
      residuals[, which.min(sums)]
    }, numeric(n))
    squared <- columns[-i, , drop = FALSE]^2
    scores <- colMeans(squared)
    best <- which.min(scores)
    se <- apply(squared - squared[, best], 2, stats::sd) / sqrt(n - 1)
    within <- which(scores <= scores[best] + se)
    columns[i, within[which.min(simplicity[within])]]
  }, numeric(1))
}
