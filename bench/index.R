# Exact nearest-neighbour indexes over the curves' coordinates against the search by blocks: every
# curve's k = 22 nearest curves (itself included), all curves against all, from
#
#   nanoflann  a k-d tree from the system's header (libnanoflann-dev), by bench/index-search.cpp;
#              the curves queried in the order of the tree's leaves
#   nabor      nabor::knn (a k-d tree of the CRAN package, eps = 0)
#   RANN       RANN::nn2 (a k-d tree of the Debian package, eps = 0)
#   *_leaf     nabor and RANN given the curves in the leaf order of a nanoflann tree
#   reduced_dD the coordinates rotated to their principal directions, a nanoflann tree over the
#              leading D, the candidates within the k-th distance refined in all directions
#   blocks     no index: every query against every curve in compiled code (distances and the k
#              smallest), timed on a sample of queries and scaled to all n
#   vesk       vesk's own distance step over blocks of 64 MB (the semimetric alone, without the
#              selection), timed on a few blocks and scaled to all n
#
# on smooth simulated curves and on spectra resampled from tecator, p = 100, with coordinates
# pc4, pc8, pc12 (uncentred principal-component scores: the curves projected on the leading
# eigenvectors of their second moment, as the principal-component semimetric does) and deriv24
# (the derivative semimetric's coordinates, nderiv = 2, nknot = 20: least-squares cubic B-spline
# coefficients mapped by the root of the Gram matrix of second derivatives). Every result is
# checked against plain R (distances from one query to all curves, ordered) on a sample of queries.
#
#   R_LIBS=DIR_WITH_NABOR Rscript bench/index.R [--quick] [--data=simulated,tecator,quiet]
#       [--sizes=250,...,1000000] [--cap=240] [--checks=40] [--lib=DIR] [--csv=FILE]
#       [--methods=nanoflann,reduced_d8,blocks,...] [--coords=pc4,...,deriv24]  (blocks: with vesk)
#
# --quick: simulated and tecator at n = 1000 and 2000, a 10 s cap (under a minute). A case whose
# time, extrapolated from the sizes already measured, would exceed --cap seconds is skipped.
# n = 1,000,000 runs for pc4 and pc8 only. The peak resident memory of each case (VmHWM, reset
# before it) is reported beyond what the process held before the case. Without nabor, RANN or an
# installed vesk (--lib) their columns are skipped; vesk also checks the derivative coordinates.

options(width = 160)
arguments <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% arguments
given <- regmatches(arguments, regexec("^--([a-z]+)=(.*)$", arguments))
given <- given[lengths(given) == 3]
settings <- list(data = if (quick) "simulated,tecator" else "simulated,tecator,quiet",
                 sizes = if (quick) "1000,2000"
                         else "250,500,1000,2000,5000,10000,20000,50000,200000,1000000",
                 cap = if (quick) "10" else "240", checks = "40", lib = "", csv = "", k = "22",
                 methods = "", coords = "")
settings[vapply(given, `[`, "", 2)] <- lapply(given, `[`, 3)
split_list <- function(text) strsplit(text, ",", fixed = TRUE)[[1]]
datasets <- split_list(settings$data)
sizes <- as.integer(split_list(settings$sizes))
cap <- as.numeric(settings$cap)
checks <- as.integer(settings$checks)
k <- as.integer(settings$k)
# only the named methods and coordinate sets, when given
wanted <- function(choice, given) !nzchar(given) || choice %in% split_list(given)
if (nzchar(settings$lib)) .libPaths(c(settings$lib, .libPaths()))

have <- function(package) requireNamespace(package, quietly = TRUE)
for (package in c("nabor", "RANN", "vesk")) {
  if (!have(package)) cat(sprintf("%s is not installed: its column is skipped\n", package))
}
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
# vesk's distance step between coordinate sets (as the coordinate semimetrics call it), when the
# installed vesk has it
distance_step <- if (have("vesk")) get0("core_semimetric_pca", envir = asNamespace("vesk"))
if (have("vesk") && is.null(distance_step)) cat("vesk has no distance step to time: skipped\n")
# the Tecator spectra from the installed vesk, or from this checkout without it
tecator <- if (have("vesk")) vesk::tecator else local({
  load(file.path(bench_dir, "..", "data", "tecator.rda"))
  tecator
})
Rcpp::sourceCpp(file.path(bench_dir, "index-search.cpp"), rebuild = FALSE,
                cacheDir = file.path(tempdir(), "index-search"))

