# The cost of running a fit or a prediction in column blocks, and how fast an interrupt ends a call.
#
#   Rscript bench/dispatch.R [--lib=DIR] [--first=DIR] [--quick] [--workers=W]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it); with
# --first=DIR, the libraries of DIR come before every other one, so that another build of future
# (installed there) is the one used. --quick runs small sizes only. --workers=W adds a
# run of the fits and of the bootstrap prediction under a multisession plan of W workers.
#
# What it prints, all elapsed seconds (median of 3 runs, 1 for runs above 10 s):
# - passes: each fit and prediction at n = 1000 and 4000 (p = 100, derivative semimetric), divided
#   by one semimetric pass, semimetric_deriv(x) (n x n) or semimetric_deriv(x, new) (n x m);
# - the choice among 20 candidate semimetrics at n = 2000, in plain fits of the default semimetric
#   (method "knn_global");
# - predict(bootstrap = 500) at n = 20,000 learning curves (principal-component semimetric, q = 5,
#   1000 new curves), with the share of its profile spent in future and globals;
# - the interrupt lag of each call: the time from a SIGINT, sent 0.5 s into the call by a child
#   process, to the end of the call, and whether the call ended by R's interrupt condition.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default = NULL) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
first <- option("first")
if (!is.null(first)) .libPaths(c(strsplit(first, ":", fixed = TRUE)[[1]], .libPaths()))
lib <- option("lib")
if (!is.null(lib)) {
  .libPaths(c(if (!is.null(first)) strsplit(first, ":", fixed = TRUE)[[1]], lib, .libPaths()))
}
quick <- "--quick" %in% args
workers <- as.integer(option("workers", "0"))
suppressMessages(library(vesk))
here <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "bench"
})
source(file.path(here, "..", "tests", "testthat", "helper-interrupt.R"))

cat(sprintf("vesk %s from %s; future %s\n", packageVersion("vesk"),
            dirname(find.package("vesk")), packageVersion("future")))

time_of <- function(run, reps = 3) {
  first <- system.time(suppressWarnings(run()))[["elapsed"]]
  if (first > 10 || reps == 1) return(first)
  stats::median(c(first, vapply(seq_len(reps - 1), function(r) {
    system.time(suppressWarnings(run()))[["elapsed"]]
  }, numeric(1))))
}

curves_of <- function(n, p) t(apply(matrix(stats::rnorm(n * p), n), 1, cumsum)) / 10

# ---- Passes ----
passes <- NULL
for (n in if (quick) c(300, 1000) else c(1000, 4000)) {
  set.seed(n)
  x <- curves_of(n, 100)
  new <- curves_of(n, 100)
  y <- rowSums(x[, 40:60]) + stats::rnorm(n)
  classes <- factor(ifelse(y > stats::median(y), "high", "low"))
  square <- time_of(function() semimetric_deriv(x))
  against <- time_of(function() semimetric_deriv(x, new))
  fit <- suppressWarnings(funreg(x, y, method = "knn_global"))
  runs <- list(
    `funreg(method = "knn_global")` = function() funreg(x, y, method = "knn_global"),
    `funreg(method = "knn_local")` = function() funreg(x, y, method = "knn_local"),
    `funreg(method = "kernel_cv")` = function() funreg(x, y, method = "kernel_cv"),
    `funclass(method = "knn_global")` = function() funclass(x, classes, method = "knn_global"),
    `predict(fit, m = n new curves)` = function() predict(fit, new)
  )
  for (name in names(runs)) {
    seconds <- time_of(runs[[name]])
    pass <- if (startsWith(name, "predict")) against else square
    passes <- rbind(passes, data.frame(n = n, run = name, seconds = seconds,
                                       passes = round(seconds / pass, 2)))
  }
}
cat("\n== fits and predictions in semimetric passes (sequential plan) ==\n")
print(passes, row.names = FALSE)

# ---- Choosing the semimetric ----
set.seed(1)
n <- if (quick) 500 else 2000
x <- curves_of(n, 100)
y <- rowSums(x[, 40:60]) + stats::rnorm(n)
twenty <- list(deriv = list(nderiv = 0:2, nknot = c(10, 20, 40)), pca = list(q = 2:8),
               lp = list(p = 2), fourier = list(nbasis = c(5, 11, 21)))
one <- time_of(function() funreg(x, y, method = "knn_global"))
chosen <- time_of(function() funreg(x, y, semimetric = twenty, method = "knn_global"))
cat(sprintf(paste("\n== 20 candidate semimetrics at n = %d: %.2f s, one plain fit %.3f s:",
                  "%.1f plain fits ==\n"), n, chosen, one, chosen / one))

