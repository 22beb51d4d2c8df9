# Benchmark of vesk's entry points: median time, working memory, a plain-R reference and a floor
# for each, at growing sizes, closing with the ratios, the growth exponents and the targets.
#
#   Rscript bench/run.R [--quick] [--sizes=500,1000,2000,4000] [--reps=3] [--plain-cap=60]
#                       [--only=Name,Name] [--lib=DIR] [--csv=FILE]
#
# Each option can also be given as an environment variable: VESK_BENCH_QUICK, VESK_BENCH_SIZES,
# VESK_BENCH_REPS, VESK_BENCH_PLAIN_CAP, VESK_BENCH_ONLY, VESK_BENCH_LIB, VESK_BENCH_CSV.
# --quick      smoke run: sizes 100, 200, 400, two repetitions, plain-R cap 10 s
# --sizes      the numbers n of learning curves (m = n curves to predict)
# --reps       repetitions per measurement (the median is reported)
# --plain-cap  seconds: a plain-R reference expected to take longer is extrapolated, not run
# --only       benchmark only these rows (labels as printed, e.g. KernelPredictionkNNgCV)
# --lib        use the vesk installed in DIR instead of building this checkout into a temporary
#              library
# --csv        also write every measurement to FILE
# --scale      only the scale section (bench/scale.R): large fits and predictions, sequentially and
#              with multisession workers; options --scale-n, --scale-m, --workers, --dense-n,
#              --search (auto, index or blocks: the fits' neighbour search, default auto)

# This file's folder, whether run by Rscript or read with source().
bench_dir <- local({
  sourced <- if (sys.nframe() > 0L) sys.frame(1)$ofile
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(if (!is.null(sourced)) dirname(sourced) else if (length(file_arg)) {
    dirname(sub("^--file=", "", file_arg[1]))
  } else "bench")
})
for (part in c("measure.R", "cases.R")) source(file.path(bench_dir, part))
# The plain-R references are the tests' own, so that there is one definition to trust.
local({
  helpers <- file.path(bench_dir, "..", "tests", "testthat")
  for (part in c(Sys.glob(file.path(helpers, "helper-dense-*.R")),
                 file.path(helpers, c("helper-semimetrics.R", "helper-core.R")))) {
    source(part)
  }
})

option <- function(name, variable, default) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(paste0("^--", name, "(=|$)"), args, value = TRUE)
  if (length(hit)) {
    value <- sub(paste0("^--", name, "=?"), "", hit[length(hit)])
    return(if (nzchar(value)) value else "true")
  }
  value <- Sys.getenv(variable, "")
  if (nzchar(value)) value else default
}

read_settings <- function() {
  if ("--help" %in% commandArgs(trailingOnly = TRUE)) {
    usage <- readLines(file.path(bench_dir, "run.R"))
    writeLines(sub("^# ?", "", usage[1:(which(usage == "")[1] - 1L)]))
    quit(status = 0)
  }
  quick <- tolower(option("quick", "VESK_BENCH_QUICK", "false")) %in% c("true", "1", "yes")
  numbers <- function(text) as.integer(strsplit(text, ",", fixed = TRUE)[[1]])
  only <- option("only", "VESK_BENCH_ONLY", "")
  list(
    quick = quick,
    sizes = sort(numbers(option("sizes", "VESK_BENCH_SIZES",
                                if (quick) "100,200,400" else "500,1000,2000,4000"))),
    reps = as.integer(option("reps", "VESK_BENCH_REPS", if (quick) "2" else "3")),
    plain_cap = as.numeric(option("plain-cap", "VESK_BENCH_PLAIN_CAP", if (quick) "10" else "60")),
    only = if (nzchar(only)) strsplit(only, ",", fixed = TRUE)[[1]] else character(),
    lib = option("lib", "VESK_BENCH_LIB", ""),
    csv = option("csv", "VESK_BENCH_CSV", ""),
    p = 100L, kmax = 20L, B = 100L, nbasis = 20L, q = 20L, candidates = 20L
  )
}

r_command <- function(args, log) {
  system2(file.path(R.home("bin"), "R"), args, stdout = log, stderr = log)
}

