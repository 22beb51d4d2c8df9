# Whether the screening of candidate semimetrics keeps the choice: funreg(semimetric = "auto",
# method = "auto") and the default funreg(x, y) on the random 160 / 55 tecator splits of
# accuracy-peers.R (set.seed(s) then sample() for split s), for fat, moisture and protein.
#
#   Rscript bench/choice-screening.R [--lib=DIR] [--splits=20] [--against=DIR]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it); with
# --against, runs the same fits with the vesk installed there too (a build that scores every
# method on every candidate, say) and counts the fits whose chosen candidate and method agree.
# Needs nothing beyond vesk.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
split_count <- as.integer(script_option("splits", "20"))
against <- script_option("against", "")

child <- script_option("child", "")
if (nzchar(child)) {
  library(vesk, lib.loc = child)
  spectra <- tecator$absorbance
  rows <- NULL
  for (s in seq_len(split_count)) {
    set.seed(s)
    learn <- sort(sample(nrow(spectra), 160))
    for (response in c("fat", "moisture", "protein")) {
      y <- tecator$contents[[response]]
      seconds <- system.time(fit <- suppressWarnings(
        funreg(spectra[learn, ], y[learn], semimetric = "auto", method = "auto",
               grid = tecator$wavelengths)))[["elapsed"]]
      default <- suppressWarnings(funreg(spectra[learn, ], y[learn], grid = tecator$wavelengths))
      chosen <- fit$selection[fit$selection$chosen, ]
      rows <- rbind(rows, data.frame(
        split = s, response = response, chosen = paste(chosen$family, chosen$settings),
        method = fit$method, auto_test = mean((predict(fit, spectra[-learn, ]) - y[-learn])^2),
        default_test = mean((predict(default, spectra[-learn, ]) - y[-learn])^2),
        seconds = seconds, stringsAsFactors = FALSE))
    }
  }
  saveRDS(rows, script_option("out", ""))
  quit(save = "no")
}

# each build in a child process of its own, so that two builds of vesk never share one session
run_build <- function(lib) {
  out <- tempfile(fileext = ".rds")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  system2(file.path(R.home("bin"), "Rscript"),
          c(script, sprintf("--child=%s", lib), sprintf("--splits=%d", split_count),
            sprintf("--out=%s", out)))
  readRDS(out)
}
lib <- script_option("lib", "")
if (!nzchar(lib)) lib <- dirname(find.package("vesk"))
summary_of <- function(rows) {
  stats::aggregate(cbind(auto_test, default_test, seconds) ~ response, rows, function(v) {
    sprintf("%.3f (%.3f)", mean(v), stats::sd(v))
  })
}
after <- run_build(lib)
cat("== mean test MSE (sd) and seconds per fit ==\n")
print(summary_of(after), row.names = FALSE)
if (nzchar(against)) {
  before <- run_build(against)
  cat("== the same with --against ==\n")
  print(summary_of(before), row.names = FALSE)
  same <- before$chosen == after$chosen & before$method == after$method
  cat(sprintf("same candidate and method in %d of %d fits; the others:\n", sum(same), length(same)))
  print(cbind(before[!same, c("split", "response", "chosen", "method", "auto_test")],
              after = after[!same, c("chosen", "method", "auto_test")]), row.names = FALSE)
}
