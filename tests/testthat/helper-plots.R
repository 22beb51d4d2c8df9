# Reading back what a plot drew: the operations of base graphics recorded on a null device, each as
# its routine's name and arguments, with accessors for the titles and the points of a symbol; the
# pages a call draws; and a plain-R reference of the area under a ROC curve.

# The panels of one call share the page: the plot methods draw each panel in the next cell of the
# layout set here, as they do in any layout the user sets.
drawn_operations <- function(expr) {
  grDevices::pdf(NULL, width = 21, height = 4.2)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  graphics::par(mfrow = c(1, 6))
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(operation) {
    list(name = operation[[2]][[1]]$name, args = as.list(operation[[2]])[-1])
  })
}

operations_named <- function(operations, name) {
  Filter(function(operation) identical(operation$name, name), operations)
}

# One row per title drawn: main, xlab and ylab (NA where not given).
drawn_titles <- function(operations) {
  text <- function(value) if (is.null(value)) NA_character_ else as.character(value)[1]
  titles <- operations_named(operations, "C_title")
  data.frame(main = vapply(titles, function(t) text(t$args[[1]]), character(1)),
             xlab = vapply(titles, function(t) text(t$args[[3]]), character(1)),
             ylab = vapply(titles, function(t) text(t$args[[4]]), character(1)))
}

# The x coordinates of the points drawn with plotting symbol `pch` on the lowest level at which
# that symbol appears (a legend shows its symbol higher up).
drawn_lowest_x <- function(operations, pch) {
  drawn <- Filter(function(operation) identical(as.numeric(operation$args[[3]])[1], pch),
                  operations_named(operations, "C_plotXY"))
  x <- unlist(lapply(drawn, function(operation) operation$args[[1]]$x))
  y <- unlist(lapply(drawn, function(operation) operation$args[[1]]$y))
  x[y == min(y)]
}

# The y limits of every plot region set up.
drawn_ylims <- function(operations) {
  lapply(operations_named(operations, "C_plot_window"), function(operation) operation$args[[2]])
}

# The number of pages that `expr` draws on a fresh pdf device of the given size (one file per
# page), with the layout `mfrow`.
drawn_pages <- function(expr, mfrow = c(1, 1)) {
  directory <- tempfile("pages")
  dir.create(directory)
  on.exit(unlink(directory, recursive = TRUE))
  grDevices::pdf(file.path(directory, "page%03d.pdf"), onefile = FALSE)
  graphics::par(mfrow = mfrow)
  tryCatch(force(expr), finally = grDevices::dev.off())
  length(list.files(directory))
}

# The area under the ROC curve as the Mann-Whitney probability that a member of the class scores
# above a non-member, ties counting one half.
mann_whitney_area <- function(score, member) {
  above <- outer(score[member], score[!member], ">")
  tied <- outer(score[member], score[!member], "==")
  mean(above + tied / 2)
}