# ---- curves, in chunks of rows so that a million curves never sit in memory at once ----------

chunk_rows <- 25000L
grid_of <- list(simulated = seq(0, 1, length.out = 100), tecator = tecator$wavelengths)
grid_of$quiet <- grid_of$simulated

# Chunk `chunk` (1-based) of the sample: the same rows whatever n, so samples are nested.
# simulated: four random components (sines and cosines of one and two periods, standard normal
# weights) plus white noise of sd 0.02; quiet: the same with noise of sd 0.002. tecator: a
# resampled spectrum plus a twentieth of the difference of two other resampled spectra (a smooth
# perturbation within the spectra's own shapes) plus white noise of sd 0.002.
curves_chunk <- function(data, chunk, rows) {
  set.seed(1000L + chunk)
  p <- 100L
  if (data != "tecator") {
    t <- grid_of$simulated
    shapes <- rbind(sin(2 * pi * t), cos(2 * pi * t), sin(4 * pi * t), cos(4 * pi * t))
    weights <- matrix(stats::rnorm(rows * 4), rows, 4)
    noise <- if (data == "quiet") 0.002 else 0.02
    return(weights %*% shapes + matrix(stats::rnorm(rows * p, sd = noise), rows, p))
  }
  spectra <- unname(tecator$absorbance)
  pick <- function() spectra[sample.int(nrow(spectra), rows, replace = TRUE), , drop = FALSE]
  pick() + (pick() - pick()) / 20 + matrix(stats::rnorm(rows * p, sd = 0.002), rows, p)
}

chunks_of <- function(n) {
  ends <- unique(c(seq_len(n %/% chunk_rows) * chunk_rows, n))
  Map(function(chunk, end) list(chunk = chunk, rows = end - (chunk - 1L) * chunk_rows),
      seq_along(ends), ends)
}

# The p x 24 map of a curve's values to its derivative coordinates: x -> root' (B'B)^-1 B' x, the
# basis B of cubic B-splines with nknot equally spaced interior knots at the grid, the root the
# symmetric square root of the Gram matrix of the basis functions' second derivatives (two-point
# Gauss-Legendre on every knot interval, exact for these piecewise quadratic products), its null
# directions (the linear functions) set to exactly zero.
deriv_map <- function(grid, nknot = 20) {
  breaks <- seq(grid[1], grid[length(grid)], length.out = nknot + 2)
  knots <- c(rep(breaks[1], 3), breaks, rep(breaks[length(breaks)], 3))
  basis <- splines::splineDesign(knots, grid, ord = 4)
  half <- diff(breaks) / 2
  middle <- breaks[-1] - half
  nodes <- as.vector(rbind(middle - half / sqrt(3), middle + half / sqrt(3)))
  weights <- rep(half, each = 2)
  second <- splines::splineDesign(knots, nodes, ord = 4, derivs = rep(2, length(nodes)))
  decomposition <- eigen(crossprod(second, weights * second), symmetric = TRUE)
  values <- decomposition$values
  roots <- ifelse(values <= 1e-10 * values[1], 0, sqrt(pmax(values, 0)))
  root <- decomposition$vectors %*% (roots * t(decomposition$vectors))
  basis %*% solve(crossprod(basis), (root + t(root)) / 2)
}

# The coordinates of the first n curves, each set held one curve per column (q x n) as the
# compiled searches read them: pc12 (pc4 and pc8 are its leading rows), deriv24, and deriv24
# rotated to its principal directions about its mean (distances unchanged), the leading first.
coordinates_of <- function(data, n) {
  chunks <- chunks_of(n)
  moment <- matrix(0, 100, 100)
  for (part in chunks) moment <- moment + crossprod(curves_chunk(data, part$chunk, part$rows))
  directions <- eigen(moment, symmetric = TRUE)$vectors[, 1:12]
  map <- deriv_map(grid_of[[data]])
  pc <- matrix(0, 12, n)
  deriv <- matrix(0, ncol(map), n)
  for (part in chunks) {
    x <- curves_chunk(data, part$chunk, part$rows)
    columns <- (part$chunk - 1L) * chunk_rows + seq_len(part$rows)
    pc[, columns] <- crossprod(directions, t(x))
    deriv[, columns] <- crossprod(map, t(x))
  }
  centred <- deriv - rowMeans(deriv)
  spread <- eigen(tcrossprod(centred), symmetric = TRUE)
  list(pc = pc, deriv = deriv, rotated = crossprod(spread$vectors, centred),
       deriv_variance = spread$values / n)
}