load_vesk <- function(lib) {
  if (!nzchar(lib)) {
    root <- normalizePath(file.path(bench_dir, ".."))
    lib <- file.path(tempdir(), "vesk-lib")
    dir.create(lib, showWarnings = FALSE)
    log <- file.path(tempdir(), "vesk-install.log")
    cat("Building vesk from", root, "\n")
    if (r_command(c("CMD", "INSTALL", "--preclean", "--no-multiarch", "--no-test-load",
                    paste0("--library=", shQuote(lib)), shQuote(root)), log) != 0) {
      writeLines(readLines(log))
      stop("building vesk failed", call. = FALSE)
    }
  }
  suppressPackageStartupMessages(library(vesk, lib.loc = lib))
  lib
}

# The floor is compiled code of its own, built here with R's default flags (those vesk is built
# with) and never installed.
load_floor <- function() {
  dir <- file.path(tempdir(), "floor")
  dir.create(dir, showWarnings = FALSE)
  file.copy(file.path(bench_dir, "floor.c"), dir, overwrite = TRUE)
  owd <- setwd(dir)
  on.exit(setwd(owd))
  if (r_command(c("CMD", "SHLIB", "floor.c"), "shlib.log") != 0) {
    writeLines(readLines("shlib.log"))
    stop("building the floor failed", call. = FALSE)
  }
  dyn.load(file.path(dir, paste0("floor", .Platform$dynlib.ext)))
}

machine_description <- function() {
  cpus <- tryCatch(system2("nproc", stdout = TRUE), error = function(e) NA)
  model <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  blas <- utils::sessionInfo()$BLAS
  c(sprintf("CPUs (nproc): %s; CPU: %s", cpus[1],
            if (length(model)) sub("^[^:]*:\\s*", "", model[1]) else "unknown"),
    sprintf("%s; BLAS: %s", R.version.string, if (is.null(blas)) "unknown" else blas))
}

# A call with its arguments bound to names, so that an error message never prints a whole matrix.
bound_call <- function(fun, args, extra = list()) {
  names <- paste0("argument", seq_along(args))
  env <- list2env(stats::setNames(args, names))
  call <- as.call(c(list(fun), lapply(names, as.name), extra))
  function() eval(call, env)
}

# The sizes at which the plain-R reference of `label` was measured, not extrapolated.
plain_history <- function(rows, label) {
  if (is.null(rows)) return(data.frame(n = integer(), seconds = numeric()))
  done <- rows[rows$label == label & !rows$plain_extrapolated & !is.na(rows$plain), ]
  data.frame(n = done$n, seconds = done$plain)
}

# Time expected for the plain-R reference at n, from the sizes already measured (growth exponent
# fitted on them, or 2, the exponent of the dense n x m passes, after a single size): NA when nothing is known yet.
plain_forecast <- function(history, n) {
  if (!nrow(history)) return(list(seconds = NA_real_, exponent = NA_real_))
  exponent <- if (nrow(history) >= 2L) growth_exponent(history$n, history$seconds) else 2
  last <- nrow(history)
  list(seconds = history$seconds[last] * (n / history$n[last])^exponent, exponent = exponent)
}

# Times and ratios to three significant digits.
fmt_number <- function(x) ifelse(is.na(x), "-", formatC(x, digits = 3, format = "g"))
fmt_mb <- function(bytes) ifelse(is.na(bytes), "-", sprintf("%.2f", bytes / 2^20))

benchmark_one <- function(cs, inputs, n, settings, history) {
  row <- data.frame(label = cs$label, n = n, vesk = NA_real_, floor = NA_real_, plain = NA_real_,
                    plain_extrapolated = FALSE, plain_exponent = NA_real_, memory = NA_real_,
                    difference = NA_real_, error = "", stringsAsFactors = FALSE)
  fast <- bound_call(as.name(".Call"), c(list(cs$entry), cs$args(inputs)), list(PACKAGE = "vesk"))
  timed <- tryCatch(measure_time(fast, settings$reps), error = function(e) e)
  if (inherits(timed, "error")) {
    row$error <- conditionMessage(timed)
    return(row)
  }
  row$vesk <- timed$seconds
  row$memory <- measure_memory(fast, function() .Call("BenchReleaseFreeMemory"))
  row$floor <- measure_time(function() cs$floor(inputs), settings$reps)$seconds
  forecast <- plain_forecast(history, n)
  if (!is.na(forecast$seconds) && forecast$seconds > settings$plain_cap) {
    row$plain <- forecast$seconds
    row$plain_extrapolated <- TRUE
    row$plain_exponent <- forecast$exponent
  } else {
    plain <- measure_time(bound_call(cs$plain, cs$args(inputs)), min(settings$reps, 3L),
                          single_seconds = 5)
    row$plain <- plain$seconds
    row$difference <- compare_results(timed$value, plain$value, cs$up_to_sign)
  }
  row
}

