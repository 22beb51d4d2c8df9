# Timing and memory of one call, for the benchmark, and its agreement with the plain-R reference.
#
# Time: base R's proc.time (elapsed seconds). A call shorter than `batch_seconds` is repeated in a
# batch that lasts at least that long and the batch time is divided by its length, so that the
# clock's millisecond resolution stays below 1% of what is measured. The figure is the median of
# `reps` such measurements, after one warm-up call (which counts as a measurement when it takes a
# second or more; a call of `single_seconds` or more is measured once).
#
# Memory: the C++ heap is invisible to R's gc(), so the call's peak resident memory is read from the
# kernel. Before the call R collects its garbage, the C heap hands its free pages back to the system
# (malloc_trim, so that pages reused by the call show up as new resident pages), and writing "5" to
# /proc/self/clear_refs resets the peak (VmHWM) to the current resident size (VmRSS). After the call
# the peak minus the resident size before it, minus object.size() of the result, is what the call
# needed beyond its input (already resident) and its result; it is 0 when the result fitted into
# memory R already held (a small result needs no new page). Granularity: one page (4 KiB) plus the
# few kilobytes of the status reads; memory that the call allocates but never touches is not
# counted.

elapsed <- function() proc.time()[["elapsed"]]

time_once <- function(f, batch = 1L) {
  invisible(gc(verbose = FALSE))
  start <- elapsed()
  for (b in seq_len(batch)) value <- f()
  list(seconds = (elapsed() - start) / batch, value = value)
}

measure_time <- function(f, reps, batch_seconds = 0.2, single_seconds = 10) {
  first <- time_once(f)
  if (first$seconds >= single_seconds) {
    return(list(seconds = first$seconds, runs = 1L, value = first$value))
  }
  if (first$seconds >= 1) {
    runs <- c(list(first), lapply(seq_len(max(reps - 1L, 1L)), function(r) time_once(f)))
  } else {
    batch <- max(1L, as.integer(ceiling(batch_seconds / max(first$seconds, 1e-4))))
    runs <- lapply(seq_len(reps), function(r) time_once(f, batch))
  }
  list(seconds = stats::median(vapply(runs, `[[`, numeric(1), "seconds")),
       runs = length(runs), value = runs[[length(runs)]]$value)
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

peak_memory_available <- function() {
  file.exists("/proc/self/clear_refs") &&
    !inherits(try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE), "try-error")
}

# Bytes the call f() needs beyond its input and its result; NA where /proc gives no peak.
measure_memory <- function(f, release_free_memory) {
  if (!peak_memory_available()) return(NA_real_)
  invisible(gc(verbose = FALSE))
  release_free_memory()
  writeLines("5", "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  result <- f()
  peak <- status_kb("VmHWM")
  max(0, (peak - before) * 1024 - as.numeric(utils::object.size(result)))
}

# Log-log slope of time against n: the growth exponent.
growth_exponent <- function(n, seconds) {
  keep <- is.finite(seconds) & seconds > 0
  if (sum(keep) < 2L) return(NA_real_)
  unname(stats::coef(stats::lm(log(seconds[keep]) ~ log(n[keep])))[2L])
}

# Largest difference between a vesk result and the plain-R one, relative to the largest magnitude
# of each element of a list (or of one matrix); Inf when shapes or NaN patterns differ.
# Eigenvectors are compared up to the sign of each column.
compare_results <- function(fast, plain, up_to_sign = FALSE) {
  if (!is.list(fast)) fast <- list(fast)
  if (!is.list(plain)) plain <- list(plain)
  if (length(fast) != length(plain)) return(Inf)
  worst <- 0
  for (e in seq_along(fast)) {
    a <- as.numeric(fast[[e]])
    b <- as.numeric(plain[[e]])
    if (length(a) != length(b) || !identical(is.na(a), is.na(b))) return(Inf)
    if (up_to_sign) {
      a <- matrix(a, nrow(plain[[e]]))
      b <- matrix(b, nrow(plain[[e]]))
      a <- a * rep(sign(colSums(a * b)), each = nrow(a))
    }
    keep <- !is.na(a)
    if (any(keep)) {
      worst <- max(worst, max(abs(a[keep] - b[keep])) / max(abs(b[keep]), .Machine$double.xmin))
    }
  }
  worst
}