# The derivative map against vesk's derivative semimetric on a few curves of each kind.
check_deriv_map <- function(data) {
  x <- curves_chunk(data, 1L, 30L)
  mine <- as.matrix(stats::dist(x %*% deriv_map(grid_of[[data]])))
  theirs <- vesk::semimetric_deriv(x, nderiv = 2, nknot = 20, grid = grid_of[[data]])
  max(abs(mine - theirs)) / max(theirs)
}

# ---- searches: each returns the k x n neighbour indices and distances -------------------------

as_columns <- function(index, distance) list(index = t(index), distance = t(distance))

searches <- list(
  nanoflann = function(points) kdtree_knn(points, k, tree_order = TRUE),
  nabor = function(points) {
    found <- nabor::knn(t(points), k = k, eps = 0)
    as_columns(found$nn.idx, found$nn.dists)
  },
  RANN = function(points) {
    found <- RANN::nn2(t(points), k = k, treetype = "kd", searchtype = "standard", eps = 0)
    as_columns(found$nn.idx, found$nn.dists)
  }
)

# The same search with the curves handed over in the order of a nanoflann tree's leaves (that
# tree's build included), the neighbours read back in the curves' own order.
in_leaf_order <- function(search) {
  function(points) {
    order <- leaf_order(points)
    found <- search(points[, order, drop = FALSE])
    back <- order(order)
    list(index = matrix(order[found$index], nrow(found$index))[, back, drop = FALSE],
         distance = found$distance[, back, drop = FALSE])
  }
}
searches$nabor_leaf <- in_leaf_order(searches$nabor)
searches$RANN_leaf <- in_leaf_order(searches$RANN)

# Plain-R reference: the k nearest of curve i by ordering its distances to all curves.
reference_knn <- function(points, i) {
  distances <- sqrt(colSums((points - points[, i])^2))
  nearest <- order(distances)[seq_len(k)]
  list(index = nearest, distance = distances[nearest])
}

# The largest distance error relative to the largest reference distance, or NA when a neighbour
# set differs from the reference other than by a tie at the k-th place.
agreement <- function(found, points, queries, columns = queries) {
  worst <- 0
  for (c in seq_along(queries)) {
    expected <- reference_knn(points, queries[c])
    got <- found$distance[, columns[c]]
    scale <- max(expected$distance, .Machine$double.xmin)
    tolerance <- 1e-9 * scale
    extra <- setdiff(found$index[, columns[c]], expected$index)
    tied <- abs(got[match(extra, found$index[, columns[c]])] - expected$distance[k]) <= tolerance
    if (!all(tied)) return(NA_real_)
    worst <- max(worst, max(abs(got - expected$distance)) / scale)
  }
  worst
}

# Elapsed seconds of `run()`, with its last value in `value`: a run shorter than 0.2 s (0.02 s in
# the quick run) is repeated in a batch lasting about as long and the batch time divided by its
# length, so that the clock's millisecond resolution stays small against what is measured.
batch <- if (quick) 0.02 else 0.2
timed <- function(run) {
  value <- NULL
  seconds <- system.time(value <- run())[["elapsed"]]
  if (seconds < batch) {
    times <- ceiling(batch / max(seconds, 1e-3))
    seconds <- system.time(for (r in seq_len(times)) value <- run())[["elapsed"]] / times
  }
  list(seconds = seconds, value = value)
}

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# Runs `search()` with its elapsed time and its peak memory above what the process held before
# (after the garbage collection, the C heap's free pages handed back, so that reused ones count).
measured <- function(search) {
  invisible(gc(verbose = FALSE))
  release_heap()
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  before <- status_bytes("VmRSS")
  run <- timed(search)
  list(found = run$value, seconds = run$seconds,
       peak_mb = (status_bytes("VmHWM") - before) / 2^20)
}

# Seconds expected at size n from the sizes measured so far: the last time, grown with the
# log-log slope of the last two (at least 1, or 2 after a single size).
expected_seconds <- function(history, n) {
  if (!nrow(history)) return(0)
  last <- utils::tail(history, 2)
  slope <- if (nrow(last) == 2) {
    max(1, diff(log(pmax(last$seconds, 1e-3))) / diff(log(last$n)))
  } else 2
  last$seconds[nrow(last)] * (n / last$n[nrow(last)])^slope
}