print_progress <- function(row) {
  if (nzchar(row$error)) {
    cat(sprintf("  %-28s FAILED: %s\n", row$label, row$error))
    return(invisible())
  }
  check <- if (row$plain_extrapolated) {
    sprintf("plain R extrapolated (exponent %.2f)", row$plain_exponent)
  } else if (row$difference <= 1e-8) {
    sprintf("agrees with plain R (%.1e)", row$difference)
  } else {
    sprintf("DIFFERS from plain R (%.1e)", row$difference)
  }
  cat(sprintf("  %-28s vesk %9s s  floor %9s s  plain R %9s s%s  memory %7s MB  %s\n",
              row$label, fmt_number(row$vesk), fmt_number(row$floor), fmt_number(row$plain),
              if (row$plain_extrapolated) "~" else " ", fmt_mb(row$memory), check))
  flush.console()
}

print_entry_tables <- function(rows, cases) {
  cat("\n== Per entry point (times in seconds, median; ~ = plain R extrapolated) ==\n")
  for (cs in cases) {
    part <- rows[rows$label == cs$label & !nzchar(rows$error), ]
    if (!nrow(part)) next
    cat(sprintf("\n%s (%s; floor: %s)\n", cs$label, cs$input,
                if (cs$family == "semimetric") "one matrix product" else "streaming selection"))
    cat(sprintf("  %6s %10s %10s %11s %12s %11s %12s\n", "n", "vesk", "floor", "plain R",
                "vesk/floor", "plainR/vesk", "memory MB"))
    for (r in seq_len(nrow(part))) {
      x <- part[r, ]
      cat(sprintf("  %6d %10s %10s %10s%1s %12s %11s %12s\n", x$n, fmt_number(x$vesk),
                  fmt_number(x$floor), fmt_number(x$plain), if (x$plain_extrapolated) "~" else "",
                  fmt_number(x$vesk / x$floor), fmt_number(x$plain / x$vesk), fmt_mb(x$memory)))
    }
    cat(sprintf("  growth exponent of vesk's time in n: %.2f\n",
                growth_exponent(part$n, part$vesk)))
  }
}

summarise <- function(rows, cases) {
  largest <- max(rows$n)
  summary <- do.call(rbind, lapply(cases, function(cs) {
    part <- rows[rows$label == cs$label & !nzchar(rows$error), ]
    top <- part[part$n == largest, ]
    if (!nrow(top)) return(NULL)
    data.frame(label = cs$label, family = cs$family, nn = cs$nn, vesk = top$vesk,
               plain = top$plain, plain_extrapolated = top$plain_extrapolated, floor = top$floor,
               exponent = growth_exponent(part$n, part$vesk), memory = top$memory,
               stringsAsFactors = FALSE)
  }))
  cat(sprintf("\n== Summary at n = m = %d (~ = plain R extrapolated) ==\n",
              largest))
  cat(sprintf("  %-28s %10s %11s %10s %13s %11s %9s %10s\n", "entry point", "vesk s", "plain R s",
              "floor s", "vesk/plain R", "vesk/floor", "exponent", "memory MB"))
  for (r in seq_len(nrow(summary))) {
    x <- summary[r, ]
    cat(sprintf("  %-28s %10s %10s%1s %10s %13s %11s %9.2f %10s\n", x$label, fmt_number(x$vesk),
                fmt_number(x$plain), if (x$plain_extrapolated) "~" else "", fmt_number(x$floor),
                fmt_number(x$vesk / x$plain), fmt_number(x$vesk / x$floor), x$exponent,
                fmt_mb(x$memory)))
  }
  summary
}