# ---- The bootstrap at n = 20,000 ----
profile_shares <- function(run) {
  file <- tempfile()
  utils::Rprof(file, interval = 0.005)
  seconds <- system.time(suppressWarnings(run()))[["elapsed"]]
  utils::Rprof(NULL)
  summary <- utils::summaryRprof(file)$by.total
  unlink(file)
  # the functions of the future framework, wherever they appear in the call stack
  framework <- grepl("^\"(future|globals|getGlobalsAndPackages|findGlobals|globalsOf|as\\.character)",
                     rownames(summary))
  list(seconds = seconds,
       share = if (any(framework)) max(summary$total.pct[framework]) else 0)
}
set.seed(2)
n <- if (quick) 2000 else 20000
x <- curves_of(n, 100)
y <- rowSums(x[, 40:60]) + stats::rnorm(n)
boot_fit <- suppressWarnings(funreg(x, y, semimetric = "pca", q = 5, method = "knn_global"))
boot_new <- curves_of(1000, 100)
boot <- profile_shares(function() predict(boot_fit, boot_new, bootstrap = 500))
cat(sprintf(paste("\n== predict(bootstrap = 500), n = %d, m = 1000: %.2f s, of which %.0f %% in",
                  "the future framework (Rprof, largest total share) ==\n"), n, boot$seconds,
            boot$share))

# ---- Multisession ----
if (workers > 1) {
  # the workers load vesk and future from the libraries of this session
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old_plan <- future::plan(future::multisession, workers = workers)
  n <- if (quick) 1000 else 4000
  set.seed(n)
  x <- curves_of(n, 100)
  y <- rowSums(x[, 40:60]) + stats::rnorm(n)
  sequential <- list(knn_global = passes$seconds[passes$n == n][1])
  parallel <- time_of(function() funreg(x, y, method = "knn_global"))
  boot_parallel <- profile_shares(function() predict(boot_fit, boot_new, bootstrap = 500))
  future::plan(old_plan)
  cat(sprintf(paste("\n== multisession, %d workers: funreg(method = \"knn_global\") at n = %d",
                    "%.2f s (sequential %.2f s); predict(bootstrap = 500) %.2f s ==\n"), workers,
              n, parallel, sequential$knn_global, boot_parallel$seconds))
}

# ---- Interrupt lags ----
# The calls are sized to run for seconds on a fast machine, so that the signal finds them running.
set.seed(3)
n <- if (quick) 2000 else 20000
x <- curves_of(n, 100)
y <- rowSums(x[, 40:60]) + stats::rnorm(n)
classes <- factor(ifelse(y > stats::median(y), "high", "low"))
new <- curves_of(if (quick) 5000 else 100000, 100)
calls <- list(
  `funreg(method = "knn_global")` = function() funreg(x, y, method = "knn_global"),
  `funreg(method = "kernel_cv")` = function() funreg(x, y, method = "kernel_cv"),
  `funclass(method = "knn_global")` = function() funclass(x, classes, method = "knn_global"),
  `funreg(semimetric = "auto"), n = 2000` = function() {
    funreg(x[1:2000, ], y[1:2000], semimetric = "auto")
  },
  `predict(fit, 100,000 new curves), n = 20,000` = function() predict(boot_fit, new),
  `predict(fit, bootstrap = 500), n = 20,000, m = 5000` = function() {
    predict(boot_fit, new[1:5000, ], bootstrap = 500)
  }
)
# A call whose interrupt arrives as an error (as futures used to turn it) ends the measurement with
# that error: its class is shown, and its lag is measured from the start of the call plus 0.5 s.
lags <- do.call(rbind, lapply(names(calls), function(name) {
  started <- as.numeric(Sys.time())
  failed <- NULL
  result <- tryCatch(interrupt_after(function() {
    withCallingHandlers(suppressWarnings(calls[[name]]()), error = function(e) {
      failed <<- list(class = class(e)[1], at = as.numeric(Sys.time()))
    })
  }, delay = 0.5), error = function(e) NULL)
  if (is.null(result)) {
    return(data.frame(call = name, ended_by = failed$class,
                      lag = round(failed$at - started - 0.5, 3)))
  }
  ended_by <- if (!result$during_call) "(ended before the signal)"
              else if (result$interrupted) "interrupt" else "(not interrupted)"
  data.frame(call = name, ended_by = ended_by, lag = round(result$after_signal, 3))
}))
cat("\n== interrupt lags (signal 0.5 s into the call; lag in seconds from the signal) ==\n")
print(lags, row.names = FALSE)