# The search without an index on an evenly spaced sample of queries, scaled to all n.
sampled_blocks <- function(points) {
  n <- ncol(points)
  queries <- unique(round(seq(1, n, length.out = min(n, 5000L))))
  run <- timed(function() block_knn(points, queries, k))
  list(found = run$value, queries = queries, seconds = run$seconds * n / length(queries))
}

# vesk's distance step over blocks of 64 MB (n x w values), as many blocks as take a second,
# scaled to all n columns.
sampled_vesk <- function(points) {
  n <- ncol(points)
  width <- max(1L, min(n, floor(2^23 / n)))
  by_row <- t(points)
  identity <- diag(1, nrow(points))
  done <- 0L
  seconds <- 0
  while (done < n && seconds < 1) {
    columns <- done + seq_len(min(width, n - done))
    seconds <- seconds + timed(function() {
      distance_step(identity, by_row, by_row[columns, , drop = FALSE])
    })$seconds
    done <- done + length(columns)
  }
  seconds * n / done
}

# ---- the runs ----------------------------------------------------------------------------------

results <- list()
# Each case as a row of the results, and of the CSV file as soon as it is measured.
record <- function(...) {
  row <- data.frame(..., stringsAsFactors = FALSE)
  if (nzchar(settings$csv)) {
    utils::write.table(row, settings$csv, sep = ",", row.names = FALSE,
                       col.names = !length(results), append = length(results) > 0)
  }
  results[[length(results) + 1L]] <<- row
}
history_of <- function(data, coords, method) {
  rows <- Filter(function(r) r$data == data && r$coords == coords && r$method == method &&
                   !is.na(r$seconds) && r$how == "measured", results)
  if (!length(rows)) return(data.frame(n = integer(), seconds = numeric()))
  do.call(rbind, rows)[, c("n", "seconds")]
}
run_case <- function(data, coords, n, method, search, points, queries) {
  if (!wanted(method, settings$methods)) return(invisible())
  expected <- expected_seconds(history_of(data, coords, method), n)
  if (expected > cap) {
    cat(sprintf("  %-8s %-11s skipped (about %.0f s expected)\n", coords, method, expected))
    record(data = data, coords = coords, n = n, method = method, seconds = NA, build = NA,
           peak_mb = NA, refined = NA, error = NA, how = "skipped")
    return(invisible())
  }
  run <- measured(function() search(points))
  error <- agreement(run$found, points, queries)
  cat(sprintf("  %-8s %-11s %8.3f s  peak %6.0f MB  error %s%s\n", coords, method, run$seconds,
              run$peak_mb, if (is.na(error)) "NEIGHBOURS DIFFER" else format(error, digits = 2),
              if (is.null(run$found$refined) || is.na(run$found$refined)) ""
              else sprintf("  refined %.0f per query", run$found$refined)))
  record(data = data, coords = coords, n = n, method = method, seconds = run$seconds,
         build = if (is.null(run$found$build_seconds)) NA else run$found$build_seconds,
         peak_mb = run$peak_mb,
         refined = if (is.null(run$found$refined)) NA else run$found$refined,
         error = error, how = "measured")
}

cat(sprintf("k = %d; nanoflann header %s; nabor %s; RANN %s; vesk %s\n", k,
            sub(".*0x", "0x", grep("define NANOFLANN_VERSION",
                                   readLines("/usr/include/nanoflann.hpp"), value = TRUE)),
            if (have("nabor")) format(utils::packageVersion("nabor")) else "-",
            if (have("RANN")) format(utils::packageVersion("RANN")) else "-",
            if (have("vesk")) format(utils::packageVersion("vesk")) else "-"))