# One line per target and entry point: met or missed, and by how much.
report_targets <- function(summary, largest, all_cases) {
  cat(sprintf("\n== Targets (stated at n = 4000%s) ==\n",
              if (largest != 4000) sprintf("; evaluated here at n = %d", largest) else ""))
  missed <- character()
  beyond_bound <- function(ratio) {
    if (ratio > 3) sprintf(", %.2f times the 3x bound", ratio / 3) else ""
  }
  verdict <- function(label, what, ok, detail) {
    line <- sprintf("  %-28s %-38s %-6s %s", label, what, if (ok) "met" else "MISSED", detail)
    cat(line, "\n", sep = "")
    if (!ok) missed <<- c(missed, line)
  }
  for (r in seq_len(nrow(summary))) {
    x <- summary[r, ]
    floor_ratio <- x$vesk / x$floor
    if (x$nn) {
      verdict(x$label, "within 3x the floor", floor_ratio <= 3,
              sprintf("%.2fx the floor%s", floor_ratio, beyond_bound(floor_ratio)))
      speedup <- x$plain / x$vesk
      verdict(x$label, ">= 20x faster than plain R", speedup >= 20,
              sprintf("%.3gx faster%s%s", speedup,
                      if (speedup < 20) sprintf(", %.2f times short of 20x", 20 / speedup) else "",
                      if (x$plain_extrapolated) " (plain R extrapolated)" else ""))
      verdict(x$label, "< 10 MB working memory", isTRUE(x$memory < 10 * 2^20),
              sprintf("%s MB beyond input and result%s", fmt_mb(x$memory),
                      if (isTRUE(x$memory >= 10 * 2^20)) {
                        sprintf(", %.2f MB over", x$memory / 2^20 - 10)
                      } else ""))
    } else if (x$label %in% c("SemimetricDeriv", "SemimetricPCA")) {
      verdict(x$label, "within 3x one matrix product", floor_ratio <= 3,
              sprintf("%.2fx the product%s", floor_ratio, beyond_bound(floor_ratio)))
    } else if (x$label == "KernelPredictionCV") {
      verdict(x$label, "within 5x the floor", floor_ratio <= 5,
              sprintf("%.2fx the floor%s", floor_ratio,
                      if (floor_ratio > 5) sprintf(", %.2f times the 5x bound", floor_ratio / 5)
                      else ""))
    }
  }
  with_targets <- Filter(function(cs) {
    cs$nn || cs$label %in% c("SemimetricDeriv", "SemimetricPCA", "KernelPredictionCV")
  }, all_cases)
  absent <- setdiff(vapply(with_targets, `[[`, "", "label"), summary$label)
  if (length(absent)) {
    cat("  not evaluated (not benchmarked):", paste(absent, collapse = ", "), "\n")
  }
  if (length(missed)) {
    cat(sprintf("\n%d target(s) missed:\n", length(missed)))
    writeLines(missed)
  } else if (length(absent) < length(with_targets)) {
    cat("\nEvery target evaluated is met.\n")
  }
}

main <- function() {
  if ("--scale" %in% commandArgs(trailingOnly = TRUE)) {
    source(file.path(bench_dir, "scale.R"))
    return(run_scale())
  }
  settings <- read_settings()
  lib <- load_vesk(settings$lib)
  load_floor()
  cases <- benchmark_cases(settings)
  if (length(settings$only)) cases <- Filter(function(cs) cs$label %in% settings$only, cases)
  cat("vesk benchmark\n")
  writeLines(machine_description())
  cat(sprintf("vesk %s from %s\n", utils::packageVersion("vesk"), lib))
  cat(sprintf(paste("sizes n = m = %s; p = %d grid points, kmax = %d, B = %d, %d basis",
                    "functions, q = %d, %d bandwidth candidates; %d repetitions;",
                    "plain-R cap %g s\n"),
              paste(settings$sizes, collapse = ", "), settings$p, settings$kmax, settings$B,
              settings$nbasis, settings$q, settings$candidates, settings$reps, settings$plain_cap))
  missing <- Filter(function(cs) !is.loaded(cs$entry, PACKAGE = "vesk"), cases)
  if (length(missing)) {
    cat("Not built yet, skipped:", paste(vapply(missing, `[[`, "", "label"), collapse = ", "), "\n")
  }
  cases <- Filter(function(cs) is.loaded(cs$entry, PACKAGE = "vesk"), cases)
  if (!length(cases)) stop("no entry point to benchmark", call. = FALSE)
  rows <- NULL
  for (n in settings$sizes) {
    cat(sprintf("\n== n = m = %d ==\n", n))
    inputs <- make_inputs(n, settings)
    for (cs in cases) {
      row <- benchmark_one(cs, inputs, n, settings, plain_history(rows, cs$label))
      print_progress(row)
      rows <- rbind(rows, row)
    }
    rm(inputs)
    invisible(gc(verbose = FALSE))
  }
  if (nzchar(settings$csv)) utils::write.csv(rows, settings$csv, row.names = FALSE)
  print_entry_tables(rows, cases)
  summary <- summarise(rows, cases)
  report_targets(summary, max(rows$n), benchmark_cases(settings))
}

if (sys.nframe() == 0L) main()
