# Panels shared by the plot methods of regression and classification fits: a criterion against its
# candidates with undefined values marked, the neighbour counts chosen per curve, and the passing
# of a user's graphical parameters over each panel's defaults.

# The graphical parameters of a plot method's `...`; anything else is refused by name.
plot_arguments <- function(user) {
  if (length(user) > 0) {
    refuse_unknown(user, c("which", graphical_parameters), "plot()",
                   takes = "`which` and graphical parameters")
  }
  user
}

# Calls `draw` with the panel's defaults overridden by the user's graphical parameters.
draw_panel <- function(draw, defaults, user) {
  do.call(draw, utils::modifyList(defaults, user))
}

# Draws each panel (a function of the user's parameters), side by side when there are several. A
# title or axis label with one value per panel is split among them.
draw_panels <- function(panels, user) {
  count <- length(panels)
  if (count > 1) {
    old <- graphics::par(mfrow = c(1, count))
    on.exit(graphics::par(old))
  }
  for (i in seq_len(count)) {
    own <- user
    for (name in intersect(c("main", "sub", "xlab", "ylab"), names(user))) {
      if (count > 1 && length(user[[name]]) == count) own[[name]] <- user[[name]][[i]]
    }
    panels[[i]](own)
  }
}

# A leave-one-out criterion against its candidates, the chosen one marked. Undefined values (NaN)
# are shown as crosses on the lower edge rather than dropped, and the limits come from the defined
# values only.
plot_criterion <- function(along, criterion, best, defaults, user) {
  defined <- is.finite(criterion)
  limits <- if (any(defined)) range(criterion[defined]) else c(0, 1)
  draw_panel(graphics::plot,
             c(list(x = along, y = criterion, type = "b", ylim = limits), defaults), user)
  if (any(!defined)) {
    bottom <- graphics::par("usr")[3]
    if (graphics::par("ylog")) bottom <- 10^bottom
    graphics::points(along[!defined], rep(bottom, sum(!defined)), pch = 4, col = "red",
                     xpd = TRUE)
    graphics::legend("top", legend = "undefined (NaN)", pch = 4, col = "red", bty = "n")
  }
  if (length(best) == 1 && is.finite(criterion[best])) {
    graphics::points(along[best], criterion[best], pch = 19, col = "red")
    graphics::abline(v = along[best], lty = 2, col = "red")
  }
}

# How many learning curves chose each neighbour count; `stacked` splits the bars (a matrix with
# one row per group, one column per count).
plot_counts <- function(k, max_k, user, stacked = NULL, legend = NULL) {
  height <- if (is.null(stacked)) tabulate(k, nbins = max_k) else stacked
  draw_panel(graphics::barplot,
             list(height = height, names.arg = seq_len(max_k), xlab = "neighbour count k",
                  ylab = "learning curves", main = "Counts chosen per curve (leave-one-out)",
                  legend.text = legend), user)
}