for (data in datasets) {
  if (have("vesk")) {
    cat(sprintf("\n== %s: derivative coordinates against vesk's semimetric_deriv: %.1e ==\n",
                data, check_deriv_map(data)))
  }
  for (n in sizes) {
    coordinates <- coordinates_of(data, n)
    variance <- coordinates$deriv_variance
    shares <- cumsum(variance)[c(4, 8, 12)] / sum(variance)
    cat(sprintf("\n%s, n = %d (deriv24: variance share of the leading 4/8/12 directions %s)\n",
                data, n, paste(sprintf("%.4f", shares), collapse = " ")))
    queries <- unique(round(seq(1, n, length.out = checks)))
    sets <- list(pc4 = coordinates$pc[1:4, , drop = FALSE],
                 pc8 = coordinates$pc[1:8, , drop = FALSE], pc12 = coordinates$pc,
                 deriv24 = coordinates$deriv)
    if (n > 200000) sets <- sets[c("pc4", "pc8")]
    sets <- sets[vapply(names(sets), wanted, TRUE, settings$coords)]
    for (coords in names(sets)) {
      points <- sets[[coords]]
      for (method in names(searches)) {
        if (method != "nanoflann" && !have(sub("_leaf$", "", method))) next
        run_case(data, coords, n, method, searches[[method]], points, queries)
      }
      if (coords == "deriv24") {
        for (d in c(4L, 8L, 12L)) {
          # the rotation moves the curves, not their distances: checked against the rotated set
          run_case(data, coords, n, sprintf("reduced_d%d", d),
                   function(rotated) reduced_knn(rotated, d, k, tree_order = TRUE),
                   coordinates$rotated, queries)
        }
      }
      if (!wanted("blocks", settings$methods)) next
      blocks <- sampled_blocks(points)
      sampled <- match(queries, blocks$queries)
      error <- agreement(blocks$found, points, queries[!is.na(sampled)], sampled[!is.na(sampled)])
      vesk_seconds <- if (is.null(distance_step)) NA else sampled_vesk(points)
      cat(sprintf("  %-8s %-11s %8.3f s  (from %d queries)  error %s\n  %-8s %-11s %8.3f s\n",
                  coords, "blocks", blocks$seconds, length(blocks$queries),
                  if (is.na(error)) "NEIGHBOURS DIFFER" else format(error, digits = 2),
                  coords, "vesk", vesk_seconds))
      record(data = data, coords = coords, n = n, method = "blocks", seconds = blocks$seconds,
             build = NA, peak_mb = NA, refined = NA, error = error, how = "scaled")
      record(data = data, coords = coords, n = n, method = "vesk", seconds = vesk_seconds,
             build = NA, peak_mb = NA, refined = NA, error = NA, how = "scaled")
    }
    rm(coordinates, sets, points)
  }
}

table <- do.call(rbind, results)

cat("\n== Seconds, all curves against all (blocks and vesk scaled from a sample; - skipped) ==\n")
for (data in datasets) {
  part <- table[table$data == data, ]
  shown <- ifelse(is.na(part$seconds), "-", formatC(part$seconds, format = "g", digits = 3))
  wide <- tapply(shown, list(paste(part$coords, part$method), part$n), identity)
  wide[is.na(wide)] <- ""
  cat(sprintf("\n%s\n", data))
  print(noquote(wide))
}

cat("\n== Growth exponent (log-log slope of the time from n = 10,000 to the largest measured) ==\n")
growth <- table[!is.na(table$seconds) & table$n >= 10000, ]
if (nrow(growth)) {
  slopes <- by(growth, list(growth$data, growth$coords, growth$method), function(part) {
    if (length(unique(part$n)) < 2) return(NULL)
    data.frame(data = part$data[1], coords = part$coords[1], method = part$method[1],
               from = min(part$n), to = max(part$n),
               exponent = round(unname(stats::coef(stats::lm(log(seconds) ~ log(n), part))[2]), 2))
  })
  slopes <- do.call(rbind, Filter(Negate(is.null), as.list(slopes)))
  if (!is.null(slopes)) print(slopes[order(slopes$data, slopes$coords, slopes$method), ],
                              row.names = FALSE)
}

cat("\n== Crossover: the largest n at which a search without an index beats the fastest index ==\n")
cat("(blocks: distances and the k nearest, compiled; vesk: vesk's distance step alone)\n")
indexes <- table[!table$method %in% c("blocks", "vesk") & !is.na(table$seconds), ]
for (key in unique(paste(table$data, table$coords))) {
  mine <- indexes[paste(indexes$data, indexes$coords) == key, ]
  fastest <- tapply(mine$seconds, mine$n, min)
  wins <- vapply(c("blocks", "vesk"), function(method) {
    plain <- table[paste(table$data, table$coords) == key & table$method == method &
                     as.character(table$n) %in% names(fastest), ]
    won <- plain$n[which(plain$seconds < fastest[as.character(plain$n)])]
    if (all(is.na(plain$seconds))) "-"
    else if (length(won)) format(max(won), big.mark = ",") else "never"
  }, "")
  cat(sprintf("  %-20s blocks: %-8s vesk: %s\n", key, wins[["blocks"]], wins[["vesk"]]))
}
peaks <- table$peak_mb[!is.na(table$peak_mb)]
if (length(peaks)) cat(sprintf("\nlargest peak memory of a case: %.0f MB\n", max(peaks)))
