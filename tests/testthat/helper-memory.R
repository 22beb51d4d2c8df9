# The memory guard's count against the memory a block step really takes: each case runs in a fresh
# R process (so that nothing else of this session's heap is counted), which records what the guard
# counts for the largest step of one call (traced where either guard checks it) and the call's peak
# resident memory beyond what it held before. The peak is read from the kernel (VmHWM, reset through
# /proc/self/clear_refs), since the core's heap is invisible to gc(). Freed large blocks go back to
# the system at once (a fixed mmap threshold), so the peak is that of the step, not of an earlier
# allocation's reuse. Each case is an expression that sets up its inputs and a function `step`.

peak_memory_measurable <- function() {
  identical(Sys.info()[["sysname"]], "Linux") && file.exists("/proc/self/clear_refs")
}

# Named list of expressions; returns a data frame with each case's `counted` and `measured` bytes.
measure_steps <- function(cases) {
  script <- tempfile(fileext = ".R")
  out <- tempfile()
  on.exit(unlink(c(script, out)), add = TRUE)
  body <- c(
    "suppressMessages(library(vesk))",
    "status_kb <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(sub('^[^0-9]*([0-9]+).*$', '\\\\1', line))",
    "}",
    "counted <- 0",
    "record <- function(footprint, n, width) {",
    "  counted <<- max(counted, vesk:::step_bytes(footprint, n, width))",
    "}",
    "suppressMessages(trace('guard_step', quote(record(footprint, n, width)), print = FALSE,",
    "                       where = asNamespace('vesk')))",
    "suppressMessages(trace('guard_dense', quote(counted <<- max(counted, bytes)), print = FALSE,",
    "                       where = asNamespace('vesk')))",
    "results <- NULL"
  )
  for (name in names(cases)) {
    body <- c(body, "local({", deparse(cases[[name]]), "  invisible(gc())",
              "  writeLines('5', '/proc/self/clear_refs')",
              "  before <- status_kb('VmRSS')", "  counted <<- 0",
              "  suppressWarnings(step())",
              "  measured <- (status_kb('VmHWM') - before) * 1024",
              sprintf("  results <<- rbind(results, data.frame(case = '%s', counted = counted,", name),
              "                                          measured = measured))", "})")
  }
  body <- c(body, sprintf("write.csv(results, '%s', row.names = FALSE)", out))
  writeLines(body, script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = FALSE,
                    stderr = FALSE, env = c(
                      "MALLOC_MMAP_THRESHOLD_=65536",
                      paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))))
  if (status != 0 || !file.exists(out)) stop("the memory measurement failed (status ", status, ")")
  utils::read.csv(out)
}
